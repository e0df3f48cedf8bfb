#include "tavo/elements/cable_tools.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "cable_inputs.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/text/format_fixed.hpp"

namespace tavo {

namespace ce = catenary_error;

double controlled_tension(const CableEndForces& s, TensionKind kind) {
  switch (kind) {
    case TensionKind::H: return s.h;
    case TensionKind::T1: return std::hypot(s.h, s.v1);
    case TensionKind::T2: return std::hypot(s.h, s.v2());
  }
  return s.h;
}

Result<std::pair<double, CableEndForces>, CatenaryError> brent_tension_control(double dx, double dz,
                                                                              const TensionTarget& target,
                                                                              double ea, double w,
                                                                              const CatenaryOptions& opt) {
  if (!std::isfinite(target.value)) return fail(CatenaryError(ce::NonFinite{"target tension"}));
  if (!(target.value > 0)) return fail(CatenaryError(ce::NonPositiveTarget{target.value}));

  const double chord = std::hypot(dx, dz);
  // The tautest length tried: a mean strain of 4.5 %, inside the 5 % cap of
  // the kernel.
  const double l_lo = chord / 1.045;
  auto g = [&](double l0) -> Result<double, CatenaryError> {
    TAVO_TRY(auto s, solve_catenary(dx, dz, l0, ea, w, opt));
    return controlled_tension(s, target.kind) - target.value;
  };
  auto finish = [&](double l0) -> Result<std::pair<double, CableEndForces>, CatenaryError> {
    TAVO_TRY(auto s, solve_catenary(dx, dz, l0, ea, w, opt));
    return std::pair<double, CableEndForces>{l0, s};
  };

  TAVO_TRY(double g_lo, g(l_lo));
  if (g_lo < 0) return fail(CatenaryError(ce::BracketFailed{l_lo, l_lo}));

  if (w == 0) {
    // A weightless cable is straight with one tension T = EA (c/L0 - 1)
    // along it, falling to zero as L0 reaches the chord: the slack-ward
    // bracket march below would step past the chord into an indeterminate
    // cable, while the length itself is closed-form.
    const double t = target.kind == TensionKind::H ? target.value * chord / dx : target.value;
    return finish(chord * ea / (ea + t));
  }

  // Bracket towards slacker cables. The controlled tension falls as L0 grows
  // until the cable's own weight makes it grow again: a rise before the
  // target is reached means the target is below the self-weight floor.
  double a = l_lo, fa = g_lo, b = l_lo, fb = g_lo;
  bool bracketed = false;
  for (int k = 1; k <= 60; ++k) {
    const double l_k = std::pow(1.05, k) * l_lo;
    TAVO_TRY(double f_k, g(l_k));
    a = b;
    fa = fb;
    b = l_k;
    fb = f_k;
    if (f_k <= 0) {
      bracketed = true;
      break;
    }
    if (f_k > fa) return fail(CatenaryError(ce::BracketFailed{a, b}));
  }
  if (!bracketed) return fail(CatenaryError(ce::BracketFailed{l_lo, 18.679185894122995 * l_lo}));

  if ((fa > 0 && fb > 0) || (fa < 0 && fb < 0)) return fail(CatenaryError(ce::BracketFailed{a, b}));
  constexpr const char* label = "brent-tension-control";
  if (opt.brent_max_iterations == 0) return fail(CatenaryError(ce::NoConvergence{label, 0}));

  // Brent's method (inverse quadratic interpolation, secant, bisection).
  double c = a, fc = fa, d = b - a, e = d;
  for (std::uint64_t it = 0; it < opt.brent_max_iterations; ++it) {
    if ((fb > 0 && fc > 0) || (fb < 0 && fc < 0)) {
      c = a;
      fc = fa;
      d = e = b - a;
    }
    if (std::fabs(fc) < std::fabs(fb)) {
      a = b;
      b = c;
      c = a;
      fa = fb;
      fb = fc;
      fc = fa;
    }
    const double tol1 = 4.440892098500626e-16 * std::fabs(b) + 0.5 * chord * opt.brent_tol_rel;
    const double m = 0.5 * (c - b);
    if (std::fabs(m) <= tol1 || fb == 0) return finish(b);
    if (std::fabs(e) >= tol1 && std::fabs(fa) > std::fabs(fb)) {
      const double s = fb / fa;
      double p, q;
      if (a == c) {
        p = 2.0 * m * s;
        q = 1.0 - s;
      } else {
        const double qq = fa / fc, r = fb / fc;
        p = s * (2.0 * m * qq * (qq - r) - (b - a) * (r - 1.0));
        q = (qq - 1.0) * (r - 1.0) * (s - 1.0);
      }
      if (p > 0) q = -q;
      p = std::fabs(p);
      if (2.0 * p < std::fmin(3.0 * m * q - std::fabs(tol1 * q), std::fabs(e * q))) {
        e = d;
        d = p / q;
      } else {
        d = m;
        e = m;
      }
    } else {
      d = m;
      e = m;
    }
    a = b;
    fa = fb;
    b += std::fabs(d) > tol1 ? d : std::copysign(tol1, m);
    TAVO_TRY(double f_new, g(b));
    fb = f_new;
  }
  return fail(CatenaryError(ce::NoConvergence{label, opt.brent_max_iterations}));
}

namespace {

// A positive finite value as m 2^e. The Ernst terms are products and
// quotients of EA, Lc, w and H up to their cubes: formed from the mantissas
// and the exponents apart, they round exactly as the plain expressions do
// wherever those stay normal doubles, and neither overflow nor underflow on
// the way to a stiffness that a double holds (a cube of H = 1e-110 N is
// below the range, the stiffness it gives is not).
struct Binary {
  double m = 0;
  int e = 0;
};
Binary binary(double x) {
  Binary b;
  b.m = std::frexp(x, &b.e);
  return b;
}
double value(Binary b) { return std::ldexp(b.m, b.e); }

// 1 / (1/a + 1/b), the two springs in series, summed at the scale of the
// softer one.
double in_series(Binary a, Binary b) {
  const int f = std::max(-a.e, -b.e);
  const double sum = std::ldexp(1.0 / a.m, -a.e - f) + std::ldexp(1.0 / b.m, -b.e - f);
  return std::ldexp(1.0 / sum, -f);
}

}  // namespace

Result<ErnstStiffness, CatenaryError> ernst_k_comb(double ea, double lc, double w, double h, double inclination) {
  if (auto e = cable_inputs::first_non_finite(
          {{"ea", ea}, {"lc", lc}, {"w", w}, {"h", h}, {"inclination", inclination}}))
    return fail(std::move(*e));
  if (!(ea > 0)) return fail(CatenaryError(ce::NonPositiveEa{ea}));
  if (!(lc > 0)) return fail(CatenaryError(ce::NonPositiveL0{lc}));
  if (!(w >= 0)) return fail(CatenaryError(ce::NegativeWeight{w}));
  if (!(h > 0)) return fail(CatenaryError(ce::NonPositiveTarget{h}));
  // A vertical chord has no sag to straighten and no horizontal force.
  if (!(std::fabs(inclination) < 0.5 * std::numbers::pi)) return fail(CatenaryError(ce::BadInclination{inclination}));

  const Binary a = binary(ea), l = binary(lc), q = binary(w), t = binary(h);
  const Binary k_elastic{a.m / l.m, a.e - l.e};
  ErnstStiffness out;
  out.k_elastic = value(k_elastic);
  if (w == 0) {
    if (!std::isfinite(out.k_elastic)) return fail(CatenaryError(ce::StiffnessBeyondRange{ea, lc}));
    out.k_sag = std::numeric_limits<double>::infinity();
    out.sag_parameter = 0;
    out.k_comb = out.k_elastic;
    return out;
  }
  // H negligible against the cable's weight w Lc: the cable hangs slack, its
  // sag unbounded and its chord stiffness nil, outside a taut cable's model.
  const double lambda = std::ldexp(q.m * l.m / t.m, q.e + l.e - t.e);
  if (!std::isfinite(lambda)) return fail(CatenaryError(ce::SlackBeyondRange{w, lc, h}));
  Binary k_sag{12.0 * t.m * t.m * t.m / (q.m * q.m * l.m * l.m * l.m), 3 * t.e - 2 * q.e - 3 * l.e};
  // On an inclined chord the weight acts across it by w cos over the
  // horizontal projection Lc cos, against the tension H / cos along it:
  // Ernst's sag flexibility (w Lh)^2 Lc / (12 T^3) is that of the level
  // chord times cos^5.
  if (inclination != 0.0) {
    const double c = std::cos(inclination);
    k_sag.m /= c * c * c * c * c;
  }
  out.k_sag = value(k_sag);
  out.sag_parameter = lambda;
  out.k_comb = in_series(k_elastic, k_sag);
  if (!std::isfinite(out.k_comb)) return fail(CatenaryError(ce::StiffnessBeyondRange{ea, lc}));
  constexpr double threshold = 0.1;
  if (lambda > threshold) {
    const double bound = lambda * lambda / 10.0;
    SagNote n;
    n.text = "NOTE: cable sag parameter w*Lc/H = " + fmt::fixed(lambda, 6) + " exceeds 0.1" +
             ": the linear (Ernst) surrogate stiffness error bound chi^2/10 = " + fmt::exp3(bound) +
             " exceeds 1e-3 relative; use the exact catenary regime";
    n.sag_parameter = lambda;
    n.threshold = threshold;
    n.error_bound = bound;
    out.note = std::move(n);
  }
  return out;
}

}  // namespace tavo

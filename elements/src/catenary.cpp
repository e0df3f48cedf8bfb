/*
 * Solves the elastic catenary hanging in a vertical plane. Both solvers check their inputs, take a
 * start from the inextensible or the straight cable, and then run a damped Newton iteration on the
 * gap between the span and rise that catenary_projections gives and those asked for. One finds the
 * end forces for a known unstrained length, the other the length for a known horizontal force.
 * Nothing is kept between calls: the solution travels in CableEndForces, from which the stretched
 * length can be integrated afterwards.
 */
#include "tavo/elements/catenary.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "cable_inputs.hpp"
#include "tavo/model/text/format.hpp"

namespace tavo {

namespace ce = catenary_error;

namespace {

// Floor under the square root in the slack start, where l0 * l0 - dz * dz can round to zero for a
// steep, barely slack cable.
constexpr double kMinNormal = std::numeric_limits<double>::min();  // 2.2250738585072014e-308
// Trial points of the line search of both Newton solves.
constexpr int kBacktracks = 40;
// A Newton iterate that no trial point improves is accepted only when its
// residual is already down at the rounding level of the chord length.
constexpr double kStallFloor = 1e-11;

// Misfit of span and rise as lengths; rho is the larger of the two in size, and is what the
// tolerances are compared with.
struct Residual {
  double rx, rz, rho;
};

Residual residual_of(const CatenaryProjection& p, double dx, double dz) {
  const double rx = p.lx - dx, rz = p.lz - dz;
  return {rx, rz, std::fmax(std::fabs(rx), std::fabs(rz))};
}

// One damped Newton step on two catenary unknowns x: the step is first halved
// until the unknown that must stay positive (the parameter H, or the
// unstrained length) does, then halved until the residual falls or meets tol.
// On acceptance x, p and r hold the new point.
enum class DampedStep { Accepted, NoDescent, NoRoom };
template <class Project>
DampedStep damped_step(std::array<double, 2>& x, const std::array<double, 2>& step, std::size_t positive,
                       Project project, double dx, double dz, double tol, CatenaryProjection& p, Residual& r) {
  double m = 1.0;
  // With x = 100 and a step of -150, m = 1 would give -50, so m becomes 0.5 and the trial starts
  // at 25. The current value must already be positive; an infinite negative step finds no m and
  // ends as NoRoom.
  while (x[positive] + m * step[positive] <= 0) {
    m *= 0.5;
    if (m < 1e-300) return DampedStep::NoRoom;
  }
  // m carries on from the value found above, so the trials stay on the positive side.
  for (int trial = 0; trial < kBacktracks; ++trial, m *= 0.5) {
    const std::array<double, 2> x_t{x[0] + m * step[0], x[1] + m * step[1]};
    const CatenaryProjection p_t = project(x_t);
    const Residual r_t = residual_of(p_t, dx, dz);
    // x, p and r change together or not at all. After a refusal the caller still holds a matching
    // point and residual, which its stall test relies on.
    if (r_t.rho < r.rho || r_t.rho <= tol) {
      x = x_t;
      p = p_t;
      r = r_t;
      return DampedStep::Accepted;
    }
  }
  return DampedStep::NoDescent;
}

}  // namespace

const char* cable_regime_name(CableRegime r) {
  return r == CableRegime::Exact ? "exact" : "linear_surrogate";
}

// The visitor needs an overload for each alternative of CatenaryError: a new error kind without
// one does not compile.
std::string to_string(const CatenaryError& e) {
  using fmt::shortest;
  struct V {
    std::string operator()(const ce::NonFinite& x) const { return std::string("non-finite cable input: ") + x.name; }
    std::string operator()(const ce::NonPositiveEa& x) const {
      return "cable EA must be > 0 (got " + shortest(x.value) + ")";
    }
    std::string operator()(const ce::NonPositiveL0& x) const {
      return "cable L0 must be > 0 (got " + shortest(x.value) + ")";
    }
    std::string operator()(const ce::NegativeWeight& x) const {
      return "cable weight per length must be >= 0 (got " + shortest(x.value) + ")";
    }
    std::string operator()(const ce::VerticalChord& x) const {
      return "vertical cable chord (horizontal projection " + shortest(x.projection) + " vs scale " +
             shortest(x.scale) +
             "): the catenary, hung by its horizontal and vertical tensions, has no horizontal span; draw a "
             "vertical hanger as a bar (add_bar), or give its chord a horizontal projection";
    }
    std::string operator()(const ce::ChordTooLong& x) const {
      return "chord length " + shortest(x.chord) +
             " exceeds the stretched cable length admissible within the linear-elastic model (" +
             shortest(x.limit) + " at " + shortest(0.05) + " mean strain)";
    }
    std::string operator()(const ce::WeightlessSlack& x) const {
      return "weightless cable with chord " + shortest(x.chord) + " <= L0 " + shortest(x.l0) +
             ": zero tension, indeterminate geometry";
    }
    std::string operator()(const ce::NoConvergence& x) const {
      return std::string(x.label) + " did not converge within " + std::to_string(x.iterations) + " iterations";
    }
    std::string operator()(const ce::BracketFailed& x) const {
      return "tension control could not bracket the taut-branch root on L0 in [" + shortest(x.low) + ", " +
             shortest(x.high) +
             "]: target tension above the elastic cap or below the self-weight floor";
    }
    // Besides a tension target, this also reports a horizontal force H that is not positive, as in
    // solve_catenary_l0.
    std::string operator()(const ce::NonPositiveTarget& x) const {
      return "tension-control target must be > 0 (got " + shortest(x.value) + ")";
    }
    std::string operator()(const ce::BadInclination& x) const {
      return "cable chord inclination must lie strictly between -pi/2 and pi/2 rad (got " + shortest(x.value) + ")";
    }
    std::string operator()(const ce::SlackBeyondRange& x) const {
      return "cable h " + shortest(x.h) + " N is negligible against the weight w*lc of the cable (w " +
             shortest(x.w) + " N/m, lc " + shortest(x.lc) +
             " m): its sag parameter w*lc/h exceeds the range of a double; a cable that slack has no Ernst "
             "chord stiffness";
    }
    std::string operator()(const ce::StiffnessBeyondRange& x) const {
      return "cable stiffness ea/lc exceeds the range of a double (ea " + shortest(x.ea) + " N, lc " +
             shortest(x.lc) + " m)";
    }
  };
  return std::visit(V{}, e);
}

// Gives the span lx and rise lz of a cable that leaves end 1 with force (h, v1), together with
// their derivatives. f11 and f12 are those of lx by h and v1, f22 that of lz by v1; the derivative
// of lz by h equals f12, so the flexibility is symmetric. h, l0 and ea must be positive.
CatenaryProjection catenary_projections(double h, double v1, double l0, double ea, double w) {
  const double wt = w * l0;
  const double v2 = v1 + wt;
  const double vm = v1 + 0.5 * wt;
  CatenaryProjection p;
  // When the whole weight is at most 0.5 % of H the differences of asinh and
  // hypot below cancel badly; a series in eps = W/H about the mean slope is
  // exact to O(eps^6) there (and exact for a weightless cable).
  if (0.005 * h >= wt) {
    // For h = 1000 and wt = 4 the limit is 5, so the series applies with eps = 0.004. On a level
    // cable v1 = -2 makes t zero, and g0 = 1 - eps^2 / 24 to leading order: the span is short of
    // l0 by a share of 6.7e-7 before stretch.
    const double eps = wt / h;
    const double t = vm / h;
    const double v = t * t;
    const double q = 1.0 + v;
    const double a = 1.0 / std::sqrt(q);
    const double b = a / (q * q);      // q^-5/2
    const double c = b / (q * q);      // q^-9/2
    const double b7 = b / q;           // q^-7/2
    const double c11 = c / q;          // q^-11/2
    const double e2 = eps * eps;
    const double e4 = e2 * e2;
    const double g0 = a + (e2 / 24.0) * (2.0 * v - 1.0) * b + (e4 / 1920.0) * (24.0 * v * v - 72.0 * v + 9.0) * c;
    const double g1 = t * a - (e2 / 24.0) * 3.0 * t * b + (e4 / 1920.0) * t * (45.0 - 60.0 * v) * c;
    // The four derivatives of g0 and g1 are taken by eps and t. They must be kept in step with the
    // series above, or Newton gets a slope that does not belong to its residual.
    const double dg0_de =
        (eps / 12.0) * (2.0 * v - 1.0) * b + (e2 * eps / 480.0) * (24.0 * v * v - 72.0 * v + 9.0) * c;
    const double dg0_dt = -t * a / q + (e2 / 24.0) * t * (9.0 - 6.0 * v) * b7 +
                          (e4 / 1920.0) * t * (600.0 * v - 225.0 - 120.0 * v * v) * c11;
    const double dg1_de = -(eps / 12.0) * 3.0 * t * b + (e2 * eps / 480.0) * t * (45.0 - 60.0 * v) * c;
    const double dg1_dt = a / q + (e2 / 24.0) * (12.0 * v - 3.0) * b7 +
                          (e4 / 1920.0) * (360.0 * v * v - 540.0 * v + 45.0) * c11;
    p.lx = h * l0 / ea + l0 * g0;
    p.lz = vm * l0 / ea + l0 * g1;
    // Chain rule: a change of h moves eps by -eps / h and t by -t / h, while v1 moves t alone by 1
    // / h.
    p.f11 = l0 / ea - (l0 / h) * (eps * dg0_de + t * dg0_dt);
    p.f12 = (l0 / h) * dg0_dt;
    p.f22 = l0 / ea + (l0 / h) * dg1_dt;
    // The length acts through both arguments: l0 times the change of eps is eps, and l0 times that
    // of t is half of it, because vm holds half the weight.
    p.dlx_dl0 = h / ea + g0 + eps * dg0_de + 0.5 * eps * dg0_dt;
    p.dlz_dl0 = v2 / ea + g1 + eps * dg1_de + 0.5 * eps * dg1_dt;
    p.taut_series = true;
    return p;
  }
  // With h positive, w cannot be zero past the branch above, so the divisions by w hold.
  const double a1 = std::asinh(v1 / h);
  const double a2 = std::asinh(v2 / h);
  const double t1 = std::hypot(h, v1);
  const double t2 = std::hypot(h, v2);
  const double slope_diff = v2 / t2 - v1 / t1;
  p.lx = h * l0 / ea + (h / w) * (a2 - a1);
  p.lz = vm * l0 / ea + (t2 - t1) / w;
  p.f11 = l0 / ea + (a2 - a1) / w - slope_diff / w;
  p.f12 = (h / w) * (1.0 / t2 - 1.0 / t1);
  p.f22 = l0 / ea + slope_diff / w;
  // Length is added at end 2, where v1 stays fixed: each new piece lies along the tension there,
  // with direction (h / t2, v2 / t2), plus its stretch.
  p.dlx_dl0 = h / ea + h / t2;
  p.dlz_dl0 = v2 / ea + v2 / t2;
  p.taut_series = false;
  return p;
}

// Returns a first guess of (H, V1) for solve_catenary. It needs dx and l0 above zero, and a weight
// above zero when l0 is at least the chord, since H would otherwise come out as zero.
std::pair<double, double> catenary_start_values(double dx, double dz, double l0, double ea, double w) {
  const double c = std::hypot(dx, dz);
  const double e = c / l0 - 1.0;
  if (e > 0) {
    // A straight cable stretched to the chord, or carrying its own weight
    // over the chord if that is larger, less half the weight at end 1.
    const double t = std::fmax(ea * e, w * c);
    // For a level chord of 10.01 with l0 = 10, ea = 1e6 and w = 10, the strain 0.001 gives t =
    // 1000, so H = 1000 and V1 = -50.
    return {dx * t / c, dz * t / c - w * l0 / 2.0};
  }
  // Inextensible catenary of length L0: sinh(x) = r x with x = w dx / (2H).
  const double r = std::sqrt(std::fmax(l0 * l0 - dz * dz, kMinNormal)) / dx;
  double x;
  // For large r the repeated asinh closes in on the positive root. Near r = 1 the expansion
  // sinh(x) / x = 1 + x^2 / 6 gives the guess directly: r = 1.06 yields x = 0.6. The floor of 1e-8
  // keeps x off the trivial root at zero.
  if (r > 3.0) {
    x = std::asinh(r);
    for (int i = 0; i < 19; ++i) x = std::asinh(r * x);
  } else {
    x = std::fmax(std::sqrt(6.0 * (r - 1.0)), 1e-8);
  }
  for (int pass = 0; pass < 50; ++pass) {
    const double g = std::cosh(x) - r;
    // Where cosh(x) is at most r, x is not yet past the minimum of sinh(x) - r x, and a Newton
    // step would head away from the positive root. Doubling x carries it over the minimum first.
    if (g <= 0) {
      x *= 2.0;
      continue;
    }
    const double d = (std::sinh(x) - r * x) / g;
    x -= d;
    if (std::fabs(d) <= 1e-12 * std::fmax(std::fabs(x), 1.0)) break;
  }
  const double h = w * dx / (2.0 * x);
  // The values asinh(V / H) at the two ends are atanh(dz / l0) - x and atanh(dz / l0) + x; the
  // first gives V1. The log1p form keeps its digits when the rise is small.
  const double rho = dz / l0;
  const double atanh_rho = 0.5 * std::log1p(2.0 * rho / (1.0 - rho));
  return {h, h * std::sinh(atanh_rho - x)};
}

// Finds H and V1 for a given unstrained length. dx is the horizontal distance and must be
// positive; dz may have either sign.
Result<CableEndForces, CatenaryError> solve_catenary(double dx, double dz, double l0, double ea, double w,
                                                     const CatenaryOptions& opt) {
  if (auto e = cable_inputs::first_non_finite({{"dx", dx}, {"dz", dz}, {"l0", l0}, {"ea", ea}, {"w", w}}))
    return fail(std::move(*e));
  if (!(ea > 0)) return fail(CatenaryError(ce::NonPositiveEa{ea}));
  if (!(l0 > 0)) return fail(CatenaryError(ce::NonPositiveL0{l0}));
  if (!(w >= 0)) return fail(CatenaryError(ce::NegativeWeight{w}));

  const double c = std::hypot(dx, dz);
  const double s = std::fmax(c, l0);
  if (dx <= 1e-12 * s) return fail(CatenaryError(ce::VerticalChord{dx, s}));
  // The strain cap refuses a chord of 10.5 or more for l0 = 10. The next check leaves only
  // stretched cables when w is zero, which the start values depend on.
  if (c >= 1.05 * l0) return fail(CatenaryError(ce::ChordTooLong{c, 1.05 * l0}));
  if (w == 0 && l0 >= c) return fail(CatenaryError(ce::WeightlessSlack{c, l0}));

  const double tol = opt.tol_rel * s;
  auto [h, v1] = catenary_start_values(dx, dz, l0, ea, w);
  CatenaryProjection p = catenary_projections(h, v1, l0, ea, w);
  Residual r = residual_of(p, dx, dz);
  // Reads h, v1 and p by reference at the moment of the call, so the accepted step must be copied
  // back from x before it is used.
  auto done = [&](std::uint64_t k) {
    return CableEndForces{h, v1, l0, ea, w, dx, dz, k, CableRegime::Exact, p.taut_series};
  };
  // The start already solves a weightless taut cable up to rounding, so such a cable can finish
  // with zero iterations.
  if (r.rho <= tol) return done(0);

  constexpr const char* label = "catenary-newton";
  for (std::uint64_t k = 0;;) {
    if (k == opt.max_iterations) return fail(CatenaryError(ce::NoConvergence{label, opt.max_iterations}));
    ++k;
    const double det = p.f11 * p.f22 - p.f12 * p.f12;
    // A flexibility that is not positive definite gives no usable step; the negated test catches
    // NaN as well.
    if (!(std::isfinite(det) && det > 0)) return fail(CatenaryError(ce::NoConvergence{label, k}));
    const double dh = -(p.f22 * r.rx - p.f12 * r.rz) / det;
    const double dv = -(p.f11 * r.rz - p.f12 * r.rx) / det;
    // H is the catenary parameter: it must stay positive.
    std::array<double, 2> x{h, v1};
    const DampedStep st = damped_step(
        x, {dh, dv}, 0, [&](const std::array<double, 2>& t) { return catenary_projections(t[0], t[1], l0, ea, w); },
        dx, dz, tol, p, r);
    if (st == DampedStep::NoRoom) return fail(CatenaryError(ce::NoConvergence{label, k}));
    h = x[0];
    v1 = x[1];
    if (st == DampedStep::NoDescent) {
      if (r.rho <= kStallFloor * s) return done(k);
      return fail(CatenaryError(ce::NoConvergence{label, k}));
    }
    if (r.rho <= tol) return done(k);
  }
}

// Here H is given, and V1 and the unstrained length are the unknowns. The start and the strain cap
// differ from solve_catenary for that reason; the step control is shared.
Result<CableEndForces, CatenaryError> solve_catenary_l0(double dx, double dz, double h, double ea, double w,
                                                        const CatenaryOptions& opt) {
  if (auto e = cable_inputs::first_non_finite({{"dx", dx}, {"dz", dz}, {"h", h}, {"ea", ea}, {"w", w}}))
    return fail(std::move(*e));
  if (!(ea > 0)) return fail(CatenaryError(ce::NonPositiveEa{ea}));
  if (!(w >= 0)) return fail(CatenaryError(ce::NegativeWeight{w}));
  if (!(h > 0)) return fail(CatenaryError(ce::NonPositiveTarget{h}));

  const double c = std::hypot(dx, dz);
  if (dx <= 1e-12 * c) return fail(CatenaryError(ce::VerticalChord{dx, c}));

  constexpr const char* label = "catenary-l0-newton";
  // Start: the inextensible catenary with horizontal force H, then its
  // unstrained length at the end tension.
  double l, t, v1;
  // Half the difference of asinh(V / H) between the ends. Below 1e-8, zero weight included, the
  // cable is taken as straight, which avoids dividing by w and sinh(x).
  const double x = w * dx / (2.0 * h);
  if (x < 1e-8) {
    l = c;
    t = h * c / dx;
    v1 = h * dz / dx;
  } else {
    // kappa is the sinh of the mean of the two end values of asinh(V / H), so root is its cosh.
    const double kappa = dz * w / (2.0 * h * std::sinh(x));
    const double root = std::sqrt(1.0 + kappa * kappa);
    l = (2.0 * h / w) * std::sinh(x) * root;
    t = h * root;
    v1 = h * std::sinh(std::asinh(kappa) - x);
  }
  // Takes the elastic stretch out of the length: l = 100.1 with t / ea = 0.001 gives l0 = 100. A
  // very heavy cable can overflow sinh, which the next check reports before any iteration.
  double l0 = l / (1.0 + t / ea);
  if (!(std::isfinite(l0) && l0 > 0) || !std::isfinite(v1)) return fail(CatenaryError(ce::NoConvergence{label, 0}));

  const double tol = opt.tol_rel * std::fmax(c, l0);
  CatenaryProjection p = catenary_projections(h, v1, l0, ea, w);
  Residual r = residual_of(p, dx, dz);
  std::uint64_t k = 0;
  while (!(r.rho <= tol)) {
    if (k == opt.max_iterations) return fail(CatenaryError(ce::NoConvergence{label, opt.max_iterations}));
    ++k;
    // Unknowns (V1, L0): J = [[dlx/dV1, dlx/dL0], [dlz/dV1, dlz/dL0]].
    const double det = p.f12 * p.dlz_dl0 - p.dlx_dl0 * p.f22;
    if (!(std::isfinite(det) && det != 0)) return fail(CatenaryError(ce::NoConvergence{label, k}));
    const double dv = -(p.dlz_dl0 * r.rx - p.dlx_dl0 * r.rz) / det;
    const double dl = -(p.f12 * r.rz - p.f22 * r.rx) / det;
    std::array<double, 2> x{v1, l0};
    const DampedStep st = damped_step(
        x, {dv, dl}, 1, [&](const std::array<double, 2>& t) { return catenary_projections(h, t[0], t[1], ea, w); },
        dx, dz, tol, p, r);
    if (st == DampedStep::NoRoom) return fail(CatenaryError(ce::NoConvergence{label, k}));
    v1 = x[0];
    l0 = x[1];
    if (st == DampedStep::NoDescent) {
      // A stall at rounding level leaves the loop rather than returning, so that the strain cap
      // below is still applied.
      if (r.rho <= kStallFloor * c) break;
      return fail(CatenaryError(ce::NoConvergence{label, k}));
    }
  }
  // The cap can be tested only now that l0 is known. A level weightless cable with h / ea = 0.06
  // over a chord of 10 has l0 = 9.434, whose limit of 9.906 is below the chord, so it is refused.
  if (c >= 1.05 * l0) return fail(CatenaryError(ce::ChordTooLong{c, 1.05 * l0}));
  return CableEndForces{h, v1, l0, ea, w, dx, dz, k, CableRegime::Exact, p.taut_series};
}

// Adds the integral of the tension over the unstrained length, divided by ea, to l0. With h =
// 1000, no weight, v1 = 0, l0 = 10 and ea = 1e6 the integral is 10000 and the result 10.01.
double stretched_length_of(const CableEndForces& s) {
  const double wt = s.w * s.l0;
  const double v2 = s.v1 + wt;
  const double t1 = std::hypot(s.h, s.v1);
  const double t2 = std::hypot(s.h, v2);
  double integral;
  if (0.005 * s.h >= wt) {
    // Simpson's rule: T(s) is nearly constant on the taut branch, and exact
    // for a weightless cable.
    integral = s.l0 * (t1 + 4.0 * std::hypot(s.h, s.v1 + wt / 2.0) + t2) / 6.0;
  } else {
    // The vertical force grows by w per unit length, so the integral of hypot(h, V) is taken over
    // V and divided by w, which is above zero in this branch.
    integral = (s.h * s.h * (std::asinh(v2 / s.h) - std::asinh(s.v1 / s.h)) + t2 * v2 - t1 * s.v1) / (2.0 * s.w);
  }
  return s.l0 + integral / s.ea;
}

}  // namespace tavo

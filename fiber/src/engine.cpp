#include "tavo/fiber/engine.hpp"
#include "tavo/solver/workers.hpp"

#include <cmath>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace tavo::fiber {

namespace {

constexpr double kMinNormal = std::numeric_limits<double>::min();
// Iterations of the section state determination over which its progress is
// judged.
constexpr std::uint64_t kProgressWindow = 8;

struct Display {
  std::string operator()(const NoFibers&) const { return "fiber engine needs at least one fiber"; }
  std::string operator()(const NonFiniteFiber& e) const {
    return "fiber " + std::to_string(e.index) + " has a non-finite coordinate or area";
  }
  std::string operator()(const NegativeArea& e) const {
    return "fiber " + std::to_string(e.index) + " has a negative area";
  }
  std::string operator()(const LawIndexOutOfRange& e) const {
    return "fiber " + std::to_string(e.index) + " references law " + std::to_string(e.law_index) + ", but only " +
           std::to_string(e.law_count) + " laws were supplied";
  }
  std::string operator()(const NonFinite& e) const { return std::string(e.name) + " must be finite"; }
  std::string operator()(const BadOptions& e) const { return "bad engine options: " + std::string(e.text); }
  std::string operator()(const NotConverged& e) const {
    return "strain plane unreachable: " + std::string(e.what) + " failed after " + std::to_string(e.iterations) +
           " iterations";
  }
  std::string operator()(const NoStrainLimitedLaw&) const {
    return "interaction capacity needs at least one fiber with a strain-limited law";
  }
  std::string operator()(const SingularSupTangent&) const {
    return "sup-tangent section matrix is singular: the fiber layout cannot resist one of (N, Mz, My) \u2014 "
           "spread the fibers in both y and z";
  }
};

inline double strain_at(double eps0, double theta_y, double theta_z, const Fiber& f) {
  return (eps0 + theta_z * f.y) + theta_y * f.z;
}

// Fibres in list order; the laws themselves were checked when built.
std::optional<FiberEngineError> validate_fibers(Fibers fibers, Laws laws) {
  if (fibers.empty()) return NoFibers{};
  for (std::size_t i = 0; i < fibers.size(); ++i) {
    const Fiber& f = fibers[i];
    if (!std::isfinite(f.y) || !std::isfinite(f.z) || !std::isfinite(f.area)) return NonFiniteFiber{i};
    if (f.area < 0.0) return NegativeArea{i};
    if (f.law_index >= laws.size()) return LawIndexOutOfRange{i, f.law_index, laws.size()};
  }
  return std::nullopt;
}

std::optional<FiberEngineError> validate_axial_options(const AxialOptions& o) {
  if (o.max_iterations < 1) return BadOptions{"max_iterations must be >= 1"};
  if (!(std::isfinite(o.bracket_half_width0) && o.bracket_half_width0 > 0.0))
    return BadOptions{"bracket_half_width0 must be finite and > 0"};
  if (!(std::isfinite(o.bracket_half_width_max) && o.bracket_half_width_max >= o.bracket_half_width0))
    return BadOptions{"bracket_half_width_max must be finite and >= bracket_half_width0"};
  return std::nullopt;
}

// The hot loop of every solver: the axial resultant alone.
double axial_force(Fibers fibers, const AmbientLaw* laws, double eps0, double theta_y, double theta_z) {
  double n = 0.0;
  for (const Fiber& f : fibers) n += law_stress(laws[f.law_index], strain_at(eps0, theta_y, theta_z, f)) * f.area;
  return n;
}

Resultants resultants_unchecked(Fibers fibers, const AmbientLaw* laws, const StrainPlane& p) {
  Resultants r;
  for (const Fiber& f : fibers) {
    const double force = law_stress(laws[f.law_index], strain_at(p.eps0, p.theta_y, p.theta_z, f)) * f.area;
    r.n += force;
    r.mz += f.y * force;
    r.my += f.z * force;
  }
  return r;
}

// Axial equilibrium on validated input. In tension-positive form N(e) rises
// with e except where fibres crush or soften, so a sign change over [-h, h]
// brackets a root (one of several when crushing makes N non-monotone);
// bisection then runs to adjacent doubles or max_iterations and returns the
// end with the smaller residual.
Result<AxialSolution, FiberEngineError> solve_axial_unchecked(Fibers fibers, const AmbientLaw* laws, double ty,
                                                              double tz, double n_target, const AxialOptions& opt) {
  auto f = [&](double e) { return axial_force(fibers, laws, e, ty, tz) - n_target; };
  auto finish = [&](double eps0, std::uint64_t iterations) {
    AxialSolution s;
    s.plane = {eps0, ty, tz};
    const Resultants r = resultants_unchecked(fibers, laws, s.plane);
    s.n = r.n;
    s.mz = r.mz;
    s.my = r.my;
    s.iterations = iterations;
    return s;
  };

  if (f(0.0) == 0.0) return finish(0.0, 0);

  double h = opt.bracket_half_width0;
  std::uint64_t k = 0;
  double flo, fhi;
  for (;;) {
    flo = f(-h);
    fhi = f(h);
    if (flo == 0.0) return finish(-h, k);
    if (fhi == 0.0) return finish(h, k);
    if (flo < 0.0 && fhi > 0.0) break;
    ++k;
    h = 2.0 * h;
    if (h > opt.bracket_half_width_max) return fail(NotConverged{k, "axial bracket"});
  }

  double lo = -h, hi = h;
  std::uint64_t c = 0;
  for (;;) {
    const double mid = (hi + lo) * 0.5;
    if (mid == lo || mid == hi) break;
    ++c;
    const double fm = f(mid);
    if (fm == 0.0) return finish(mid, c);
    if (fm < 0.0) {
      lo = mid;
      flo = fm;
    } else {  // a NaN residual moves hi
      hi = mid;
      fhi = fm;
    }
    if (c == opt.max_iterations) break;
  }
  return finish(std::fabs(flo) > std::fabs(fhi) ? hi : lo, c);
}

// Smallest strain limit magnitude over the fibres that have one.
double governing_strain_limit(Fibers fibers, const AmbientLaw* laws) {
  double g = std::numeric_limits<double>::infinity();
  for (const Fiber& f : fibers) {
    const AmbientLaw& law = laws[f.law_index];
    double lim;
    if (const auto* p = std::get_if<ParabolaRectangle>(&law))
      lim = p->eps_cu2;
    else if (const auto* t = std::get_if<TensionSoftening>(&law))
      lim = t->eps_cu2;
    else if (const auto* b = std::get_if<Bilinear>(&law); b->eps_u)
      lim = *b->eps_u;
    else
      continue;
    g = std::fmin(g, std::fabs(lim));
  }
  return g;
}

bool strains_admissible(Fibers fibers, const AmbientLaw* laws, const StrainPlane& p) {
  for (const Fiber& f : fibers) {
    const double eps = strain_at(p.eps0, p.theta_y, p.theta_z, f);
    const AmbientLaw& law = laws[f.law_index];
    switch (law.index()) {
      case 0:
        if (!(eps >= -std::get_if<ParabolaRectangle>(&law)->eps_cu2)) return false;
        break;
      case 1: {
        const auto& b = *std::get_if<Bilinear>(&law);
        if (b.eps_u && !(eps >= -*b.eps_u && eps <= *b.eps_u)) return false;
        break;
      }
      default:
        if (!(eps >= -std::get_if<TensionSoftening>(&law)->eps_cu2)) return false;
        break;
    }
  }
  return true;
}

// Force scales: the target itself, or the force of a reference strain eps_ref
// over the whole section when the target is small.
std::array<double, 3> force_scales(Fibers fibers, const AmbientLaw* laws, const Resultants& targets,
                                   double eps_ref) {
  double s = 0, sy = 0, sz = 0;
  for (const Fiber& f : fibers) {
    const double ea = law_initial_modulus(laws[f.law_index]) * f.area;
    s += ea;
    sy += ea * std::fabs(f.y);
    sz += ea * std::fabs(f.z);
  }
  return {std::fmax(std::fmax(std::fabs(targets.n), eps_ref * s), kMinNormal),
          std::fmax(std::fmax(std::fabs(targets.mz), eps_ref * sy), kMinNormal),
          std::fmax(std::fmax(std::fabs(targets.my), eps_ref * sz), kMinNormal)};
}

// Error of a plane relative to the force scales; NaN components count as 0.
double plane_error(const Resultants& r, const Resultants& t, const std::array<double, 3>& scale) {
  double e = 0.0;
  const double c[3] = {std::fabs(r.n - t.n) / scale[0], std::fabs(r.mz - t.mz) / scale[1],
                       std::fabs(r.my - t.my) / scale[2]};
  for (double v : c)
    if (v > e) e = v;
  return e;
}

// Every fibre stress lies within its law's bounds, so each resultant lies in
// an interval fixed by the fibre layout alone. A target outside it by more
// than the tolerance can never be met, whatever the plane: the iteration would
// only spend its whole budget. The bounds are summed in fibre order with the
// products formed as the resultants form them, so rounding (monotone) cannot
// make a reachable target look unreachable.
bool targets_out_of_reach(Fibers fibers, const AmbientLaw* laws, const Resultants& t,
                          const std::array<double, 3>& scale, double tol) {
  Resultants lo, hi;
  for (const Fiber& f : fibers) {
    const StressBounds b = law_stress_bounds(laws[f.law_index]);
    const double f_hi = b.tensile * f.area, f_lo = -b.compressive * f.area;
    lo.n += f_lo;
    hi.n += f_hi;
    const double y1 = f.y * f_hi, y2 = f.y * f_lo, z1 = f.z * f_hi, z2 = f.z * f_lo;
    lo.mz += std::fmin(y1, y2);
    hi.mz += std::fmax(y1, y2);
    lo.my += std::fmin(z1, z2);
    hi.my += std::fmax(z1, z2);
  }
  return (t.n - hi.n) / scale[0] > tol || (lo.n - t.n) / scale[0] > tol || (t.mz - hi.mz) / scale[1] > tol ||
         (lo.mz - t.mz) / scale[1] > tol || (t.my - hi.my) / scale[2] > tol || (lo.my - t.my) / scale[2] > tol;
}

// The same bound in every direction at once: with each fibre stress free in
// its law's range the resultants fill a zonotope Z, which contains every
// reachable (N, Mz, My) (for elastic-perfectly-plastic fibres Z is exactly
// the plastic interaction surface). Gilbert's nearest-point iteration, in the
// metric of the force scales and started from resultants already reached,
// looks for a direction w in which the target lies beyond Z by more than the
// tolerance allows; finding one proves the target out of reach. Not finding
// one within the budget proves nothing.
bool targets_beyond_envelope(Fibers fibers, const AmbientLaw* laws, const Resultants& t,
                             const std::array<double, 3>& scale, double tol, Resultants x) {
  const double tv[3] = {t.n, t.mz, t.my};
  for (int it = 0; it < 32; ++it) {
    const double xv[3] = {x.n, x.mz, x.my};
    double w[3];
    for (int k = 0; k < 3; ++k) w[k] = (tv[k] - xv[k]) / (scale[k] * scale[k]);
    // Extreme point of Z in direction w, and a bound of the rounding in it.
    Resultants v;
    double size = 0.0;
    for (const Fiber& f : fibers) {
      const StressBounds b = law_stress_bounds(laws[f.law_index]);
      const double c = (w[0] + w[1] * f.y) + w[2] * f.z;
      const double force = (c > 0.0 ? b.tensile : -b.compressive) * f.area;
      v.n += force;
      v.mz += f.y * force;
      v.my += f.z * force;
      size += std::fabs(force * c);
    }
    const double vv[3] = {v.n, v.mz, v.my};
    double gap = 0.0, slack = 1e-9 * size;
    for (int k = 0; k < 3; ++k) {
      gap += w[k] * (tv[k] - vv[k]);
      slack += std::fabs(w[k]) * tol * scale[k];
    }
    if (!std::isfinite(gap)) return false;
    if (gap > slack) return true;
    // Move x to the point of the segment [x, v] nearest to t.
    double num = 0.0, den = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double dk = (vv[k] - xv[k]) / scale[k];
      num += dk * (tv[k] - xv[k]) / scale[k];
      den += dk * dk;
    }
    if (!(den > 0.0)) return false;
    const double lambda = std::fmin(std::fmax(num / den, 0.0), 1.0);
    if (lambda == 0.0) return false;  // x is already the nearest point found
    x = {xv[0] + lambda * (vv[0] - xv[0]), xv[1] + lambda * (vv[1] - xv[1]), xv[2] + lambda * (vv[2] - xv[2])};
  }
  return false;
}

// The modulus-weighted area moments of the fibres about the section axes: the
// section's axial-bending stiffness in (eps0, theta_y, theta_z), summed in
// fibre order.
struct ModulusMoments {
  double s = 0, sy = 0, sz = 0, syy = 0, syz = 0, szz = 0;
  void add(double kk, const Fiber& f) {
    s += kk;
    sy += kk * f.y;
    sz += kk * f.z;
    syy += kk * f.y * f.y;
    syz += kk * f.y * f.z;
    szz += kk * f.z * f.z;
  }
  Matrix3 matrix() const { return {s, sy, sz, sy, syy, syz, sz, syz, szz}; }
};

}  // namespace

std::string to_string(const FiberEngineError& e) { return std::visit(Display{}, e); }

Result<Resultants, FiberEngineError> section_resultants(Fibers fibers, Laws laws, const StrainPlane& plane) {
  if (auto e = validate_fibers(fibers, laws)) return fail(*e);
  if (!std::isfinite(plane.eps0) || !std::isfinite(plane.theta_y) || !std::isfinite(plane.theta_z))
    return fail(NonFinite{"strain plane"});
  return resultants_unchecked(fibers, laws.data(), plane);
}

Resultants section_tangent(Fibers fibers, Laws laws, const StrainPlane& p, Matrix3& k) {
  Resultants r;
  ModulusMoments m;
  for (const Fiber& f : fibers) {
    const AmbientLaw& law = laws[f.law_index];
    const double eps = strain_at(p.eps0, p.theta_y, p.theta_z, f);
    const double force = law_stress(law, eps) * f.area;
    r.n += force;
    r.mz += f.y * force;
    r.my += f.z * force;
    const double kk = law_tangent(law, eps) * f.area;
    m.add(kk, f);
  }
  k = m.matrix();
  return r;
}

Matrix3 section_sup_tangent(Fibers fibers, Laws laws) {
  ModulusMoments m;
  for (const Fiber& f : fibers) {
    const double kk = law_initial_modulus(laws[f.law_index]) * f.area;
    m.add(kk, f);
  }
  return m.matrix();
}

std::array<double, 3> section_force_scales(Fibers fibers, Laws laws, const Resultants& targets, double eps_ref) {
  return force_scales(fibers, laws.data(), targets, eps_ref);
}

bool section_strains_admissible(Fibers fibers, Laws laws, const StrainPlane& plane) {
  return strains_admissible(fibers, laws.data(), plane);
}

Result<AxialSolution, FiberEngineError> section_solve_axial(Fibers fibers, Laws laws, double theta_y,
                                                            double theta_z, double n_target,
                                                            const AxialOptions& opt) {
  if (auto e = validate_fibers(fibers, laws)) return fail(*e);
  if (auto e = validate_axial_options(opt)) return fail(*e);
  if (!std::isfinite(theta_y) || !std::isfinite(theta_z)) return fail(NonFinite{"curvature"});
  if (!std::isfinite(n_target)) return fail(NonFinite{"n_target"});
  return solve_axial_unchecked(fibers, laws.data(), theta_y, theta_z, n_target, opt);
}

Result<SectionState, FiberEngineError> section_state_determination(Fibers fibers, Laws laws,
                                                                   const Resultants& targets,
                                                                   const std::optional<StrainPlane>& warm,
                                                                   const SectionStateOptions& opt) {
  if (auto e = validate_fibers(fibers, laws)) return fail(*e);
  if (opt.max_iterations < 1) return fail(BadOptions{"max_iterations must be >= 1"});
  if (opt.max_backtracks < 1) return fail(BadOptions{"max_backtracks must be >= 1"});
  if (!(std::isfinite(opt.tol_rel) && opt.tol_rel > 0.0)) return fail(BadOptions{"tol_rel must be finite and > 0"});
  if (!(std::isfinite(opt.eps_ref) && opt.eps_ref > 0.0)) return fail(BadOptions{"eps_ref must be finite and > 0"});
  if (!std::isfinite(targets.n) || !std::isfinite(targets.mz) || !std::isfinite(targets.my))
    return fail(NonFinite{"targets"});
  if (warm && (!std::isfinite(warm->eps0) || !std::isfinite(warm->theta_y) || !std::isfinite(warm->theta_z)))
    return fail(NonFinite{"warm-start plane"});

  // The sup-tangent bounds every consistent tangent from above, so a step
  // with it never overshoots; it must be regular for the fallback to exist.
  const Matrix3 k0 = section_sup_tangent(fibers, laws);
  const auto k0f = lu3_factor(k0);
  if (!k0f) return fail(SingularSupTangent{});

  const std::array<double, 3> scale = force_scales(fibers, laws.data(), targets, opt.eps_ref);

  if (targets_out_of_reach(fibers, laws.data(), targets, scale, opt.tol_rel))
    return fail(NotConverged{opt.max_iterations, "section state determination"});

  SectionState st;
  st.plane = warm.value_or(StrainPlane{});
  Resultants r = section_tangent(fibers, laws, st.plane, st.tangent);
  double err = plane_error(r, targets, scale);
  auto done = [&](std::uint64_t t) {
    st.n = r.n;
    st.mz = r.mz;
    st.my = r.my;
    st.iterations = t;
    return st;
  };
  if (err <= opt.tol_rel) return done(0);

  // Targets beyond the capacity cannot be met, and the iteration only spends
  // its whole budget on them, which the element pays for every trial step it
  // rejects. Two tests end it early with the verdict the budget would reach,
  // reported the same way: the stress envelope proves a target out of reach,
  // and a window of iterations whose progress, if it went on at that rate,
  // would not reach the tolerance within the budget (past the peak of a
  // crushing law the steps wander among crushed planes without progress; at
  // the plastic limit of a steel section they creep towards it for ever).
  double best = err;
  Resultants best_r = r;
  double window_start = err;
  auto hopeless = [&](std::uint64_t t) {
    if (t == 8 || t == 32 || t == 128)
      if (targets_beyond_envelope(fibers, laws.data(), targets, scale, opt.tol_rel, best_r)) return true;
    if (t == 0 || t % kProgressWindow != 0) return false;
    const double gain = best / window_start;  // < 1 when the window improved
    window_start = best;
    if (!(gain < 1.0)) return true;
    const double windows_needed = std::log(opt.tol_rel / best) / std::log(gain);
    return static_cast<double>(t) + windows_needed * static_cast<double>(kProgressWindow) >
           static_cast<double>(opt.max_iterations);
  };
  for (std::uint64_t t = 0;;) {
    if (t == opt.max_iterations || hopeless(t))
      return fail(NotConverged{opt.max_iterations, "section state determination"});
    const std::array<double, 3> rhs = {targets.n - r.n, targets.mz - r.mz, targets.my - r.my};
    const auto kf = lu3_factor(st.tangent);
    const auto d = lu3_solve(kf ? *kf : *k0f, rhs);  // (d_eps0, d_theta_z, d_theta_y)
    ++t;

    bool accepted = false;
    double step = 1.0;
    Matrix3 kt;
    for (std::uint64_t b = 0; b < opt.max_backtracks; ++b) {
      const StrainPlane trial{st.plane.eps0 + step * d[0], st.plane.theta_y + step * d[2],
                              st.plane.theta_z + step * d[1]};
      const Resultants rt = section_tangent(fibers, laws, trial, kt);
      const double et = plane_error(rt, targets, scale);
      if (et < err || et <= opt.tol_rel) {
        st.plane = trial;
        st.tangent = kt;
        r = rt;
        err = et;
        accepted = true;
        break;
      }
      step *= 0.5;
    }
    if (!accepted) {
      // Every damped Newton step made things worse: take the full
      // sup-tangent step, which cannot diverge on a monotone law.
      const auto d0 = lu3_solve(*k0f, rhs);
      st.plane = {st.plane.eps0 + d0[0], st.plane.theta_y + d0[2], st.plane.theta_z + d0[1]};
      r = section_tangent(fibers, laws, st.plane, st.tangent);
      err = plane_error(r, targets, scale);
    }
    if (err <= opt.tol_rel) return done(t);
    if (err < best) {
      best = err;
      best_r = r;
    }
  }
}

void section_state_polish(Fibers fibers, Laws laws, const Resultants& targets, double eps_ref, SectionState& s) {
  const std::array<double, 3> scale = force_scales(fibers, laws.data(), targets, eps_ref);
  Resultants r{s.n, s.mz, s.my};
  double err = plane_error(r, targets, scale);
  Matrix3 kt;
  for (int step = 0; step < 4 && err > 0.0; ++step) {
    const auto kf = lu3_factor(s.tangent);
    if (!kf) return;
    const auto d = lu3_solve(*kf, {targets.n - r.n, targets.mz - r.mz, targets.my - r.my});
    const StrainPlane p{s.plane.eps0 + d[0], s.plane.theta_y + d[2], s.plane.theta_z + d[1]};
    const Resultants rt = section_tangent(fibers, laws, p, kt);
    const double et = plane_error(rt, targets, scale);
    if (!(et < err)) return;
    s.plane = p;
    s.tangent = kt;
    s.n = rt.n;
    s.mz = rt.mz;
    s.my = rt.my;
    r = rt;
    err = et;
  }
}

namespace {

// One direction of the interaction. A probe is the axial equilibrium at one
// curvature, kept if every fibre stays within its strain limits; only
// NotConverged makes it inadmissible, any other failure ends the operation.
Result<InteractionPoint, FiberEngineError> interaction_direction(Fibers fibers, const AmbientLaw* laws,
                                                                 double n_target, double alpha, double g,
                                                                 const AxialOptions& opt) {
  if (!std::isfinite(alpha)) return fail(NonFinite{"alpha"});
  std::optional<FiberEngineError> hard;
  auto probe = [&](double ty, double tz, AxialSolution& out) -> bool {
    if (!std::isfinite(ty) || !std::isfinite(tz)) {  // the curvature overflowed while growing
      hard = NonFinite{"curvature"};
      return false;
    }
    auto s = solve_axial_unchecked(fibers, laws, ty, tz, n_target, opt);
    if (!s.ok()) {
      if (!std::holds_alternative<NotConverged>(s.error())) hard = s.error();
      return false;
    }
    if (!strains_admissible(fibers, laws, s->plane)) return false;
    out = *s;
    return true;
  };

  const double c = std::cos(alpha), s = std::sin(alpha);
  AxialSolution best, trial;
  if (!probe(s * 0.0, 0.0 * c, best)) {
    if (hard) return fail(*hard);
    return fail(NotConverged{0, "interaction at kappa = 0"});
  }
  double u = 0.0;

  // First trial: the curvature that brings the farthest fibre to the
  // governing strain limit about the neutral axis through the origin.
  double d = 0.0;
  for (const Fiber& f : fibers) d = std::fmax(d, std::fabs(c * f.y + s * f.z));
  double t = d > 0.0 ? g / d : 1.0;

  // Grow the curvature geometrically until a probe breaks a strain limit.
  for (std::uint64_t grown = 0;; ++grown) {
    const bool ok = probe(s * t, t * c, trial);
    if (hard) return fail(*hard);
    if (!ok) break;
    if (grown == 100) return fail(NotConverged{101, "interaction upper bound"});
    best = trial;
    u = t;
    t = 2.0 * t;
  }
  // Bisect between the last admissible and the first inadmissible curvature.
  for (std::uint64_t b = 0; b < opt.max_iterations;) {
    const double mid = (u + t) * 0.5;
    if (mid == u || mid == t) break;
    const bool ok = probe(s * mid, mid * c, trial);
    if (hard) return fail(*hard);
    ++b;
    if (ok) {
      best = trial;
      u = mid;
    } else {
      t = mid;
    }
  }
  return InteractionPoint{alpha, u, best.plane, best.n, best.mz, best.my, best.iterations};
}

}  // namespace

Result<std::vector<InteractionPoint>, FiberEngineError> section_interaction(Fibers fibers, Laws laws,
                                                                            double n_target,
                                                                            std::span<const double> alphas,
                                                                            const AxialOptions& opt) {
  if (auto e = validate_fibers(fibers, laws)) return fail(*e);
  if (auto e = validate_axial_options(opt)) return fail(*e);
  if (!std::isfinite(n_target)) return fail(NonFinite{"n_target"});
  const AmbientLaw* lw = laws.data();
  const double g = governing_strain_limit(fibers, lw);
  if (!(std::isfinite(g) && g > 0.0)) return fail(NoStrainLimitedLaw{});

  // Directions are independent pure computations: they run on the worker
  // pool, each into its own slot, and are read back in input order, so the
  // first failing direction in the list is the one reported whatever the
  // number of threads.
  std::vector<std::optional<Result<InteractionPoint, FiberEngineError>>> slots(alphas.size());
  within_address_space([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, alphas.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t k = r.begin(); k != r.end(); ++k)
                          slots[k] = interaction_direction(fibers, lw, n_target, alphas[k], g, opt);
                      });
  });
  std::vector<InteractionPoint> points;
  points.reserve(alphas.size());
  for (auto& slot : slots) {
    if (!slot->ok()) return fail(std::move(*slot).error());
    points.push_back(std::move(*slot).value());
  }
  return points;
}

Result<std::vector<AxialSolution>, FiberEngineError> section_m_kappa(
    Fibers fibers, Laws laws, double n_target, std::span<const std::pair<double, double>> curvatures,
    const AxialOptions& opt) {
  std::vector<AxialSolution> out;
  if (curvatures.empty()) return out;
  out.reserve(curvatures.size());
  for (const auto& [ty, tz] : curvatures) {
    TAVO_TRY(auto s, section_solve_axial(fibers, laws, ty, tz, n_target, opt));
    out.push_back(s);
  }
  return out;
}

}  // namespace tavo::fiber

#include "tavo/fiber/frame.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>

namespace tavo::fiber {

namespace {

using namespace element_error;

struct Display {
  std::string operator()(const BadInput& e) const { return "bad frame-element input: " + std::string(e.text); }
  std::string operator()(const SectionFailure& e) const { return "fiber section: " + to_string(e.error); }
  std::string operator()(const SingularElasticFlexibility&) const {
    return "elastic basic flexibility is singular: a deformation mode has no flexibility source (a "
           "concentrated/hinge rule needs BOTH shear rigidities gasy and gasz \u2014 the complementary bending "
           "mode is otherwise rigid)";
  }
  std::string operator()(const StateNotConverged& e) const {
    return "force-based element state determination did not converge after " + std::to_string(e.iterations) +
           " iterations (basic deformation beyond the section capacity \u2014 collapse \u2014 or cap too small)";
  }
};

bool positive_finite(double x) { return std::isfinite(x) && x > 0.0; }

// Gauss-Lobatto nodes and weights on [-1, 1]; one point is the midpoint rule
// and two the trapezoidal rule. Three or more stations integrate the
// quadratic flexibility integrand of an elastic bar exactly.
struct NodeWeight {
  double x, w;
};
constexpr NodeWeight kLobatto1[] = {{0.0, 2.0}};
constexpr NodeWeight kLobatto2[] = {{-1.0, 1.0}, {1.0, 1.0}};
constexpr NodeWeight kLobatto3[] = {{0.0, 4.0 / 3.0}, {-1.0, 1.0 / 3.0}, {1.0, 1.0 / 3.0}};
constexpr NodeWeight kLobatto4[] = {{-0.4472135954999579, 0.8333333333333334},
                                    {0.4472135954999579, 0.8333333333333334},
                                    {-1.0, 1.0 / 6.0},
                                    {1.0, 1.0 / 6.0}};
constexpr NodeWeight kLobatto5[] = {{0.0, 0.7111111111111111},
                                    {-0.6546536707079771, 0.5444444444444444},
                                    {0.6546536707079771, 0.5444444444444444},
                                    {-1.0, 0.1},
                                    {1.0, 0.1}};
constexpr NodeWeight kLobatto6[] = {{-0.2852315164806451, 0.5548583770354863},
                                    {0.2852315164806451, 0.5548583770354863},
                                    {-0.7650553239294647, 0.378474956297847},
                                    {0.7650553239294647, 0.378474956297847},
                                    {-1.0, 0.06666666666666667},
                                    {1.0, 0.06666666666666667}};
constexpr NodeWeight kLobatto7[] = {{0.0, 0.4876190476190476},
                                    {-0.46884879347071423, 0.43174538120986267},
                                    {0.46884879347071423, 0.43174538120986267},
                                    {-0.8302238962785669, 0.2768260473615659},
                                    {0.8302238962785669, 0.2768260473615659},
                                    {-1.0, 0.047619047619047616},
                                    {1.0, 0.047619047619047616}};
constexpr std::span<const NodeWeight> kLobatto[] = {kLobatto1, kLobatto2, kLobatto3, kLobatto4,
                                                    kLobatto5, kLobatto6, kLobatto7};

// Force interpolation b(xi): the section targets (N, Mz_sec, My_sec) of q.
Resultants section_targets(const Vector6& q, double xi) {
  return {q[0], -(q[3] * xi - q[2] * (1.0 - xi)), q[5] * xi - q[4] * (1.0 - xi)};
}

// b(xi) row by row: (N, Mz, My) against q.
std::array<std::array<double, 6>, 3> force_interpolation(double xi) {
  std::array<std::array<double, 6>, 3> b{};
  b[0][0] = 1.0;
  b[1][2] = 1.0 - xi;
  b[1][3] = -xi;
  b[2][4] = xi - 1.0;
  b[2][5] = xi;
  return b;
}

// F += w b^T f b and v += w b^T e for one station. b has three non-zero
// columns per row: row N (1 at q0), row Mz (1 - xi at q2, -xi at q3), row My
// (xi - 1 at q4, xi at q5).
void add_station(Matrix6& flex, Vector6& v, const Matrix3& f, const SectionState& s, double xi, double w) {
  const auto b = force_interpolation(xi);
  double fb[3][6];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 6; ++j) fb[i][j] = f[3 * i + 0] * b[0][j] + f[3 * i + 1] * b[1][j] + f[3 * i + 2] * b[2][j];
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) flex[6 * i + j] += w * (b[0][i] * fb[0][j] + b[1][i] * fb[1][j] + b[2][i] * fb[2][j]);
  // Section deformations conjugate to the targets: (eps0, theta_z, theta_y).
  const double e[3] = {s.plane.eps0, s.plane.theta_z, s.plane.theta_y};
  for (int i = 0; i < 6; ++i) v[i] += w * (b[0][i] * e[0] + b[1][i] * e[1] + b[2][i] * e[2]);
}

}  // namespace

std::string to_string(const FiberElementError& e) { return std::visit(Display{}, e); }

std::vector<Station> integration_stations(const IntegrationRule& rule, double length) {
  std::vector<Station> out;
  if (const auto* h = std::get_if<Concentrated>(&rule)) {
    // The hinge's weight is its own length, not a share of the bar.
    out.push_back({h->xi, h->hinge_length});
    return out;
  }
  const auto points = std::get<GaussLobatto>(rule).points;
  for (const NodeWeight& p : kLobatto[points - 1]) out.push_back({(p.x + 1.0) * 0.5, (p.w * 0.5) * length});
  std::stable_sort(out.begin(), out.end(), [](const Station& a, const Station& b) { return a.xi < b.xi; });
  return out;
}

Result<FiberElement, FiberElementError> fiber_element_build(double length, double gj, std::optional<double> gasy,
                                                            std::optional<double> gasz, const IntegrationRule& rule,
                                                            std::vector<Fiber> fibers, std::vector<AmbientLaw> laws) {
  if (!positive_finite(length)) return fail(BadInput{"l must be finite and > 0"});
  if (!positive_finite(gj)) return fail(BadInput{"gj must be finite and > 0"});
  if (gasy && !positive_finite(*gasy)) return fail(BadInput{"gasy must be finite and > 0 when given"});
  if (gasz && !positive_finite(*gasz)) return fail(BadInput{"gasz must be finite and > 0 when given"});
  if (const auto* g = std::get_if<GaussLobatto>(&rule)) {
    if (g->points < 1 || g->points > 7)
      return fail(BadInput{"points must be 1 to 7 (Gauss-Lobatto points along the bar)"});
  } else {
    const auto& h = std::get<Concentrated>(rule);
    if (!(std::isfinite(h.xi) && h.xi >= 0.0 && h.xi <= 1.0))
      return fail(BadInput{"Concentrated xi must be in [0, 1]"});
    if (!positive_finite(h.hinge_length)) return fail(BadInput{"Concentrated hinge_length must be finite and > 0"});
  }

  // The section engine's own fibre checks, in its order.
  if (fibers.empty()) return fail(SectionFailure{NoFibers{}});
  for (std::size_t i = 0; i < fibers.size(); ++i) {
    const Fiber& f = fibers[i];
    if (!std::isfinite(f.y) || !std::isfinite(f.z) || !std::isfinite(f.area)) return fail(SectionFailure{NonFiniteFiber{i}});
    if (f.area < 0.0) return fail(SectionFailure{NegativeArea{i}});
    if (f.law_index >= laws.size()) return fail(SectionFailure{LawIndexOutOfRange{i, f.law_index, laws.size()}});
  }
  const auto k0_inverse = inverse3(section_sup_tangent(fibers, laws));
  if (!k0_inverse) return fail(SectionFailure{SingularSupTangent{}});

  FiberElement el;
  el.stations = integration_stations(rule, length);
  el.length = length;
  el.k0_inverse = *k0_inverse;
  el.f0[6 * 1 + 1] = length / gj;
  if (gasy) {
    const double s = 1.0 / (*gasy * length);
    el.f0[6 * 2 + 2] = el.f0[6 * 2 + 3] = el.f0[6 * 3 + 2] = el.f0[6 * 3 + 3] = s;
  }
  if (gasz) {
    const double s = 1.0 / (*gasz * length);
    el.f0[6 * 4 + 4] = el.f0[6 * 4 + 5] = el.f0[6 * 5 + 4] = el.f0[6 * 5 + 5] = s;
  }

  // With every fibre at its initial modulus the element must be flexible in
  // all six modes: a single station leaves the antisymmetric bending mode of
  // each plane to the shear flexibility alone.
  Matrix6 f_el = el.f0;
  Vector6 unused{};
  const SectionState zero{};
  for (const Station& s : el.stations) add_station(f_el, unused, el.k0_inverse, zero, s.xi, s.weight);
  if (!lu6_factor(f_el)) return fail(SingularElasticFlexibility{});

  el.fibers = std::move(fibers);
  el.laws = std::move(laws);
  return el;
}

std::vector<double> fiber_element_station_xi(const FiberElement& element) {
  std::vector<double> xi;
  xi.reserve(element.stations.size());
  for (const Station& s : element.stations) xi.push_back(s.xi);
  return xi;
}

Result<SectionPass, FiberEngineError> fiber_element_section_pass(const FiberElement& el, const Vector6& q,
                                                                 std::span<const SectionState> warm,
                                                                 const SectionStateOptions& opt) {
  SectionPass pass;
  pass.flexibility = el.f0;
  for (int i = 0; i < 6; ++i) {
    double s = 0.0;
    for (int j = 0; j < 6; ++j) s += el.f0[6 * i + j] * q[j];
    pass.deformations[i] = s;
  }
  pass.stations.reserve(el.stations.size());
  for (std::size_t i = 0; i < el.stations.size(); ++i) {
    const Station& st = el.stations[i];
    std::optional<StrainPlane> start;
    if (i < warm.size()) start = warm[i].plane;
    const Resultants targets = section_targets(q, st.xi);
    TAVO_TRY(SectionState s, section_state_determination(el.fibers, el.laws, targets, start, opt));
    // The section stops as soon as its forces are within tol_rel, from a warm
    // start possibly at once; the compatibility test asks the deformations for
    // the same relative accuracy, and a softened section turns a force misfit
    // at that level into a deformation misfit far above it, which would stall
    // the element short of its tolerance on a load well inside the capacity.
    section_state_polish(el.fibers, el.laws, targets, opt.eps_ref, s);
    // A section on a plateau everywhere has no tangent; its sup-tangent
    // flexibility keeps the element iteration moving.
    const auto f = inverse3(s.tangent);
    add_station(pass.flexibility, pass.deformations, f ? *f : el.k0_inverse, s, st.xi, st.weight);
    pass.stations.push_back(s);
  }
  return pass;
}

namespace {

// A fibre on a plastic plateau has no stiffness left: where every fibre of a
// station is there, the station has none in any mode, and the element (and
// through it the structure) none axially either. In the Newton matrix such a
// fibre keeps this fraction of its initial modulus, which keeps the step and
// the element tangent handed to the structure finite without moving the
// solution (fixed by the residual alone); fibres still stiffer keep their
// own tangent, so an elastic bar's stiffness stays exact.
constexpr double kPlateauStiffness = 1e-7;

// The element state as a mixed problem. Unknowns: the six basic forces q and
// the deformations e_i = (eps0, theta_z, theta_y) of every station. Equations:
// each station balances its share of q, s_i(e_i) = b_i q, and the stations'
// deformations add up to the imposed ones, f0 q + sum w_i b_i^T e_i = v.
// Driving the sections by their deformations (not by their forces) is what
// lets a fully plastic station take more plastic rotation: at the plastic
// moment its curvature is free, and only compatibility fixes it. Asking such
// a section for its curvature at a given moment has no answer, which made
// the force-driven iteration stop at the plastic rotation the station's
// weight allowed (a limit set by the mesh, not by the structure).
struct Mixed {
  std::vector<SectionState> stations;
  Vector6 q{};
};

struct MixedResidual {
  Eigen::VectorXd r;           // scaled: sections by their force scales, compatibility by the deformation scales
  double worst = 0.0;          // largest scaled entry beyond its rounding allowance, relative to tol
  double half_square = 0.0;
};

void set_plane(SectionState& s, const double* e) {
  s.plane.eps0 = e[0];
  s.plane.theta_z = e[1];
  s.plane.theta_y = e[2];
}


// The section tangent of the Newton matrix: the consistent tangent with
// every fibre's modulus kept at least kPlateauStiffness of its initial one.
Matrix3 newton_tangent(const FiberElement& el, const SectionState& s) {
  Matrix3 k = s.tangent;
  for (const Fiber& f : el.fibers) {
    const AmbientLaw& law = el.laws[f.law_index];
    const double floor = kPlateauStiffness * law_initial_modulus(law);
    const double eps = (s.plane.eps0 + s.plane.theta_z * f.y) + s.plane.theta_y * f.z;
    const double et = law_tangent(law, eps);
    if (!(et < floor)) continue;
    const double add = (floor - (std::isfinite(et) ? et : 0.0)) * f.area;
    const double g[3] = {1.0, f.y, f.z};
    for (int a = 0; a < 3; ++a)
      for (int c = 0; c < 3; ++c) k[3 * a + c] += add * g[a] * g[c];
  }
  return k;
}

// Section forces and tangents at the current planes, and the scaled residual.
MixedResidual mixed_residual(const FiberElement& el, const Vector6& v, const Vector6& scale, double eps_ref,
                             double tol, Mixed& x) {
  const std::size_t ns = el.stations.size();
  MixedResidual out;
  out.r.resize(static_cast<Eigen::Index>(3 * ns + 6));
  Vector6 compat{}, size{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      compat[i] += el.f0[6 * i + j] * x.q[j];
      size[i] += std::fabs(el.f0[6 * i + j] * x.q[j]);
    }
  for (std::size_t k = 0; k < ns; ++k) {
    const Station& st = el.stations[k];
    SectionState& s = x.stations[k];
    const Resultants got = section_tangent(el.fibers, el.laws, s.plane, s.tangent);
    s.n = got.n;
    s.mz = got.mz;
    s.my = got.my;
    const Resultants t = section_targets(x.q, st.xi);
    const auto fs = section_force_scales(el.fibers, el.laws, t, eps_ref);
    const auto row = static_cast<Eigen::Index>(3 * k);
    out.r(row) = (got.n - t.n) / fs[0];
    out.r(row + 1) = (got.mz - t.mz) / fs[1];
    out.r(row + 2) = (got.my - t.my) / fs[2];
    const auto b = force_interpolation(st.xi);
    const double e[3] = {s.plane.eps0, s.plane.theta_z, s.plane.theta_y};
    for (int i = 0; i < 6; ++i)
      for (int c = 0; c < 3; ++c) {
        compat[i] += st.weight * b[c][i] * e[c];
        size[i] += std::fabs(st.weight * b[c][i] * e[c]);
      }
  }
  for (int i = 0; i < 6; ++i) out.r(static_cast<Eigen::Index>(3 * ns) + i) = (compat[i] - v[i]) / scale[i];
  // The compatibility sum cannot be closer to v than the rounding of its
  // terms: a station's plastic curvature may far exceed the chord rotation.
  for (Eigen::Index i = 0; i < out.r.size(); ++i) {
    double allowance = 0.0;
    if (i >= static_cast<Eigen::Index>(3 * ns))
      allowance = 16.0 * std::numeric_limits<double>::epsilon() * (size[i - 3 * ns] + std::fabs(v[i - 3 * ns])) /
                  scale[i - 3 * ns];
    const double a = std::fabs(out.r(i));
    if (std::isnan(a)) {
      out.worst = INFINITY;
    } else {
      out.worst = std::fmax(out.worst, a / (tol + allowance));
    }
  }
  out.half_square = 0.5 * out.r.squaredNorm();
  if (!std::isfinite(out.half_square)) out.worst = INFINITY;
  return out;
}

// Jacobian of the scaled residual with respect to (e_0, ..., e_{S-1}, q).
Eigen::MatrixXd mixed_jacobian(const FiberElement& el, const Mixed& x, const Vector6& scale, double eps_ref) {
  const std::size_t ns = el.stations.size();
  const auto n = static_cast<Eigen::Index>(3 * ns + 6);
  const Eigen::Index qc = n - 6;
  Eigen::MatrixXd j = Eigen::MatrixXd::Zero(n, n);
  for (std::size_t k = 0; k < ns; ++k) {
    const Station& st = el.stations[k];
    const SectionState& s = x.stations[k];
    const auto fs = section_force_scales(el.fibers, el.laws, section_targets(x.q, st.xi), eps_ref);
    const auto b = force_interpolation(st.xi);
    const auto row = static_cast<Eigen::Index>(3 * k);
    const Matrix3 kt = newton_tangent(el, s);
    for (int a = 0; a < 3; ++a) {
      for (int c = 0; c < 3; ++c)
        j(row + a, row + c) = kt[3 * a + c] / fs[a];
      for (int i = 0; i < 6; ++i) j(row + a, qc + i) = -b[a][i] / fs[a];
    }
    for (int i = 0; i < 6; ++i)
      for (int c = 0; c < 3; ++c) j(qc + i, row + c) = st.weight * b[c][i] / scale[i];
  }
  for (int i = 0; i < 6; ++i)
    for (int c = 0; c < 6; ++c) j(qc + i, qc + c) = el.f0[6 * i + c] / scale[i];
  return j;
}

// Solves J x = rhs with the columns equilibrated; where J is singular (a
// station or the whole element on a plateau in some mode: the split of the
// deformation among the plastic stations is free) the least-norm solution.
Eigen::MatrixXd mixed_solve(const Eigen::MatrixXd& j, const Eigen::MatrixXd& rhs) {
  Eigen::VectorXd col(j.cols());
  for (Eigen::Index c = 0; c < j.cols(); ++c) {
    const double m = j.col(c).cwiseAbs().maxCoeff();
    col(c) = m > 0 && std::isfinite(m) ? 1.0 / m : 1.0;
  }
  const Eigen::MatrixXd a = j * col.asDiagonal();
  Eigen::PartialPivLU<Eigen::MatrixXd> lu(a);
  Eigen::MatrixXd y;
  if (lu.rcond() > 1e-13) y = lu.solve(rhs);
  if (!(lu.rcond() > 1e-13) || !y.allFinite()) {
    Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd> cod(a);
    cod.setThreshold(1e-12);
    y = cod.solve(rhs);
  }
  return col.asDiagonal() * y;
}

}  // namespace

Result<FiberElementState, FiberElementError> fiber_element_state(const FiberElement& el, const Vector6& v,
                                                                 const FiberElementState* previous,
                                                                 const SectionStateOptions& section_options,
                                                                 const SectionStateOptions& opt) {
  for (double x : v)
    if (!std::isfinite(x)) return fail(BadInput{"basic deformations must be finite"});
  if (opt.max_iterations < 1 || opt.max_backtracks < 1)
    return fail(BadInput{"max_iterations and max_backtracks must be >= 1"});
  if (!positive_finite(opt.tol_rel)) return fail(BadInput{"tol_rel must be finite and > 0"});
  if (!positive_finite(opt.eps_ref)) return fail(BadInput{"eps_ref must be finite and > 0"});

  // Start from the previous state: its sections at its forces.
  Mixed x;
  std::span<const SectionState> warm;
  if (previous) {
    x.q = previous->q;
    warm = previous->stations;
  }
  auto first = fiber_element_section_pass(el, x.q, warm, section_options);
  if (!first) return fail(SectionFailure{std::move(first).error()});
  x.stations = std::move(first->stations);

  // Misfits relative to the deformation itself, or to a reference strain
  // (over the length for the elongation) when the deformation is small.
  Vector6 scale;
  scale[0] = std::fmax(std::fabs(v[0]), el.length * opt.eps_ref);
  for (int i = 1; i < 6; ++i) scale[i] = std::fmax(std::fabs(v[i]), opt.eps_ref);
  const double tol = opt.tol_rel;
  const double eps_ref = section_options.eps_ref;
  MixedResidual res = mixed_residual(el, v, scale, eps_ref, tol, x);

  const std::size_t ns = el.stations.size();
  const auto n = static_cast<Eigen::Index>(3 * ns + 6);
  std::uint64_t m = 0;
  while (!(res.worst <= 1.0)) {
    if (m >= opt.max_iterations) return fail(StateNotConverged{m});
    const Eigen::VectorXd dx = mixed_solve(mixed_jacobian(el, x, scale, eps_ref), -res.r);
    ++m;
    if (!dx.allFinite()) return fail(StateNotConverged{m});
    // Backtracking on the sum of squares of the scaled residual, along which
    // a Newton step is always a descent direction.
    bool accepted = false;
    double s = 1.0;
    for (std::uint64_t t = 0; t < opt.max_backtracks; ++t, s *= 0.5) {
      Mixed trial = x;
      for (std::size_t k = 0; k < ns; ++k) {
        const auto row = static_cast<Eigen::Index>(3 * k);
        const double e[3] = {x.stations[k].plane.eps0 + s * dx(row), x.stations[k].plane.theta_z + s * dx(row + 1),
                             x.stations[k].plane.theta_y + s * dx(row + 2)};
        set_plane(trial.stations[k], e);
      }
      for (int i = 0; i < 6; ++i) trial.q[i] = x.q[i] + s * dx(n - 6 + i);
      MixedResidual rt = mixed_residual(el, v, scale, eps_ref, tol, trial);
      if (rt.worst <= 1.0 || rt.half_square <= (1.0 - 1e-4 * s) * res.half_square) {
        x = std::move(trial);
        res = std::move(rt);
        accepted = true;
        break;
      }
    }
    if (!accepted) return fail(StateNotConverged{m});
  }
  // A fibre beyond its ultimate strain (crushed concrete, ruptured steel)
  // has failed: the deformation lies beyond the section capacity.
  for (const SectionState& s : x.stations)
    if (!section_strains_admissible(el.fibers, el.laws, s.plane)) return fail(StateNotConverged{m});
  for (SectionState& s : x.stations) s.iterations = 0;

  // Consistent tangent dq/dv of the converged state: the q rows of J^-1
  // against unit deformations (in scaled rows).
  Eigen::MatrixXd rhs = Eigen::MatrixXd::Zero(n, 6);
  for (int i = 0; i < 6; ++i) rhs(n - 6 + i, i) = 1.0 / scale[i];
  const Eigen::MatrixXd sol = mixed_solve(mixed_jacobian(el, x, scale, eps_ref), rhs);
  Matrix6 k{};
  for (int i = 0; i < 6; ++i)
    for (int c = 0; c < 6; ++c) k[6 * i + c] = 0.5 * (sol(n - 6 + i, c) + sol(n - 6 + c, i));
  for (double e : k)
    if (!std::isfinite(e)) return fail(SingularElasticFlexibility{});
  return FiberElementState{std::move(x.stations), x.q, k, m};
}

Mat12 basic_to_local_tangent(double length, const Matrix6& k) {
  // T: six rows of the basic deformations over the 12 local displacements.
  const double il = 1.0 / length, nil = -1.0 / length;
  double t[6][12] = {};
  t[0][0] = -1.0;
  t[0][6] = 1.0;
  t[1][3] = -1.0;
  t[1][9] = 1.0;
  t[2][1] = il;
  t[2][5] = 1.0;
  t[2][7] = nil;
  t[3][1] = il;
  t[3][7] = nil;
  t[3][11] = 1.0;
  t[4][2] = nil;
  t[4][4] = 1.0;
  t[4][8] = il;
  t[5][2] = nil;
  t[5][8] = il;
  t[5][10] = 1.0;
  double kt[6][12];
  for (int i = 0; i < 6; ++i)
    for (int c = 0; c < 12; ++c) {
      double s = 0.0;
      for (int j = 0; j < 6; ++j) s += k[6 * i + j] * t[j][c];
      kt[i][c] = s;
    }
  Mat12 out{};
  for (int a = 0; a < 12; ++a)
    for (int c = 0; c < 12; ++c) {
      double s = 0.0;
      for (int i = 0; i < 6; ++i) s += t[i][a] * kt[i][c];
      out[12 * a + c] = s;
    }
  return out;
}

Vec12 basic_to_local_forces(double length, const Vector6& q) {
  const double shear_y = (q[2] + q[3]) / length;
  const double shear_z = (q[4] + q[5]) / length;
  return {-q[0], shear_y, -shear_z, -q[1], q[4], q[2], q[0], -shear_y, shear_z, q[1], q[5], q[3]};
}

Vector6 local_to_basic_deformations(double length, const Vec12& u) {
  const double chord_y = (u[7] - u[1]) / length;
  const double chord_z = (u[8] - u[2]) / length;
  return {u[6] - u[0], u[9] - u[3], u[5] - chord_y, u[11] - chord_y, u[4] + chord_z, u[10] + chord_z};
}

Mat12 fiber_element_to_global(const Mat3& rotation, const Mat12& k_local) {
  return block_congruence(k_local, {&rotation, &rotation, &rotation, &rotation});
}

}  // namespace tavo::fiber

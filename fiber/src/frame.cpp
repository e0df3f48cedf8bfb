#include "tavo/fiber/frame.hpp"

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

// F += w b^T f b and v += w b^T e for one station. b has three non-zero
// columns per row: row N (1 at q0), row Mz (1 - xi at q2, -xi at q3), row My
// (xi - 1 at q4, xi at q5).
void add_station(Matrix6& flex, Vector6& v, const Matrix3& f, const SectionState& s, double xi, double w) {
  double b[3][6] = {};
  b[0][0] = 1.0;
  b[1][2] = 1.0 - xi;
  b[1][3] = -xi;
  b[2][4] = xi - 1.0;
  b[2][5] = xi;
  double fb[3][6];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 6; ++j) fb[i][j] = f[3 * i + 0] * b[0][j] + f[3 * i + 1] * b[1][j] + f[3 * i + 2] * b[2][j];
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) flex[6 * i + j] += w * (b[0][i] * fb[0][j] + b[1][i] * fb[1][j] + b[2][i] * fb[2][j]);
  // Section deformations conjugate to the targets: (eps0, theta_z, theta_y).
  const double e[3] = {s.plane.eps0, s.plane.theta_z, s.plane.theta_y};
  for (int i = 0; i < 6; ++i) v[i] += w * (b[0][i] * e[0] + b[1][i] * e[1] + b[2][i] * e[2]);
}

// Largest relative compatibility misfit; a NaN component does not count.
double misfit(const Vector6& vq, const Vector6& v, const Vector6& scale) {
  double r = 0.0;
  for (int i = 0; i < 6; ++i) {
    const double x = std::fabs(vq[i] - v[i]) / scale[i];
    if (x > r) r = x;
  }
  return r;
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
    if (g->points < 1 || g->points > 7) return fail(BadInput{"GaussLobatto points must be in 1..=7"});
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

  Vector6 q{};
  std::span<const SectionState> warm;
  if (previous) {
    q = previous->q;
    warm = previous->stations;
  }
  auto first = fiber_element_section_pass(el, q, warm, section_options);
  if (!first) return fail(SectionFailure{std::move(first).error()});
  SectionPass pass = std::move(*first);

  // Misfits relative to the deformation itself, or to a reference strain
  // (over the length for the elongation) when the deformation is small.
  Vector6 scale;
  scale[0] = std::fmax(std::fabs(v[0]), el.length * opt.eps_ref);
  for (int i = 1; i < 6; ++i) scale[i] = std::fmax(std::fabs(v[i]), opt.eps_ref);
  double r = misfit(pass.deformations, v, scale);

  std::uint64_t m = 0;
  while (!(r <= opt.tol_rel)) {
    if (m >= opt.max_iterations) return fail(StateNotConverged{m});
    const auto lu = lu6_factor(pass.flexibility);
    if (!lu) return fail(SingularElasticFlexibility{});
    Vector6 rhs;
    for (int i = 0; i < 6; ++i) rhs[i] = v[i] - pass.deformations[i];
    const Vector6 dq = lu6_solve(*lu, rhs);
    ++m;

    // Halving line search on the compatibility misfit. A trial whose
    // sections cannot reach their forces lies beyond the capacity: it is
    // only rejected, a shorter step may stay inside.
    bool accepted = false;
    double s = 1.0;
    for (std::uint64_t t = 0; t < opt.max_backtracks; ++t, s *= 0.5) {
      Vector6 qt;
      for (int i = 0; i < 6; ++i) qt[i] = dq[i] * s + q[i];
      auto trial = fiber_element_section_pass(el, qt, pass.stations, section_options);
      if (!trial) {
        if (std::holds_alternative<NotConverged>(trial.error())) continue;
        return fail(SectionFailure{std::move(trial).error()});
      }
      const double rt = misfit(trial->deformations, v, scale);
      if (rt < r || rt <= opt.tol_rel) {
        q = qt;
        pass = std::move(*trial);
        r = rt;
        accepted = true;
        break;
      }
    }
    if (!accepted) return fail(StateNotConverged{m});
  }

  const auto k = inverse6(pass.flexibility);
  if (!k) return fail(SingularElasticFlexibility{});
  return FiberElementState{std::move(pass.stations), q, *k, m};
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

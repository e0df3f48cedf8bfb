/*
 * Answers questions about a model without changing it: section properties and other coefficients
 * along a bar, strains between local and global axes, the nature of loads and supports, and the
 * extent of the nodes. Properties along a bar take xi from 0 to 1, and the kind of variation held
 * in a variant selects the interpolation. The strain functions share one component order: stretch
 * along ex, twist, kappa_y, kappa_z. Lookups that can fail return an empty optional or a null
 * pointer.
 */
#include "tavo/model/queries.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace tavo {

namespace {

double lin(double a, double b, double xi) { return (b - a) * xi + a; }

std::optional<double> lin_opt(const std::optional<double>& a, const std::optional<double>& b, double xi) {
  // A property given at one end alone counts as absent; no value is made up for the other end.
  if (a && b) return lin(*a, *b, xi);
  return std::nullopt;
}

// Inertia that follows the cube of a linearly varying height.
double cubic(double a, double b, double xi) {
  // Interpolates the cube root, which is proportional to the height. From 1 to 8 the middle gives
  // 1.5^3 = 3.375, where a straight line would give 4.5.
  const double c = lin(std::cbrt(a), std::cbrt(b), xi);
  return c * c * c;
}

// The reciprocal follows the parabola through the reciprocals at 0, 0.5, 1:
// the flexibility of a haunched girder varies smoothly where its rigidity
// does not.
double para(double p_or, double p_mi, double p_ex, double xi) {
  return 1.0 / reciprocal_parabola(p_or, p_mi, p_ex).at(xi);
}

std::optional<double> para_opt(const std::optional<double>& a, const std::optional<double>& m,
                               const std::optional<double>& e, double xi) {
  if (a && m && e) return para(*a, *m, *e, xi);
  return std::nullopt;
}

}  // namespace

ReciprocalParabola reciprocal_parabola(double p_or, double p_mi, double p_ex) {
  // Coefficients of c0 + c1 xi + c2 xi^2 through the three reciprocals. Properties 1, 2, 1 have
  // reciprocals 1, 0.5, 1 and give 1, -2, 2, which is 0.5 again at xi = 0.5.
  const double a = 1.0 / p_or, m = 1.0 / p_mi, e = 1.0 / p_ex;
  return {a, ((-3.0 * a) + 4.0 * m) - e, 2.0 * ((e + a) - 2.0 * m)};
}

// Returns the stretch of xi where the interpolated reciprocal is zero or negative, so that the
// property is meaningless there. Positive stations do not exclude it: properties 1, 20, 5 give c0
// = 1, c1 = -3, c2 = 2.2, with the vertex at 0.68 and a range of about 0.58 to 0.78.
std::optional<std::pair<double, double>> reciprocal_parabola_non_positive(const ReciprocalParabola& q) {
  // Positive at both stations' ends, it can only dip to zero at a minimum
  // inside the bar.
  if (!(q.c2 > 0.0)) return std::nullopt;
  const double vertex = -q.c1 / (2.0 * q.c2);
  if (!(vertex > 0.0 && vertex < 1.0) || q.at(vertex) > 0.0) return std::nullopt;
  const double disc = q.c1 * q.c1 - 4.0 * q.c2 * q.c0;
  // The curve just touches zero, or rounding hides the two roots, so the range shrinks to the
  // vertex.
  if (!(disc > 0.0)) return std::pair{vertex, vertex};
  // Both roots without cancellation (c1 < 0 here): the larger from the sum,
  // the smaller from the product c0 / c2.
  const double t = 0.5 * (std::sqrt(disc) - q.c1);
  return std::pair{q.c0 / t, t / q.c2};
}

// A constant section ignores xi. For the others xi is used as given, without clamping.
Props props_at(const SectionKind& kind, double xi) {
  if (auto c = std::get_if<SectionConstant>(&kind)) return c->props;
  Props p;
  if (auto l = std::get_if<SectionVarLin>(&kind)) {
    const Props& o = l->or_;
    const Props& e = l->ex;
    p.sx = lin(o.sx, e.sx, xi);
    p.sy = lin_opt(o.sy, e.sy, xi);
    p.sz = lin_opt(o.sz, e.sz, xi);
    p.ix = lin(o.ix, e.ix, xi);
    p.ipol = lin_opt(o.ipol, e.ipol, xi);
    // The axis names the direction in which the height varies. The inertia about the other axis
    // then grows with the cube of that height, while the remaining properties vary linearly.
    if (l->axis == U'z' || l->axis == U'Z') {
      p.iy = cubic(o.iy, e.iy, xi);
      p.iz = lin(o.iz, e.iz, xi);
    } else {
      p.iy = lin(o.iy, e.iy, xi);
      p.iz = cubic(o.iz, e.iz, xi);
    }
    return p;
  }
  const auto& v = std::get<SectionVarPara>(kind);
  p.sx = para(v.or_.sx, v.mi.sx, v.ex.sx, xi);
  p.sy = para_opt(v.or_.sy, v.mi.sy, v.ex.sy, xi);
  p.sz = para_opt(v.or_.sz, v.mi.sz, v.ex.sz, xi);
  p.ix = para(v.or_.ix, v.mi.ix, v.ex.ix, xi);
  p.ipol = para_opt(v.or_.ipol, v.mi.ipol, v.ex.ipol, xi);
  p.iy = para(v.or_.iy, v.mi.iy, v.ex.iy, xi);
  p.iz = para(v.or_.iz, v.mi.iz, v.ex.iz, xi);
  return p;
}

// The gradient gz bends about y and gy about z, so they cross over in the result, and temperature
// causes no twist. With alpha_temp 1e-5 and dt 20 the stretch is 2e-4.
Strain4 thermal_strain(const Thermal& t, double alpha_temp) {
  return {alpha_temp * t.dt, 0.0, -alpha_temp * t.gz, -alpha_temp * t.gy};
}

// The axes are the columns of the rotation; multiplying by them as rows would give the reverse
// transformation.
std::array<double, 3> local_to_global(const BarAxes& a, double vx, double vy, double vz) {
  return {a.x.x * vx + a.y.x * vy + a.z.x * vz, a.x.y * vx + a.y.y * vy + a.z.y * vz,
          a.x.z * vx + a.y.z * vy + a.z.z * vz};
}

std::array<double, 6> strain_global_components(const BarAxes& a, const Strain4& e) {
  // kappa_y is w'' and kappa_z v'' of the deflections along local z and y:
  // the sections turn about ey by -w', about ez by +v'.
  const auto t = local_to_global(a, e[0], 0.0, 0.0), r = local_to_global(a, e[1], -e[2], e[3]);
  return {t[0], t[1], t[2], r[0], r[1], r[2]};
}

// Removes from a strain what the model option's inactive DOFs cannot follow. The stretch and the
// turn are treated separately: each is taken to global axes, stripped of inactive components and
// projected back on the local axes.
Strain4 strain_within_option(ModelOption option, const BarAxes& a, const Strain4& e) {
  const auto active = active_dofs(option);
  const auto g = strain_global_components(a, e);
  const Vec3* const local[3] = {&a.x, &a.y, &a.z};
  const auto on = [](const Vec3& v, std::size_t q) { return q == 0 ? v.x : q == 1 ? v.y : v.z; };
  // Starting from a copy lets a part that loses nothing come back bit for bit, without rounding
  // from the two rotations.
  Strain4 out = e;
  // The stretch (local component 0, along ex) and the turn (local 1..3).
  const std::size_t first[2] = {0, 1}, count[2] = {1, 3};
  for (std::size_t part = 0; part < 2; ++part) {
    const double* v = g.data() + 3 * part;
    const double* l = e.data() + first[part];
    // Rotation leaves tiny components in directions that should be zero. Those up to this noise
    // level do not count as dropped, whereas a NaN does, through the negated comparison below.
    const double noise = strain_frame_noise(l[0], count[part] > 1 ? l[1] : 0.0, count[part] > 1 ? l[2] : 0.0);
    bool dropped = false;
    for (std::size_t q = 0; q < 3; ++q)
      if (!active[3 * part + q] && !(std::fabs(v[q]) <= noise)) dropped = true;
    if (!dropped) continue;
    // Recomposed from the kept global components alone, so that what the
    // option drops is exactly gone.
    for (std::size_t i = 0; i < count[part]; ++i) {
      double c = 0.0;
      // Dot product of the kept global part with the local axis. A bar at 45 degrees between a
      // kept and a dropped direction keeps 0.707 * 0.707 = half of its stretch.
      for (std::size_t q = 0; q < 3; ++q)
        if (active[3 * part + q]) c += v[q] * on(*local[i], q);
      out[first[part] + i] = part == 1 && i == 1 ? -c : c;  // kappa_y turns about -ey
    }
  }
  return out;
}

std::array<bool, 6> local_components_kept(ModelOption option, const BarAxes& a) {
  const auto active = active_dofs(option);
  const Vec3* const axes[3] = {&a.x, &a.y, &a.z};
  std::array<bool, 6> kept{};
  for (std::size_t part = 0; part < 2; ++part)
    for (std::size_t i = 0; i < 3; ++i) {
      const double g[3] = {axes[i]->x, axes[i]->y, axes[i]->z};
      double share = 0.0;  // the square of the axis's part along the kept DOFs
      for (std::size_t q = 0; q < 3; ++q)
        if (active[3 * part + q]) share += g[q] * g[q];
      // The share is a squared length, so for unit axes the limit corresponds to a component of
      // 1e-9. It keeps rounding in the axes from counting as a real part along an active DOF.
      kept[3 * part + i] = share > 1e-18;
    }
  return kept;
}

// Empty when the bar or one of its end nodes does not exist. With duplicate ids the first bar and
// the first node in the list are used.
std::optional<BarAxes> member_axes(const Model& m, Id bar) {
  const auto b = std::find_if(m.bars.begin(), m.bars.end(), [bar](const Bar& x) { return x.id == bar; });
  if (b == m.bars.end()) return std::nullopt;
  const Node* n1 = nullptr;
  const Node* n2 = nullptr;
  for (const Node& n : m.nodes) {
    if (!n1 && n.id == b->n1) n1 = &n;
    if (!n2 && n.id == b->n2) n2 = &n;
  }
  if (!n1 || !n2) return std::nullopt;
  return bar_axes(member_chord(n1->pos, n2->pos, *b), b->beta);
}

ContrgStation contrg_coeffs_at(const ContrgVariation& v, double xi) {
  if (auto c = std::get_if<ContrgCte>(&v)) return c->or_;
  // Clamp to the bar; NaN passes through (comparisons are false).
  if (xi < 0) xi = 0;
  if (xi > 1) xi = 1;
  ContrgStation out{};
  if (auto l = std::get_if<ContrgLin>(&v)) {
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = (l->ex[k] - l->or_[k]) * xi + l->or_[k];
    return out;
  }
  const auto& p = std::get<ContrgPara>(v);
  for (std::size_t k = 0; k < out.size(); ++k) {
    const double g = p.or_[k], m = p.mi[k], e = p.ex[k];
    // The parabola through the values at 0, 0.5 and 1, interpolated directly and not through
    // reciprocals as in para. Values 0, 1, 0 give 0.75 at xi = 0.25.
    out[k] = ((((e + e) + (g + g)) - 4.0 * m) * xi) * xi + ((((4.0 * m) - e) - 3.0 * g) * xi + g);
  }
  return out;
}

const char* load_kind_name(const Load& l) {
  // Indexed by the variant's alternative, so the names must stay in the order of Load's types. The
  // assertion below compares the number of entries, not their order.
  static constexpr const char* kNames[] = {
      "nodal_force",           "bar_uniform",              "bar_linear",  "bar_parabolic",
      "imposed_strain",        "imposed_strain_linear",    "imposed_strain_parabolic", "dislocation",
      "shear_dislocation",     "support_disp",             "thermal",     "self_weight",
      "bar_concentrated",      "bar_end_forces"};
  static_assert(std::size(kNames) == std::variant_size_v<Load>);
  return kNames[l.index()];
}

// Types not listed fall through to ImposedStrain, so a new kind of load needs its own decision
// here; the compiler will not ask for it.
LoadNature load_nature(const Load& l) {
  return std::visit(
      [](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, NodalForce>)
          return LoadNature::NodalForce;
        else if constexpr (std::is_same_v<T, SupportDisp>)
          return LoadNature::Settlement;
        else if constexpr (std::is_same_v<T, BarUniform> || std::is_same_v<T, BarLinear> ||
                           std::is_same_v<T, BarParabolic> || std::is_same_v<T, BarConcentrated> ||
                           std::is_same_v<T, SelfWeight> || std::is_same_v<T, BarEndForces>)
          return LoadNature::ForceAlongBar;
        else
          return LoadNature::ImposedStrain;
      },
      l);
}

// Loads without a single bar return empty. A new load type must either have a bar member or join
// this list, otherwise the code does not compile.
std::optional<Id> load_bar(const Load& l) {
  return std::visit(
      [](const auto& x) -> std::optional<Id> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, NodalForce> || std::is_same_v<T, SupportDisp> ||
                      std::is_same_v<T, SelfWeight>)
          return std::nullopt;
        else
          return x.bar;
      },
      l);
}

const char* support_kind_feature(const Support& s) {
  if (std::holds_alternative<SupportElasticDiag>(s.kind)) return "elastic support (elastic_support)";
  if (std::holds_alternative<SupportUnilateral>(s.kind)) return "unilateral support (unilateral_support)";
  if (std::holds_alternative<SupportElasticFull>(s.kind)) return "coupled elastic support (elastic_full_support)";
  return nullptr;
}

// The kind takes precedence: an elastic support that is also turned in plan is reported as
// elastic. A null result means neither applies.
const char* non_rigid_support_feature(const Support& s) {
  if (const char* kind = support_kind_feature(s)) return kind;
  if (has_support_frame(s)) return "support turned in plan (rot_alpha)";
  return nullptr;
}

std::array<std::array<double, 6>, 6> full_spring_matrix(const SupportElasticFull& s) {
  std::array<std::array<double, 6>, 6> k{};
  std::size_t q = 0;
  // The 21 stored values run down the lower triangle column by column and are mirrored: k[0] to
  // k[5] fill column 0, and k[6] is the second diagonal term.
  for (std::size_t c = 0; c < 6; ++c)
    for (std::size_t r = c; r < 6; ++r) k[r][c] = k[c][r] = s.k[q++];
  return k;
}

// Copies field by field, so a field added to Model that does not describe loads must be added here
// too, or the clone keeps its default.
Model clone_without_loads(const Model& m) {
  Model c;
  c.nodes = m.nodes;
  c.bars = m.bars;
  c.sections = m.sections;
  c.materials = m.materials;
  c.supports = m.supports;
  c.cables = m.cables;
  c.option = m.option;
  return c;
}

NodeBounds node_bounds(const Model& m) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Inverted bounds let the first node replace both. A model without nodes returns them unchanged,
  // with lo above hi.
  NodeBounds b{{inf, inf, inf}, {-inf, -inf, -inf}};
  for (const Node& n : m.nodes) {
    const double p[3] = {n.pos.x, n.pos.y, n.pos.z};
    for (int k = 0; k < 3; ++k) {
      b.lo[k] = std::fmin(b.lo[k], p[k]);  // fmin/fmax skip a NaN coordinate
      b.hi[k] = std::fmax(b.hi[k], p[k]);
    }
  }
  return b;
}

// One node gives 0. Without nodes the inverted bounds give an infinite diagonal, so callers must
// expect that value.
double node_box_diagonal(const Model& m) {
  const auto [lo, hi] = node_bounds(m);
  const double dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
  return std::sqrt(dz * dz + (dy * dy + dx * dx));
}

}  // namespace tavo

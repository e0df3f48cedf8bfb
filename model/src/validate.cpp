// Whole-model validation: one pass over each list in a fixed order, the first
// fault wins. Besides references and the rules each element needs (positive
// rigidities, soil zones, cable geometry), every number an analysis would
// feed into a matrix or a right-hand side must be finite: a NaN coordinate,
// stiffness or load otherwise comes out of the factorisation as a NaN result
// or a misleading "not positive definite".
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <span>

#include "tavo/model/text/format_debug.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/text/range.hpp"
#include "tavo/model/queries.hpp"
#include "tavo/model/validate.hpp"
#include "tavo/model/words.hpp"

namespace tavo {

namespace me = model_error;

namespace {

std::string num(double v) { return fmt::shortest(v); }
std::string id_text(Id v) { return std::to_string(v); }

// Who a value belongs to ("node 3", "bar 4"); the text is made only when a
// check fails, so a passing validation allocates nothing per record.
struct Subject {
  const char* prefix;
  Id id;
  std::string text() const { return prefix + id_text(id); }
};

// "{name} must be finite (got {v})" under `subject`, or nothing.
Status<ModelError> finite(const Subject& subject, const char* name, double v) {
  if (std::isfinite(v)) return Unit{};
  return fail(ModelError(me::InvalidValue{subject.text(), std::string(name) + " must be finite (got " + num(v) + ")"}));
}
template <std::size_t N>
Status<ModelError> finite(const Subject& subject, const char* const (&names)[N], const double* v) {
  for (std::size_t k = 0; k < N; ++k)
    if (!std::isfinite(v[k])) return finite(subject, names[k], v[k]);
  return Unit{};
}

// Which of sx, ix, iy, iz must be strictly positive: the rigidities of the
// DOFs the option keeps.
std::array<bool, 4> positivity_flags(ModelOption o) {
  switch (o) {
    case ModelOption::Plane: return {true, false, false, true};
    case ModelOption::Grill: return {false, true, true, false};
    case ModelOption::Spatiale: break;
  }
  return {true, true, true, true};
}

// A coefficient of thermal expansion is some 1e-5 per K for concretes and
// steels, 2e-4 at most for polymers; one per 1e-6/K (12 for 12e-6) took a
// thermal load's strains a million times too large.
constexpr double kMaxThermalExpansion = 1e-3;

Status<ModelError> check_material(const Material& m) {
  auto bad = [&](std::string reason) { return fail(ModelError(me::InvalidMaterial{m.id, std::move(reason)})); };
  if (!(std::isfinite(m.e) && m.e > 0)) return bad("E must be finite and > 0 (got " + num(m.e) + ")");
  if (!(m.nu > -1 && m.nu < 0.5)) return bad("nu must be in (-1, 0.5) (got " + num(m.nu) + ")");
  if (!(std::isfinite(m.g_dyn) && m.g_dyn > 0))
    return bad("g_dyn must be finite and > 0 (got " + num(m.g_dyn) + ")");
  if (m.rho && !(std::isfinite(*m.rho) && *m.rho >= 0))
    return bad("rho must be finite and >= 0 (got " + num(*m.rho) + ")");
  if (m.alpha_temp)
    if (auto r = explained(refuse_unless_within("alpha_temp", *m.alpha_temp, -kMaxThermalExpansion,
                                                kMaxThermalExpansion, "per K"),
                           "concretes and steels expand some 1e-5 per K, polymers up to 2e-4"))
      return bad(to_string(*r));
  return Unit{};
}

bool is_axis_y_or_z(char32_t c) { return c == U'y' || c == U'z' || c == U'Y' || c == U'Z'; }

// A varying section's torsional mass follows its ipol from station to
// station: given at some stations only, it would have to be made up at the
// others (iy + iz is a solid section's, not the box's it was given for).
Status<ModelError> check_station_polar(Id section, std::span<const std::pair<const char*, const Props*>> stations) {
  std::string given, missing;
  for (const auto& [name, p] : stations) {
    std::string& list = p->ipol ? given : missing;
    list += (list.empty() ? "" : ", ") + std::string(name);
  }
  if (given.empty() || missing.empty()) return Unit{};
  return fail(ModelError(me::InvalidSection{
      section, "ipol is given at " + given + " but not at " + missing +
                   ": give it at every station (the torsional mass follows it along the bar) or at none"}));
}

Status<ModelError> check_section(const Section& s, ModelOption option) {
  const auto flags = positivity_flags(option);
  if (auto c = std::get_if<SectionConstant>(&s.kind)) return check_props(s.id, "", c->props, flags);
  if (auto l = std::get_if<SectionVarLin>(&s.kind)) {
    if (!is_axis_y_or_z(l->axis))
      return fail(ModelError(me::Unsupported{"section " + id_text(s.id) + " (add_section_var_lin) axis " +
                                             fmt::debug_char(l->axis) + " (must be 'y' or 'z')"}));
    if (auto st = check_props(s.id, "or ", l->or_, flags); !st) return st;
    if (auto st = check_props(s.id, "ex ", l->ex, flags); !st) return st;
    const std::pair<const char*, const Props*> stations[2] = {{"or", &l->or_}, {"ex", &l->ex}};
    return check_station_polar(s.id, stations);
  }
  const auto& p = std::get<SectionVarPara>(s.kind);
  // The reciprocal interpolation of a parabolic section divides by every
  // station value, so all four rigidities are needed whatever the option.
  constexpr std::array<bool, 4> all{true, true, true, true};
  if (auto st = check_props(s.id, "or ", p.or_, all); !st) return st;
  if (auto st = check_props(s.id, "mi ", p.mi, all); !st) return st;
  if (auto st = check_props(s.id, "ex ", p.ex, all); !st) return st;
  const std::pair<const char*, const Props*> stations[3] = {{"or", &p.or_}, {"mi", &p.mi}, {"ex", &p.ex}};
  return check_station_polar(s.id, stations);
}

// Smallest length the model can resolve: the geometry resolution of the
// diagonal of the node bounding box, at least the smallest normal double.
double length_tolerance(const Model& m) {
  if (m.nodes.size() < 2) return DBL_MIN;
  const double tol = kGeometryResolution * node_box_diagonal(m);
  return std::isnan(tol) ? DBL_MIN : std::max(tol, DBL_MIN);
}

Vec3 diff(const Vec3& a, const Vec3& b) { return {b.x - a.x, b.y - a.y, b.z - a.z}; }
double norm(const Vec3& d) { return std::sqrt(d.z * d.z + (d.y * d.y + d.x * d.x)); }

// A Plane or Grill structure may leave the rigidities of its inactive DOFs
// at zero (sx, iz under Grill; ix, iy under Plane), but only for bars whose
// inactive actions really stay out of the structure's plane. The axial
// (Grill) and torsion (Plane) rigidities act along and about the bar axis:
// harmless while the bar lies in the global XY plane, whatever its roll. The
// bending rigidity of the inactive plane also needs the local z axis along
// global Z (beta a multiple of pi). Otherwise the zero rigidity rotates into
// active DOFs and the bar loses stiffness the user never meant to omit.
// The horizontal share of a chord, |cos| of its angle to the global XY
// plane. A chord counts as lying in that plane when this share is 1 to
// 1e-9: it then departs from it by at most 4.5e-5 rad, and whatever the
// plane option drops of its stiffness is of the order of the square of that.
double horizontal_share(const Vec3& d, double length) {
  const double exz = d.z / length;
  return std::sqrt(std::max(0.0, 1.0 - exz * exz));
}
constexpr double kInPlane = 1.0 - 1e-9;

Status<ModelError> check_inactive_plane(const Bar& b, const Section& s, const Vec3& d, double length,
                                        ModelOption option) {
  if (option == ModelOption::Spatiale) return Unit{};
  const Props* stations[2] = {nullptr, nullptr};
  const char* prefixes[2] = {"", ""};
  if (auto c = std::get_if<SectionConstant>(&s.kind)) {
    stations[0] = &c->props;
  } else if (auto l = std::get_if<SectionVarLin>(&s.kind)) {
    stations[0] = &l->or_, stations[1] = &l->ex;
    prefixes[0] = "or ", prefixes[1] = "ex ";
  } else {
    return Unit{};  // parabolic sections need all four rigidities anyway
  }
  // The horizontal share of the chord, and ez . Z of the bar frame: cos(beta)
  // times that share.
  const double in_plane = horizontal_share(d, length);
  const double ez_dot_z = std::cos(b.beta) * in_plane;
  const bool axis_in_plane = in_plane >= kInPlane;
  const bool z_along_z = std::fabs(ez_dot_z) >= kInPlane;
  if (z_along_z) return Unit{};
  const auto flags = positivity_flags(option);
  for (int k = 0; k < 2 && stations[k]; ++k) {
    const Props& p = *stations[k];
    const double v[4] = {p.sx, p.ix, p.iy, p.iz};
    static const char* const names[4] = {"sx", "ix", "iy", "iz"};
    for (int q = 0; q < 4; ++q) {
      if (flags[q] || v[q] > 0) continue;
      const bool along_axis = q < 2;  // sx, ix: along and about the bar axis
      if (along_axis && axis_in_plane) continue;
      return fail(ModelError(me::InvalidSection{
          s.id, std::string(prefixes[k]) + names[q] + " must be > 0 for bar " + id_text(b.id) + " (got " +
                    num(v[q]) + "): under " + model_option_name(option) + " only a bar in the global XY plane" +
                    (along_axis ? "" : " with its local z axis along global Z (beta a multiple of pi)") +
                    " may leave it at zero"}));
    }
  }
  return Unit{};
}

// A plane frame keeps dx, dy and rz, a grillage dz, rx and ry: a bar whose
// member rises along Z keeps its length, axes and stiffness in 3D while the
// other three DOFs are held, and so solves another structure (a portal drawn
// in X-Z with the plane option sways half as much as drawn in X-Y, with no
// moment at its fixed bases; a grillage girder on a gradient arches against
// its held dx and dy). Every member must lie in a plane parallel to XY; the
// structure may sit at any one z. `node` receives the position of the end
// node that leaves the plane of the model's first node (the extremity on a
// tie), which a deck points at.
Status<ModelError> check_in_plane(const Model& m, const Bar& b, const IdMaps& maps, const Vec3& chord, double length,
                                  std::optional<std::size_t>* node) {
  if (m.option == ModelOption::Spatiale || horizontal_share(chord, length) >= kInPlane) return Unit{};
  const std::size_t ends[2] = {*maps.nodes.find(b.n1), *maps.nodes.find(b.n2)};
  const std::optional<Vec3>* ecc[2] = {&b.ecc_or, &b.ecc_ex};
  const char* const ecc_names[2] = {"ecc_or", "ecc_ex"};
  double z[2];
  for (int k = 0; k < 2; ++k) z[k] = m.nodes[ends[k]].pos.z + (*ecc[k] ? (*ecc[k])->z : 0.0);
  const double plane = m.nodes.front().pos.z;
  *node = ends[std::fabs(z[0] - plane) > std::fabs(z[1] - plane) ? 0 : 1];
  const auto end = [&](int k) {
    return num(z[k]) + " (node " + id_text(m.nodes[ends[k]].id) + (*ecc[k] ? std::string(" with its ") + ecc_names[k] : "") +
           ")";
  };
  return fail(ModelError(me::InvalidValue{
      "bar " + id_text(b.id), "its ends are at z = " + end(0) + " and z = " + end(1) +
                                  (m.option == ModelOption::Plane
                                       ? ", out of the XY plane in which a Plane model bends (dx, dy, rz): the bar "
                                         "would keep its rise along Z while dz, rx and ry are held, another "
                                         "structure; draw the frame in X-Y (Y up), both ends of every bar at one z"
                                       : ", out of the XY plane of a Grill model (dz, rx, ry): the bar would keep its "
                                         "rise along Z while dx, dy and rz are held, and arch against them, another "
                                         "structure; draw the grillage flat in X-Y (Z up), both ends of every bar at "
                                         "one z, or use \"spatiale\"")}));
}

// A parabolic section follows the reciprocal of the parabola through its
// stations' reciprocals. Positive stations do not keep it positive: between
// stations far apart in ratio (a straight taper of 3:1 in depth, its
// inertias 27:8:1) the parabola dips below zero, the bar is infinitely stiff
// where it crosses and of negative rigidity beyond, and its stiffness, loads
// and mass integrate that as if it were a section. The stretch is named by
// its relative abscissae, to three decimals.
Status<ModelError> check_parabolic_rigidity(const Bar& b, const Section& s) {
  const auto* p = std::get_if<SectionVarPara>(&s.kind);
  if (!p) return Unit{};
  const auto at3 = [](double x) { return num(std::round(1000.0 * x) / 1000.0); };
  const auto check = [&](const char* name, double o, double mi, double e) -> Status<ModelError> {
    const auto stretch = reciprocal_parabola_non_positive(reciprocal_parabola(o, mi, e));
    if (!stretch) return Unit{};
    const std::string where = stretch->first == stretch->second
                                  ? "at x/L = " + at3(stretch->first)
                                  : "from x/L = " + at3(stretch->first) + " to " + at3(stretch->second);
    return fail(ModelError(me::InvalidSection{
        s.id, std::string(name) + " must stay > 0 along bar " + id_text(b.id) + ", but the parabola through 1/" +
                  name + " at or, mi and ex reaches 0 " + where + " (a linear taper is add_section_var_lin's)"}));
  };
  const Props &o = p->or_, &mi = p->mi, &e = p->ex;
  if (auto st = check("sx", o.sx, mi.sx, e.sx); !st) return st;
  if (auto st = check("ix", o.ix, mi.ix, e.ix); !st) return st;
  if (auto st = check("iy", o.iy, mi.iy, e.iy); !st) return st;
  if (auto st = check("iz", o.iz, mi.iz, e.iz); !st) return st;
  if (o.sy && mi.sy && e.sy)
    if (auto st = check("sy", *o.sy, *mi.sy, *e.sy); !st) return st;
  if (o.sz && mi.sz && e.sz)
    if (auto st = check("sz", *o.sz, *mi.sz, *e.sz); !st) return st;
  if (o.ipol && mi.ipol && e.ipol)
    if (auto st = check("ipol", *o.ipol, *mi.ipol, *e.ipol); !st) return st;
  return Unit{};
}

Status<ModelError> check_bar_values(const Bar& b) {
  const Subject subject{"bar ", b.id};
  if (auto st = finite(subject, "beta", b.beta); !st) return st;
  static const char* const ecc_or[3] = {"ecc_or x", "ecc_or y", "ecc_or z"};
  static const char* const ecc_ex[3] = {"ecc_ex x", "ecc_ex y", "ecc_ex z"};
  static const char* const soil[4] = {"soil kfx", "soil kfy", "soil kfz", "soil kmx"};
  if (b.ecc_or) {
    const double v[3] = {b.ecc_or->x, b.ecc_or->y, b.ecc_or->z};
    if (auto st = finite(subject, ecc_or, v); !st) return st;
  }
  if (b.ecc_ex) {
    const double v[3] = {b.ecc_ex->x, b.ecc_ex->y, b.ecc_ex->z};
    if (auto st = finite(subject, ecc_ex, v); !st) return st;
  }
  if (b.soil) {
    const double v[4] = {b.soil->kfx, b.soil->kfy, b.soil->kfz, b.soil->kmx};
    if (auto st = finite(subject, soil, v); !st) return st;
  }
  for (std::size_t k = 0; k < b.soil_zones.size(); ++k) {
    const SoilProps& z = b.soil_zones[k].props;
    const double v[4] = {z.kfx, z.kfy, z.kfz, z.kmx};
    static const char* const names[4] = {"kfx", "kfy", "kfz", "kmx"};
    for (int q = 0; q < 4; ++q)
      if (!std::isfinite(v[q]))
        return fail(ModelError(me::InvalidValue{subject.text(), "soil zone " + std::to_string(k) + " " + names[q] +
                                                            " must be finite (got " + num(v[q]) + ")"}));
  }
  return Unit{};
}

// How stiff a Winkler bed a bar can be solved on. The bed bends the bar over
// its wave length, (4 E I / k)^(1/4) (sqrt(G As / k) where shear governs),
// and stretches or twists it over sqrt(E A / k) or sqrt(G J / k): the bar
// is cut into pieces that long, which no abscissa along it resolves below
// kBedResolution of its length (a load or a zone edge beside such a piece
// takes no room: the load vector turned infinite, the stiffness NaN). Its
// stiffness on the bar's ends takes the products k E I (an end's 2 x 2
// block on a bed that stiff has the determinant E I k / 4) and k L^3 (the
// cubic modes and buckling take it on): beyond kBedProduct they leave the
// doubles. Both bounds lie many orders of magnitude beyond any ground: a
// pile socketed in rock has beta L of some hundreds.
constexpr double kBedProduct = 0x1p-10 * std::numeric_limits<double>::max();

// What binds a bed ceiling: the product k L^3, the product k E I, the wave
// length along the axis, or the shear wave length. Its words are built only
// when a bed passes it.
enum class BedBound : std::uint8_t { Cubic, Product, Wave, ShearWave };

struct BedCeiling {
  double k = std::numeric_limits<double>::infinity();
  BedBound bound = BedBound::Cubic;
  double rigidity = 0.0;  // the largest rigidity, for the product k E I
};

// The stiffest modulus axis q (kfx, kfy, kfz, kmx) of the bar can take: its
// rigidities read at nine points along it, the least for the wave length,
// the largest for the product.
BedCeiling bed_ceiling(const SectionKind& kind, const Material& mat, double length, int q) {
  const double g = mat.e / (2.0 * (1.0 + mat.nu));
  double r_min = std::numeric_limits<double>::infinity(), r_max = 0.0, s_min = r_min;
  for (int i = 0; i <= 8; ++i) {
    const Props p = props_at(kind, i / 8.0);
    const double rig[4] = {mat.e * p.sx, mat.e * p.iz, mat.e * p.iy, g * p.ix};
    const double shear[4] = {0.0, g * p.sy.value_or(0.0), g * p.sz.value_or(0.0), 0.0};
    r_min = std::fmin(r_min, rig[q]), r_max = std::fmax(r_max, rig[q]);
    if (shear[q] > 0.0) s_min = std::fmin(s_min, shear[q]);
  }
  const bool bending = q == 1 || q == 2;
  BedCeiling c;
  const auto bind = [&](double k, BedBound bound) {
    if (k < c.k) c = {k, bound, r_max};
  };
  bind(kBedProduct / std::fmax(length, length * length * length), BedBound::Cubic);
  if (bending && r_max > 0.0) bind(kBedProduct / r_max, BedBound::Product);
  // Without rigidity along it (an axis the option drops) the axis has no
  // wave length: the cubic takes its bed.
  if (!(r_min > 0.0 && std::isfinite(r_min))) return c;
  const double waves = 1.0 / (kBedResolution * length);  // per metre
  if (!bending) {
    bind(r_min * waves * waves, BedBound::Wave);
    return c;
  }
  bind(4.0 * r_min * waves * waves * waves * waves, BedBound::Wave);
  if (std::isfinite(s_min)) bind(s_min * waves * waves, BedBound::ShearWave);
  return c;
}

// What goes beyond the ceiling of axis q on a bar of that length.
std::string bed_ceiling_words(const BedCeiling& c, double length, int q) {
  static const char* const rigidity[4] = {"E sx", "E iz", "E iy", "G ix"};
  static const char* const shear[4] = {"", "G sy", "G sz", ""};
  const std::string below = ", is below 2^-50 of the bar's " + num(length) + " m, which no abscissa along it resolves";
  switch (c.bound) {
    case BedBound::Cubic:
      return "k L^3, which its stiffness takes on the bar's " + num(length) + " m, passes the range of the numbers";
    case BedBound::Product:
      return std::string("k times the bar's ") + rigidity[q] + " of " + num(c.rigidity) +
             ", which its stiffness takes, passes the range of the numbers";
    case BedBound::Wave:
      return q == 1 || q == 2
                 ? std::string("the bed's wave length along the bar, (4 ") + rigidity[q] + " / k)^(1/4)" + below
                 : std::string("the bed's wave length along the bar, sqrt(") + rigidity[q] + " / k)" + below;
    case BedBound::ShearWave:
      return std::string("the bed's wave length along the bar, sqrt(") + shear[q] + " / k)" + below;
  }
  return {};
}

// A bed modulus no ground has: below zero (a bed resists the bar's
// movement) or stiffer than the bar can be solved on. The refusal names it
// "soil kfy" on the whole bar, "soil zone 1 kmx" in a zone.
Status<ModelError> check_bed_modulus(const Bar& b, std::optional<std::size_t> zone, int q, double k,
                                     const BedCeiling& c, double length) {
  if (!(k < 0.0) && !(k > c.k)) return Unit{};
  static const char* const names[4] = {"kfx", "kfy", "kfz", "kmx"};
  const std::string field = (zone ? "soil zone " + std::to_string(*zone) + " " : std::string("soil ")) + names[q];
  if (k < 0.0)
    return fail(ModelError(me::InvalidValue{
        "bar " + id_text(b.id), field + " must be >= 0 (got " + num(k) + "): a bed pushes back against the bar's movement"}));
  return fail(ModelError(me::InvalidValue{"bar " + id_text(b.id),
                                          field + " must be <= " + num(c.k) + " on this bar (got " + num(k) +
                                              "): beyond it " + bed_ceiling_words(c, length, q) +
                                              "; no ground comes within many orders of it"}));
}

Status<ModelError> check_bed(const Bar& b, const SectionKind& kind, const Material& mat, double length) {
  if (!b.soil && b.soil_zones.empty()) return Unit{};
  const auto moduli = [](const SoilProps& s) { return std::array<double, 4>{s.kfx, s.kfy, s.kfz, s.kmx}; };
  // One ceiling per axis for the whole bar, whatever its zones.
  std::array<BedCeiling, 4> ceiling;
  for (int q = 0; q < 4; ++q) ceiling[q] = bed_ceiling(kind, mat, length, q);
  if (b.soil) {
    const auto v = moduli(*b.soil);
    for (int q = 0; q < 4; ++q)
      if (auto st = check_bed_modulus(b, std::nullopt, q, v[q], ceiling[q], length); !st) return st;
  }
  for (std::size_t z = 0; z < b.soil_zones.size(); ++z) {
    const auto v = moduli(b.soil_zones[z].props);
    for (int q = 0; q < 4; ++q)
      if (auto st = check_bed_modulus(b, z, q, v[q], ceiling[q], length); !st) return st;
  }
  return Unit{};
}

}  // namespace

Status<ModelError> check_bed_on_section(const Model& m, const IdMaps& maps, const Bar& b, Id section) {
  auto n1 = maps.nodes.find(b.n1), n2 = maps.nodes.find(b.n2);
  auto sec = maps.sections.find(section);
  auto mat = maps.materials.find(b.material);
  if (!n1 || !n2 || !sec || !mat) return Unit{};  // the model's own validation names what is missing
  return check_bed(b, m.sections[*sec].kind, m.materials[*mat], norm(diff(m.nodes[*n1].pos, m.nodes[*n2].pos)));
}

namespace {

Status<ModelError> check_bar(const Model& m, const IdMaps& maps, const Bar& b, double tol,
                             std::optional<std::size_t>* node) {
  auto n1 = maps.nodes.find(b.n1);
  if (!n1) return fail(ModelError(me::BarMissingNode{b.id, b.n1}));
  auto n2 = maps.nodes.find(b.n2);
  if (!n2) return fail(ModelError(me::BarMissingNode{b.id, b.n2}));
  auto sec = maps.sections.find(b.section);
  if (!sec) return fail(ModelError(me::BarMissingSection{b.id, b.section}));
  if (!maps.materials.contains(b.material)) return fail(ModelError(me::BarMissingMaterial{b.id, b.material}));

  const Vec3 d = diff(m.nodes[*n1].pos, m.nodes[*n2].pos);
  const double length = norm(d);
  if (tol >= length) return fail(ModelError(me::ZeroLengthBar{b.id}));

  if (!b.soil_zones.empty()) {
    double prev = 0;
    for (std::size_t k = 0; k < b.soil_zones.size(); ++k) {
      const double x = b.soil_zones[k].x_end;
      if (!std::isfinite(x) || !(x > prev))
        return fail(ModelError(me::Unsupported{"bar " + id_text(b.id) +
                                               " soil_zones must be strictly ascending within (0, L]; zone " +
                                               std::to_string(k) + " ends at " + num(x) + " (after " +
                                               num(prev) + ")"}));
      prev = x;
    }
    if (std::fabs(prev - length) > 1e-6 * length)
      return fail(ModelError(me::Unsupported{"bar " + id_text(b.id) + " soil_zones last zone ends at " +
                                             num(prev) + " but must reach the bar length " + num(length)}));
  }

  const Section& section = m.sections[*sec];
  if (has_winkler_soil(b)) {
    if (has_rigid_offset(b))
      return fail(ModelError(me::Unsupported{
          "bar " + id_text(b.id) +
          " combines rigid end offsets (ecc_or, ecc_ex) with a Winkler foundation, which is not supported (the "
          "bed would press on the offset ends, not on the member): give the bed to a bar without offsets, or "
          "model the offsets as stiff bars"}));
  }

  if (auto st = check_parabolic_rigidity(b, section); !st) return st;
  if (auto st = check_bar_values(b); !st) return st;
  if (auto st = check_bed(b, section.kind, m.materials[*maps.materials.find(b.material)], length); !st) return st;
  if (!has_rigid_offset(b)) {
    if (auto st = check_inactive_plane(b, section, d, length, m.option); !st) return st;
    return check_in_plane(m, b, maps, d, length, node);
  }
  // The member spans its offset ends: rigid zones along the axis must leave
  // it a length, and may not cross over (the member would point backwards).
  const Vec3 dm = member_chord(m.nodes[*n1].pos, m.nodes[*n2].pos, b);
  const double lm = norm(dm);
  if (tol >= lm || !(dm.x * d.x + dm.y * d.y + dm.z * d.z > 0.0))
    return fail(ModelError(me::InvalidValue{
        "bar " + id_text(b.id), "ecc_or and ecc_ex must leave a flexible length between the offset ends along the "
                                "bar (node chord " + num(length) + " m, offset ends " + num(lm) + " m apart" +
                                    (tol >= lm ? ")" : ", crossed over)")}));
  if (auto st = check_inactive_plane(b, section, dm, lm, m.option); !st) return st;
  return check_in_plane(m, b, maps, dm, lm, node);
}

Status<ModelError> check_support_values(const Support& s) {
  const Subject subject{"support on node ", s.node};
  if (s.rot_alpha) {
    if (auto st = finite(subject, "rot_alpha", *s.rot_alpha); !st) return st;
  }
  static const char* const kd[6] = {"kx", "ky", "kz", "krx", "kry", "krz"};
  // A spring pushes back against its own movement: a negative stiffness
  // would feed energy into the structure and is no support at all.
  const auto negative = [&](const std::string& term, int q, double k) {
    return fail(ModelError(me::InvalidValue{
        subject.text(), term + " = " + num(k) + " along " + dof_word(q) +
                            " is a negative spring stiffness: a spring resists its movement; give a stiffness >= 0"}));
  };
  if (auto d = std::get_if<SupportElasticDiag>(&s.kind)) {
    for (int q = 0; q < 6; ++q)
      if (d->k[q] && !std::isfinite(*d->k[q])) return finite(subject, kd[q], *d->k[q]);
    for (int q = 0; q < 6; ++q)
      if (d->k[q] && *d->k[q] < 0) return negative(kd[q], q, *d->k[q]);
  } else if (auto f = std::get_if<SupportElasticFull>(&s.kind)) {
    for (std::size_t q = 0; q < 21; ++q)
      if (!std::isfinite(f->k[q]))
        return fail(ModelError(
            me::InvalidValue{subject.text(), "k[" + std::to_string(q) + "] must be finite (got " + num(f->k[q]) + ")"}));
    // The diagonal terms of the lower triangle packed column by column.
    for (int q = 0, at = 0; q < 6; at += 6 - q, ++q)
      if (f->k[at] < 0) return negative("k[" + std::to_string(at) + "]", q, f->k[at]);
  } else if (auto u = std::get_if<SupportUnilateral>(&s.kind)) {
    // The uplift driver admits R >= 0 for +1 and R <= 0 for -1; any other
    // value (0, 0.5, NaN) has no meaning.
    for (int q = 0; q < 6; ++q)
      if (u->sign[q] && *u->sign[q] != 1.0 && *u->sign[q] != -1.0)
        return fail(ModelError(me::InvalidValue{subject.text(), std::string("sign on ") + dof_word(q) +
                                                             " must be 1 or -1 (got " + num(*u->sign[q]) + ")"}));
  }
  return Unit{};
}

Status<ModelError> check_cable(const Model& m, const IdMaps& maps, const CableElement& c, double tol) {
  auto bad = [&](std::string reason) { return fail(ModelError(me::InvalidCable{c.id, std::move(reason)})); };
  if (!std::isfinite(c.l0)) return bad("l0 must be finite (got " + num(c.l0) + ")");
  if (!std::isfinite(c.ea)) return bad("ea must be finite (got " + num(c.ea) + ")");
  if (!std::isfinite(c.w)) return bad("w must be finite (got " + num(c.w) + ")");
  if (!(c.ea > 0)) return bad("ea must be > 0 (got " + num(c.ea) + ")");
  if (!(c.l0 > 0)) return bad("l0 must be > 0 (got " + num(c.l0) + ")");
  if (!(c.w >= 0)) return bad("w must be >= 0 (got " + num(c.w) + ")");
  auto n1 = maps.nodes.find(c.n1);
  if (!n1) return fail(ModelError(me::CableMissingNode{c.id, c.n1}));
  auto n2 = maps.nodes.find(c.n2);
  if (!n2) return fail(ModelError(me::CableMissingNode{c.id, c.n2}));
  const Vec3 d = diff(m.nodes[*n1].pos, m.nodes[*n2].pos);
  const double h = std::hypot(d.x, d.y);
  const double chord = std::hypot(h, d.z);
  if (tol >= chord)
    return bad("anchor nodes " + id_text(c.n1) + " and " + id_text(c.n2) + " coincide (chord " + num(chord) +
               " <= len_tol " + num(tol) + ")");
  const double scale = std::max(chord, c.l0);
  if (h <= 1e-12 * scale)
    return bad("vertical chord (horizontal projection " + num(h) + " vs scale " + num(scale) +
               "): the catenary, hung by its horizontal and vertical tensions, has no horizontal span; model a "
               "vertical hanger as a bar");
  const double lim = c.l0 * 1.05;
  if (chord >= lim)
    return bad("chord " + num(chord) + " exceeds the stretched length " + num(lim) +
               " the linear-elastic catenary admits (l0 = " + num(c.l0) + ", max mean strain 0.05)");
  if (c.w == 0 && chord <= c.l0)
    return bad("weightless (w = 0) and slack (chord " + num(chord) + " <= l0 " + num(c.l0) +
               "): zero tension, indeterminate geometry \u2014 a cable cannot push");
  return Unit{};
}

// Every number of a load must be finite: a NaN force would come back from
// the solve as NaN displacements reported as a success.
struct LoadValues {
  const char* kind;
  const char* target;  // "node" / "bar" / nullptr
  Id target_id;
};

Status<ModelError> load_finite(Id case_id, const LoadValues& lv, std::initializer_list<const char*> names,
                               std::initializer_list<double> values) {
  auto n = names.begin();
  for (double v : values) {
    if (!std::isfinite(v)) {
      std::string reason = lv.kind;
      if (lv.target) reason += std::string(" on ") + lv.target + " " + id_text(lv.target_id);
      reason += std::string(": ") + *n + " must be finite (got " + num(v) + ")";
      return fail(ModelError(me::InvalidValue{load_case_subject(case_id), std::move(reason)}));
    }
    ++n;
  }
  return Unit{};
}

// A load component along a DOF the structure option does not keep would act
// on nothing and vanish without a word: every load kind refuses it with this
// text, naming the component as the caller spells it.
ModelError inactive_load_component(ModelOption option, Id case_id, const std::string& subject,
                                   const std::string& component, double value, const std::string& fix = {}) {
  return ModelError(me::Unsupported{subject + " " + load_case_place(case_id) + " has a non-zero " +
                                    component + " component (" + num(value) + "), which is inactive under " +
                                    model_option_name(option) + fix});
}

// What the option keeps, as the fix of a dropped load component says it.
const char* kept_in_words(ModelOption option) {
  return option == ModelOption::Grill ? "a grillage keeps dz, rx and ry only" : "a plane frame keeps dx, dy and rz only";
}

// The first of the global components `comp` (forces along X, Y, Z, then
// moments about them, as many as given) that the option does not keep and
// whose magnitude exceeds `noise` (a NaN does).
std::optional<std::size_t> dropped_component(ModelOption option, const double* comp, std::size_t n,
                                             double noise = 0.0) {
  const auto active = active_dofs(option);
  for (std::size_t q = 0; q < n; ++q)
    if (!active[q] && !(std::fabs(comp[q]) <= noise)) return q;
  return std::nullopt;
}

// "a", "a and b", "a, b and c"; with `more` items left out, "a, b and 4
// more" followed by `noun`.
std::string listing(const std::vector<std::string>& items, std::size_t more, const char* noun) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i)
    text += (i == 0 ? "" : i + 1 == items.size() && more == 0 ? " and " : ", ") + items[i];
  if (more) text += " and " + std::to_string(more) + " more" + noun;
  return text;
}

Status<ModelError> missing_bar(Id case_id, Id bar) {
  return fail(ModelError(me::LoadMissingTarget{case_id, "bar " + id_text(bar)}));
}

bool unit_range(double v) { return v >= 0 && v <= 1; }

struct LoadChecker {
  const Model& m;
  const IdMaps& maps;
  Id cs;
  LoadKeyNamer keys = nullptr;  // the caller's names of load components, else the script's

  std::string key(std::string_view kind, std::string_view station, std::size_t dof) const {
    return keys ? keys(kind, station, dof) : script_load_key(kind, station, dof);
  }
  // ": a grillage keeps dz, rx and ry only: give it as wz": the component a
  // load along the dropped DOF `q` is given as in this option (a grillage
  // carries forces along Z, a plane frame in X-Y with Y up). A load in local
  // axes is given along the bar's transverse axis that lies in the kept
  // directions; on a bar rolled so that neither does, in global axes.
  std::string fix(std::string_view kind, std::string_view station, std::size_t q,
                  const std::optional<BarAxes>& local = std::nullopt) const {
    const bool grill = m.option == ModelOption::Grill;
    std::string use;
    if (q >= 3) {
      use = "as " + (grill ? key(kind, station, 3) + " or " + key(kind, station, 4) : key(kind, station, 5));
    } else {
      use = "as " + key(kind, station, grill ? 2 : 1);
      if (local) {
        const auto active = active_dofs(m.option);
        const Vec3* const axes[2] = {&local->y, &local->z};
        static const char* const names[2] = {"y", "z"};
        use = "in global axes, " + use;
        for (std::size_t i = 0; i < 2; ++i) {
          const double g[3] = {axes[i]->x, axes[i]->y, axes[i]->z};
          double share = 0.0;
          for (std::size_t k = 0; k < 3; ++k)
            if (active[k]) share += g[k] * g[k];
          if (share >= 1.0 - 1e-9) {
            use = std::string("along the bar's local ") + names[i] + ", as " + key(kind, station, i + 1);
            break;
          }
        }
      }
    }
    return std::string(": ") + kept_in_words(m.option) + ": give it " + use;
  }

  bool has_bar(Id bar) const { return maps.bars.contains(bar); }

  Status<ModelError> operator()(const NodalForce& f) const {
    if (!maps.nodes.contains(f.node))
      return fail(ModelError(me::LoadMissingTarget{cs, "node " + id_text(f.node)}));
    const double comp[6] = {f.fx, f.fy, f.fz, f.mx, f.my, f.mz};
    if (auto q = dropped_component(m.option, comp, 6))
      return fail(inactive_load_component(m.option, cs, "nodal force on node " + id_text(f.node),
                                          keys ? key("nodal_force", "", *q) : dof_word(*q), comp[*q],
                                          fix("nodal_force", "", *q)));
    return load_finite(cs, {"nodal_force", "node", f.node}, {"fx", "fy", "fz", "mx", "my", "mz"},
                       {f.fx, f.fy, f.fz, f.mx, f.my, f.mz});
  }
  // The frame of a bar's member, nothing when its nodes are missing or its
  // chord gives no direction (refused with the bar's own checks).
  std::optional<BarAxes> local_axes(Id bar) const {
    const Bar& b = m.bars[*maps.bars.find(bar)];
    const auto n1 = maps.nodes.find(b.n1), n2 = maps.nodes.find(b.n2);
    if (!n1 || !n2) return std::nullopt;
    return bar_axes(member_chord(m.nodes[*n1].pos, m.nodes[*n2].pos, b), b.beta);
  }

  // What rounding of the frame leaves along a global axis (a roll of
  // exactly pi) is not a load: the frame's noise on a vector of these
  // components.
  static double frame_noise(double a, double b, double c) { return strain_frame_noise(a, b, c); }

  // A force along a bar, given at stations named prefix + axis + suffix
  // (wz1: w, z, 1), must act within the option's plane. A load in global or
  // projected axes keeps its global direction; a local one turns with the
  // bar, so that a local wy on a rolled bar of a plane model partly leaves
  // the plane, and a local wz on a grillage bar lies in it. Only the part
  // along a dropped translation is refused.
  Status<ModelError> in_option(const char* kind, Id bar, LoadFrame frame, const char* prefix,
                               std::initializer_list<std::pair<const char*, Vec3Load>> stations) const {
    if (m.option == ModelOption::Spatiale) return Unit{};
    std::optional<BarAxes> axes;
    if (frame == LoadFrame::Local && !(axes = local_axes(bar))) return Unit{};
    static const char* const xyz[3] = {"x", "y", "z"};
    for (const auto& [suffix, v] : stations) {
      std::array<double, 3> g = v;
      double noise = 0.0;
      if (axes) {
        g = local_to_global(*axes, v[0], v[1], v[2]);
        noise = frame_noise(v[0], v[1], v[2]);
      }
      if (auto q = dropped_component(m.option, g.data(), 3, noise))
        return fail(inactive_load_component(
            m.option, cs, std::string(kind) + " on bar " + id_text(bar),
            std::string(axes ? "global " : "") + (keys ? key(kind, suffix, *q) : prefix + std::string(xyz[*q]) + suffix),
            g[*q], fix(kind, suffix, *q, axes)));
    }
    return Unit{};
  }

  // A strain imposed in a bar, (axial strain, twist rate, curvatures about
  // local y and z) at each named station, stretches it along its axis and
  // turns its sections (strain_global_components): the part of
  // the stretch along a dropped translation, or of the turn about a dropped
  // rotation, acts on nothing. Named by that global DOF, as a nodal force's.
  Status<ModelError> strain_in_option(const char* kind, Id bar,
                                      std::initializer_list<std::pair<const char*, Strain4>> stations) const {
    if (m.option == ModelOption::Spatiale) return Unit{};
    const auto axes = local_axes(bar);
    if (!axes) return Unit{};
    for (const auto& [station, e] : stations) {
      const auto g = strain_global_components(*axes, e);
      const auto dropped = [&](std::size_t from, double noise) -> std::optional<std::size_t> {
        double part[6] = {0, 0, 0, 0, 0, 0};
        for (std::size_t q = from; q < from + 3; ++q) part[q] = g[q];
        return dropped_component(m.option, part, 6, noise);
      };
      auto q = dropped(0, frame_noise(e[0], 0.0, 0.0));
      if (!q) q = dropped(3, frame_noise(e[1], e[2], e[3]));
      if (q)
        return fail(inactive_load_component(m.option, cs, std::string(kind) + " on bar " + id_text(bar),
                                            std::string(station) + dof_word(*q), g[*q]));
    }
    return Unit{};
  }

  Status<ModelError> operator()(const BarUniform& l) const {
    if (!has_bar(l.bar)) return missing_bar(cs, l.bar);
    if (auto st = load_finite(cs, {"bar_uniform", "bar", l.bar}, {"wx", "wy", "wz"}, {l.w[0], l.w[1], l.w[2]}); !st)
      return st;
    return in_option("bar_uniform", l.bar, l.frame, "w", {{"", l.w}});
  }
  Status<ModelError> operator()(const BarLinear& l) const {
    if (!has_bar(l.bar)) return missing_bar(cs, l.bar);
    if (auto st = load_finite(cs, {"bar_linear", "bar", l.bar}, {"wx1", "wy1", "wz1", "wx2", "wy2", "wz2"},
                              {l.w1[0], l.w1[1], l.w1[2], l.w2[0], l.w2[1], l.w2[2]});
        !st)
      return st;
    return in_option("bar_linear", l.bar, l.frame, "w", {{"1", l.w1}, {"2", l.w2}});
  }
  Status<ModelError> operator()(const BarParabolic& l) const {
    if (!has_bar(l.bar)) return missing_bar(cs, l.bar);
    if (auto st = load_finite(cs, {"bar_parabolic", "bar", l.bar},
                              {"wx0", "wy0", "wz0", "wxm", "wym", "wzm", "wx1", "wy1", "wz1"},
                              {l.w0[0], l.w0[1], l.w0[2], l.wm[0], l.wm[1], l.wm[2], l.w1[0], l.w1[1], l.w1[2]});
        !st)
      return st;
    return in_option("bar_parabolic", l.bar, l.frame, "w", {{"0", l.w0}, {"m", l.wm}, {"1", l.w1}});
  }
  Status<ModelError> operator()(const ImposedStrain& l) const {
    if (!has_bar(l.bar)) return missing_bar(cs, l.bar);
    if (auto st = load_finite(cs, {"imposed_strain", "bar", l.bar}, {"eps_x", "kappa_x", "kappa_y", "kappa_z"},
                              {l.eps_x, l.kappa_x, l.kappa_y, l.kappa_z});
        !st)
      return st;
    return strain_in_option("imposed_strain", l.bar, {{"", {l.eps_x, l.kappa_x, l.kappa_y, l.kappa_z}}});
  }
  Status<ModelError> operator()(const ImposedStrainLinear& l) const {
    if (!has_bar(l.bar)) return missing_bar(cs, l.bar);
    if (!(unit_range(l.x1) && l.x1 <= l.x2 && unit_range(l.x2)))
      return fail(ModelError(me::Unsupported{"imposed_strain_linear on bar " + id_text(l.bar) +
                                             " needs 0 \u2264 x1 \u2264 x2 \u2264 1 (got x1=" + num(l.x1) +
                                             ", x2=" + num(l.x2) + ")"}));
    if (auto st = load_finite(cs, {"imposed_strain_linear", "bar", l.bar},
                              {"e1[0]", "e1[1]", "e1[2]", "e1[3]", "e2[0]", "e2[1]", "e2[2]", "e2[3]"},
                              {l.e1[0], l.e1[1], l.e1[2], l.e1[3], l.e2[0], l.e2[1], l.e2[2], l.e2[3]});
        !st)
      return st;
    return strain_in_option("imposed_strain_linear", l.bar, {{"e1 ", l.e1}, {"e2 ", l.e2}});
  }
  Status<ModelError> operator()(const ImposedStrainParabolic& l) const {
    if (!has_bar(l.bar)) return missing_bar(cs, l.bar);
    if (auto st = load_finite(cs, {"imposed_strain_parabolic", "bar", l.bar},
                              {"e0[0]", "e0[1]", "e0[2]", "e0[3]", "emid[0]", "emid[1]", "emid[2]", "emid[3]", "e1[0]",
                               "e1[1]", "e1[2]", "e1[3]"},
                              {l.e0[0], l.e0[1], l.e0[2], l.e0[3], l.emid[0], l.emid[1], l.emid[2], l.emid[3],
                               l.e1[0], l.e1[1], l.e1[2], l.e1[3]});
        !st)
      return st;
    return strain_in_option("imposed_strain_parabolic", l.bar, {{"e0 ", l.e0}, {"emid ", l.emid}, {"e1 ", l.e1}});
  }
  Status<ModelError> dislocation_at(Id bar, double at) const {
    if (!has_bar(bar)) return missing_bar(cs, bar);
    if (!unit_range(at))
      return fail(ModelError(
          me::Unsupported{"dislocation 'at'=" + num(at) + " on bar " + id_text(bar) + " must be in [0,1]"}));
    return Unit{};
  }
  Status<ModelError> operator()(const Dislocation& l) const {
    if (auto st = dislocation_at(l.bar, l.at); !st) return st;
    if (auto st = load_finite(cs, {"dislocation", "bar", l.bar}, {"jump[0]", "jump[1]", "jump[2]", "jump[3]"},
                              {l.jump[0], l.jump[1], l.jump[2], l.jump[3]});
        !st)
      return st;
    // A gap along the axis, a twist and two turns: a strain concentrated at one section.
    return strain_in_option("dislocation", l.bar, {{"", l.jump}});
  }
  Status<ModelError> operator()(const ShearDislocation& l) const {
    if (auto st = dislocation_at(l.bar, l.at); !st) return st;
    if (auto st = load_finite(cs, {"shear_dislocation", "bar", l.bar}, {"vy", "vz"}, {l.vy, l.vz}); !st) return st;
    return in_option("shear_dislocation", l.bar, LoadFrame::Local, "v", {{"", {0.0, l.vy, l.vz}}});
  }
  Status<ModelError> operator()(const SupportDisp& l) const {
    if (!maps.nodes.contains(l.node))
      return fail(ModelError(me::LoadMissingTarget{cs, "node " + id_text(l.node)}));
    double imposed[6] = {0, 0, 0, 0, 0, 0};
    for (std::size_t q = 0; q < 6; ++q)
      if (l.disp[q]) {
        if (auto st = load_finite(cs, {"support_disp", "node", l.node}, {dof_word(q)}, {*l.disp[q]}); !st) return st;
        imposed[q] = *l.disp[q];
      }
    // A support frame turns about global Z only: a DOF the option drops stays
    // dropped in it, and a movement imposed there moves nothing.
    if (auto q = dropped_component(m.option, imposed, 6))
      return fail(inactive_load_component(m.option, cs, "support_disp on node " + id_text(l.node), dof_word(*q),
                                          imposed[*q], fix("support_disp", "", *q)));
    for (std::size_t q = 0; q < 6; ++q)
      if (l.disp[q])
        if (auto st = settlement_on_spring(l.node, q, *l.disp[q]); !st) return st;
    return Unit{};
  }
  // A settlement moves the ground under a rigid support. Under a spring the
  // DOF stays free: the ground's movement s reaches the node as the spring's
  // force k·s, which the caller gives as a nodal force, keeping the spring.
  Status<ModelError> settlement_on_spring(Id node, std::size_t q, double s) const {
    static const char* const kForce[6] = {"fx", "fy", "fz", "mx", "my", "mz"};
    std::optional<double> k;  // the spring's own stiffness along q, when uncoupled
    bool spring = false;
    for (const Support& sup : m.supports) {
      if (sup.node != node) continue;
      if (sup.blocked[q]) return Unit{};
      if (auto d = std::get_if<SupportElasticDiag>(&sup.kind); d && d->k[q] && *d->k[q] != 0.0) {
        spring = true;
        if (!has_support_frame(sup)) k = *d->k[q];
      } else if (std::holds_alternative<SupportElasticFull>(sup.kind)) {
        spring = true;
      }
    }
    if (!spring) return Unit{};  // a free DOF: the assembly names it
    std::string advice = "give a settlement s under a spring of stiffness k as the force k\u00b7s on the node";
    if (k) advice += " (here nodal_force " + std::string(kForce[q]) + " = " + num(*k * s) + ")";
    return fail(ModelError(me::InvalidValue{
        case_text(), "support_disp on node " + id_text(node) + " along " + dof_word(q) +
                         ", which a spring carries, not a rigid support: " + advice + ", or block " + dof_word(q) +
                         " with a rigid support"}));
  }
  std::string case_text() const {
    std::string t = load_case_subject(cs);
    for (const LoadCase& lc : m.load_cases)
      if (lc.id == cs && lc.name) t += " (" + *lc.name + ")";
    return t;
  }
  Status<ModelError> operator()(const Thermal& l) const {
    auto bar = maps.bars.find(l.bar);
    if (!bar) return missing_bar(cs, l.bar);
    double alpha = 0.0;
    if (!(l.dt == 0 && l.gy == 0 && l.gz == 0)) {
      const Bar& b = m.bars[*bar];
      auto mat = maps.materials.find(b.material);
      if (!mat) return fail(ModelError(me::BarMissingMaterial{b.id, b.material}));
      if (!m.materials[*mat].alpha_temp)
        return fail(ModelError(me::Unsupported{"thermal load on bar " + id_text(l.bar) + " but material " +
                                               id_text(b.material) + " has no alpha_temp"}));
      alpha = *m.materials[*mat].alpha_temp;
    }
    if (auto st = load_finite(cs, {"thermal", "bar", l.bar}, {"dt", "gy", "gz"}, {l.dt, l.gy, l.gz}); !st)
      return st;
    // Judged as the strain it imposes: the expansion of dt along the axis,
    // then each gradient by the key it was given with.
    if (auto st = strain_in_option("thermal", l.bar, {{"", {alpha * l.dt, 0.0, 0.0, 0.0}}}); !st) return st;
    return gradients_in_option(l, alpha);
  }

  // gy bends a bar about its local z axis (kappa_z = -alpha gy), gz about its
  // local y axis (kappa_y = -alpha gz). A gradient whose turn the option
  // drops is refused by its own key, with the key that bends this bar within
  // the option when there is one: gy in a plane frame (y up, bending about
  // z), gz in a grillage (bending about local y).
  Status<ModelError> gradients_in_option(const Thermal& l, double alpha) const {
    if (m.option == ModelOption::Spatiale) return Unit{};
    const auto axes = local_axes(l.bar);
    if (!axes) return Unit{};
    const auto turns_off_option = [&](const Vec3& about, double kappa) {
      const double r[6] = {0, 0, 0, about.x * kappa, about.y * kappa, about.z * kappa};
      return dropped_component(m.option, r, 6, frame_noise(kappa, 0.0, 0.0)).has_value();
    };
    struct Gradient {
      const char* key;
      double value;
      Vec3 about;
      const char* axis;
    };
    const Gradient gradients[2] = {{"gy", l.gy, axes->z, "z"}, {"gz", l.gz, axes->y, "y"}};
    for (std::size_t k = 0; k < 2; ++k) {
      const Gradient& g = gradients[k];
      if (!turns_off_option(g.about, -alpha * g.value)) continue;
      const Gradient& other = gradients[1 - k];
      std::string text = std::string("thermal on bar ") + id_text(l.bar) + " " + load_case_place(cs) +
                         " has a non-zero " + g.key + " (" + num(g.value) + "), which bends the bar about its local " +
                         g.axis + " axis, inactive under " + model_option_name(m.option);
      if (!turns_off_option(other.about, 1.0))
        text += std::string(": give this gradient as ") + other.key + ", which bends it about its local " + other.axis +
                " axis";
      return fail(ModelError(me::Unsupported{std::move(text)}));
    }
    return Unit{};
  }
  Status<ModelError> operator()(const SelfWeight& l) const {
    // Gravity along an inactive translation would vanish without a trace
    // (the default gz under Plane): refuse it as a nodal force is refused,
    // saying along which axis the option carries gravity.
    const double g[3] = {l.gx, l.gy, l.gz};
    static const char* const names[3] = {"gx", "gy", "gz"};
    if (auto q = dropped_component(m.option, g, 3)) {
      ModelError e = inactive_load_component(m.option, cs, "self weight", names[*q], g[*q]);
      std::get<me::Unsupported>(e).feature +=
          m.option == ModelOption::Plane
              ? ": a plane frame bends in X-Y with Y up, give its gravity as gy alone (gy = -9.81); "
                "self_weight() without a component is gz = -9.81, which a plane frame drops"
              : ": a grillage carries gravity along Z, give it as gz alone (gz = -9.81 with Z up)";
      return fail(std::move(e));
    }
    if (auto st = load_finite(cs, {"self_weight", nullptr, 0}, {"gx", "gy", "gz"}, {l.gx, l.gy, l.gz}); !st)
      return st;
    if (auto st = weighs_every_bar(); !st) return st;
    return stands_its_own_weight(std::hypot(l.gx, l.gy, l.gz));
  }

  // A self weight is rho |g| per unit volume, in the model's units of force
  // and length as its moduli E are. A column of a material as tall as its
  // bars reach (L, the diagonal of the box around them), standing under its
  // own weight, shortens at its foot by rho |g| L / E: about 1e-6 per metre
  // of height for concretes, steels and timbers, so below 1e-2 over the
  // longest bridges, and no structural material stays whole past a tenth.
  // A density in kg/m3 in a model in N and mm (or in MN and m; in kN and m
  // past some 140 m), or a modulus in MPa in a model in N and m, is such a
  // column crushed by its own weight: refused, naming the material.
  Status<ModelError> stands_its_own_weight(double g) const {
    struct Box {
      Vec3 lo, hi;
      bool empty = true;
      void add(const Vec3& p) {
        if (empty) lo = hi = p;
        lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
        hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
        empty = false;
      }
    };
    std::vector<Box> reach(m.materials.size());
    for (const Bar& b : m.bars) {
      Box& box = reach[*maps.materials.find(b.material)];
      box.add(m.nodes[*maps.nodes.find(b.n1)].pos);
      box.add(m.nodes[*maps.nodes.find(b.n2)].pos);
    }
    for (std::size_t k = 0; k < m.materials.size(); ++k) {
      const Material& mat = m.materials[k];
      if (reach[k].empty || !mat.rho || !(*mat.rho > 0.0)) continue;
      const double l = norm(diff(reach[k].lo, reach[k].hi));
      const double strain = *mat.rho * g * l / mat.e;
      if (strain <= kMaxSelfWeightStrain) continue;
      const RangeRefusal r{
          "rho |g| L / E", "<= " + num(kMaxSelfWeightStrain) +
                               ", the strain at the foot of a column of it as tall as its bars reach, L = " + num(l) +
                               ", under |g| = " + num(g),
          strain};
      return fail(ModelError(me::InvalidValue{
          load_case_subject(cs), "self_weight: material " + id_text(mat.id) + " (E = " + num(mat.e) +
                                     ", rho = " + num(*mat.rho) + ") would crush under its own weight: " +
                                     to_string(r) +
                                     "; give rho and E in the model's units of force and length (rho in kg/m3 "
                                     "with N and m, in t/m3 with kN and m)"}));
    }
    return Unit{};
  }
  static constexpr double kMaxSelfWeightStrain = 0.1;

  // A self weight is rho times the section's area: a bar whose material
  // states no density would drop out of the case without a word (a girder
  // without rho reports zero reactions). Refused naming the materials and
  // their first bars; an explicit rho = 0 marks a bar weightless on purpose
  // (a rigid link), accepted unless every bar weighs nothing.
  Status<ModelError> weighs_every_bar() const {
    struct Unweighed {
      std::size_t material;
      std::vector<Id> bars;
      std::size_t count = 0;
    };
    std::vector<Unweighed> none, zero;
    bool weighs = m.bars.empty();
    for (const Bar& b : m.bars) {
      const std::size_t k = *maps.materials.find(b.material);
      const std::optional<double>& rho = m.materials[k].rho;
      if (rho && *rho > 0) {
        weighs = true;
        continue;
      }
      auto& list = rho ? zero : none;
      auto it = std::find_if(list.begin(), list.end(), [&](const Unweighed& u) { return u.material == k; });
      if (it == list.end()) it = list.insert(list.end(), Unweighed{k, {}, 0});
      if (it->bars.size() < kNamedBars) it->bars.push_back(b.id);
      ++it->count;
    }
    if (none.empty() && weighs) return Unit{};
    const auto named = [&](const std::vector<Unweighed>& list) {
      std::vector<std::string> materials;
      for (std::size_t i = 0; i < list.size() && i < kNamedMaterials; ++i) {
        const Unweighed& u = list[i];
        std::vector<std::string> bars;
        for (Id bar : u.bars) bars.push_back(id_text(bar));
        materials.push_back("material " + id_text(m.materials[u.material].id) + (u.count == 1 ? " (bar " : " (bars ") +
                            listing(bars, u.count - u.bars.size(), "") + ")");
      }
      return listing(materials, list.size() - materials.size(), " materials");
    };
    std::string reason =
        none.empty() ? "self_weight weighs nothing: " + named(zero) + (zero.size() == 1 ? " has" : " have") +
                           " rho = 0; give the materials their density rho (kg/m3)"
                     : "self_weight needs the density of every bar it weighs: " + named(none) +
                           (none.size() == 1 ? " has" : " have") +
                           " no rho; give the material its density rho (kg/m3), or rho = 0 for a bar weightless on "
                           "purpose";
    return fail(ModelError(me::InvalidValue{load_case_subject(cs), std::move(reason)}));
  }
  static constexpr std::size_t kNamedMaterials = 3, kNamedBars = 5;
  Status<ModelError> operator()(const BarConcentrated& l) const {
    if (!has_bar(l.bar)) return missing_bar(cs, l.bar);
    if (!unit_range(l.at))
      return fail(ModelError(
          me::Unsupported{"bar_concentrated 'at'=" + num(l.at) + " on bar " + id_text(l.bar) + " must be in [0,1]"}));
    if (auto st = load_finite(cs, {"bar_concentrated", "bar", l.bar}, {"fx", "fy", "fz"}, {l.fx, l.fy, l.fz}); !st)
      return st;
    return in_option("bar_concentrated", l.bar, l.frame, "f", {{"", {l.fx, l.fy, l.fz}}});
  }
  Status<ModelError> operator()(const BarEndForces& l) const {
    if (!has_bar(l.bar)) return missing_bar(cs, l.bar);
    const auto& f = l.f;
    if (auto st = load_finite(cs, {"bar_end_forces", "bar", l.bar},
                              {"fx1", "fy1", "fz1", "mx1", "my1", "mz1", "fx2", "fy2", "fz2", "mx2", "my2", "mz2"},
                              {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11]});
        !st)
      return st;
    if (m.option == ModelOption::Spatiale) return Unit{};
    const auto axes = local_axes(l.bar);
    if (!axes) return Unit{};
    // Each end's force and moment turned global: the part along a dropped
    // DOF would act on nothing.
    for (std::size_t end = 0; end < 2; ++end) {
      const double* v = &f[6 * end];
      const auto t = local_to_global(*axes, v[0], v[1], v[2]), r = local_to_global(*axes, v[3], v[4], v[5]);
      for (std::size_t from : {std::size_t{0}, std::size_t{3}}) {
        double part[6] = {0, 0, 0, 0, 0, 0};
        const auto& g = from == 0 ? t : r;
        for (std::size_t q = 0; q < 3; ++q) part[from + q] = g[q];
        if (auto q = dropped_component(m.option, part, 6, frame_noise(v[from], v[from + 1], v[from + 2])))
          return fail(inactive_load_component(m.option, cs, "bar_end_forces on bar " + id_text(l.bar),
                                              (end == 0 ? "origin " : "extremity ") + std::string(dof_word(*q)),
                                              part[*q]));
      }
    }
    return Unit{};
  }
};

}  // namespace

std::string script_load_key(std::string_view kind, std::string_view station, std::size_t dof) {
  static const char* const xyz[3] = {"x", "y", "z"};
  if (kind == "support_disp") return dof_word(dof);
  const std::string axis = xyz[dof % 3];
  if (kind == "nodal_force") return (dof < 3 ? "f" : "m") + axis;
  if (kind == "bar_concentrated") return "f" + axis;
  if (kind == "shear_dislocation") return "v" + axis;
  return "w" + axis + std::string(station);
}

namespace {

using Place = ModelPlace;
using List = ModelPlace::List;

Failure<PlacedModelError> placed(ModelError e, std::optional<Place> at) {
  return fail(PlacedModelError{std::move(e), std::move(at)});
}

// The maps, or the second record that repeats an id, with its place.
Result<IdMaps, PlacedModelError> build_maps(const Model& m) {
  IdMaps maps;
  maps.nodes.reserve(m.nodes.size());
  maps.sections.reserve(m.sections.size());
  maps.materials.reserve(m.materials.size());
  maps.bars.reserve(m.bars.size());
  maps.cables.reserve(m.cables.size());
  auto fill = [](IdIndex& index, const auto& list, const char* kind, List where) -> Status<PlacedModelError> {
    for (std::size_t k = 0; k < list.size(); ++k)
      if (!index.insert(list[k].id, k)) return placed(ModelError(me::DuplicateId{kind, list[k].id}), Place{where, k, {}});
    return Unit{};
  };
  if (auto st = fill(maps.nodes, m.nodes, "node", List::Node); !st) return fail(std::move(st).error());
  if (auto st = fill(maps.sections, m.sections, "section", List::Section); !st) return fail(std::move(st).error());
  if (auto st = fill(maps.materials, m.materials, "material", List::Material); !st) return fail(std::move(st).error());
  if (auto st = fill(maps.bars, m.bars, "bar", List::Bar); !st) return fail(std::move(st).error());
  if (auto st = fill(maps.cables, m.cables, "cable element", List::Cable); !st) return fail(std::move(st).error());
  return maps;
}

// The loads of one case in order; `load` receives the position of the one refused.
Status<ModelError> check_loads(const Model& m, const IdMaps& maps, const LoadCase& lc, std::size_t* load,
                               LoadKeyNamer keys = nullptr) {
  const LoadChecker check{m, maps, lc.id, keys};
  for (std::size_t k = 0; k < lc.loads.size(); ++k) {
    auto st = std::visit(check, lc.loads[k]);
    if (!st) {
      *load = k;
      return st;
    }
  }
  return Unit{};
}

}  // namespace

Result<IdMaps, ModelError> build_id_maps(const Model& m) {
  auto maps = build_maps(m);
  if (!maps) return fail(std::move(maps).error().error);
  return std::move(maps).value();
}

Status<ModelError> check_props(Id section, std::string_view prefix, const Props& p,
                               const std::array<bool, 4>& positive) {
  auto bad = [&](std::string reason) {
    return fail(ModelError(me::InvalidSection{section, std::string(prefix) + reason}));
  };
  const double rig[4] = {p.sx, p.ix, p.iy, p.iz};
  static const char* const rig_names[4] = {"sx", "ix", "iy", "iz"};
  for (int q = 0; q < 4; ++q) {
    if (!std::isfinite(rig[q])) return bad(std::string(rig_names[q]) + " must be finite (got " + num(rig[q]) + ")");
    if (positive[q] && !(rig[q] > 0))
      return bad(std::string(rig_names[q]) + " must be > 0 for this option (got " + num(rig[q]) + ")");
  }
  const std::pair<const char*, const std::optional<double>*> pos[3] = {{"sy", &p.sy}, {"sz", &p.sz}, {"ipol", &p.ipol}};
  for (const auto& [name, v] : pos)
    if (*v && !(std::isfinite(**v) && **v > 0))
      return bad(std::string(name) + " must be finite and > 0 (got " + num(**v) + ")");
  const std::pair<const char*, const std::optional<double>*> fin[6] = {
      {"vy", &p.vy}, {"wy", &p.wy}, {"vz", &p.vz}, {"wz", &p.wz}, {"exty", &p.exty}, {"extz", &p.extz}};
  for (const auto& [name, v] : fin)
    if (*v && !std::isfinite(**v)) return bad(std::string(name) + " must be finite (got " + num(**v) + ")");
  return Unit{};
}

Status<ModelError> check_translation_restraint(const Model& m) {
  if (m.bars.empty()) return Unit{};
  for (const Support& s : m.supports) {
    if (std::holds_alternative<SupportRigid>(s.kind) || std::holds_alternative<SupportUnilateral>(s.kind)) {
      if (s.blocked[0] || s.blocked[1] || s.blocked[2]) return Unit{};
    } else if (auto d = std::get_if<SupportElasticDiag>(&s.kind)) {
      for (int q = 0; q < 3; ++q)
        if (d->k[q] && !(*d->k[q] == 0)) return Unit{};
    } else {
      const auto& k = std::get<SupportElasticFull>(s.kind).k;
      if (!(k[0] == 0) || !(k[6] == 0) || !(k[11] == 0)) return Unit{};
    }
  }
  for (const Bar& b : m.bars)
    if (has_winkler_soil(b)) return Unit{};
  return fail(ModelError(me::RigidBodyMode{}));
}

Status<ModelError> check_case_loads(const Model& m, const IdMaps& maps, const LoadCase& lc) {
  std::size_t load = 0;
  return check_loads(m, maps, lc, &load);
}

Result<IdMaps, ModelError> validate_model(const Model& m) {
  auto maps = validate_model_placed(m);
  if (!maps) return fail(std::move(maps).error().error);
  return std::move(maps).value();
}

Result<IdMaps, PlacedModelError> validate_model_placed(const Model& m, LoadKeyNamer keys) {
  TAVO_TRY(IdMaps maps, build_maps(m));
  // The first fault of each list, placed at its record.
  const auto at = [](Status<ModelError> st, List list, std::size_t k) -> Status<PlacedModelError> {
    if (st) return Unit{};
    return placed(std::move(st).error(), Place{list, k, {}});
  };

  for (std::size_t k = 0; k < m.materials.size(); ++k)
    if (auto st = at(check_material(m.materials[k]), List::Material, k); !st) return fail(std::move(st).error());
  for (std::size_t k = 0; k < m.sections.size(); ++k)
    if (auto st = at(check_section(m.sections[k], m.option), List::Section, k); !st) return fail(std::move(st).error());
  static const char* const xyz[3] = {"x", "y", "z"};
  for (std::size_t k = 0; k < m.nodes.size(); ++k) {
    const Node& n = m.nodes[k];
    const double p[3] = {n.pos.x, n.pos.y, n.pos.z};
    if (auto st = at(finite(Subject{"node ", n.id}, xyz, p), List::Node, k); !st) return fail(std::move(st).error());
  }

  const double tol = length_tolerance(m);
  for (std::size_t k = 0; k < m.bars.size(); ++k) {
    std::optional<std::size_t> node;
    auto st = check_bar(m, maps, m.bars[k], tol, &node);
    if (!st) return placed(std::move(st).error(), node ? Place{List::Node, *node, {}} : Place{List::Bar, k, {}});
  }

  for (std::size_t k = 0; k < m.supports.size(); ++k) {
    const Support& s = m.supports[k];
    if (!maps.nodes.contains(s.node)) return placed(ModelError(me::SupportMissingNode{s.node}), Place{List::Support, k, {}});
    if (auto st = at(check_support_values(s), List::Support, k); !st) return fail(std::move(st).error());
  }

  if (!m.cables.empty()) {
    if (m.option != ModelOption::Spatiale)
      return placed(ModelError(me::Unsupported{
                        std::string("cable elements require the option \"spatiale\" (a catenary needs dx, dy, dz and "
                                    "its weight along global -Z; ") +
                        model_option_name(m.option) + " drops some of them): build the model as Model(\"spatiale\")"}),
                    Place{List::Cable, 0, {}});
    for (std::size_t k = 0; k < m.cables.size(); ++k)
      if (auto st = at(check_cable(m, maps, m.cables[k], tol), List::Cable, k); !st) return fail(std::move(st).error());
    for (std::size_t k = 0; k < m.supports.size(); ++k)
      if (std::holds_alternative<SupportUnilateral>(m.supports[k].kind))
        return placed(ModelError(me::Unsupported{
                          "cable elements combined with unilateral supports (Model.unilateral_support): no analysis "
                          "solves the uplift of unilateral supports together with the cables' equilibrium; give the "
                          "node a support or a spring instead"}),
                      Place{List::Support, k, {}});
  }

  if (auto st = check_translation_restraint(m); !st) return placed(std::move(st).error(), std::nullopt);

  for (std::size_t k = 0; k < m.load_cases.size(); ++k) {
    std::size_t load = 0;
    auto st = check_loads(m, maps, m.load_cases[k], &load, keys);
    if (!st) return placed(std::move(st).error(), Place{List::LoadCase, k, load});
  }
  return maps;
}

}  // namespace tavo

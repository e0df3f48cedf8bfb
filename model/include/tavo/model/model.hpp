#pragma once
// The in-memory structural model: plain records that refer to each other by
// id. Field names, their order and types are those of the one-line
// renderings, which the structural fingerprint of saved states hashes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tavo {

using Id = std::int64_t;

enum class BarEnd { Origin = 0, Extremity = 1 };

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

enum class ModelOption { Plane = 0, Grill = 1, Spatiale = 2 };

// Active DOFs (dx, dy, dz, rx, ry, rz) of each structure option.
constexpr std::array<bool, 6> active_dofs(ModelOption o) {
  switch (o) {
    case ModelOption::Plane: return {true, true, false, false, false, true};
    case ModelOption::Grill: return {false, false, true, true, true, false};
    case ModelOption::Spatiale: break;
  }
  return {true, true, true, true, true, true};
}

struct Node {
  Id id = 0;
  Vec3 pos;
};

struct EndReleases {
  bool ry_or = false, rz_or = false, ry_ex = false, rz_ex = false;
};

struct SoilProps {
  double kfx = 0, kfy = 0, kfz = 0, kmx = 0;
};

struct SoilZone {
  SoilProps props;
  double x_end = 0;  // absolute abscissa of the zone's far edge from the origin end
};

struct Bar {
  Id id = 0;
  Id n1 = 0, n2 = 0;
  Id section = 0, material = 0;
  double beta = 0;
  EndReleases releases;
  std::optional<Vec3> ecc_or, ecc_ex;
  std::optional<SoilProps> soil;
  std::vector<SoilZone> soil_zones;  // takes precedence over `soil` when not empty
};

// True when the bar has a rigid end offset at either end: the one rule by
// which the assembly carries its ends through arms and by which the checks
// and drivers that cannot do so refuse it.
inline bool has_rigid_offset(const Bar& b) { return b.ecc_or.has_value() || b.ecc_ex.has_value(); }
// True when a Winkler bed (uniform or by zones) bears on the bar.
inline bool has_winkler_soil(const Bar& b) { return b.soil.has_value() || !b.soil_zones.empty(); }
// The finest share of a bar's length its Winkler bed is solved on, no finer
// than the rounding of a relative abscissa near 1 allows: load points and
// bed edges closer than this act at one point, and the bar is cut into
// pieces no longer than the bed's wave length, which must stay above it.
inline constexpr double kBedResolution = 0x1p-50;
// True when the bar has a moment release (hinge) at either end.
inline bool has_end_release(const Bar& b) {
  const EndReleases& r = b.releases;
  return r.ry_or || r.rz_or || r.ry_ex || r.rz_ex;
}

// The chord of a bar's flexible member, from its origin's offset end
// (p1 + ecc_or) to its extremity's (p2 + ecc_ex), p1 and p2 the node
// positions: rigid end zones along the axis shorten it, a lateral offset
// equal at both ends moves it without changing it. Each component is the
// node chord's, changed only where the two arms differ, so a bar without
// offsets or with equal ones keeps its node chord bit for bit.
inline Vec3 member_chord(const Vec3& p1, const Vec3& p2, const Bar& b) {
  const Vec3 a = b.ecc_or.value_or(Vec3{}), c = b.ecc_ex.value_or(Vec3{});
  const auto comp = [](double q1, double q2, double e1, double e2) {
    return e1 == e2 ? q2 - q1 : (q2 - q1) + (e2 - e1);
  };
  return {comp(p1.x, p2.x, a.x, c.x), comp(p1.y, p2.y, a.y, c.y), comp(p1.z, p2.z, a.z, c.z)};
}

// The local frame of a bar whose member runs along `chord` (end minus
// origin), rolled by beta: its length and unit axes in global components.
// ex runs along the chord; with beta = 0 a non-vertical bar has ez in the
// vertical plane through the chord pointing up, a vertical bar has ey =
// global Y. Nothing for a chord too short to give a direction.
struct BarAxes {
  double length = 0;
  Vec3 x, y, z;
};
std::optional<BarAxes> bar_axes(const Vec3& chord, double beta);

struct Props {
  double sx = 0;
  std::optional<double> sy, sz;
  double ix = 0, iy = 0, iz = 0;
  std::optional<double> ipol, vy, wy, vz, wz, exty, extz;
};

struct SectionConstant {
  Props props;
};
struct SectionVarLin {
  Props or_, ex;
  // Height direction ('y' or 'z' in either case); any character is stored
  // and validation refuses the others, so it keeps its full code point.
  char32_t axis = U'y';
};
struct SectionVarPara {
  Props or_, mi, ex;
};
using SectionKind = std::variant<SectionConstant, SectionVarLin, SectionVarPara>;

struct Section {
  Id id = 0;
  std::optional<std::string> name;
  SectionKind kind;
};

struct Material {
  Id id = 0;
  std::optional<std::string> name;
  double e = 0;
  double nu = 0.2;
  std::optional<double> rho;
  double g_dyn = 9.81;
  std::optional<double> alpha_temp;
};

struct SupportRigid {};
struct SupportElasticDiag {
  std::array<std::optional<double>, 6> k;
};
struct SupportUnilateral {
  std::array<std::optional<double>, 6> sign;  // present exactly where blocked
};
struct SupportElasticFull {
  std::array<double, 21> k{};  // column-packed lower triangle of the 6x6 stiffness
};
using SupportKind = std::variant<SupportRigid, SupportElasticDiag, SupportUnilateral, SupportElasticFull>;

struct Support {
  Id node = 0;
  std::array<bool, 6> blocked{};
  SupportKind kind;
  std::optional<double> rot_alpha;  // support frame: rotation about global Z
};

// True when the support turns its node's equations into a frame of its own:
// a rot_alpha given and not zero (a zero angle is the global frame).
inline bool has_support_frame(const Support& s) { return s.rot_alpha.has_value() && *s.rot_alpha != 0.0; }

struct CableElement {
  Id id = 0;
  Id n1 = 0, n2 = 0;
  double l0 = 0, ea = 0, w = 0;
};

enum class LoadFrame { Global = 0, Local = 1, Projected = 2 };

using Vec3Load = std::array<double, 3>;
using Strain4 = std::array<double, 4>;  // (eps_x, kappa_x, kappa_y, kappa_z)

struct NodalForce {
  Id node = 0;
  double fx = 0, fy = 0, fz = 0, mx = 0, my = 0, mz = 0;
};
struct BarUniform {
  Id bar = 0;
  Vec3Load w{};
  LoadFrame frame = LoadFrame::Global;
};
struct BarLinear {
  Id bar = 0;
  Vec3Load w1{}, w2{};
  LoadFrame frame = LoadFrame::Global;
};
struct BarParabolic {
  Id bar = 0;
  Vec3Load w0{}, wm{}, w1{};
  LoadFrame frame = LoadFrame::Global;
};
struct ImposedStrain {
  Id bar = 0;
  double eps_x = 0, kappa_x = 0, kappa_y = 0, kappa_z = 0;
};
struct ImposedStrainLinear {
  Id bar = 0;
  double x1 = 0, x2 = 0;
  Strain4 e1{}, e2{};
};
struct ImposedStrainParabolic {
  Id bar = 0;
  Strain4 e0{}, emid{}, e1{};
};
struct Dislocation {
  Id bar = 0;
  double at = 0;
  Strain4 jump{};
};
struct ShearDislocation {
  Id bar = 0;
  double at = 0;
  double vy = 0, vz = 0;
};
struct SupportDisp {
  Id node = 0;
  std::array<std::optional<double>, 6> disp;
};
struct Thermal {
  Id bar = 0;
  double dt = 0, gy = 0, gz = 0;
};
struct SelfWeight {
  double gx = 0, gy = 0, gz = 0;
};
struct BarConcentrated {
  Id bar = 0;
  double at = 0;
  double fx = 0, fy = 0, fz = 0;
  LoadFrame frame = LoadFrame::Global;
};
// Forces on a bar's own end sections, local axes of its member, in the
// twelve local DOFs (origin N, Vy, Vz, Mx, My, Mz, then the extremity): a
// tendon's anchors. They act on the bar on its side of a release at that
// end, and its end forces include them, as a concrete section at an anchor
// carries the anchor's force.
struct BarEndForces {
  Id bar = 0;
  std::array<double, 12> f{};
};

using Load = std::variant<NodalForce, BarUniform, BarLinear, BarParabolic, ImposedStrain, ImposedStrainLinear,
                          ImposedStrainParabolic, Dislocation, ShearDislocation, SupportDisp, Thermal,
                          SelfWeight, BarConcentrated, BarEndForces>;

// A case's loads, read like a const std::vector<Load>. Copies share one list
// (a solved state keeps its case's loads inside bars without a copy of
// them, which for a temperature on every bar of many cases would double
// the memory of the loads); an edit through one copy detaches it first, so
// what another copy holds (a solved state, a copied model) never changes.
class LoadList {
 public:
  using value_type = Load;
  using size_type = std::size_t;
  using const_iterator = std::vector<Load>::const_iterator;
  using iterator = const_iterator;

  LoadList() = default;
  LoadList(std::vector<Load> loads) { assign(std::move(loads)); }  // NOLINT: a list of loads is one
  LoadList(std::initializer_list<Load> loads) : LoadList(std::vector<Load>(loads)) {}
  LoadList& operator=(std::vector<Load> loads) {
    assign(std::move(loads));
    return *this;
  }
  LoadList& operator=(std::initializer_list<Load> loads) { return *this = std::vector<Load>(loads); }

  const std::vector<Load>& list() const { return list_ ? *list_ : empty_list(); }
  operator const std::vector<Load>&() const { return list(); }  // NOLINT: read as the vector it is
  // The list itself, shared and never edited afterwards (null when empty).
  std::shared_ptr<const std::vector<Load>> share() const { return list_; }

  const_iterator begin() const { return list().begin(); }
  const_iterator end() const { return list().end(); }
  std::size_t size() const { return list_ ? list_->size() : 0; }
  bool empty() const { return size() == 0; }
  const Load& operator[](std::size_t i) const { return (*list_)[i]; }
  const Load& front() const { return list_->front(); }
  const Load& back() const { return list_->back(); }

  // The list to edit, this copy's own: copied first when another holds it.
  std::vector<Load>& edit() {
    if (!list_) list_ = std::make_shared<std::vector<Load>>();
    else if (list_.use_count() > 1) list_ = std::make_shared<std::vector<Load>>(*list_);
    return *list_;
  }
  void push_back(Load load) { edit().push_back(std::move(load)); }
  template <class... A>
  Load& emplace_back(A&&... a) {
    return edit().emplace_back(std::forward<A>(a)...);
  }
  void reserve(std::size_t n) { edit().reserve(n); }
  void clear() { list_.reset(); }

 private:
  void assign(std::vector<Load> loads) {
    list_ = loads.empty() ? nullptr : std::make_shared<std::vector<Load>>(std::move(loads));
  }
  static const std::vector<Load>& empty_list() {
    static const std::vector<Load> none;
    return none;
  }
  std::shared_ptr<std::vector<Load>> list_;
};

struct LoadCase {
  Id id = 0;
  std::optional<std::string> name;
  LoadList loads;
};

struct Model {
  std::vector<Node> nodes;
  std::vector<Bar> bars;
  std::vector<Section> sections;
  std::vector<Material> materials;
  std::vector<Support> supports;
  std::vector<CableElement> cables;
  std::vector<LoadCase> load_cases;
  ModelOption option = ModelOption::Spatiale;
};

// Nonlinear Winkler spring on one elastic-support DOF: reaction clamped to
// [f_lo, f_hi].
struct SoilSpring {
  Id node = 0;
  std::size_t dof = 2;
  double f_lo = 0;
  double f_hi = std::numeric_limits<double>::infinity();
};

enum class SoilAxis { Fx = 0, Fy = 1, Fz = 2, Mx = 3 };


struct BarSoilCap {
  Id bar = 0;
  SoilAxis axis = SoilAxis::Fz;
  double p_lim = 0;
  bool pos = true, neg = true;
};

}  // namespace tavo

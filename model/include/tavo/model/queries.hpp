#pragma once
// Read-only services of the model for the analyses.
#include <array>
#include <cmath>
#include <optional>
#include <utility>
#include <variant>

#include "tavo/model/model.hpp"

namespace tavo {

// Section properties at relative abscissa xi of a bar (variable sections
// interpolated; constant sections returned unchanged).
Props props_at(const SectionKind& kind, double xi);

// A parabolic section's quantity (each of sx, ix, iy, iz, sy, sz of a
// VarPara) is the reciprocal of the parabola through its reciprocals at the
// stations 0, 0.5 and 1: 1 / (c0 + c1 xi + c2 xi^2).
struct ReciprocalParabola {
  double c0 = 0, c1 = 0, c2 = 0;
  double at(double xi) const { return (c2 * xi) * xi + (c1 * xi + c0); }
};
ReciprocalParabola reciprocal_parabola(double p_or, double p_mi, double p_ex);
// Where on [0, 1] that parabola is zero or below, the quantity infinite or
// negative, for stations whose values are positive: nothing, or the stretch
// [lo, hi] between its roots (a single point when it only touches zero).
std::optional<std::pair<double, double>> reciprocal_parabola_non_positive(const ReciprocalParabola& q);

// Along-bar variation of one set of CONTRG weights: stations of
// [cfn, cfty, cftz, cfmx, cfmy, cfmz, cst].
using ContrgStation = std::array<double, 7>;
struct ContrgCte { ContrgStation or_; };
struct ContrgLin { ContrgStation or_, ex; };
struct ContrgPara { ContrgStation or_, mi, ex; };
using ContrgVariation = std::variant<ContrgCte, ContrgLin, ContrgPara>;
ContrgStation contrg_coeffs_at(const ContrgVariation& v, double xi);

// The generalised strain (eps_x, kappa_x, kappa_y, kappa_z) that a
// temperature load imposes on a bar of expansion coefficient alpha_temp. A
// fibre at (y, z) lengthens by alpha (dt + gy y + gz z); plane sections give
// the strain eps_x - y kappa_z - z kappa_y, the curvatures being the second
// derivatives of the deflections v and w. Hence kappa_z = -alpha gy and
// kappa_y = -alpha gz: the bar bows out towards its hotter face (a simply
// supported bar with gy > 0 rises), and held straight it is compressed there.
Strain4 thermal_strain(const Thermal& t, double alpha_temp);

// What a strain imposed in a bar, (eps_x, kappa_x, kappa_y, kappa_z) along
// its axes `a`, does to the structure in global components: the stretch
// eps_x ex along X, Y, Z, then the turn of its sections about X, Y, Z (the
// order of the six DOFs), kx ex - ky ey + kz ez: kappa_y is the second
// derivative of the deflection w along local z, which turns the sections
// about -ey (a cantilever under kappa_y = k turns its tip by -k L about ey),
// kappa_z that of v along local y, turning them about +ez.
std::array<double, 6> strain_global_components(const BarAxes& a, const Strain4& e);
// The global components (X, Y, Z) of a vector given along a bar's axes.
std::array<double, 3> local_to_global(const BarAxes& a, double vx, double vy, double vz);

// What rounding of a bar's frame leaves along a global axis (a roll of
// exactly pi) of a vector of these local components is not a load.
inline double strain_frame_noise(double a, double b, double c) { return 1e-9 * std::sqrt(a * a + b * b + c * c); }

// The part of such a strain that acts through the DOFs the option keeps.
// The stretch and the turn each lose their components along the dropped
// DOFs: a shrinking grillage bar, whose stretch lies in the plan, keeps no
// stretch, and the turn of its sections keeps its part about X and Y. A
// stretch or turn whose dropped components lie within the frame's rounding
// (1e-9 of its size, what the option accepts of a load) is returned bit for
// bit, as every strain is under "spatiale".
Strain4 strain_within_option(ModelOption option, const BarAxes& a, const Strain4& e);

// Which of a bar's six local components (the forces along its axes x, y, z,
// then the moments about them; the displacements and turns likewise) the
// option lets be other than zero: none along an axis that lies wholly in
// what the option drops (within 1e-9 of the unit axis), as the in-plan axes
// of a "grill" bar carry no force and a "plane" bar's in-plane axes no
// moment. All six under "spatiale".
std::array<bool, 6> local_components_kept(ModelOption option, const BarAxes& a);
// The frame of bar `bar`'s member in m (rolled by its beta); nothing when the
// bar or one of its nodes is missing or its chord gives no direction.
std::optional<BarAxes> member_axes(const Model& m, Id bar);

// The name of a load as the caller gives it, the LoadCase method
// ("nodal_force", "bar_uniform", ..., "bar_concentrated"), as the drivers that
// accept only some kinds name the first one they refuse.
const char* load_kind_name(const Load& l);

// What a load does, for the drivers that take nodal forces only and say
// what to give instead: a force spread along a bar (restated as nodal forces
// at nodes along it), a strain the bar is given (thermal, imposed strains,
// dislocations), or a settlement of a support.
enum class LoadNature { NodalForce, ForceAlongBar, ImposedStrain, Settlement };
LoadNature load_nature(const Load& l);

// The bar a load names, none for a nodal force, a support displacement or
// self weight (which acts on every bar).
std::optional<Id> load_bar(const Load& l);

// What keeps a support out of the frame drivers that hold rigid supports
// only, named with the method that gives it ("elastic support
// (elastic_support)", ...); null for a rigid support, turned or not.
const char* support_kind_feature(const Support& s);
// The same for the drivers that hold rigid supports in the global frame
// only: the kind's feature, else "support turned in plan (rot_alpha)" for a
// turned frame; null for a rigid support without a frame.
const char* non_rigid_support_feature(const Support& s);
// The 6 x 6 stiffness of a coupled spring (row i, column j in DOF order),
// from the lower triangle it keeps packed column by column.
std::array<std::array<double, 6>, 6> full_spring_matrix(const SupportElasticFull& s);

// A copy of the model with every record but no load case.
Model clone_without_loads(const Model& m);

// The box the nodes span, per global axis (X, Y, Z): the scale the
// tolerances of lengths, gaps and deviations are taken on. A NaN coordinate
// is passed over; with no nodes lo is +inf and hi -inf.
struct NodeBounds {
  std::array<double, 3> lo, hi;
};
NodeBounds node_bounds(const Model& m);
// The diagonal of that box: the model's size.
double node_box_diagonal(const Model& m);
// The fraction of the model's size below which geometry is not resolved:
// nodes closer than it coincide, and restraint directions that leave the span
// of others by less than it add nothing.
inline constexpr double kGeometryResolution = 1e-9;

}  // namespace tavo

#pragma once
// The 12-DOF straight bar: local frame, elastic stiffness (Timoshenko bending
// in flexibility form, constant or varying section), static condensation of
// end moment releases, geometric stiffness, consistent mass and Winkler soil.
//
// Bending is handled as two independent planes, each a quadruple of local
// indices (t1, r1, t2, r2) and a sign s with which rotations enter:
//   plane y: (1, 5, 7, 11), dy and rz, inertia iz, shear area sy, s = +1;
//   plane z: (2, 4, 8, 10), dz and ry, inertia iy, shear area sz, s = -1.
// A positive rz turns the chord toward +ey, a positive ry toward -ez.
#include <array>
#include <complex>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavo/elements/mat12.hpp"
#include "tavo/model/model.hpp"
#include "tavo/model/services/result.hpp"

namespace tavo {

using PlaneDofs = std::array<int, 4>;
inline constexpr PlaneDofs kPlaneY{1, 5, 7, 11};
inline constexpr PlaneDofs kPlaneZ{2, 4, 8, 10};

// One plane in its slope sense: (w1, theta1, w2, theta2) with theta = dw/dx,
// which is rz in plane y and -ry in plane z; forces and moments alike.
using Vec4 = std::array<double, 4>;
using Mat4 = std::array<double, 16>;  // row-major
// A plane's slope-sense block of a local 12-vector: plane y reads (1, 5, 7,
// 11) as they are, plane z (2, -4, 8, -10).
Vec4 plane_of(const Vec12& v, bool plane_y);
void set_plane(Vec12& v, const Vec4& p, bool plane_y);
// Adds a plane's slope-sense 4 x 4 block into a local 12 x 12 matrix.
void add_plane(Mat12& m, const Mat4& k, bool plane_y);

// Gauss-Legendre rules mapped to [0, 1], nodes ascending, weights summing to 1.
struct GaussRule01 {
  const double* xi;
  const double* w;
  int n;
};
GaussRule01 gauss01(int points);  // 2, 3 or 8 points
inline constexpr std::array<double, 8> kGauss8Xi{0.019855071751231884, 0.10166676129318664, 0.2372337950418355,
                                                 0.4082826787521751,   0.591717321247825,   0.7627662049581645,
                                                 0.8983332387068134,   0.9801449282487681};
inline constexpr std::array<double, 8> kGauss8W{0.05061426814518813, 0.11119051722668724, 0.15685332293894363,
                                                0.181341891689181,   0.181341891689181,   0.15685332293894363,
                                                0.11119051722668724, 0.05061426814518813};
inline constexpr std::array<double, 16> kGauss16Xi{
    0.005299532504175033, 0.02771248846338371, 0.06718439880608412, 0.12229779582249849,
    0.19106187779867811,  0.2709916111713863,  0.35919822461037054, 0.4524937450811813,
    0.5475062549188188,   0.6408017753896295,  0.7290083888286137,  0.8089381222013219,
    0.8777022041775016,   0.9328156011939158,  0.9722875115366163,  0.994700467495825};
inline constexpr std::array<double, 16> kGauss16W{
    0.013576229705877048, 0.031126761969323947, 0.04757925584124639, 0.06231448562776694,
    0.07479799440828837,  0.08457825969750127,  0.09130170752246179, 0.09472530522753425,
    0.09472530522753425,  0.09130170752246179,  0.08457825969750127, 0.07479799440828837,
    0.06231448562776694,  0.04757925584124639,  0.031126761969323947, 0.013576229705877048};

// ---------------------------------------------------------------- frame

struct BarFrame {
  double length = 0;
  Vec3 x_axis, y_axis, z_axis;
};

// The rotation whose rows are ex, ey, ez (local = R global).
Mat3 frame_rotation(const BarFrame& f);

enum class ElementError { ZeroLength };
std::string to_string(ElementError e);  // "bar has zero length"

// ex from p1 to p2; with beta = 0 a non-vertical bar has ez in the vertical
// plane through the chord pointing up, a vertical bar has ey = global Y.
Result<BarFrame, ElementError> bar_local_frame(const Vec3& p1, const Vec3& p2, double beta);

// The frame of bar b's flexible member, between its offset ends (see
// member_chord), p1 and p2 the positions of its nodes: the frame and length
// of its stiffness, mass, loads and of every value read along it.
Result<BarFrame, ElementError> bar_member_frame(const Vec3& p1, const Vec3& p2, const Bar& b);

// Local components (along ex, ey, ez) of a bar load given in `frame`.
Vec3 resolve_load_direction(const Vec3& w, LoadFrame frame, const BarFrame& bar);

// ---------------------------------------------------------------- stiffness

// Adds one bending plane, given as its 2 x 2 end-rotation stiffness, into k;
// d = +1/L (plane y) or -1/L (plane z) carries the plane's sign.
void add_bending_plane(Mat12& k, const PlaneDofs& dofs, double k11, double k12, double k22, double d);

// Adds a bending plane given by its end-rotation flexibilities f11, f12, f22
// (inverted here). A plane with an infinite flexibility (zero inertia)
// carries no bending stiffness.
void add_plane_from_flexibility(Mat12& k, const PlaneDofs& dofs, double f11, double f12, double f22, double d);

// Local stiffness of a constant section. A plane whose bending inertia is zero
// carries no bending stiffness (instead of the 0/0 of its flexibility).
Mat12 element_local_stiffness(const Props& props, double e, double g, double length);

// End-rotation flexibilities of one bending plane of a simply supported bar
// (rotations relative to the chord, end moments in the same sense):
// bending plus shear.
struct PlaneFlexibility {
  double f11 = 0, f12 = 0, f22 = 0;
};
struct VaryingFlexibility {
  PlaneFlexibility y, z;       // plane y (iz, sy), plane z (iy, sz)
  double axial = 0, torsion = 0;  // integrals of 1/(E A) and 1/(G J) over the bar
};
// The flexibilities of a varying section integrated over the bar
// (integrate_along) with `props_at`; a point adds a shear term when its props
// carry the shear area.
VaryingFlexibility varying_section_flexibility(const SectionKind& kind, double e, double g, double length);

// Where an integrand along a varying section is singular if carried on
// beyond the bar, in relative abscissae. A flexibility has a pole where its
// rigidity would vanish (a linearly varying section's sx, ix, sy, sz and
// inertias, one linear, one the cube of a linear height); a rigidity where
// its flexibility would (a parabolic section's area and bending inertias,
// the roots of their reciprocal parabolas; its polar mass inertia's too, in
// its mass). A reciprocal parabola without a real root has a conjugate pair
// of complex poles, kept as one of them. A polynomial has none. Fixed room
// (six linear quantities with a pole each, or four parabolas with two poles
// or one conjugate pair each): the integrals along a bar are read per result
// query and allocate nothing.
struct IntegrandPoles {
  std::array<double, 8> real{};
  std::size_t n_real = 0;
  std::array<std::complex<double>, 4> complex{};
  std::size_t n_complex = 0;
  bool empty() const { return n_real == 0 && n_complex == 0; }
};

// The flexibilities' poles: none for a constant or a parabolic section, nor
// for a rigidity whose two stations are equal.
IntegrandPoles flexibility_poles(const SectionKind& kind);
// The poles of the area and the bending inertias themselves: none for a
// constant or a linearly varying section, whose are polynomials, nor for a
// parabolic quantity whose three stations are equal.
IntegrandPoles rigidity_poles(const SectionKind& kind);
// Those of the area alone: what a load that follows the area (a haunch's
// weight) has.
IntegrandPoles area_poles(const SectionKind& kind);

// The end of the integration panel that starts at x on the way from a to b
// (a < b): b once that allows, else short enough that every pole off the
// stretch lies outside the panel's ellipse of parameter 2 + sqrt(3) (the
// sum of its distances to the panel's ends at least twice the panel's
// length), which for a real pole is no longer than twice its distance from
// a pole behind, two thirds of it from one ahead.
double next_panel_end(const IntegrandPoles& poles, double a, double b, double x);
// The panels of [a, b] (a < b) so graded, g(x, y) on each from a up:
// the walk every rule along a varying section takes.
template <class G>
void panels_along(const IntegrandPoles& poles, double a, double b, G&& g) {
  for (double x = a; x < b;) {
    const double y = next_panel_end(poles, a, b, x);
    g(x, y);
    x = y;
  }
}

// Integral along a varying section over [a, b] (relative abscissae): calls
// f(xi, w) at the points of the rule, whose weights w sum to b - a (to a - b,
// negated, when b < a). Every integral along such a bar that divides by a
// rigidity, or follows one that is not a polynomial, goes through here,
// with the poles of its integrand. A linearly varying rigidity's
// flexibility is rational, steep towards the small end of a strong taper:
// one 8-point rule over the bar misses it by up to 1e-6 for a five-fold
// linear taper, 1e-4 for a ten-fold one, 2e-3 for a twenty-fold one; a
// haunch's area, the reciprocal of a parabola, by 1e-6 for a two-fold one.
// So the stretch is cut into panels graded geometrically towards each pole,
// each integrated by the 16-point rule: every pole then lies outside the
// panel's ellipse of parameter 2 + sqrt(3), where that rule's error falls
// below rounding whatever the taper (three panels for a twenty-fold taper).
// An integrand without poles (a polynomial of low degree) takes one panel,
// the 8-point rule, exact.
template <class F>
void integrate_along(const IntegrandPoles& poles, double a, double b, F&& f) {
  const double lo = b < a ? b : a, hi = b < a ? a : b, sign = b < a ? -1.0 : 1.0;
  if (!(hi > lo)) return;
  if (poles.empty()) {
    const double h = hi - lo;
    for (std::size_t i = 0; i < 8; ++i) f(lo + h * kGauss8Xi[i], sign * (h * kGauss8W[i]));
    return;
  }
  panels_along(poles, lo, hi, [&](double x, double y) {
    const double h = y - x;
    for (std::size_t i = 0; i < 16; ++i) f(x + h * kGauss16Xi[i], sign * (h * kGauss16W[i]));
  });
}
// The integral of a flexibility (or anything polynomial times one) along
// the section `kind`.
template <class F>
void integrate_along(const SectionKind& kind, double a, double b, F&& f) {
  integrate_along(flexibility_poles(kind), a, b, f);
}

// The bar's stiffness from the flexibilities of its section: the inverse of
// each plane's, axially and in torsion the reciprocal of the integral.
Mat12 stiffness_of_flexibility(const VaryingFlexibility& f, double length);
// Local stiffness of a varying section: the inverse of those flexibilities.
Mat12 varying_section_stiffness(const SectionKind& kind, double e, double g, double length);

// Props of a section at relative abscissa xi: the stored props of a constant
// section, `props_at` otherwise.
Props section_props_at(const SectionKind& kind, double xi);

// A section whose props vary along its bar, with the bar's moduli: what the
// displacements along such a bar integrate. Shared, read-only, by the bar's
// element record and by every state of the bar.
struct VaryingSection {
  SectionKind kind;
  double e = 0, g = 0;
};
// The varying section of a bar, or null for a constant section.
std::shared_ptr<const VaryingSection> varying_section(const SectionKind& kind, double e, double g);

// ---------------------------------------------------------------- releases

struct CondensedDof {
  int dof = 0;        // local index
  double pivot = 0;   // k(r, r) when it was condensed
  Vec12 column{};     // column r at that moment, pivot included
};
using CondensedList = std::vector<CondensedDof>;

struct Condensation {
  Mat12 k;
  CondensedList condensed;
};

// Static condensation of the listed local DOFs, in order; a DOF whose diagonal
// is below 1e-30 in magnitude already carries nothing and is skipped.
Condensation condense_releases(const Mat12& k, std::span<const int> dofs);
inline Condensation condense_releases(const Mat12& k, std::initializer_list<int> dofs) {
  return condense_releases(k, std::span<const int>(dofs.begin(), dofs.size()));
}

// The same elimination applied to a 12-vector of end forces: released end
// moments are redistributed through the saved columns, then set to zero.
Vec12 condense_release_forces(const CondensedList& condensed, const Vec12& f);
// The same, also adding to `eliminated` (record order) the load each record
// took out, g(r) just before its step: what restore_released_dofs needs.
Vec12 condense_release_forces(const CondensedList& condensed, const Vec12& f, std::array<double, 4>& eliminated);

// The rotations that the bar end itself takes at its released DOFs (a hinge
// turns apart from its node), so that its released end moments vanish: back
// substitution of the condensation from the other end displacements d and the
// loads the records eliminated. The other entries of d are returned as given.
Vec12 restore_released_dofs(const CondensedList& condensed, const Vec12& d, const std::array<double, 4>& eliminated);

// The kinematics of the condensation: a released rotation follows the other
// end DOFs as the elastic bar dictates (theta_r = -sum c_i u_i / p). Applied to
// a matrix as T^T m T, it turns any matrix written for the plain bar (the
// geometric stiffness, the consistent mass) into the one of the bar with its
// releases: that matrix on the released bar's own displacement shape.
Mat12 condense_matrix_kinematic(const Mat12& m, const CondensedList& condensed);

// Release list of a bar in the fixed order ry_or (4), rz_or (5), ry_ex (10),
// rz_ex (11).
struct ReleaseDofs {
  std::array<int, 4> dof{};
  std::size_t count = 0;
  std::span<const int> list() const { return {dof.data(), count}; }
};
ReleaseDofs release_dofs(const EndReleases& r);

// ---------------------------------------------------------------- local -> global

// T^T k T with T = diag(R, R, R, R), R the rows ex, ey, ez.
Mat12 element_to_global(const Mat12& k, const BarFrame& frame);
// Vector forms: global = R^T local per triple, and local = R global.
Vec12 vec_to_global(const Vec12& v, const BarFrame& frame);
Vec12 vec_to_local(const Vec12& v, const BarFrame& frame);

// ---------------------------------------------------------------- geometric, mass, soil

// Geometric stiffness of an axial force n (tension positive stiffens),
// consistent with the deflection field of the bar: phi = 12 E I / (G As L^2)
// of the plane (0 for a slender bar, see shear_flexibility_ratio). The force
// acts on the whole lateral displacement, shear sway included, so that a
// column cut into more bars tends to Engesser's load Pe / (1 + Pe / (G As)).
void add_geometric_plane(Mat12& k, const PlaneDofs& dofs, double n, double length, double sign, double phi = 0.0);
Mat12 element_geometric_stiffness(double n, double length, double phi_y = 0.0, double phi_z = 0.0);

// The axial force along a bar as its geometric stiffness reads it (tension
// positive): a constant n, or, where loads along the axis (self weight of a
// pier, an axial load, a concentrated force inside the bar, an axial bed)
// make it vary, its moments m_k = int_0^1 N(xi) xi^k dxi, k = 0..4. The
// geometric stiffness integrates N against products of two deflection
// slopes, quadratics in xi, so these five numbers give it exactly whatever
// the shape of N.
struct AxialForceField {
  double n = 0;
  bool varies = false;
  std::array<double, 5> moments{};
};
// The moments of the field (those of its constant force when it does not vary).
std::array<double, 5> axial_moments(const AxialForceField& f);
// Sum and scaling of fields: a constant stays constant.
AxialForceField operator+(const AxialForceField& a, const AxialForceField& b);
AxialForceField operator*(double c, const AxialForceField& f);
// No force anywhere along the bar (a NaN is a force).
bool is_zero(const AxialForceField& f);

// The geometric stiffness of one plane, N times the integral of w'^2, for a
// force given by its moments along the bar, with the deflection field of
// add_geometric_plane. A constant force gives that plane's matrix.
void add_geometric_plane(Mat12& k, const PlaneDofs& dofs, const std::array<double, 5>& moments, double length,
                         double sign, double phi = 0.0);
// element_geometric_stiffness of a force along the bar: the constant force's
// own matrix when it does not vary.
Mat12 element_geometric_stiffness(const AxialForceField& n, double length, double phi_y = 0.0, double phi_z = 0.0);

// phi = 12 E I / (G As L^2) of one bending plane: 0 without a shear area or
// without bending inertia (the plane then bends as a slender bar or not at all).
double shear_flexibility_ratio(double e, double g, double inertia, const std::optional<double>& shear_area,
                               double length);

// Cubic-Hermite consistent matrix of one plane for an intensity m per unit
// length (a mass, or a lateral soil modulus).
void add_consistent_mass_plane(Mat12& k, const PlaneDofs& dofs, double m, double length, double sign);

// The polar inertia of a section's torsional mass (rho times it per metre):
// ipol where given (> 0), else iy + iz, that of a solid section.
inline double polar_mass_inertia(double ipol, double iy, double iz) { return ipol > 0.0 ? ipol : iy + iz; }

Mat12 element_mass_matrix(double rho, double sx, double ipol, double iy, double iz, double length);

// The consistent mass of a varying section, the element_mass_matrix of the
// section as it varies: rho A(xi) against the linear axial and the cubic
// Hermite bending shapes, rho polar_mass_inertia(xi) in torsion (ipol as
// its stations give it, varying by the section's law, or iy + iz) and the
// rotary inertias rho iy(xi), rho iz(xi) against the linear shapes of the
// end rotations, each integrated along the bar (integrate_along, with the
// poles of the area and inertias, and of a parabolic section's ipol).
Mat12 varying_section_mass(const SectionKind& kind, double rho, double length);

Mat12 uniform_soil_stiffness(const SoilProps& s, double length);
Mat12 soil_zone_stiffness(const SoilProps& s, double length, double x_start, double x_end);
Mat12 bar_soil_stiffness(const std::vector<SoilZone>& zones, double length);

// One stretch of a bar's Winkler bed in relative abscissa: the moduli act on
// [xi0, xi1]. The bed presses on the bar's own displacement field, so its
// pressure along the bar is -k times the interpolated displacement (linear
// axially and in torsion, cubic Hermite in bending).
struct SoilSegment {
  double xi0 = 0, xi1 = 1;
  SoilProps k;
};
// The bed of a bar as segments: a uniform bed is [0, 1]; zones (which take
// precedence) are clamped to the bar exactly as their stiffness is, and a
// zone that covers nothing gives no segment. Empty without soil.
std::vector<SoilSegment> bar_soil_segments(const std::optional<SoilProps>& uniform, const std::vector<SoilZone>& zones,
                                           double length);

}  // namespace tavo

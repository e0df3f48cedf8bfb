#pragma once
// The bending of a bar between its ends that its end DOFs do not carry.
//
// A bar's matrices interpolate its deflection from its end DOFs alone. That
// is exact for its statics but stiff in buckling and vibration, where the
// member bends in its own bow: a member held at both ends in translation and
// released there has no end DOF left to bend it at all. In each plane that
// carries them, a released bar's member bends as the sum of two fields:
//
// - its end field, the member's own elastic deflection under its end values
//   (the field its stiffness is the energy of: the cubic of a constant
//   slender section, the cubic and its shear sway with a shear area, the
//   bending of E I(x) and G A(x) along a varying section, integrated from
//   its flexibilities);
// - its interior modes, deflections that vanish at both ends with their
//   section's turn: without a shear area the polynomials that vanish with
//   their slope there, with one the deflection and the section's turn apart,
//   each the polynomials that vanish there.
//
// The geometric stiffness (the axial force on the slope of the deflection),
// the mass (rho A on the deflection, rho I on the section's turn) and a bed
// are the integrals of that one field along the member, end field included:
// with them, one bar buckles and vibrates as the member does. The interior
// modes do not load the end DOFs elastically: the end field's bending
// moment is linear and its shear constant, whose work on a deflection that
// vanishes with its turn at both ends is nil.
//
// How many modes a plane carries is what keeps the member's first three
// buckling loads and frequencies, pinned or propped, within parts in 1e10 of
// its differential equation (the third frequency of a constant section
// within parts in 1e8): ten polynomials of a constant slender section;
// twelve deflections and twelve turns with a shear area; twenty (and twenty
// each) along a varying section, whose modes bend by its varying rigidity
// (measured on parabolic haunches of depth ratio 2 and 3 and straight
// tapers of depth ratio 2 and 5).
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tavo/elements/bar.hpp"

namespace tavo {

inline constexpr std::size_t kInteriorModes = 10;         // slender plane, constant section
inline constexpr std::size_t kInteriorShearModes = 12;    // deflections, and as many turns: shear area, constant section
inline constexpr std::size_t kInteriorVaryingModes = 20;  // each field along a varying section

// P_0 .. P_n at t in [-1, 1] (Legendre's recurrence), into p[0..n]: the
// polynomials the interior modes are built of.
void legendre_polynomials(double t, std::size_t n, double* p);

// The bar as its interior modes see it. A plane carries modes only where a
// caller asks (released bars, in the planes of their releases).
struct InteriorBar {
  const SectionKind* kind = nullptr;  // the section along the bar
  double length = 0, e = 0, g = 0, rho = 0;
  double phi_y = 0, phi_z = 0;  // shear_flexibility_ratio of each plane (at mid-span)
  bool plane_y = false, plane_z = false;
  // The leading modes a constant slender plane keeps (zero: all of them): a
  // member far below its own loads needs only the first few of its bow.
  std::array<std::size_t, 2> kept{0, 0};
  std::span<const SoilSegment> bed;  // the bar's bed, empty without one
  bool varying() const;
  // A plane with a shear area bends with its deflection and its sections'
  // turn apart.
  bool shear(bool y) const { return (y ? phi_y : phi_z) > 0.0; }
  std::size_t plane_count(bool y) const;
  std::size_t count() const;
  // Mode j bends in plane y (deflects along local y), else in plane z.
  bool in_plane_y(std::size_t j) const { return plane_y && j < plane_count(true); }
};

// f(xi, w) at the points of the rule of the integrals along the bar over
// [a, b] (relative abscissae, weights summing to b - a): exact for the
// products of the modes times a section up to cubic, panelled towards the
// poles of a varying section's rigidities and flexibilities.
void interior_points(const InteriorBar& bar, double a, double b, std::vector<std::array<double, 2>>& out);
template <class F>
void integrate_modes_along(const InteriorBar& bar, double a, double b, F&& f) {
  std::vector<std::array<double, 2>> points;
  interior_points(bar, a, b, points);
  for (const auto& p : points) f(p[0], p[1]);
}

// One matrix of the bar over its interior modes (plane y's first, then
// plane z's): each mode's column over the twelve local end DOFs, as the end
// field interpolates them, and the modes' own block (row major, count x
// count).
struct InteriorPart {
  std::vector<Vec12> cross;
  std::vector<double> own;
  // The end DOFs' own block in the planes with modes, local axes (each
  // function says what it holds); nothing where the plain bar's is the
  // member's.
  std::optional<Mat12> ends;
};

// The elastic stiffness (bending and shear, no coupling to the end DOFs) and
// the bed's (its Winkler moduli across the member's field). `ends`: what the
// bed on the end field adds to the bed on the cubic Hermite shapes that the
// bar's own stiffness holds (nothing for a constant slender section, whose
// end field is that cubic).
InteriorPart interior_stiffness(const InteriorBar& bar);
// An axial force along the bar by its own law, tension positive: its value
// at xi, and the points inside the bar where it steps or kinks (ascending).
struct AxialLaw {
  std::vector<double> breaks;
  std::function<double(double)> at;
};
// The geometric stiffness of the axial field n, tension positive: `law`
// where given (the integrals taken piece by piece between its breaks), else
// n's constant force or the quartic of its moments (exact for a force that
// varies as a polynomial of up to that degree, the nearest one in the mean
// square otherwise: a force that steps inside the bar needs its law).
// `ends`: the planes' blocks over the end field of a varying section, in
// place of the plain bar's (a constant section's end field is the one
// add_geometric_plane takes).
InteriorPart interior_geometric(const InteriorBar& bar, const AxialForceField& n, const AxialLaw* law = nullptr);
// The consistent mass: rho times the area on the deflection and the
// inertia of the plane on the section's turn. `ends`: the planes' blocks
// over the end field, in place of the plain bar's (whose rotary inertia
// follows the end rotations linearly, not the member's turn).
InteriorPart interior_mass(const InteriorBar& bar);

// A matrix of the plain bar with the planes of `part.ends` replaced by it.
Mat12 with_member_planes(const Mat12& plain, const InteriorBar& bar, const InteriorPart& part);

// The modes at xi (along the bar, 0 to 1), in the bar's mode order: each
// one's deflection across the bar (along local y for plane y's, local z for
// plane z's) and its bending curvature, the turn of its section per unit
// length in the sense of its deflection's second derivative, as the imposed
// curvatures kappa_z = v'' and kappa_y = w'' are given. Both spans hold
// count() values. What a load does on the modes: a force across the bar
// works on the deflection, an imposed curvature on E I times the curvature.
void interior_values(const InteriorBar& bar, double xi, std::span<double> deflection, std::span<double> curvature);

// ---------------------------------------------------------------- released bars

// A released bar's matrix over its unknowns beyond the end DOFs, for the
// eigenproblems: its released rotations first (record order), each the turn
// of its released end beyond the one the elastic bar dictates, every other
// end DOF held; then its interior modes. The end DOFs keep the condensed
// matrix (condense_matrix_kinematic); `columns` are each unknown's coupling
// to them (T^T times its column, the condensation's kinematics T), `own` the
// unknowns' block (row major).
struct ReleasedCoupling {
  std::vector<Vec12> columns;
  std::vector<double> own;
};
// The plain bar's geometric stiffness or mass a, with its interior part.
ReleasedCoupling released_coupling(const Mat12& a, const CondensedList& condensed, const InteriorPart& modes);
// The elastic stiffness, bed included: the released rotations couple to
// nothing (the condensation left the released rows of its follower shape
// free of force), their own block is the stiffness before condensation on
// the released DOFs, rebuilt from the records, whose pivots and saved columns
// are its LDL^T factors. Statics, which condense them out, are unchanged.
// The bed's share beyond the cubic's (modes.ends) couples as a plain matrix
// does.
ReleasedCoupling released_stiffness_coupling(const CondensedList& condensed, const InteriorPart& modes);

}  // namespace tavo

#pragma once
// The bending of a bar between its ends that its end DOFs do not carry.
//
// A bar's matrices interpolate its deflection from its end DOFs alone (the
// cubic of each bending plane). That is exact for its statics but stiff in
// buckling and vibration, where the member bends in its own bow: a member
// held at both ends in translation and released there has no end DOF left
// to bend it at all. Its interior modes are deflections that vanish with
// their slope at both ends, added to the cubic of a plane: with them, one
// bar buckles and vibrates as the member does (Euler's load of a pinned
// member to 1e-10, its first two frequencies to 1e-7), which the cubic alone
// would need the member cut into tens of bars for.
//
// A mode is a bending deflection B (vanishing with its slope and curvature
// allowance at the ends), turned into the Timoshenko pair the section's
// shear flexibility gives it: the section turns as B' and the axis deflects
// as B - c (B'' - l), c = E I / (G A_s) of the plane at mid-span and l the
// chord of B'' (so that the deflection vanishes at the ends too): the
// relation between deflection and section turn of a member bending without
// load across it, which is how a buckling or vibration mode of a
// shear-flexible member bends. The modes do not load the end DOFs
// elastically: the end DOFs' field is the bar's own elastic field, whose
// end forces do no work on a deflection that vanishes with its turn at both
// ends. A bed, the axial force and the mass do couple them.
#include <cstddef>
#include <span>
#include <vector>

#include "tavo/elements/bar.hpp"

namespace tavo {

// Interior modes of each bending plane that carries them.
inline constexpr std::size_t kInteriorModes = 6;

// The bar as its interior modes see it. A plane carries modes only where a
// caller asks (released bars, in the planes of their releases).
struct InteriorBar {
  const SectionKind* kind = nullptr;  // the section along the bar
  double length = 0, e = 0, g = 0, rho = 0;
  double phi_y = 0, phi_z = 0;  // shear_flexibility_ratio of each plane at mid-span
  bool plane_y = false, plane_z = false;
  std::span<const SoilSegment> bed;  // the bar's bed, empty without one
  std::size_t count() const { return kInteriorModes * ((plane_y ? 1 : 0) + (plane_z ? 1 : 0)); }
  // Mode j bends in plane y (deflects along local y), else in plane z.
  bool in_plane_y(std::size_t j) const { return plane_y && j < kInteriorModes; }
};

// f(xi, w) at the points of a rule over [a, b] (relative abscissae) exact
// for the modes' products (degree 18) times a polynomial section up to cubic,
// or over the panels of integrate_along where the section's area and
// inertias have poles.
template <class F>
void integrate_modes_along(const InteriorBar& bar, double a, double b, F&& f) {
  const IntegrandPoles poles = rigidity_poles(*bar.kind);
  if (!poles.empty()) return integrate_along(poles, a, b, f);
  const double h = b - a;
  for (std::size_t i = 0; i < 16; ++i) f(a + h * kGauss16Xi[i], h * kGauss16W[i]);
}

// One matrix of the bar over its interior modes (plane y's first, then
// plane z's): each mode's column over the twelve local end DOFs, as the
// matrix's own end block interpolates them, and the modes' own block (row
// major, count x count).
struct InteriorPart {
  std::vector<Vec12> cross;
  std::vector<double> own;
};

// The elastic stiffness (bending and shear, no coupling to the end DOFs) and
// the bed's (its Winkler moduli across the bar, on the cubic end fields of
// uniform_soil_stiffness).
InteriorPart interior_stiffness(const InteriorBar& bar);
// The geometric stiffness of the axial field n, tension positive, on the end
// fields of add_geometric_plane (each plane's shear ratio). A force that
// varies along the bar acts through its moments: their quartic (exact for a
// force that varies as a polynomial of up to that degree, the nearest one in
// the mean square otherwise).
InteriorPart interior_geometric(const InteriorBar& bar, const AxialForceField& n);
// The consistent mass: rho times the area across the bar and the inertia of
// the plane about the section's turn, on the end fields of
// element_mass_matrix (cubic translations, linear end rotations).
InteriorPart interior_mass(const InteriorBar& bar);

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
ReleasedCoupling released_stiffness_coupling(const CondensedList& condensed, const InteriorPart& modes);

}  // namespace tavo

#pragma once
// One load case turned into the right-hand side of a numbered structure.
// What each load puts on a bar comes from bar_load_effect (bar_loads.hpp),
// which the recovery along the bar reads too.
//
// Every 12-vector is a set of nodal loads acting on the nodes, in the local
// DOF order and with the sign of the applied load: a uniform wy on a bar of
// length L gives wy L / 2 at entries 1 and 7, +wy L^2 / 12 at 5 and
// -wy L^2 / 12 at 11.
//
// Bar loads are work-equivalent through the displacement fields of the
// element's own stiffness: on a constant section with shear areas these are
// the Timoshenko fields, so the nodal loads are the exact fixed-end forces of
// that bar and a load inside a bar gives the same nodal results as a node at
// the load; without shear areas they are the cubic Hermite functions. On a
// varying section the bending loads are the exact fixed-end forces by the
// force method over the section's own flexibility (bending, and shear where
// the section has a shear area).
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tavo/assembly/element_matrices.hpp"

namespace tavo {

struct LoadVector {
  // Full layout, global axes: nodal forces plus the nodal loads of all bar loads.
  std::vector<double> full;
  // Free equations, in the support frame where there is one, minus the
  // coupling of the prescribed displacements through the bar stiffnesses.
  std::vector<double> rhs;
  // Per bar (indexed by bar_index): equivalent nodal loads in local axes after
  // release condensation, summed over the case's loads on that bar.
  std::vector<Vec12> fixed_end;
  // Prescribed support displacements (full-layout DOF, value), in the support
  // frame where there is one; one entry per DOF, in the order the case first
  // prescribes it, holding the value it prescribes last.
  std::vector<std::pair<std::size_t, double>> prescribed;
  // Per bar (indexed by bar_index), the loads its release condensation took
  // out of fixed_end, in the order of its condensed records; empty when no
  // bar of the structure has a release. With them the recovery restores the
  // bar's own end rotation at a hinge (restore_released_dofs).
  std::vector<std::array<double, 4>> released;
};

// What a load vector holds besides its right-hand side, nodal loads and
// prescribed displacements: the bars' fixed-end loads and released loads,
// or nothing (both left empty) for a solve that recovers its bars from the
// case's loads itself and need not clear a 12-vector per bar per case.
enum class BarLoadRecords { Kept, Omitted };

Result<LoadVector, AssemblyError> assemble_load_vector(const LoadCase& lc, const IdMaps& maps,
                                                       const std::vector<ElementMatrices>& elements,
                                                       const DofMap& map, const SupportTransforms& transforms,
                                                       BarLoadRecords records = BarLoadRecords::Kept);

// A case made of nodal forces alone (no bar load, no support displacement).
bool nodal_forces_only(const LoadCase& lc);

// Such a case's entries other than +0, (index, value) ascending: `full`
// those of LoadVector::full, `rhs` those of LoadVector::rhs, the very
// numbers assemble_load_vector puts there, without a vector over every DOF
// of the structure for a case that loads a few nodes.
struct NodalLoadEntries {
  std::vector<std::pair<std::uint32_t, double>> full, rhs;
};
Result<NodalLoadEntries, AssemblyError> assemble_nodal_load_entries(const LoadCase& lc, const IdMaps& maps,
                                                                    const DofMap& map,
                                                                    const SupportTransforms& transforms);

// Shear parameters phi = 12 E I / (G As L^2) of the two bending planes (y:
// iz with sy, z: iy with sz); 0 where the plane has no shear flexibility.
struct PlanePhi {
  double y = 0, z = 0;
};

// phi of a constant section with shear areas. Varying sections keep phi = 0
// here: their bending loads take the force method instead.
PlanePhi plane_phi(const ElementMatrices& em);

// Transverse displacement of one bending plane for unit end values (t1, r1,
// t2, r2) of a constant-section Timoshenko beam, the exact fields of its
// stiffness (phi = 0 gives the cubic Hermite functions). Work-equivalent loads
// built on them are the exact fixed-end forces of that beam.
std::array<double, 4> plane_shape(double xi, double length, double phi);

// Consistent nodal loads (local, 12 entries) of a load varying along the bar
// as the quadratic through a (origin), m (mid-span) and b (extremity), local
// components. Exact for that quadratic.
Vec12 parabolic_consistent_load(const Vec3& a, const Vec3& m, const Vec3& b, double length, PlanePhi phi = {});

}  // namespace tavo

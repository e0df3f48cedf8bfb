#pragma once
// What each kind of load puts on the bars it reaches, reduced in one place.
//
// bar_load_effect is one exhaustive visit over the load kinds, one handler
// per kind: it gives the work-equivalent nodal loads of the load on one bar
// (which the load vector adds to the nodes and to the bar's fixed-end
// forces) and the records the values between the bar's ends read (the
// distributed intensity, a concentrated force, a dislocation, a strain
// varying along the bar). The load vector and the recovery along a bar both
// read these, so a bar load is turned into numbers once; the recovery can
// read a case's loads inside a bar again from the case itself.
#include <array>
#include <optional>
#include <span>
#include <variant>

#include "tavo/assembly/element_matrices.hpp"

namespace tavo {

// A concentrated force acting inside the span, local axes: kept so that
// internal forces and displacements between the ends are exact (a shear jump
// and a kinked moment), not those of a uniform load of the same total.
struct SpanPointForce {
  double xi = 0;
  std::array<double, 3> f{};  // local x, y, z components (N)
};

// A displacement jump imposed inside the span (a dislocation), local axes:
// how far the part of the bar beyond xi moves and turns relative to the part
// before it, dx, dy, dz (m) and rx, ry, rz (rad). The end forces already hold
// the stresses it leaves in the bar; the jump itself is kinematic, so only
// the displacements along the bar read it. A rotation jump theta_y of a
// Dislocation is a kink of dz/dx, so the section rotation ry (minus that
// slope) jumps by -theta_y; a shear slip (vy, vz) moves the part beyond it by
// (-vy, -vz), as its nodal loads have it.
struct SpanDislocation {
  double xi = 0;
  std::array<double, 6> jump{};
};

// A strain imposed on part of a bar and not uniform along it (an imposed
// strain over a stretch or varying along the bar, the creep and shrinkage
// strains of phasing): on [xi0, xi1] the generalised strain component c
// (0 eps_x, 1 kappa_x, 2 kappa_y, 3 kappa_z, as the loads give them) is
// coef[3 c] + coef[3 c + 1] xi + coef[3 c + 2] xi^2, xi the bar's relative
// abscissa. The end forces and end displacements already hold its effect;
// between the ends the bar's own field integrates it. A strain uniform over
// the whole bar needs no record: the end values interpolate it exactly
// (linearly axially and in torsion, through the cubic Hermite functions in
// bending, whose space holds the parabola of a uniform curvature); save on a
// bar on a bed, whose field reads every strain it carries.
struct SpanStrain {
  double xi0 = 0, xi1 = 1;
  std::array<double, 12> coef{};
};

// A load distributed along the bar, local components (N/m): uniform (a),
// linear from a (origin) to b (extremity), or the quadratic through a, m
// (mid-span) and b.
struct SpanDistributed {
  enum class Shape { Uniform, Linear, Parabolic };
  Vec3 a, m, b;
  Shape shape = Shape::Uniform;
};

// span_load[d] = {c0, c1, c2}: q_d(xi) = c0 + c1 xi + c2 xi^2 (N/m), d = x, y, z.
using SpanTerms = std::array<std::array<double, 3>, 3>;

// The loads of axis a of a bar on a bed, from the records of the loads
// inside the bar: the intensity along the axis (a polynomial, and per_area
// times the section's area), the concentrated forces, the jumps of the
// dislocations and the imposed strains that bend, stretch or twist it.
BedLoads bed_axis_loads(BedAxis a, const SpanTerms& span, std::span<const SpanPointForce> points,
                        std::span<const SpanDislocation> dislocations, std::span<const SpanStrain> strains,
                        const Vec3& per_area = {});

// Adds a distributed load's polynomial coefficients to the bar's.
void add_span_distributed(SpanTerms& t, const SpanDistributed& d);

// What one load puts on one bar it reaches, local axes.
struct BarLoadEffect {
  // Work-equivalent nodal loads before the release condensation (none: the
  // load puts nothing on the nodes, e.g. a strain over an empty stretch).
  std::optional<Vec12> nodal;
  // The nodal loads are forces on the bar's own end sections (a tendon's
  // anchors), which its end forces include: add_fixed_end records only what
  // a release moves off them.
  bool on_ends = false;
  std::optional<SpanDistributed> distributed;
  std::optional<SpanPointForce> point;
  std::optional<SpanDislocation> dislocation;
  // A strain uniform over the whole bar leaves none.
  std::optional<SpanStrain> strain;
  // A load that follows a haunch's own area (its weight): its local
  // intensities per square metre of area (N/m per m^2), the intensity at xi
  // these times the area there. The ends take this law itself (on a bed
  // too); `distributed` holds its nearest parabola, which the values
  // between a bar's ends read.
  std::optional<Vec3> per_area;
  // That uniform strain itself: its end forces and end displacements hold
  // all a first-order bar reads of it, but under an axial force its
  // curvature bows the bar, on which the force then acts.
  std::optional<Strain4> uniform_strain;
};

// Where a load acts: on one node, on one named bar (`word` names the
// reference in messages, "load bar ", "thermal bar ", ...), or on every bar
// (self weight).
struct OnNode {
  Id node = 0;
};
struct OnBar {
  Id bar = 0;
  const char* word = "";
};
struct OnEveryBar {};
using LoadReach = std::variant<OnNode, OnBar, OnEveryBar>;

LoadReach load_reach(const Load& load);

// The effect of `load` on the bar `em`, which it reaches (a load on a node
// puts nothing inside a bar).
BarLoadEffect bar_load_effect(const Load& load, const ElementMatrices& em);

// Adds nodal loads q of a bar to its fixed-end forces after the release
// condensation, adding to `released` what the condensation took out; returns
// the condensed loads, which act on the nodes. Loads `on_ends` (forces on
// the end sections, BarLoadEffect::on_ends) add to the fixed-end forces
// only the condensed loads less themselves: nothing on a bar without a
// release.
Vec12 add_fixed_end(const ElementMatrices& em, Vec12 q, Vec12& fixed_end, std::array<double, 4>& released,
                    bool on_ends = false);

}  // namespace tavo

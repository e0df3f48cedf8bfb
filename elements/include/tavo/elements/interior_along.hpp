#pragma once
// The motion of a bar along its axis and its twist between its ends that its
// end DOFs do not carry.
//
// A bar's matrices stretch and twist it on the field its end values give:
// linear along a constant section, the member's own static field along a
// varying one (the strain N / E A(x), the rate of twist T / G J(x)). That is
// exact in statics but stiff in vibration, where the member's inertia along
// its axis or about it loads it between its ends: a rod drawn as one bar,
// fixed at one end and free at the other, is 10 % high in its first axial
// frequency on its end values alone. Each motion taken moves as its end
// field plus interior modes that vanish at both ends: the integrals of the
// Legendre polynomials P_1 .. P_n (t = 2 xi - 1), whose strains P_n are
// orthogonal to a constant. The end field's axial force (its torque) is
// constant, so its work on an interior mode is nil: the modes do not load
// the end DOFs elastically, as the bending planes' interior modes do not.
//
// Neither motion has a geometric stiffness (the axial force acts on the
// slopes across the bar), so the modes take no part in buckling: a twist
// with the Wagner term would buckle at G J A / I_p on any field.
//
// Twelve modes keep a constant section's first three axial or torsional
// frequencies, fixed-free or clamped, within parts in 1e10 of the wave
// equation's; twenty along a varying section, whose static field is not a
// polynomial.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tavo/elements/interior.hpp"

namespace tavo {

inline constexpr std::size_t kAlongModes = 12;         // each motion, constant section
inline constexpr std::size_t kAlongVaryingModes = 20;  // each motion, varying section

// A bar's motions on its axis: [0] along it (local DOFs 0 and 6), [1] its
// twist about it (local DOFs 3 and 9), each the number of interior modes it
// takes along a constant section (0: none; at most kAlongModes). A varying
// section takes kAlongVaryingModes wherever the motion is taken.
using BarAlong = std::array<std::uint8_t, 2>;
inline constexpr BarAlong kNoAlong{0, 0};

// The bar as its axial and torsional interior modes see it.
struct AlongBar {
  const SectionKind* kind = nullptr;  // the section along the bar
  double length = 0, e = 0, g = 0, rho = 0;
  // A constant section's polar moment for its twisting mass, 0 when absent
  // (iy + iz then, as the bar's own mass takes it).
  double ipol = 0;
  BarAlong motions = kNoAlong;
  std::span<const SoilSegment> bed;  // kfx acts along the bar, kmx on its twist
  bool varying() const;
  std::size_t motion_count(std::size_t motion) const;
  std::size_t count() const;
};

// The elastic stiffness over the modes (E A or G J on their strains; no
// coupling to the end DOFs) and the bed's (kfx, kmx across the member's
// field). `ends`: along a varying section, what the bed on the static end
// field adds to the bed on the linear shapes that the bar's stiffness holds.
InteriorPart along_stiffness(const AlongBar& bar);
// The consistent mass: rho A along the axis, rho I_p on the twist. `ends`:
// along a varying section, the motions' blocks over the static end field,
// in place of the plain bar's (linear) ones.
InteriorPart along_mass(const AlongBar& bar);

// The motions' consistent mass over a varying section's static end field
// (strain N / E A(x), rate of twist T / G J(x)), the field its stiffness
// stretches and twists it on: zero elsewhere and for a constant section,
// whose field is linear.
Mat12 along_end_mass(const AlongBar& bar);

// A matrix of the plain bar with the motions' blocks of `part.ends`
// replaced by them.
Mat12 with_member_axis(const Mat12& plain, const AlongBar& bar, const InteriorPart& part);

}  // namespace tavo

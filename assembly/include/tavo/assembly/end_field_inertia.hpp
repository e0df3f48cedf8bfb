#pragma once
// The inertia a bar left on its end values misses of its member.
//
// Clamped at its ends, a member's interior modes do no elastic work on its
// end field, so at an eigenvalue s they condense out exactly: the pencil
// K - s M of the end values gains - s^2 sum_k g_k g_k^T / (1 - s nu_k), g_k
// the mass coupling of own mode k (stiffness-normalised) to the bar's node
// equations and nu_k its reciprocal own eigenvalue. A bar far below its own
// frequencies (s nu small: the fine cuts of a grillage, a pier, a deck) is
// left on its end values in the pencil, stiff by about s nu of its share;
// that term, taken in each mode's Rayleigh functional, moves each
// frequency to the member's, to second order in what the mode's shape
// misses of it.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "tavo/assembly/own_axial.hpp"
#include "tavo/assembly/own_bending.hpp"

namespace tavo {

struct EndFieldInertia {
  // A plane (a bending plane, the motion along a bar or its twist) and its
  // pencil's own modes. Mode k's coupling over the bar's twelve node
  // equations (its free equations `f`) is g_k = sum_i d_ki basis_i: the
  // pencil's couplings d over the few local DOFs it acts on (its support),
  // each one's unit action taken to the node equations through the arms,
  // the releases and the support frames.
  struct Plane {
    std::array<std::size_t, 12> dofs;  // the bar's DOFs, free or held (6 node + component)
    std::array<std::optional<std::size_t>, 12> f;
    std::size_t pencil = 0;
    std::vector<Vec12> basis;
    bool spun = false;  // a twist spinning with joints tied by torsion alone
    // Each basis vector's reading of each turn at the DOFs left out for the
    // turns (basis major; empty where it reads none): a mode reads them at
    // zero, its members' motion at minus the turns' share.
    std::vector<double> left;
  };
  // The common turns N of joints tied by torsion alone that spun planes'
  // bars turn with. The modes come from the mass with those turns set apart
  // (M' = M - M N C N^T M, C = (N^T M N)^+), each read with its left-out DOF
  // at zero: the member's motion in a mode is P phi = phi - N C N^T M phi,
  // mass-orthogonal to the spins, and its twist condenses on that. Each
  // turn and M times it over the pencil's equations (`free`) and over every
  // DOF of the bars (`full`, 6 node + component, for the ground's motion),
  // and C (turns x turns, row-major); empty without spun planes.
  struct Turns {
    std::vector<std::vector<double>> free, free_mass, full, full_mass;
    std::vector<double> inverse;
    bool empty() const { return free.empty(); }
  };
  Turns turns;
  std::vector<std::vector<double>> pencils;     // nu of each pencil, shared by like bars
  std::vector<std::vector<double>> couplings;   // d of each pencil over its support, k major
  std::vector<std::size_t> uses;                // planes per pencil
  std::vector<bool> varying;                    // per pencil: a section varying along its bar
  std::vector<Plane> planes;
  double largest_nu = 0.0;  // over every plane but the spun ones
  double spun_nu = 0.0;     // over the spun planes
  // The largest nu of each kind of plane, spun ones apart: a bending plane
  // and a motion along the bar or its twist each have their own reach
  // (kOwnVibrationReach, kOwnAlongReach) past which it moves on its own.
  double bending_nu = 0.0, along_nu = 0.0;
  bool empty() const { return planes.empty(); }
  // Whether pairs up to s lie far enough below every plane's own
  // frequencies to take them so. A range past that (a pencil solved before
  // the planes it reaches bend on their own, whose result the caller solves
  // again) is left as it stands.
  bool below(double s) const { return s * largest_nu < 0.5; }
  // Whether the spun planes lie as far below: a spun twist never moves on
  // its own, and one the range nears stays on its end values, as the spins
  // set apart without it (Turns).
  bool spun_below(double s) const { return !turns.empty() && s * spun_nu < 0.5; }
  // Whether a spun twist lies past that at s: the modes miss its share,
  // which the members' count takes.
  bool spun_past(double s) const { return !turns.empty() && s * spun_nu >= 0.5; }
  // Whether every plane left on its end values up to s lies within its
  // kind's reach (give or take `share`): past it, the callers solve again
  // with the plane on its own. A spun twist stays on its end values at any s.
  bool within_reach(double s, double share) const {
    return s * bending_nu <= share * kOwnVibrationReach && s * along_nu <= share * kOwnAlongReach;
  }
  // Own mode k's coupling g_k over the plane's twelve node equations.
  Vec12 coupling(const Plane& pl, std::size_t k) const {
    const std::vector<double>& d = couplings[pl.pencil];
    const std::size_t r = pl.basis.size();
    Vec12 g{};
    for (std::size_t b = 0; b < r; ++b)
      for (std::size_t q = 0; q < 12; ++q) g[q] += d[k * r + b] * pl.basis[b][q];
    return g;
  }
};

// The planes with mass that the model's option analyses, neither released
// nor bending on their own (`bent`, per element), nor on a bed; with
// `own_axis`, as well each constant section's motion along its axis and
// twist that the option analyses and that neither moves on its own
// (`along`), nor lies on a bed, nor is released at an end.
EndFieldInertia end_field_inertia(const std::vector<ElementMatrices>& elements, const DofMap& map,
                                  const SupportTransforms& transforms, const OwnBending& own,
                                  std::span<const BarPlanes> bent, const OwnAlong* own_axis = nullptr,
                                  std::span<const BarAlong> along = {});

// Each pair (s0, phi), phi normalised to the pencil's mass and ascending in
// s0, moved to the root s of s0 - s - s^2 phi^T G(s) phi; pairs whose
// frequencies lie closer than their moves (a repeated frequency) are solved
// together, their modes turned onto the basis that diagonalises their block.
// The pairs stay ascending.
void with_end_field_inertia(const EndFieldInertia& inertia, std::vector<double>& eigenvalues,
                            std::vector<std::vector<double>>& modes);

// The members' interior motion in each mode (eigenvalue s, its modes phi as
// with_end_field_inertia left them): q_k = s g_k.phi / (1 - s nu_k). Each
// mode is scaled to the mass of its member's whole field (phi^T M phi + 2
// q.G^T phi + q^T nu q, 1 before), and the interior motion's share of each
// ground motion's participation returned, scaled with it (q . G^T r, r the
// motion over every DOF of the bars, held or free, 6 node + component, as
// the supports move with it): one entry per mode and motion.
std::vector<std::vector<double>> end_field_participation(const EndFieldInertia& inertia,
                                                         std::span<const double> eigenvalues,
                                                         std::vector<std::vector<double>>& modes,
                                                         const std::vector<std::vector<double>>& ground);

}  // namespace tavo

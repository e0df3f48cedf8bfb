#pragma once
// What a bar left on its end values misses of its member about a state that
// loads it along its axis.
//
// Clamped at its ends, the member's interior modes do no elastic work on its
// end field, but its axial force N does: the geometric stiffness couples the
// end field to them as the mass does. Their own pencil is (K_ii - KG_ii(N),
// M_ii), whose modes w_k (w_k^T (K_ii - KG_ii) w_k = 1) have the reciprocal
// own eigenvalues nu_k, and at an eigenvalue s they condense out of K - KG -
// s M of the end values exactly as
//
//   - sum_k g_k(s) g_k(s)^T / (1 - s nu_k),   g_k(s) = c_k + s d_k,
//
// c_k = KG_ei w_k and d_k = M_ei w_k their geometric and mass couplings to
// the bar's node equations. Without an axial force c_k is nil and the term
// is end_field_inertia.hpp's; at s = 0 it is what the beam-column's stiffness
// takes off the cubic's geometric stiffness, about (N / N_own)^2 of the bar's
// share, which the planes left on their end values (below kOwnBucklingReach)
// make parts in 1e9.
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tavo/assembly/end_field_inertia.hpp"
#include "tavo/assembly/own_bending.hpp"
#include "tavo/solver/factor.hpp"
#include "tavo/solver/sparse.hpp"

namespace tavo {

struct EndFieldState {
  struct Plane {
    std::array<std::size_t, 12> dofs;  // the bar's DOFs, free or held (6 node + component)
    std::array<std::optional<std::size_t>, 12> f;
    std::vector<double> nu;  // ascending
    std::vector<Vec12> d, c;  // mass and geometric couplings at the bar's nodes
  };
  std::vector<Plane> planes;
  double largest_nu = 0.0;  // its planes are bending ones alone
  bool empty() const { return planes.empty(); }
  // As EndFieldInertia::below: pairs up to s lie far enough below every
  // plane's own frequencies to be moved one by one.
  bool below(double s) const { return s * largest_nu < 0.5; }
  // As EndFieldInertia::within_reach, for bending planes alone.
  bool within_reach(double s, double share) const { return s * largest_nu <= share * kOwnVibrationReach; }
};

// The planes that the model's option analyses with mass or an axial force
// (`vibration`, `buckling`: own_bending of the elements with their mass and
// under `forces`, as assemble_geometric_stiffness takes them), neither
// released, bedded nor bent (`bent`, per element). A plane whose own pencil
// is not definite (past its own buckling load, which bends it) is left out.
EndFieldState end_field_state(const std::vector<ElementMatrices>& elements, const DofMap& map,
                              const SupportTransforms& transforms, const OwnBending& vibration,
                              const OwnBending& buckling, std::span<const BarGeometricForces> forces,
                              std::span<const BarPlanes> bent);

// Each pair (s0, phi) of K - KG - s M over the end values, phi normalised to
// the mass and the pairs ascending, moved to the root s of
// s0 - s - phi^T G(s) phi, G(s) the sum above; pairs closer than their
// moves are solved together, as with_end_field_inertia does.
void with_end_field_state(const EndFieldState& field, std::vector<double>& eigenvalues,
                          std::vector<std::vector<double>>& modes);

// The members' interior motion in each mode, q_k = g_k(s).phi / (1 - s nu_k):
// each mode scaled to the mass of its members' whole field, and the interior
// motion's share of each ground motion's participation returned, scaled with
// it (as end_field_participation, whose arguments these are).
std::vector<std::vector<double>> end_field_state_participation(const EndFieldState& field,
                                                               std::span<const double> eigenvalues,
                                                               std::vector<std::vector<double>>& modes,
                                                               const std::vector<std::vector<double>>& ground);

// The count of the members' eigenvalues below s (Wittrick and Williams):
// the negative pivots of K - s M less every plane's term at s, and the
// planes' own eigenvalues 1 / nu_k below s, whose clamped modes the end
// values cannot show. `k` and `m` span the pencil's equations (the nodes'
// first), `low` the mass's low-rank term where it has one (M = m - low
// low^T). Nothing where the matrix is singular at s (s on an eigenvalue).
// `symbolic`, where given, is an analysis of the union of k's and m's
// patterns (the eigen solver's), refactored on rather than ordering anew.
std::optional<std::size_t> end_field_count(const SparseMatrix& k, const SparseMatrix& m, const SparseMatrix* low,
                                           const EndFieldState& field, double s,
                                           const std::shared_ptr<const LdltSymbolic>& symbolic = nullptr);
// The same for the members' inertia alone (no axial force).
std::optional<std::size_t> end_field_count(const SparseMatrix& k, const SparseMatrix& m, const SparseMatrix* low,
                                           const EndFieldInertia& field, double s,
                                           const std::shared_ptr<const LdltSymbolic>& symbolic = nullptr);

// K - s M on the union of the two patterns, column by column, rows
// ascending, with K's nodes' graph: the pattern the eigen solver's analysis
// was made on, so only a numeric factor remains.
SparseMatrix shifted_on_union(const SparseMatrix& k, const SparseMatrix& m, double s);

}  // namespace tavo

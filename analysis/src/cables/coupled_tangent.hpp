#pragma once
// The tangent of a frame carrying catenary cables, shared by the coupled
// cable statics and the cable increment of a phasing run: the frame
// stiffness plus, at the translations of every cable's two anchors, the
// cable's consistent tangent. The sparsity pattern is fixed once, so every
// Newton iteration only rewrites values and refactors numerically on one
// symbolic analysis.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tavo/analysis/cables/cable_static.hpp"
#include "tavo/assembly/assemble.hpp"
#include "tavo/assembly/element_matrices.hpp"
#include "tavo/assembly/load_vector.hpp"
#include "tavo/solver/factor.hpp"

namespace tavo::cables_detail {

// The linear frame a cable run stands on, assembled once per run: its
// operator on the numbered DOFs, the case's load vector and the free
// right-hand side at full load, with prescribed support displacements
// folded in through the springs that hold them.
struct CableFrame : FrameOperator {
  DofMap map;
  LoadVector loads;
  std::vector<double> f0;
};
// Fills the frame of a model whose DOFs are numbered (`map` set).
Status<AssemblyError> assemble_cable_frame(CableFrame& frame, const Model& m, const IdMaps& maps,
                                           const LoadCase& lc);

// A cable's slot in the tangent: the position in the compressed values of
// the entry at local (a, b) of its rotated 12 x 12 element matrix.
struct CableSlot {
  std::size_t value_pos;
  std::size_t a, b;
};

struct CableTangent {
  SparseMatrix kt;              // pattern of K plus every cable slot
  std::vector<double> kt_base;  // the frame's values on that pattern
  std::vector<std::vector<CableSlot>> slots;  // per cable
  std::shared_ptr<const LdltSymbolic> symbolic;
  std::optional<LdltFactor> factor;
};

// The pattern: every stored entry of K, then one slot per pair of free
// anchor translations of every cable. The error is the sparse build's text.
Result<CableTangent, std::string> tangent_pattern(const SparseMatrix& k, const DofMap& map,
                                                  const std::vector<ResolvedCable>& cables);

// Writes the frame values and every cable's rotated element tangent at its
// current state into the pattern, in the order a triplet build would sum
// them.
void assemble_tangent(CableTangent& t, const std::vector<ResolvedCable>& cables,
                      const std::vector<CatenaryState>& states, const SupportTransforms& transforms);

// Symbolic analysis and numeric LDLT on the first call, numeric
// refactorisation on the same analysis afterwards.
Status<SolverError> factor_tangent(CableTangent& t);

// factor_tangent of a structure's tangent: a factorisation that fails, or a
// pivot that is the round-off of zero against its diagonal term with what
// the bars' end releases condensed out of it (`released`, the
// released_diagonal), is the mechanism it shows, refused naming its node.
Status<AnalysisError> factor_structure_tangent(CableTangent& t, const Model& m, const DofMap& map,
                                               std::span<const double> released);

// The first free DOF (node position, component) that no bar, no non-zero
// spring and no cable anchor touches: it would leave the tangent singular
// (cables carry no moment, so a node held only by cables needs its rotations
// blocked).
std::optional<std::pair<std::size_t, std::size_t>> free_dof_without_stiffness(
    const DofMap& map, const std::vector<ElementMatrices>& elements, const std::vector<Triplet>& springs,
    const std::vector<ResolvedCable>& cables);

// A whole Newton step that cable `refusal.first` of `cables` could not take,
// with that cable's EA and L0 and the catenary's reason.
analysis_error::RefusedCableStep refused_step(const std::vector<ResolvedCable>& cables,
                                              const std::pair<Id, CatenaryError>& refusal);

// Largest magnitude of the entries, NaN entries passed over.
double max_abs(std::span<const double> v);

// The force a cable's pull is uncertain by from the rounding of its anchors'
// coordinates alone: its chord is a difference of coordinates each rounded
// to a relative eps of the largest, which the cable's axial stiffness EA / L0
// turns into force; the largest over the cables. On a long span under a
// stiff stay it lies above a relative 1e-12 of the forces.
double chord_rounding(const std::vector<Vec3>& positions, const std::vector<ResolvedCable>& cables);

// How closely one cable's end forces are known at a given state, anchors at
// `a` and `b`: its catenary stops within `opt.tol_rel` of the larger of its
// chord and L0, and the chord is rounded on the anchors' coordinates (eight
// times, as residual_rounding takes it); the axial stiffness EA / L0, the
// stiffest a cable can be, turns both lengths into force. Two evaluations of
// the same cable at the same state differ by no more.
double cable_force_allowance(const ResolvedCable& c, const Vec3& a, const Vec3& b, const CatenaryOptions& opt);

// What rounding alone leaves in the largest entry of the out-of-balance
// r = f - K u - (cable forces) at an exact equilibrium: each entry is a sum
// of its load, the terms K_ij u_j of its row and the cables' pull on its
// node, each term rounded, so it is not known closer than its number of
// terms times eps times the sum of their magnitudes (on a deck of short
// bars hung from stiff stays the row terms of a node reach 1e11 N to
// balance a few kN, and no Newton step takes the entry below their
// rounding), plus eight times the rounding of the cable chords (`chord`,
// from chord_rounding). `pull`: the cables' pull in the full layout, or the
// magnitude its rounding is taken on; `work`: scratch.
double residual_rounding(const SparseMatrix& k, std::span<const double> u, const DofMap& map,
                         std::span<const double> f, std::span<const double> pull, double chord,
                         std::vector<double>& work);

// The out-of-balance of the coupled system at the free equations,
// r = f - K u - (cable forces), written into r; returns its largest
// magnitude, or NaN when any entry is NaN, so that a NaN residual never
// passes a tolerance test.
double coupled_residual(const DofMap& map, std::span<const double> f, std::span<const double> ku,
                        std::span<const double> cable_forces, std::vector<double>& r);

}  // namespace tavo::cables_detail

#pragma once
// Natural modes about a saved tangent state: a loaded or staged structure
// vibrates with the stiffness of its state, K_eff = K_T - KG(N_state) on the
// structure the tangent was linearised on, with that structure's consistent
// mass. Compression lowers the frequencies; at the state's own buckling load
// the first one reaches zero, and beyond it the modes of negative eigenvalues
// come out with omega = 0 (no failure).
#include <span>
#include <vector>

#include "tavo/assembly/own_axial.hpp"
#include "tavo/assembly/own_bending.hpp"
#include "tavo/analysis/dynamics/modal.hpp"
#include "tavo/analysis/tangent/tangent.hpp"

namespace tavo::analysis {

// The working structure of a tangent with its numbering, K_eff and M (both
// spanning the bars' released rotations after the nodes' equations).
struct OnStateSystem {
  WorkingModel working;
  IdMaps maps;
  DofMap dof_map;
  SupportTransforms transforms;
  std::vector<ElementMatrices> elements;
  ReleasedUnknowns released;  // after the nodes' equations in K_eff and M
  SparseMatrix k_eff;
  SparseMatrix m;
  SparseMatrix spin;  // the mass is m - spin spin^T (DynamicSystem::spin)
  OwnBending own;     // the members' own pencils with their mass
  OwnAlong own_axis;  // and along their axes and about them
  // The state's axial forces per bar (as assemble_geometric_stiffness takes
  // them) and the members' own pencils under them (empty when every force
  // is exactly zero).
  std::vector<BarGeometricForces> forces;
  OwnBending own_buckling;
};

// Provenance gate, working structure (a frame tangent's may not carry
// cables), numbering checked against the tangent's, then K_eff and M. The
// saved operator is reused: no stiffness is assembled, and no geometric
// stiffness either when every saved axial force is exactly zero.
// `bent`: the planes whose members bend on their own (ReleasedUnknowns::
// bent), to which the bedded ones and those the state brings near their
// own buckling loads are added; `along`, the motions along the bars' axes
// and about them that move on their own (ReleasedUnknowns::along), to which
// the bedded ones are added.
Result<OnStateSystem, AnalysisError> on_state_modal_system(const Model& model, const TangentState& tangent,
                                                           std::vector<BarPlanes>& bent,
                                                           std::vector<BarAlong>& along);

// Nodal masses (lumped and blocks) refer to the working structure's nodes.
Result<ModalResult, AnalysisError> modal_analysis_on_state(const Model& model, const TangentState& tangent,
                                                           const NodalMasses& masses,
                                                           const ModalOptions& options = {});
// omega of every retained mode (rad/s), ascending; consistent mass only.
Result<std::vector<double>, AnalysisError> modal_frequencies_on_state(const Model& model, const TangentState& tangent,
                                                                      const ModalOptions& options = {});

}  // namespace tavo::analysis

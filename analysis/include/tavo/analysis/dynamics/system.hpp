#pragma once
// The matrices every dynamic analysis starts from: the model validated and
// numbered, its element records, the stiffness with the elastic support
// springs and the consistent bar mass, all sparse over the free equations.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavo/analysis/analysis_error.hpp"
#include "tavo/assembly/element_matrices.hpp"
#include "tavo/model/model.hpp"
#include "tavo/model/validate.hpp"
#include "tavo/solver/sparse.hpp"

namespace tavo::analysis {

struct DynamicSystem {
  IdMaps maps;
  DofMap dof_map;
  SupportTransforms transforms;
  std::vector<ElementMatrices> elements;
  SparseMatrix k;  // empty (0 x 0) when not asked for
  SparseMatrix m;
};

// validate_model, number_dofs, support frames, element records, then the
// stiffness with the springs (when `with_stiffness`) and the mass.
Result<DynamicSystem, AnalysisError> build_dynamic_system(const Model& model, bool with_stiffness = true);
// The same with the bars' released end rotations as unknowns of their own
// after the nodes' equations (ReleasedUnknowns): a released end turns on its
// own in a mode, its member bending between its ends as a finer mesh would
// let it. K and M span them; the DOF map is the nodes'.
Result<DynamicSystem, AnalysisError> build_modal_system(const Model& model);

// The structure's own stiffness as the static pipeline takes it: every
// Cholesky pivot positive and none the round-off of zero. A mechanism inside
// the structure is refused as Model.solve refuses it, naming the same node
// and DOF; a massless rotation that no bar holds is one too. A stiffness
// that also spans released unknowns after the nodes' equations is checked
// on the nodes' equations.
Status<AnalysisError> check_no_mechanism(const Model& model, const DofMap& dofs, const SparseMatrix& k);

// Position of a node given by an unsigned id from a script (ids beyond the
// model's signed range are simply absent).
std::optional<std::size_t> node_position(const IdMaps& maps, std::uint64_t id);

// An assembly error as the drivers report it ("assembly error: ..."), and
// the refusals of the dynamic drivers themselves: its Unsupported variant.
AnalysisError assembly_failure(const AssemblyError& e);
AnalysisError dynamics_refusal(std::string text);
// The refusal of a driver whose sparse eigen solve failed: `lead` followed by
// the failure's detail. A solve that ran out of memory is refused as memory
// exhaustion, no fault of the model.
struct SparseEigenFailure;
AnalysisError sparse_eigen_refusal(std::string lead, const SparseEigenFailure& f);
// The refusal of a saved tangent whose free-DOF count is not the rebuilt
// working model's: it was saved on another structure.
AnalysisError tangent_provenance_mismatch(std::string_view driver, std::size_t saved, std::size_t rebuilt);

// y = A x (rows values written); a zero x entry multiplies nothing, so a
// stored non-finite value never turns a zero into NaN.
void mat_vec(const SparseMatrix& a, const double* x, double* y);

}  // namespace tavo::analysis

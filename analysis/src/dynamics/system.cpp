#include "tavo/analysis/dynamics/system.hpp"

#include <algorithm>
#include <limits>

#include "tavo/analysis/dynamics/eigen.hpp"
#include "tavo/analysis/statics/statics.hpp"
#include "tavo/assembly/assemble.hpp"
#include "tavo/assembly/rigid_body.hpp"

namespace tavo::analysis {

AnalysisError assembly_failure(const AssemblyError& e) { return assembly_failure_of(e); }

AnalysisError dynamics_refusal(std::string text) {
  return assembly_failure(AssemblyError{assembly_error::Unsupported{std::move(text)}});
}

AnalysisError sparse_eigen_refusal(std::string lead, const SparseEigenFailure& f) {
  auto refused = assembly_failure_of(AssemblyError{assembly_error::Unsupported{std::move(lead) + f.detail}});
  refused.memory_exhausted = f.kind == SparseEigenFailure::Kind::OutOfMemory;
  return refused;
}

AnalysisError tangent_provenance_mismatch(std::string_view driver, std::size_t saved, std::size_t rebuilt) {
  return dynamics_refusal(std::string(driver) + ": the saved tangent has " + std::to_string(saved) +
                          " free DOFs but the rebuilt working model has " + std::to_string(rebuilt) +
                          " \xE2\x80\x94 the tangent does not belong to this provenance");
}

std::optional<std::size_t> node_position(const IdMaps& maps, std::uint64_t id) {
  if (id > static_cast<std::uint64_t>(std::numeric_limits<Id>::max())) return std::nullopt;
  return maps.nodes.find(static_cast<Id>(id));
}

Result<DynamicSystem, AnalysisError> build_dynamic_system(const Model& model, bool with_stiffness) {
  DynamicSystem sys;
  auto maps = validate_model(model);
  if (!maps) return fail(AnalysisError{analysis_error::ModelFailure{std::move(maps).error()}});
  sys.maps = std::move(maps).value();
  // Modes and responses need a stiff structure: a free rigid-body motion
  // would come out as a mode near 0 Hz carrying the whole mass.
  if (with_stiffness)
    if (auto held = check_rigid_body_restraint(model, sys.maps); !held)
      return fail(AnalysisError{analysis_error::ModelFailure{std::move(held).error()}});
  auto dofs = number_dofs(model, sys.maps);
  if (!dofs) return fail(assembly_failure(dofs.error()));
  sys.dof_map = std::move(dofs).value();
  sys.transforms = support_node_transforms(model, sys.maps);
  // Modes and responses keep a bed on the cubic, with the mass.
  auto elements = element_matrices(model, sys.maps, sys.transforms, BedModel::Interpolated);
  if (!elements) return fail(assembly_failure(elements.error()));
  sys.elements = std::move(elements).value();
  if (with_stiffness) {
    auto springs = support_spring_triplets(model, sys.maps);
    if (!springs) return fail(assembly_failure(springs.error()));
    auto k = assemble_stiffness(sys.elements, sys.dof_map, springs.value());
    if (!k) return fail(assembly_failure(k.error()));
    sys.k = std::move(k).value();
  }
  auto m = assemble_mass(sys.elements, sys.dof_map, sys.transforms);
  if (!m) return fail(assembly_failure(m.error()));
  sys.m = std::move(m).value();
  return sys;
}

Status<AnalysisError> check_no_mechanism(const Model& model, const DofMap& dofs, const SparseMatrix& k) {
  auto f = factor_llt(k);
  if (!f) {
    if (is_backend_failure(f.error())) return fail(AnalysisError{solver_failure_of(f.error())});
    return fail(mechanism_refusal(model, dofs, f.error()));
  }
  // Rounding leaves the pivot of a mechanism zero, negative or small and
  // positive: a positive one is told by its size against its own diagonal.
  const auto [eq, fraction] = llt_weakest_pivot(*f, k);
  if (!(fraction >= kMechanismPivotFraction))
    return fail(mechanism_refusal(model, dofs, round_off_pivot_error(eq, fraction)));
  return Unit{};
}

void mat_vec(const SparseMatrix& a, const double* x, double* y) {
  std::fill(y, y + a.rows, 0.0);
  for (std::size_t c = 0; c < a.cols; ++c) {
    const double xc = x[c];
    if (xc == 0.0) continue;
    for (std::size_t p = a.col_ptr[c]; p < a.col_ptr[c + 1]; ++p) y[a.row_idx[p]] += a.values[p] * xc;
  }
}

}  // namespace tavo::analysis

#include "tavo/analysis/dynamics/buckling.hpp"

#include <algorithm>

#include "tavo/analysis/dynamics/eigen.hpp"
#include "tavo/analysis/dynamics/system.hpp"
#include "tavo/analysis/second_order.hpp"
#include "tavo/analysis/statics.hpp"
#include "tavo/model/queries.hpp"

namespace tavo::analysis {

namespace {

constexpr const char* kCableLift =
    "a cable-aware geometric stiffness on a converged solve_cable_static state (docs/21 s.5.4 rule 11)";

Result<DenseMatrix, AnalysisError> dense_geometric_stiffness(const StaticSystem& sys, std::span<const double> n) {
  auto kg = assemble_geometric_stiffness(sys.elements, sys.dof_map, n, sys.support_transforms);
  if (!kg) return fail(assembly_failure(kg.error()));
  return to_dense(*kg);
}

// The pencils are dense: K, KG and the eigen workspace take n^2 doubles each.
// Past this size they no longer fit a workstation's memory (the process would
// be killed rather than refused); large models take the sparse inertia
// bisection instead.
constexpr std::size_t kMaxDenseEquations = 16384;

Status<AnalysisError> dense_pencil_fits(const char* engine, std::size_t n) {
  if (n <= kMaxDenseEquations) return Unit{};
  return fail(dynamics_refusal(std::string(engine) + ": " + std::to_string(n) +
                               " free equations exceed the dense eigen solve's limit of " +
                               std::to_string(kMaxDenseEquations) +
                               " (each matrix of the pencil takes n\xC2\xB2 doubles) \xE2\x80\x94 "
                               "buckling_lambda_bisection factors sparse and serves large models"));
}

}  // namespace

Result<std::vector<double>, AnalysisError> linear_buckling_multipliers(const Model& model, std::uint64_t ref_case) {
  if (!model.cables.empty()) return fail(cable_model_rejected("the linear buckling pencil (K, KG)", kCableLift));
  auto maps = validate_model(model);
  if (!maps) return fail(AnalysisError{analysis_error::ModelFailure{std::move(maps).error()}});
  TAVO_TRY(const StaticSystem sys, build_static_system(model, std::move(*maps)));
  TAVO_TRY(const std::vector<CaseResults> cases, solve_cases(sys, model, model.load_cases));
  if (ref_case >= cases.size())
    return fail(dynamics_refusal("buckling: reference load case " + std::to_string(ref_case) + " out of range"));
  TAVO_TRY([[maybe_unused]] Unit fits, dense_pencil_fits("buckling", sys.dof_map.n_free));
  const std::vector<double> n_ref = case_axial_forces(cases[ref_case]);
  TAVO_TRY(const DenseMatrix kg, dense_geometric_stiffness(sys, n_ref));
  auto mu = generalized_symmetric_eigenvalues(kg, to_dense(sys.k));
  if (!mu) return fail(buckling_not_positive_definite_error());
  std::vector<double> lambdas = collect_buckling_multipliers(*mu);
  std::sort(lambdas.begin(), lambdas.end());
  return lambdas;
}

Result<std::vector<std::pair<std::vector<double>, double>>, AnalysisError> staged_buckling_multipliers(
    const Model& model, const TangentState& tangent, const std::vector<Load>& add_loads) {
  TAVO_TRY([[maybe_unused]] Unit ok, check_tangent_provenance(model, tangent));
  const WorkingModel working = tangent_working_model(model, tangent.section_overrides, tangent.active);
  if (!working.get().cables.empty())
    return fail(cable_model_rejected("the staged buckling pencil (K_T, KG)", kCableLift));

  // The working structure under the additional loads alone: its axial forces
  // are the pattern that lambda scales.
  Model loaded = clone_without_loads(working.get());
  loaded.load_cases.push_back(LoadCase{1, std::nullopt, add_loads});
  auto maps = validate_model(loaded);
  if (!maps) return fail(AnalysisError{analysis_error::ModelFailure{std::move(maps).error()}});
  TAVO_TRY(const StaticSystem sys, build_static_system(loaded, std::move(*maps)));
  if (tangent.n_free() != sys.dof_map.n_free)
    return fail(dynamics_refusal("buckling-on-state: the saved tangent has " + std::to_string(tangent.n_free()) +
                                 " free DOFs but the rebuilt working model has " +
                                 std::to_string(sys.dof_map.n_free) +
                                 " \xE2\x80\x94 the tangent does not belong to this provenance"));
  TAVO_TRY([[maybe_unused]] Unit fits, dense_pencil_fits("buckling-on-state", sys.dof_map.n_free));
  TAVO_TRY(const std::vector<CaseResults> cases, solve_cases(sys, loaded, loaded.load_cases));
  const std::vector<double> n_add = case_axial_forces(cases.front());
  if (all_exactly_zero(n_add))
    return fail(dynamics_refusal(
        "buckling-on-state: the additional load produces zero axial force in every active bar \xE2\x80\x94 there is "
        "no geometric stiffness to amplify (no uniform unit compression is substituted by design \xE2\x80\x94 pass "
        "an explicit non-zero additional load)"));

  // K_T = K_state - KG(N_state): the saved operator is reused, never
  // reassembled; an unloaded state leaves it as it is.
  DenseMatrix kt = to_dense(tangent.op);
  TAVO_TRY(const std::vector<double> n_state,
           tangent_axial_forces(model.bars, working.get().bars, tangent.state));
  if (!all_exactly_zero(n_state)) {
    TAVO_TRY(const DenseMatrix kg_state, dense_geometric_stiffness(sys, n_state));
    for (std::size_t i = 0; i < kt.data.size(); ++i) kt.data[i] -= kg_state.data[i];
  }
  TAVO_TRY(const DenseMatrix kg_add, dense_geometric_stiffness(sys, n_add));
  auto ge = generalized_symmetric_eigen(kg_add, kt);
  if (!ge) return fail(buckling_on_state_not_positive_definite_error());
  auto modes = collect_staged_buckling_modes(ge->eigenvalues, ge->modes, sys.dof_map);
  std::stable_sort(modes.begin(), modes.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return modes;
}

}  // namespace tavo::analysis

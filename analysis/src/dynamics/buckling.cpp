#include "tavo/analysis/dynamics/buckling.hpp"

#include <algorithm>
#include <optional>

#include "tavo/analysis/dynamics/eigen.hpp"
#include "tavo/assembly/kept_over_range.hpp"
#include "tavo/assembly/own_bending.hpp"
#include "tavo/analysis/dynamics/system.hpp"
#include "tavo/analysis/nonlinear/second_order.hpp"
#include "tavo/analysis/statics/statics.hpp"
#include "tavo/assembly/released.hpp"
#include "tavo/model/queries.hpp"

namespace tavo::analysis {

namespace {

constexpr const char* kCableLift =
    "draw each cable as a bar of its Ernst chord stiffness (cable_k_comb) for a buckling analysis";

// K and KG over the nodes' equations and the released bars' own unknowns.
Result<SparseMatrix, AnalysisError> released_stiffness(const StaticSystem& sys, const SparseMatrix& k,
                                                       const ReleasedUnknowns& x) {
  auto out = with_released_stiffness(k, sys.elements, sys.dof_map, sys.support_transforms, x);
  if (!out) return fail(assembly_failure(out.error()));
  return std::move(out).value();
}

Result<SparseMatrix, AnalysisError> geometric_stiffness(const StaticSystem& sys, const ReleasedUnknowns& x,
                                                       std::span<const BarGeometricForces> n) {
  auto kg = assemble_geometric_stiffness(sys.elements, sys.dof_map, n, sys.support_transforms, x);
  if (!kg) return fail(assembly_failure(kg.error()));
  return std::move(kg).value();
}

// Up to this many free equations the dense pencil gives every multiplier in
// well under a second; beyond it, its n^3 cost (tens of seconds at a few
// thousand equations) buys multipliers nobody reads, and the sparse
// shift-invert solve gives the lowest ones instead, as the modal analysis
// does for its modes.
constexpr std::size_t kDenseLimit = 1000;
constexpr std::size_t kSparseMultipliers = 24;
constexpr double kMultiplierCap = 1e9;

// A stiffness that is not positive-definite keeps the dense engine's refusal;
// any other failure of the sparse solve is reported as its own.
AnalysisError sparse_buckling_failure(const SparseEigenFailure& f, AnalysisError not_positive_definite,
                                      const char* engine) {
  if (f.kind == SparseEigenFailure::Kind::NotPositiveDefinite) return not_positive_definite;
  return sparse_eigen_refusal(std::string(engine) + ": sparse eigen solve failed: ", f);
}

// The dense pencil gives every multiplier below its limit, so the range it
// reaches is that limit whatever the multipliers are: the planes whose own
// loads lie there join before it is solved, not after a solve that would be
// thrown away. Whether any joined.
bool reaches_dense_limit(const OwnBending& own, const ReleasedUnknowns& x, std::vector<BarPlanes>& bent,
                         std::vector<BarKept>& kept) {
  return x.size() <= kDenseLimit &&
         bend_within(own, std::min(kMultiplierCap, resolved_limit(own, bent)), kOwnBucklingReach, bent, kept);
}

bool same_matrix(const SparseMatrix& a, const SparseMatrix& b) {
  return a.rows == b.rows && a.cols == b.cols && a.col_ptr == b.col_ptr && a.row_idx == b.row_idx &&
         a.values == b.values;
}

}  // namespace

Result<std::vector<double>, AnalysisError> linear_buckling_multipliers(const Model& model, std::uint64_t ref_case) {
  if (!model.cables.empty()) return fail(cable_model_rejected("the linear buckling analysis (buckling_loads)", kCableLift));
  auto maps = validate_model(model);
  if (!maps) return fail(AnalysisError{analysis_error::ModelFailure{std::move(maps).error()}});
  // A buckling pencil keeps a bed on the cubic, with the geometric stiffness.
  TAVO_TRY(const StaticSystem sys, build_static_system(model, std::move(*maps), BedModel::Interpolated));
  TAVO_TRY(const std::vector<CaseResults> cases, solve_cases(sys, model, model.load_cases));
  if (ref_case >= cases.size())
    return fail(dynamics_refusal("buckling: reference load case " + std::to_string(ref_case) + " out of range"));
  const std::vector<BarGeometricForces> n_ref = case_axial_forces(sys.elements, cases[ref_case]);
  // A released end turns on its own in a buckling mode: its rotation is an
  // unknown of the pencil, not the follower of its elastic bar. A member
  // near a buckling load of its own bends between its ends on its own too,
  // released or not: its planes join the pencil as the range they reach
  // shows, and the pencil is solved again until none is added.
  const OwnBending own = own_bending(sys.elements, model.option, n_ref);
  std::vector<BarPlanes> bent;
  std::vector<BarKept> kept;
  bend_within(own, 0.0, kOwnBucklingReach, bent, kept);
  for (;;) {
    const ReleasedUnknowns x = released_unknowns(sys.elements, sys.dof_map, {}, bent, {}, kept);
    if (x.size() == 0 &&
        bend_within(own, std::numeric_limits<double>::infinity(), kOwnBucklingReach, bent, kept))
      continue;
    if (x.size() == 0) return fail(no_free_dof_refusal("buckling", kBucklingModeWords));
    if (reaches_dense_limit(own, x, bent, kept)) continue;
    // Each multiplier from its mode's energies summed bar by bar, the bars'
    // own unknowns with them: the assembled K and KG round away what a
    // finely cut member's smooth modes store.
    auto pencil = released_buckling_pencil(sys.k, sys.elements, sys.dof_map, sys.spring_triplets,
                                           sys.support_transforms, n_ref, x);
    if (!pencil) return fail(assembly_failure(pencil.error()));
    const SparseMatrix& k = pencil->k;
    const SparseMatrix& kg = pencil->kg;
    const ModeEnergies& energies = pencil->energies;
    const double limit = std::min(kMultiplierCap, resolved_limit(own, bent));
    std::vector<double> found;
    bool all_below = true;  // every multiplier below the limit is among those found
    if (x.size() > kDenseLimit) {
      auto modes = lowest_buckling_modes(k, kg, kSparseMultipliers, limit, energies);
      if (!modes)
        return fail(sparse_buckling_failure(modes.error(), buckling_not_positive_definite_error(), "buckling"));
      found.assign(modes->eigenvalues.begin(), modes->eigenvalues.end());
      all_below = found.size() < kSparseMultipliers;
    } else {
      const std::optional<GeneralizedEigen> every =
          every_buckling_mode(k, kg, limit, energies, dense_pencil_route(x.size(), x.nodes));
      if (!every) return fail(buckling_not_positive_definite_error());
      found = every->eigenvalues;
    }
    // The range the multipliers found reach, up to the limit when they are
    // all of it: a member whose own buckling load lies there bends on its own.
    const double top = all_below || found.empty() ? limit : found.back();
    if (!bend_within(own, top, kOwnBucklingReach, bent, kept)) return found;
  }
}

Result<std::vector<std::pair<std::vector<double>, double>>, AnalysisError> staged_buckling_multipliers(
    const Model& model, const TangentState& tangent, const std::vector<Load>& add_loads) {
  TAVO_TRY([[maybe_unused]] Unit ok, check_tangent_provenance(model, tangent));
  const WorkingModel working = tangent_working_model(model, tangent.section_overrides, tangent.active);
  if (!working.get().cables.empty())
    return fail(
        cable_model_rejected("the buckling analysis about a saved tangent (buckling_on_state)", kCableLift));

  // The working structure under the additional loads alone: its axial forces
  // are the pattern that lambda scales.
  Model loaded = clone_without_loads(working.get());
  loaded.load_cases.push_back(LoadCase{1, std::nullopt, add_loads});
  auto maps = validate_model(loaded);
  if (!maps) return fail(AnalysisError{analysis_error::ModelFailure{std::move(maps).error()}});
  TAVO_TRY(const StaticSystem sys, build_static_system(loaded, std::move(*maps), BedModel::Interpolated));
  if (tangent.n_free() != sys.dof_map.n_free)
    return fail(tangent_provenance_mismatch("buckling-on-state", tangent.n_free(), sys.dof_map.n_free));
  TAVO_TRY(const std::vector<CaseResults> cases, solve_cases(sys, loaded, loaded.load_cases));
  const std::vector<BarGeometricForces> n_add = case_axial_forces(sys.elements, cases.front());
  if (all_exactly_zero(n_add))
    return fail(dynamics_refusal(
        "buckling-on-state: the additional load produces zero axial force in every active bar \xE2\x80\x94 there is "
        "no geometric stiffness to amplify (no uniform unit compression is substituted by design \xE2\x80\x94 pass "
        "an explicit non-zero additional load)"));

  // K_T = K_state - KG(N_state): the saved operator is reused, never
  // reassembled; an unloaded state leaves it as it is.
  TAVO_TRY(const std::vector<BarGeometricForces> n_state,
           tangent_axial_forces(model.bars, working.get().bars, sys.elements, tangent.state));
  // The saved operator holds the released bars condensed; their released
  // rotations join it as unknowns of their own, which it does not couple. A
  // member near a buckling load of its own, under the state (at its own
  // load) or the additional loads, bends on its own there too.
  const OwnBending own_add = own_bending(sys.elements, working.get().option, n_add);
  std::optional<OwnBending> own_state;
  if (!all_exactly_zero(n_state)) own_state = own_bending(sys.elements, working.get().option, n_state);
  std::vector<BarPlanes> bent;
  bend_within(own_add, 0.0, kOwnBucklingReach, bent);
  if (own_state) bend_within(*own_state, 1.0, kOwnBucklingReach, bent);
  // A bent plane keeps the interior modes its member needs at the top of
  // the range reached, under the state and the added loads together.
  KeptOverRange kept(own_add, own_state ? &*own_state : nullptr);
  std::optional<GeneralizedEigen> found;
  for (;;) {
    kept.up_to(0.0, bent);
    const ReleasedUnknowns x = released_unknowns(sys.elements, sys.dof_map, {}, bent, {}, kept.kept());
    if (x.size() == 0) {
      const bool state = own_state && bend_between_held_nodes(*own_state, bent);
      if (bend_between_held_nodes(own_add, bent) || state) continue;
    }
    if (x.size() == 0) return fail(no_free_dof_refusal("buckling-on-state", kBucklingModeWords));
    if (x.size() <= kDenseLimit) {
      // The dense pencil reaches its limit, whatever its multipliers are.
      const double reached = std::min(kMultiplierCap, resolved_limit(own_add, bent));
      const bool joined = bend_within(own_add, reached, kOwnBucklingReach, bent);
      if (kept.up_to(reached, bent) || joined) continue;
    }
    TAVO_TRY(const SparseMatrix op, released_stiffness(sys, tangent.op, x));
    TAVO_TRY(const SparseMatrix kg_add, geometric_stiffness(sys, x, n_add));
    SparseMatrix kt = op;
    if (!all_exactly_zero(n_state)) {
      TAVO_TRY(const SparseMatrix kg_state, geometric_stiffness(sys, x, n_state));
      std::vector<Triplet> list = scaled_triplets(op, 1.0);
      const std::vector<Triplet> minus = scaled_triplets(kg_state, -1.0);
      list.insert(list.end(), minus.begin(), minus.end());
      auto built = build_csc(x.size(), x.size(), list);
      if (!built) return fail(assembly_failure(sparse_build_failure(built.error())));
      kt = std::move(*built);
    }
    // The energies bar by bar as for the linear multipliers, when the saved
    // operator is the one these bars assemble (bit for bit); otherwise from
    // the pencil as it stands.
    ModeEnergies energies;
    if (same_matrix(tangent.op, sys.k))
      energies = released_mode_energies(sys.elements, sys.dof_map, sys.spring_triplets, sys.support_transforms, n_add,
                                        n_state, x);
    const double limit = std::min(kMultiplierCap, resolved_limit(own_add, bent));
    bool all_below = true;
    if (x.size() > kDenseLimit) {
      auto lowest = lowest_buckling_modes(kt, kg_add, kSparseMultipliers, limit, energies);
      if (!lowest)
        return fail(sparse_buckling_failure(lowest.error(), buckling_on_state_not_positive_definite_error(),
                                            "buckling-on-state"));
      found = std::move(*lowest);
      all_below = found->eigenvalues.size() < kSparseMultipliers;
    } else {
      found = every_buckling_mode(kt, kg_add, limit, energies, dense_pencil_route(x.size(), x.nodes));
      if (!found) return fail(buckling_on_state_not_positive_definite_error());
    }
    const double top = all_below || found->eigenvalues.empty() ? limit : found->eigenvalues.back();
    const bool joined = bend_within(own_add, top, kOwnBucklingReach, bent);
    if (!kept.up_to(top, bent) && !joined) break;
  }
  std::vector<std::pair<std::vector<double>, double>> modes;
  for (std::size_t i = 0; i < found->eigenvalues.size(); ++i)
    modes.emplace_back(expand_buckling_mode(found->modes[i], sys.dof_map), found->eigenvalues[i]);
  return modes;
}

}  // namespace tavo::analysis

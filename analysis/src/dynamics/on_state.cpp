#include "tavo/analysis/dynamics/on_state.hpp"

#include <algorithm>

#include "tavo/analysis/dynamics/system.hpp"
#include "tavo/analysis/nonlinear/second_order.hpp"
#include "tavo/analysis/statics/statics.hpp"
#include "tavo/assembly/assemble.hpp"
#include "tavo/assembly/released.hpp"
#include "tavo/assembly/rigid_body.hpp"

namespace tavo::analysis {

Result<OnStateSystem, AnalysisError> on_state_modal_system(const Model& model, const TangentState& tangent,
                                                           std::vector<BarPlanes>& bent,
                                                           std::vector<BarAlong>& along) {
  TAVO_TRY([[maybe_unused]] Unit ok, check_tangent_provenance(model, tangent));
  OnStateSystem s{tangent_working_model(model, tangent.section_overrides, tangent.active), {}, {}, {}, {}, {}, {}, {},
                  {}, {}, {}, {}, {}};
  const Model& w = s.working.get();
  // A frame tangent's operator holds no cable stiffness: its cables would be
  // silently dropped. A cable-state tangent carries them in K_T.
  if (!std::holds_alternative<tangent_source::CableState>(tangent.source) && !w.cables.empty())
    return fail(cable_model_rejected(
        "modal analysis about a saved tangent (consistent-mass eigenproblem)",
        "take the tangent of the cables' state instead, with tangent_of_cable_state of a solve_cable_static result"));
  auto maps = validate_model(w);
  if (!maps) return fail(AnalysisError{analysis_error::ModelFailure{std::move(maps).error()}});
  s.maps = std::move(maps).value();
  if (auto held = check_rigid_body_restraint(w, s.maps); !held)
    return fail(AnalysisError{analysis_error::ModelFailure{std::move(held).error()}});
  auto dofs = number_dofs(w, s.maps);
  if (!dofs) return fail(assembly_failure(dofs.error()));
  s.dof_map = std::move(dofs).value();
  if (s.dof_map.n_free != tangent.n_free())
    return fail(tangent_provenance_mismatch("on-state analysis", tangent.n_free(), s.dof_map.n_free));
  s.transforms = support_node_transforms(w, s.maps);
  auto built = element_matrices(w, s.maps, s.transforms, BedModel::Interpolated);
  if (!built) return fail(assembly_failure(built.error()));
  s.elements = std::move(built).value();
  TAVO_TRY(s.forces, tangent_axial_forces(model.bars, w.bars, s.elements, tangent.state));
  const std::vector<BarGeometricForces>& n = s.forces;
  // The saved operator before the state's geometric stiffness: a node that
  // released bars leave free holds nothing there but their rounding, a zero,
  // a negative or a positive residue by the turn of the model in plan, and
  // is refused as every driver refuses it. A state past its buckling load
  // lowers the stiffness afterwards, and its negative directions stay modes.
  TAVO_TRY([[maybe_unused]] LdltFactor stiff,
           factor_tangent_of_structure(w, s.dof_map, tangent.op, released_diagonal(s.elements, s.dof_map, s.transforms)));

  // The saved operator holds the released bars condensed; their released
  // rotations join it as unknowns of their own (which it does not couple),
  // with their share of the state's geometric stiffness and of the mass.
  // A member bends between its ends on its own where its bed acts, where
  // the state nears its own buckling loads, and where the modes reach its
  // own frequencies (the caller's `bent`).
  s.own = own_bending(s.elements, w.option, {});
  bend_within(s.own, 0.0, kOwnVibrationReach, bent);
  if (!all_exactly_zero(n)) {
    s.own_buckling = own_bending(s.elements, w.option, n);
    bend_within(s.own_buckling, 1.0, kOwnBucklingReach, bent);
  }
  s.own_axis = own_along(s.elements, s.dof_map, w.option);
  stretch_within(s.own_axis, 0.0, kOwnAlongReach, along);
  s.released = released_unknowns(s.elements, s.dof_map, {}, bent, along);
  const ReleasedUnknowns& x = s.released;
  auto released = with_released_stiffness(tangent.op, s.elements, s.dof_map, s.transforms, x);
  if (!released) return fail(assembly_failure(released.error()));
  SparseMatrix op = std::move(released).value();
  // K_eff = K_T - KG(N): KG takes the tension-positive N and is positive for
  // compression, so a compressed state lowers K_eff.
  if (all_exactly_zero(n)) {
    s.k_eff = std::move(op);
  } else {
    auto kg = assemble_geometric_stiffness(s.elements, s.dof_map, n, s.transforms, x);
    if (!kg) return fail(assembly_failure(kg.error()));
    std::vector<Triplet> t = scaled_triplets(op, 1.0);
    const std::vector<Triplet> g = scaled_triplets(*kg, -1.0);
    t.insert(t.end(), g.begin(), g.end());
    auto k = build_csc(x.size(), x.size(), t);
    if (!k) return fail(assembly_failure(AssemblyError{sparse_build_failure(std::move(k).error())}));
    s.k_eff = std::move(k).value();
  }
  auto m = assemble_mass(s.elements, s.dof_map, s.transforms, x);
  if (!m) return fail(assembly_failure(m.error()));
  TAVO_TRY(SpinFreeMass bars, without_unheld_spins(std::move(*m), s.elements, s.dof_map, s.transforms));
  s.m = std::move(bars.m);
  s.spin = std::move(bars.spin);
  return s;
}

namespace {

Result<GroundInertia, AnalysisError> on_state_ground_inertia(const OnStateSystem& s, const NodalMasses& masses) {
  return ground_inertia(s.working.get(), s.maps, s.dof_map, s.transforms, s.elements, s.released, masses,
                        kModalDriver);
}

// Past the dense path, what the bars left on their end values miss of
// their members, moved into each mode (the dense path bends them all):
// their inertia alone where the state loads no bar along its axis, as
// modal_analysis takes it, and their geometric stiffness's share too where
// it does.
struct OnStateField {
  EndFieldInertia inertia;
  EndFieldState state;
  const EndFieldInertia* inertia_or_null() const { return inertia.empty() ? nullptr : &inertia; }
  const EndFieldState* state_or_null() const { return state.empty() ? nullptr : &state; }
};

OnStateField on_state_field(const OnStateSystem& s, const ModalOptions& o, std::span<const BarPlanes> bent,
                            std::span<const BarAlong> along) {
  OnStateField out;
  if (s.k_eff.rows <= o.dense_limit || s.k_eff.rows < 3) return out;
  if (s.own_buckling.reach.empty()) {
    out.inertia = end_field_inertia(s.elements, s.dof_map, s.transforms, s.own, bent, &s.own_axis, along);
    return out;
  }
  out.state = end_field_state(s.elements, s.dof_map, s.transforms, s.own, s.own_buckling, s.forces, bent);
  // The axial force has no geometric stiffness along a bar or on its twist:
  // those motions condense by their mass alone (no c_k), beside the bending.
  const std::vector<BarPlanes> every(s.elements.size(), BarPlanes{true, true});
  const EndFieldInertia axis = end_field_inertia(s.elements, s.dof_map, s.transforms, s.own, every, &s.own_axis, along);
  for (const EndFieldInertia::Plane& pl : axis.planes) {
    // A twist spun with tied joints condenses with the spins set apart,
    // which the state's planes do not take: left on its end values here.
    if (pl.spun) continue;
    EndFieldState::Plane& to = out.state.planes.emplace_back();
    to.dofs = pl.dofs;
    to.f = pl.f;
    to.nu = axis.pencils[pl.pencil];
    for (std::size_t k = 0; k < to.nu.size(); ++k) to.d.push_back(axis.coupling(pl, k));
    to.c.assign(to.nu.size(), Vec12{});
  }
  out.state.largest_nu = std::max(out.state.largest_nu, axis.largest_nu);
  return out;
}

// The modes about the state, solved again while they reach members' own
// frequencies that do not bend on their own yet (as modal_analysis does).
template <class R, class Solve, class Top>
Result<R, AnalysisError> on_state_with_own_bending(const Model& model, const TangentState& tangent,
                                                   const ModalOptions& options, Solve&& solve, Top&& top) {
  std::vector<BarPlanes> bent;
  std::vector<BarAlong> along;
  for (;;) {
    TAVO_TRY(OnStateSystem s, on_state_modal_system(model, tangent, bent, along));
    ModalOptions o = options;
    o.resolved = std::min({options.resolved, resolved_limit(s.own, bent), resolved_along(s.own_axis, along)});
    const OnStateField field = on_state_field(s, o, bent, along);
    TAVO_TRY(R r, solve(s, o, field));
    const double reached = top(r, s, o);
    const bool bends = bend_within(s.own, reached, kOwnVibrationReach, bent);
    if (!stretch_within(s.own_axis, reached, kOwnAlongReach, along) && !bends) return r;
  }
}

}  // namespace

Result<ModalResult, AnalysisError> modal_analysis_on_state(const Model& model, const TangentState& tangent,
                                                           const NodalMasses& masses,
                                                           const ModalOptions& options) {
  return on_state_with_own_bending<ModalResult>(
      model, tangent, options,
      [&](const OnStateSystem& s, const ModalOptions& o, const OnStateField& field) -> Result<ModalResult, AnalysisError> {
        TAVO_TRY(SparseMatrix m,
                 add_nodal_masses(s.m, masses, s.working.get(), s.maps, s.dof_map, s.transforms, kModalDriver));
        TAVO_TRY(const GroundInertia ground, on_state_ground_inertia(s, masses));
        // Past its buckling load the state's stiffness is indefinite: its
        // negative directions are modes without positive frequency, not a
        // refusal.
        return solve_modal_system(s.working.get(), s.dof_map, s.transforms, s.k_eff, m, ground, o, kModalNotPdNodal,
                                  PencilStiffness::State, {}, &s.spin, field.inertia_or_null(), field.state_or_null());
      },
      [](const ModalResult& r, const OnStateSystem& s, const ModalOptions& o) {
        std::vector<double> w2;
        for (const ModeData& md : r.modes) w2.push_back(md.omega * md.omega);
        return modal_range(w2, s.k_eff.rows, o);
      });
}

Result<std::vector<double>, AnalysisError> modal_frequencies_on_state(const Model& model, const TangentState& tangent,
                                                                      const ModalOptions& options) {
  return on_state_with_own_bending<std::vector<double>>(
      model, tangent, options,
      [&](const OnStateSystem& s, const ModalOptions& o, const OnStateField& field) -> Result<std::vector<double>, AnalysisError> {
        TAVO_TRY(const GroundInertia ground, on_state_ground_inertia(s, {}));
        return modal_system_frequencies(s.working.get(), s.dof_map, s.transforms, s.k_eff, s.m, ground, o,
                                        PencilStiffness::State, {}, &s.spin, field.inertia_or_null(),
                                        field.state_or_null());
      },
      [](const std::vector<double>& omegas, const OnStateSystem& s, const ModalOptions& o) {
        std::vector<double> w2;
        for (const double w : omegas) w2.push_back(w * w);
        return modal_range(w2, s.k_eff.rows, o);
      });
}

}  // namespace tavo::analysis

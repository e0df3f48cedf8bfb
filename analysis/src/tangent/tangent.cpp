// Saved tangent states: the builders, the provenance gate every consumer runs
// first, the working structure of a tangent and its saved axial forces.
#include "tavo/analysis/tangent/tangent.hpp"

#include <set>
#include <unordered_map>

#include "tavo/analysis/phasing/increment.hpp"
#include "tavo/analysis/statics/statics.hpp"
#include "tavo/assembly/assemble.hpp"
#include "tavo/model/text/render.hpp"

namespace tavo {

namespace {

namespace ae = analysis_error;

AnalysisError model_failure(ModelError e) { return ae::ModelFailure{std::move(e)}; }
AnalysisError assembly_failure(const AssemblyError& e) { return assembly_failure_of(e); }
AnalysisError unsupported(std::string text) { return assembly_failure(assembly_error::Unsupported{std::move(text)}); }
AnalysisError refused(std::string reason) { return ae::TangentRefused{std::move(reason)}; }

// The operator and numbering of a structure: its linear stiffness with the
// elastic support springs, as the static pipeline assembles it, but for its
// beds, which stay on the cubic: the operator serves the modes and the
// buckling about the state.
struct Assembled {
  SparseMatrix k;
  DofMap dofs;
};
Result<Assembled, AnalysisError> assemble_operator(const Model& m) {
  auto maps = validate_model(m);
  if (!maps) return fail(model_failure(maps.error()));
  auto dofs = number_dofs(m, *maps);
  if (!dofs) return fail(assembly_failure(dofs.error()));
  auto frame = frame_operator(m, *maps, *dofs, BedModel::Interpolated);
  if (!frame) return fail(assembly_failure(frame.error()));
  return Assembled{std::move(frame->k), std::move(*dofs)};
}

// The saved state must be one of this model: a Results of another model
// would hand its axial forces to every consumer of the tangent (the
// fingerprint only ties the tangent to the model it is built on).
Status<AnalysisError> check_state_fits(const Model& m, const CaseResults& state) {
  if (state.u_full.size() != 6 * m.nodes.size())
    return fail(AnalysisError{ae::SnapshotLayoutMismatch{"tangent.state.u_full", state.u_full.size(), 6 * m.nodes.size()}});
  if (state.bar_forces.size() != m.bars.size())
    return fail(AnalysisError{
        ae::SnapshotLayoutMismatch{"tangent.state.bar_forces", state.bar_forces.size(), m.bars.size()}});
  for (std::size_t i = 0; i < m.bars.size(); ++i)
    if (state.bar_forces[i].bar != m.bars[i].id)
      return fail(unsupported("tangent: the saved state's bar " + std::to_string(i) + " is bar " +
                              std::to_string(state.bar_forces[i].bar) + " but the model's is bar " +
                              std::to_string(m.bars[i].id) + " \xE2\x80\x94 the results do not belong to this model"));
  return Unit{};
}

}  // namespace

std::string to_string(const TangentSource& s) {
  struct V {
    std::string operator()(const tangent_source::StaticCase& x) const {
      return "static_case:" + std::to_string(x.case_id);
    }
    std::string operator()(const tangent_source::Etat& x) const { return "etat:" + x.label; }
    std::string operator()(const tangent_source::CableState& x) const {
      return "cable_state:" + std::to_string(x.case_id);
    }
  };
  return std::visit(V{}, s);
}

// ---------------------------------------------------------------- builders

Result<TangentState, AnalysisError> tangent_of_static_case(const Model& m, const Results& results,
                                                           std::uint64_t case_index) {
  if (case_index >= results.cases.size())
    return fail(unsupported("tangent: case index " + std::to_string(case_index) + " out of range (" +
                            std::to_string(results.cases.size()) + " cases)"));
  // An envelope bound takes each component from whichever state is worst:
  // no load is in equilibrium with it, so its axial forces lock in nothing.
  if (is_envelope_bound(results.cases[case_index]))
    return fail(unsupported("tangent: case " + std::to_string(case_index) +
                            " is an envelope bound, not an equilibrium state \xE2\x80\x94 save the tangent of one "
                            "of the enveloped cases or combinations"));
  CaseResults state = with_records(results.cases[case_index]);
  TAVO_TRY(Assembled a, assemble_operator(m));
  TAVO_TRY([[maybe_unused]] Unit fits, check_state_fits(m, state));
  const std::uint64_t fp = structural_fingerprint(m);
  if (results.structure) {
    const std::uint64_t saved = structural_fingerprint(*results.structure);
    if (saved != fp) return fail(AnalysisError{ae::StructuralFingerprintMismatch{saved, fp}});
  }
  TangentState t;
  t.op = std::move(a.k);
  t.dofs = std::move(a.dofs);
  t.source = tangent_source::StaticCase{state.case_id};
  t.state = std::move(state);
  t.fingerprint = fp;
  return t;
}

Result<TangentState, AnalysisError> tangent_of_snapshot(const Model& m, const phasing::SauverState& snap) {
  const std::uint64_t fp = structural_fingerprint(m);
  if (fp != snap.model_fingerprint) return fail(AnalysisError{ae::StructuralFingerprintMismatch{snap.model_fingerprint, fp}});
  if (!snap.support_overrides.empty())
    return fail(refused(
        "the snapshot carries ReplaceSupport support overrides, which the staged-tangent active-set provenance does "
        "not represent yet \xE2\x80\x94 the rebuilt working model would silently use the pool support definitions"));
  for (const phasing::PhaseHinge& h : snap.hinges)
    if (!h.closed)
      return fail(refused(
          "the snapshot carries an OPEN phase hinge (D5) \xE2\x80\x94 the staged-tangent / IL-about surface does not "
          "carry the hinge overlay yet; close the hinge (clavage) or linearize a hinge-free stage"));
  if (!snap.active_cables.empty())
    return fail(refused(
        "the snapshot carries ACTIVE cable elements (E6), whose coupled-kernel stiffness the staged-tangent surface "
        "does not represent \xE2\x80\x94 the saved tangent would silently omit the active cables (lifted by a "
        "cable-aware tangent on a converged cable state, docs/21 s.5.4 rules 1/11)"));
  // The accumulated state's axial forces are read by bar position: a
  // hand-edited document with its bars reordered or its vectors cut would
  // hand one bar's force to another under the matching fingerprint.
  TAVO_TRY([[maybe_unused]] Unit fits, check_state_fits(m, snap.acc));
  TAVO_TRY([[maybe_unused]] Unit lengths, phasing::check_snapshot_bar_lengths(m, "acc", snap.acc));
  TangentState t;
  t.section_overrides = snap.section_overrides;
  t.active = ActiveSet{snap.active_bars, snap.active_supports};
  {
    const WorkingModel w = tangent_working_model(m, t.section_overrides, t.active);
    TAVO_TRY(Assembled a, assemble_operator(w.get()));
    t.op = std::move(a.k);
    t.dofs = std::move(a.dofs);
  }
  t.state = snap.acc;
  // A save point read from its JSON text holds no beds: the model's come back.
  attach_bar_beds(m, t.state);
  attach_bar_sections(m, t.section_overrides, t.state);
  t.source = tangent_source::Etat{snap.label};
  t.fingerprint = fp;
  return t;
}

// ---------------------------------------------------------------- gates

Status<AnalysisError> check_tangent_provenance(const Model& m, const TangentState& t) {
  const std::uint64_t fp = structural_fingerprint(m);
  if (fp != t.fingerprint) return fail(AnalysisError{ae::StructuralFingerprintMismatch{t.fingerprint, fp}});
  if (!t.converged)
    return fail(refused("the linearization state is not a converged equilibrium \xE2\x80\x94 an influence line "
                        "about it would linearize a non-state"));
  if (t.regularized)
    return fail(refused("a numerical regularization was still active in the saved tangent \xE2\x80\x94 reset it "
                        "and re-save (the polluted-SAUVER trap)"));
  return Unit{};
}

WorkingModel tangent_working_model(const Model& m, const std::vector<std::pair<Id, Id>>& section_overrides,
                                   const std::optional<ActiveSet>& active) {
  if (!active && section_overrides.empty()) return WorkingModel::borrowed(m);
  Model w = active ? phasing::build_active_model(m, std::set<Id>(active->bars.begin(), active->bars.end()),
                                                 std::set<Id>(active->supports.begin(), active->supports.end()), {})
                   : m;
  for (const auto& [bar, section] : section_overrides)
    for (Bar& b : w.bars)
      if (b.id == bar) {
        b.section = section;
        break;
      }
  return WorkingModel::owned(std::move(w));
}

Result<std::vector<BarGeometricForces>, AnalysisError> tangent_axial_forces(
    const std::vector<Bar>& model_bars, const std::vector<Bar>& working_bars,
    const std::vector<ElementMatrices>& elements, const CaseResults& state) {
  if (model_bars.size() != state.bar_forces.size())
    return fail(AnalysisError{
        ae::SnapshotLayoutMismatch{"tangent.state.bar_forces", state.bar_forces.size(), model_bars.size()}});
  std::unordered_map<Id, std::size_t> position;
  position.reserve(model_bars.size());
  for (std::size_t i = 0; i < model_bars.size(); ++i) position.emplace(model_bars[i].id, i);
  std::vector<std::size_t> saved;
  saved.reserve(working_bars.size());
  for (const Bar& b : working_bars) {
    const auto it = position.find(b.id);
    if (it == position.end())
      return fail(unsupported("tangent: working-model bar " + std::to_string(b.id) + " is not in the model's bar pool"));
    saved.push_back(it->second);
  }
  std::vector<BarGeometricForces> f(working_bars.size());
  for (const ElementMatrices& em : elements)
    if (em.bar_index < f.size()) f[em.bar_index] = state.bar_forces[saved[em.bar_index]].geometric_forces(em);
  return f;
}

// ---------------------------------------------------------------- influence line

Result<InfluenceLine, AnalysisError> influence_line_about(const Model& m, const TangentState& t,
                                                          const InfluenceTarget& target,
                                                          const std::vector<Id>& load_nodes,
                                                          std::uint64_t load_comp) {
  if (std::holds_alternative<tangent_source::CableState>(t.source))
    return fail(refused(
        "the tangent is a cable-aware CableState snapshot, but this influence sweep re-assembles a frame-only "
        "operator and would silently drop the cable stiffness \xE2\x80\x94 use suspension::cable_influence_about "
        "(displacement effects, solved against the saved coupled tangent)"));
  TAVO_TRY([[maybe_unused]] Unit ok, check_tangent_provenance(m, t));
  const WorkingModel w = tangent_working_model(m, t.section_overrides, t.active);
  // The same sweep as Model.influence_line, load nodes in order along the
  // deck: every moving-load query on the line reads its positions in that
  // order.
  return influence_line(w.get(), target, load_nodes, load_comp);
}

}  // namespace tavo

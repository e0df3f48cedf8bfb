// Resumption of a run from a save point (SUITE): the gates that tie the save
// point to the model and the concrete law it was taken on, the fit of its
// states against the model, and the rebuild of the run's evolving state. A
// resumed run continues with exactly the numbers the uninterrupted run held
// at the save point.
#include <algorithm>
#include <cmath>
#include <map>

#include "internal.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/text/render.hpp"

namespace tavo::phasing {

namespace ae = analysis_error;

namespace {

AnalysisError unsupported(std::string text) { return ae::AssemblyFailure{"unsupported: " + std::move(text)}; }

// u_full, reactions and bar_forces of one state against the model layout.
Status<AnalysisError> check_lengths(const std::string& name, const CaseState& s, std::size_t nodes,
                                    std::size_t bars) {
  const std::pair<const char*, std::pair<std::size_t, std::size_t>> fields[] = {
      {"u_full", {s.u_full.size(), 6 * nodes}},
      {"reactions", {s.reactions.size(), 6 * nodes}},
      {"bar_forces", {s.bar_forces.size(), bars}}};
  for (const auto& [field, n] : fields)
    if (n.first != n.second)
      return fail(AnalysisError(ae::SnapshotLayoutMismatch{name + "." + field, n.first, n.second}));
  return Unit{};
}

// Every increment is added to acc and to one ledger position by position, so
// their bar states must stand in the model's bar order.
Status<AnalysisError> check_bar_order(const std::string& name, const CaseState& s, const Model& m) {
  for (std::size_t i = 0; i < s.bar_forces.size(); ++i)
    if (s.bar_forces[i].bar != m.bars[i].id)
      return fail(unsupported("phasing snapshot: " + name + ".bar_forces[" + std::to_string(i) + "] is bar " +
                              std::to_string(s.bar_forces[i].bar) + " but the model's bar at that position is " +
                              std::to_string(m.bars[i].id) +
                              " \xE2\x80\x94 the snapshot's bar order does not match the model"));
  return Unit{};
}

// An id of the save point that the model lacks: a hand-edited or foreign
// save point, refused with the field's path.
AnalysisError foreign_id(const std::string& path, const char* kind, Id id) {
  return unsupported("phasing snapshot: " + path + " names " + kind + " " + std::to_string(id) + ", which is not a " +
                     kind + " of the model \xE2\x80\x94 the snapshot is corrupted or belongs to another model");
}

std::string at(const char* list, std::size_t i) { return std::string(list) + "[" + std::to_string(i) + "]"; }

// The ids that steer the resumed run or what it reports: tendon and hinge
// bars, overridden supports, placed nodes and their carriers, and the bars
// of every captured state (each model bar once: a capture is read by id).
// The activation lists are not tested: a run may activate an id the model
// lacks, which then takes no part in any increment.
Status<AnalysisError> check_ids(const PhasingState& st, const SauverState& s) {
  const IdMaps& maps = st.id_maps;
  for (std::size_t i = 0; i < s.live_tendons.size(); ++i)
    if (!maps.bars.find(s.live_tendons[i].bar))
      return fail(foreign_id(at("live_tendons", i) + ".bar", "bar", s.live_tendons[i].bar));
  for (std::size_t i = 0; i < s.hinges.size(); ++i)
    if (!maps.bars.find(s.hinges[i].bar)) return fail(foreign_id(at("hinges", i) + ".bar", "bar", s.hinges[i].bar));
  for (std::size_t i = 0; i < s.support_overrides.size(); ++i)
    if (!maps.nodes.find(s.support_overrides[i].node))
      return fail(foreign_id(at("support_overrides", i) + ".node", "node", s.support_overrides[i].node));
  for (std::size_t i = 0; i < s.placements.size(); ++i) {
    const Placement& p = s.placements[i];
    if (!maps.nodes.find(p.node)) return fail(foreign_id(at("placements", i) + ".node", "node", p.node));
    if (p.carrier && !maps.nodes.find(*p.carrier))
      return fail(foreign_id(at("placements", i) + ".from", "node", *p.carrier));
  }
  for (std::size_t e = 0; e < s.etats.size(); ++e) {
    std::vector<bool> seen(st.model->bars.size(), false);
    const auto& bars = s.etats[e].state.bar_forces;
    for (std::size_t i = 0; i < bars.size(); ++i) {
      const std::string path = at("etats", e) + ".state.bar_forces[" + std::to_string(i) + "].bar";
      const auto p = maps.bars.find(bars[i].bar);
      if (!p) return fail(foreign_id(path, "bar", bars[i].bar));
      if (seen[*p])
        return fail(unsupported("phasing snapshot: " + path + " names bar " + std::to_string(bars[i].bar) +
                                " a second time \xE2\x80\x94 the snapshot is corrupted"));
      seen[*p] = true;
    }
  }
  return Unit{};
}

template <class T, class K>
bool strictly_ascending(const std::vector<T>& v, K key) {
  for (std::size_t i = 1; i < v.size(); ++i)
    if (!(key(v[i - 1]) < key(v[i]))) return false;
  return true;
}

Status<AnalysisError> check_fingerprints(const Model& model, const TimeDependentConcrete& law,
                                         const SauverState& s) {
  const std::uint64_t presented = structural_fingerprint(model);
  if (presented != s.model_fingerprint)
    return fail(AnalysisError(ae::StructuralFingerprintMismatch{s.model_fingerprint, presented}));
  const std::uint64_t law_fp = hereditary::concrete_fingerprint(law);
  if (law_fp != s.concrete_fingerprint)
    return fail(AnalysisError(ae::ConcreteFingerprintMismatch{s.concrete_fingerprint, law_fp}));
  return Unit{};
}

// Steps 4 to 6 of both gates: a fresh one_shot state on the save point's
// clock, the fit and rebuild, the run.
Result<PhasageRun, AnalysisError> rebuild_run(const Model& model, const TimeDependentConcrete& law,
                                              const SauverState& s) {
  TAVO_TRY(PhasingState st, new_state(model, law, s.t0_start, hereditary::OneShotKernel{}));
  if (auto r = validate_snapshot_state(st, s); !r) return fail(std::move(r).error());
  PhasageRun run;
  run.state = std::move(st);
  run.resumed_from = std::pair{s.label, s.date};
  return run;
}

// The lengths of one stored state against the model's, on the model's id maps.
Status<AnalysisError> check_bar_lengths(const Model& m, const IdMaps& maps, const std::string& name,
                                        const CaseState& s) {
  for (std::size_t i = 0; i < s.bar_forces.size(); ++i) {
    const BarState& b = s.bar_forces[i];
    const auto p = maps.bars.find(b.bar);
    if (!p) continue;  // left to the id checks
    const Bar& bar = m.bars[*p];
    if (!maps.nodes.find(bar.n1) || !maps.nodes.find(bar.n2)) continue;
    const double model = detail::member_length(m, maps, bar);
    if (!(std::fabs(b.length - model) <= 1e-12 * model))
      return fail(unsupported("phasing snapshot: " + name + ".bar_forces[" + std::to_string(i) + "].length holds " +
                              fmt::shortest(b.length) + " but bar " + std::to_string(b.bar) + " of the model is " +
                              fmt::shortest(model) +
                              " m long \xE2\x80\x94 the snapshot is corrupted or belongs to another model"));
  }
  return Unit{};
}

}  // namespace

Status<AnalysisError> validate_snapshot_state(PhasingState& st, const SauverState& s) {
  const Model& m = *st.model;
  const std::size_t nn = m.nodes.size(), nb = m.bars.size();

  // 1. Vector lengths of every state.
  if (auto r = check_lengths("acc", s.acc, nn, nb); !r) return r;
  for (std::size_t i = 0; i < s.etats.size(); ++i)
    if (auto r = check_lengths("etats[" + std::to_string(i) + "]", s.etats[i].state, nn, nb); !r) return r;
  const std::pair<const char*, const CaseState*> ledgers[] = {
      {"ledger_g", &s.ledger_g}, {"ledger_po", &s.ledger_po}, {"ledger_dp", &s.ledger_dp}};
  for (const auto& [name, l] : ledgers)
    if (auto r = check_lengths(name, *l, nn, nb); !r) return r;

  // 2. Bar order of the accumulated state and of the ledgers (the captures
  // are only reported, and a Results finds their bars by id).
  if (auto r = check_bar_order("acc", s.acc, m); !r) return r;
  for (const auto& [name, l] : ledgers)
    if (auto r = check_bar_order(name, *l, m); !r) return r;

  // 3 to 5. Canonical order of the keyed ledgers.
  if (!strictly_ascending(s.hinges, [](const PhaseHinge& h) { return std::pair{h.bar, static_cast<int>(h.end)}; }))
    return fail(unsupported("phasing snapshot: hinges is not strictly ascending by (bar, end) \xE2\x80\x94 the "
                            "canonical ledger form is violated"));
  if (!strictly_ascending(s.placements, [](const Placement& p) { return p.node; }))
    return fail(unsupported("phasing snapshot: placements is not strictly ascending by node \xE2\x80\x94 the "
                            "canonical ledger form is violated"));
  if (!strictly_ascending(s.section_overrides, [](const std::pair<Id, Id>& o) { return o.first; }))
    return fail(unsupported("phasing snapshot: section_overrides is not strictly ascending by bar id \xE2\x80\x94 "
                            "the canonical form is violated"));

  // 6. Section overrides resolve against the active bars and the section pool.
  for (const auto& [bar, section] : s.section_overrides)
    if (!st.id_maps.bars.find(bar) || !std::binary_search(s.active_bars.begin(), s.active_bars.end(), bar) ||
        !st.id_maps.sections.find(section))
      return fail(unsupported("phasing snapshot: section override (bar " + std::to_string(bar) + " -> section " +
                              std::to_string(section) +
                              ") does not resolve against the model's ACTIVE bars / section pool \xE2\x80\x94 the "
                              "snapshot is corrupted or belongs to another model"));

  // 7. Section stages resolve against the bar and section pools.
  for (const SectionStage& g : s.section_stages)
    if (!st.id_maps.bars.find(g.bar) || !st.id_maps.sections.find(g.old_section) ||
        !st.id_maps.sections.find(g.new_section))
      return fail(unsupported("phasing snapshot: section stage record (bar " + std::to_string(g.bar) + ", " +
                              std::to_string(g.old_section) + " -> " + std::to_string(g.new_section) +
                              ") does not resolve against the model's bar / section pool"));

  // 8, 9. Active cables: order, pool, unstrained length.
  if (!strictly_ascending(s.active_cables, [](const std::pair<Id, double>& c) { return c.first; }))
    return fail(unsupported("phasing snapshot: active_cables is not strictly ascending by cable id \xE2\x80\x94 the "
                            "canonical form is violated"));
  for (const auto& [cable, l0] : s.active_cables) {
    if (!st.id_maps.cables.find(cable))
      return fail(unsupported("phasing snapshot: active cable " + std::to_string(cable) +
                              " does not resolve against the model's cable pool \xE2\x80\x94 the snapshot is "
                              "corrupted or belongs to another model"));
    if (!(std::isfinite(l0) && l0 > 0))
      return fail(unsupported("phasing snapshot: active cable " + std::to_string(cable) +
                              " carries unstrained length " + fmt::shortest(l0) + " (must be finite and > 0)"));
  }

  // Ids the model lacks, then lengths it does not give.
  if (auto r = check_ids(st, s); !r) return r;
  if (auto r = check_bar_lengths(m, st.id_maps, "acc", s.acc); !r) return r;
  for (std::size_t i = 0; i < s.etats.size(); ++i)
    if (auto r = check_bar_lengths(m, st.id_maps, "etats[" + std::to_string(i) + "].state", s.etats[i].state); !r)
      return r;
  for (const auto& [name, l] : ledgers)
    if (auto r = check_bar_lengths(m, st.id_maps, name, *l); !r) return r;

  // 10. Rebuild.
  EvolvingState ev;
  detail::copy_run_fields(s, ev);
  ev.regime = AnalysisRegime::Linear;
  for (const PhaseHinge& h : s.hinges) ev.hinges[{h.bar, h.end}] = HingeFlags{h.ry, h.rz, h.closed};
  for (const Support& sup : s.support_overrides) ev.support_overrides[sup.node] = sup;
  for (const Placement& p : s.placements) ev.placements[p.node] = p;
  // The beds and sections are the model's, not the save point's: give them
  // back to every state so that it reads along its bars as the
  // uninterrupted run does. A state holds the terms of the section its bar
  // carried at its last increment, which a later swap does not change: the
  // section is the current one or one the bar carried before a recorded
  // swap, found by the rigidities the state holds. A version-2 state, which
  // holds no EA and GJ, reads the current section.
  const auto attach = [&](CaseState& c) {
    std::map<Id, Id> sections(s.section_overrides.begin(), s.section_overrides.end());
    for (std::size_t p = 0; p < c.bar_forces.size() && p < m.bars.size(); ++p) {
      const BarState& b = c.bar_forces[p];
      const Bar& bar = m.bars[p];
      if ((b.ea == 0.0 && b.gj == 0.0) || b.bar != bar.id) continue;
      const auto current = sections.find(bar.id);
      std::vector<Id> candidates{current != sections.end() ? current->second : bar.section};
      for (auto g = s.section_stages.rbegin(); g != s.section_stages.rend(); ++g)
        if (g->bar == bar.id) candidates.insert(candidates.end(), {g->new_section, g->old_section});
      for (Id section : candidates) {
        if (!st.id_maps.sections.find(section)) continue;
        BarState terms;
        fill_bar_terms(m, st.id_maps, p, section, st.bar_lengths[p], terms);
        if (terms.ea == b.ea && terms.gj == b.gj && terms.eiy == b.eiy && terms.eiz == b.eiz) {
          sections[bar.id] = section;
          break;
        }
      }
    }
    attach_bar_beds(m, c);
    attach_bar_sections(m, {sections.begin(), sections.end()}, c);
  };
  for (CaseState* c : {&ev.acc, &ev.ledger_g, &ev.ledger_po, &ev.ledger_dp}) attach(*c);
  for (Etat& e : ev.etats) attach(e.state);
  st.ev = std::move(ev);

  // Tendons that do not fit the structure, against the sections the bars
  // carry now (the rebuilt overrides): an edited or foreign save point.
  for (std::size_t i = 0; i < st.ev.live_tendons.size(); ++i) {
    const LiveTendon& t = st.ev.live_tendons[i];
    const auto j = st.id_maps.bars.find(t.bar);
    if (!j) continue;  // refused by the id checks above
    if (auto r = detail::tendon_fit_refusal(st, *j, t.e_start, t.e_mid, t.e_end, t.losses.ap)) {
      const std::string path = at("live_tendons", i) + (r->field == "ap" ? ".losses." : ".") + r->field;
      return fail(unsupported("phasing snapshot: " + path + " holds " + fmt::shortest(r->value) +
                              ", outside the range of a tendon on bar " + std::to_string(t.bar) + " (" + r->field +
                              " must be finite and " + r->range +
                              ") \xE2\x80\x94 the snapshot is corrupted or belongs to another model"));
    }
  }
  return Unit{};
}

Status<AnalysisError> check_snapshot_bar_lengths(const Model& m, const std::string& name, const CaseState& s) {
  auto maps = build_id_maps(m);
  if (!maps) return Unit{};  // left to the model's validation
  return check_bar_lengths(m, *maps, name, s);
}

Result<PhasageRun, AnalysisError> resume_from_snapshot(const Model& model, const TimeDependentConcrete& law,
                                                       const SauverState& s) {
  if (auto r = check_fingerprints(model, law, s); !r) return fail(std::move(r).error());
  if (!model.cables.empty())
    return fail(cable_model_rejected("resume_phasage",
                                     "resume the run with resume_phasage_cables"));
  return rebuild_run(model, law, s);
}

Result<PhasageRun, AnalysisError> resume_with_cables(const Model& model, const TimeDependentConcrete& law,
                                                     const SauverState& s) {
  if (model.cables.empty()) return fail(AnalysisError(ae::CableEventRejected{kNoCableElements}));
  if (auto r = check_fingerprints(model, law, s); !r) return fail(std::move(r).error());
  return rebuild_run(model, law, s);
}

}  // namespace tavo::phasing

// Save point <-> snapshot records. Writing refuses what the document cannot
// carry losslessly; reading enforces the schema version, the canonical
// (strictly ascending) order of the keyed lists, the keyword vocabularies
// and the presence of the three origin ledgers. Neither reads a model.
#include <cmath>

#include "tavo/io/snapshot.hpp"

namespace tavo::snapshot {

namespace {

using namespace phasing;

const char* const kNonFinite =
    "snapshot contains a non-finite value (NaN/Inf) \xE2\x80\x94 JSON cannot carry it losslessly, and a non-finite "
    "phasing state is not resumable";

bool non_finite(double v) { return !std::isfinite(v); }

template <std::size_t N>
bool any_non_finite(const std::array<double, N>& a) {
  for (double v : a)
    if (non_finite(v)) return true;
  return false;
}

bool case_state_has_non_finite(const CaseState& s) {
  for (double v : s.u_full)
    if (non_finite(v)) return true;
  for (double v : s.reactions)
    if (non_finite(v)) return true;
  for (const BarState& b : s.bar_forces) {
    if (non_finite(b.length) || any_non_finite(b.f_local) || any_non_finite(b.d_local) || non_finite(b.eiy) ||
        non_finite(b.eiz) || non_finite(b.gasy) || non_finite(b.gasz))
      return true;
    for (const auto& row : b.span_load)
      if (any_non_finite(row)) return true;
  }
  return false;
}

bool state_has_non_finite(const SauverState& s) {
  if (non_finite(s.t0_start) || non_finite(s.date) || non_finite(s.shr_prev)) return true;
  for (const auto& [bar, t0] : s.bar_t0)
    if (non_finite(t0)) return true;
  for (const LiveTendon& t : s.live_tendons) {
    const TendonLosses& l = t.losses;
    for (double v : {t.e_start, t.e_mid, t.e_end, t.force, t.t0, l.p0, l.mu, l.alpha, l.k, l.s, l.delta, l.ep, l.ap,
                     l.sigma_pi, l.fpk})
      if (non_finite(v)) return true;
  }
  if (case_state_has_non_finite(s.acc)) return true;
  for (const Etat& e : s.etats)
    if (case_state_has_non_finite(e.state)) return true;
  for (const CaseState* l : {&s.ledger_g, &s.ledger_po, &s.ledger_dp})
    if (case_state_has_non_finite(*l)) return true;
  for (const Placement& p : s.placements)
    if (any_non_finite(p.offset)) return true;
  for (const SectionStage& st : s.section_stages)
    if (any_non_finite(st.locked_f_local) || any_non_finite(st.locked_d_local) || non_finite(st.date)) return true;
  for (const auto& [cable, l0] : s.active_cables)
    if (non_finite(l0)) return true;
  return false;
}

Result<SupportOverrideDto, std::string> support_override_to_dto(const Support& s) {
  if (!std::holds_alternative<SupportRigid>(s.kind) || s.rot_alpha)
    return fail("snapshot support override on node " + std::to_string(s.node) +
                " is not an axis-aligned Rigid support \xE2\x80\x94 the v2 snapshot schema cannot represent it");
  return SupportOverrideDto{s.node, s.blocked};
}

CaseStateDto case_to_dto(const CaseState& s) {
  CaseStateDto d;
  d.case_id = s.case_id;
  d.u_full = s.u_full;
  d.reactions = s.reactions;
  d.bar_forces.reserve(s.bar_forces.size());
  for (const BarState& b : s.bar_forces)
    d.bar_forces.push_back({b.bar, b.length, b.f_local, b.d_local, b.eiy, b.eiz, b.gasy, b.gasz, b.span_load});
  d.non_superposable = s.non_superposable;
  return d;
}

CaseState case_from_dto(const CaseStateDto& d) {
  CaseState s;
  s.case_id = d.case_id;
  s.u_full = d.u_full;
  s.reactions = d.reactions;
  s.bar_forces.resize(d.bar_forces.size());
  for (std::size_t i = 0; i < d.bar_forces.size(); ++i) {
    const BarStateDto& b = d.bar_forces[i];
    BarState& o = s.bar_forces[i];
    o.bar = b.bar;
    o.length = b.length;
    o.f_local = b.f_local;
    o.d_local = b.d_local;
    o.eiy = b.eiy;
    o.eiz = b.eiz;
    o.gasy = b.gasy;
    o.gasz = b.gasz;
    o.span_load = b.span_load;
  }
  s.non_superposable = d.non_superposable;
  return s;
}

std::string_view bar_end_word(BarEnd e) { return e == BarEnd::Origin ? "origin" : "extremity"; }

// The snapshot's own rule word: the plain copy is "carrier_copy_plain".
std::string_view snapshot_rule_word(PlacementRule r) {
  return r == PlacementRule::RigidLever ? "rigid_lever" : "carrier_copy_plain";
}

Result<BarEnd, std::string> parse_hinge_end(const std::string& w) {
  if (w == "origin") return BarEnd::Origin;
  if (w == "extremity") return BarEnd::Extremity;
  return fail("snapshot: unknown bar end '" + w + "' (expected origin / extremity)");
}

Result<std::pair<PlacementMode, PlacementRule>, std::string> parse_placement_keywords(const std::string& mode,
                                                                                       const std::string& rule) {
  PlacementMode m;
  if (mode == "rel")
    m = PlacementMode::Rel;
  else if (mode == "abs")
    m = PlacementMode::Abs;
  else
    return fail("snapshot: unknown placement mode '" + mode + "' (expected rel / abs)");
  PlacementRule r;
  if (rule == "rigid_lever")
    r = PlacementRule::RigidLever;
  else if (rule == "carrier_copy_plain")
    r = PlacementRule::CarrierCopy;
  else
    return fail("snapshot: unknown repercussion rule '" + rule + "' (expected rigid_lever / carrier_copy_plain)");
  return std::pair{m, r};
}

Result<std::optional<prestress::RelaxationClass>, std::string> parse_relaxation_class(
    const std::optional<std::string>& w) {
  using prestress::RelaxationClass;
  if (!w) return std::optional<RelaxationClass>{};
  for (RelaxationClass c :
       {RelaxationClass::Class1Ordinary, RelaxationClass::Class2LowRelaxation, RelaxationClass::Class3Bars})
    if (*w == prestress::relaxation_class_word(c)) return std::optional<RelaxationClass>(c);
  return fail("snapshot: unknown relaxation class '" + *w +
              "' (expected class1_ordinary / class2_low_relaxation / class3_bars)");
}

Result<CaseState, std::string> require_ledger(std::uint32_t version, const char* key,
                                              const std::optional<CaseStateDto>& l) {
  if (!l)
    return fail("snapshot declares schema version " + std::to_string(version) + " but carries no " + key +
                " ledger (D11) \xE2\x80\x94 the file is corrupted or hand-mangled");
  return case_from_dto(*l);
}

template <class T, class K>
bool strictly_ascending(const std::vector<T>& v, K key) {
  for (std::size_t i = 1; i < v.size(); ++i)
    if (!(key(v[i - 1]) < key(v[i]))) return false;
  return true;
}

}  // namespace

Result<PhasingSnapshotDto, std::string> snapshot_state_to_dto(const SauverState& s, Provenance provenance) {
  if (state_has_non_finite(s)) return fail(kNonFinite);
  PhasingSnapshotDto d;
  d.label = s.label;
  d.model_fingerprint = s.model_fingerprint;
  d.concrete_fingerprint = s.concrete_fingerprint;
  d.t0_start = s.t0_start;
  d.date = s.date;
  d.shr_prev = s.shr_prev;
  d.active_bars = s.active_bars;
  d.active_supports = s.active_supports;
  for (const auto& [bar, t0] : s.bar_t0) d.bar_t0.push_back({bar, t0});
  for (const LiveTendon& t : s.live_tendons) {
    const TendonLosses& l = t.losses;
    TendonLossesDto ld{l.p0, l.mu, l.alpha, l.k, l.s, l.delta, l.ep, l.ap, std::nullopt, l.sigma_pi, l.fpk, l.bonded};
    if (l.relaxation) ld.relaxation = std::string(prestress::relaxation_class_word(*l.relaxation));
    d.live_tendons.push_back({t.bar, t.e_start, t.e_mid, t.e_end, t.force, std::move(ld), t.t0});
  }
  for (const PhaseHinge& h : s.hinges)
    d.hinges.push_back({h.bar, std::string(bar_end_word(h.end)), h.ry, h.rz, h.closed});
  d.acc = case_to_dto(s.acc);
  for (const Etat& e : s.etats) d.etats.push_back({e.label, case_to_dto(e.state)});
  for (const Support& sup : s.support_overrides) {
    auto o = support_override_to_dto(sup);
    if (!o) return fail(std::move(o).error());
    d.support_overrides.push_back(*o);
  }
  d.ledger_g = case_to_dto(s.ledger_g);
  d.ledger_po = case_to_dto(s.ledger_po);
  d.ledger_dp = case_to_dto(s.ledger_dp);
  d.ledger_invalidated_by = s.ledger_invalidated_by;
  for (const Placement& p : s.placements)
    d.placements.push_back({p.node, std::string(placement_mode_word(p.mode)), std::string(snapshot_rule_word(p.rule)),
                            p.offset, p.carrier});
  for (const auto& [bar, section] : s.section_overrides) d.section_overrides.push_back({bar, section});
  for (const SectionStage& st : s.section_stages)
    d.section_stages.push_back({st.bar, st.old_section, st.new_section, st.date, st.locked_f_local, st.locked_d_local});
  for (const auto& [cable, l0] : s.active_cables) d.active_cables.push_back({cable, l0});
  d.schema_version = kSchemaVersion;
  d.provenance = std::move(provenance);
  return d;
}

Result<SauverState, std::string> snapshot_dto_to_state(const PhasingSnapshotDto& d) {
  const std::uint32_t v = d.schema_version;
  if (v > kSchemaVersion)
    return fail("snapshot schema version " + std::to_string(v) + " is newer than supported " +
                std::to_string(kSchemaVersion));
  if (v < kSchemaVersion)
    return fail("snapshot schema version " + std::to_string(v) + " predates the D11 origin ledgers (schema " +
                std::to_string(kSchemaVersion) +
                "): the S(G)/S(Po)/S(DeltaP) state cannot be reconstructed from the master accumulator \xE2\x80\x94 "
                "re-run the SAUVER under the current build");

  auto id = [](Id x) { return x; };
  if (!strictly_ascending(d.active_bars, id))
    return fail("snapshot active_bars is not strictly ascending (canonical form violated)");
  if (!strictly_ascending(d.active_supports, id))
    return fail("snapshot active_supports is not strictly ascending (canonical form violated)");
  if (!strictly_ascending(d.bar_t0, [](const BarClockDto& b) { return b.bar; }))
    return fail("snapshot bar_t0 is not strictly ascending by bar id (canonical form violated)");
  if (!strictly_ascending(d.support_overrides, [](const SupportOverrideDto& s) { return s.node; }))
    return fail("snapshot support_overrides is not strictly ascending by node id (canonical form violated)");
  if (!strictly_ascending(d.section_overrides, [](const SectionOverrideDto& s) { return s.bar; }))
    return fail("snapshot section_overrides is not strictly ascending by bar id (canonical form violated)");

  SauverState s;
  for (const PhaseHingeDto& h : d.hinges) {
    auto end = parse_hinge_end(h.end);
    if (!end) return fail(std::move(end).error());
    s.hinges.push_back({h.bar, *end, h.ry, h.rz, h.closed});
  }
  if (!strictly_ascending(s.hinges, [](const PhaseHinge& h) { return std::pair{h.bar, static_cast<int>(h.end)}; }))
    return fail("snapshot hinges is not strictly ascending by (bar, end) (canonical form violated)");

  for (const PlacementDto& p : d.placements) {
    auto kw = parse_placement_keywords(p.mode, p.rule);
    if (!kw) return fail(std::move(kw).error());
    s.placements.push_back({p.node, kw->first, kw->second, p.offset, p.from});
  }
  if (!strictly_ascending(s.placements, [](const Placement& p) { return p.node; }))
    return fail("snapshot placements is not strictly ascending by node (canonical form violated)");

  for (const LiveTendonDto& t : d.live_tendons) {
    auto relax = parse_relaxation_class(t.losses.relaxation);
    if (!relax) return fail(std::move(relax).error());
    const TendonLossesDto& l = t.losses;
    LiveTendon lt;
    lt.bar = t.bar;
    lt.e_start = t.e_start;
    lt.e_mid = t.e_mid;
    lt.e_end = t.e_end;
    lt.force = t.force;
    lt.losses = TendonLosses{l.p0, l.mu, l.alpha, l.k, l.s, l.delta, l.ep, l.ap, *relax, l.sigma_pi, l.fpk, l.bonded};
    lt.t0 = t.t0;
    s.live_tendons.push_back(std::move(lt));
  }

  if (!strictly_ascending(d.active_cables, [](const CableStateDto& c) { return c.cable; }))
    return fail("snapshot active_cables is not strictly ascending by cable id (canonical form violated)");

  s.label = d.label;
  s.model_fingerprint = d.model_fingerprint;
  s.concrete_fingerprint = d.concrete_fingerprint;
  s.t0_start = d.t0_start;
  s.date = d.date;
  s.shr_prev = d.shr_prev;
  s.active_bars = d.active_bars;
  s.active_supports = d.active_supports;
  for (const BarClockDto& b : d.bar_t0) s.bar_t0.emplace_back(b.bar, b.t0);
  s.acc = case_from_dto(d.acc);
  for (const EtatDto& e : d.etats) s.etats.push_back({e.label, case_from_dto(e.state)});
  for (const SupportOverrideDto& o : d.support_overrides) {
    Support sup;
    sup.node = o.node;
    sup.blocked = o.blocked;
    sup.kind = SupportRigid{};
    s.support_overrides.push_back(sup);
  }
  const std::pair<const char*, const std::optional<CaseStateDto>*> ledgers[] = {
      {"ledger_g", &d.ledger_g}, {"ledger_po", &d.ledger_po}, {"ledger_dp", &d.ledger_dp}};
  CaseState* const targets[] = {&s.ledger_g, &s.ledger_po, &s.ledger_dp};
  for (std::size_t i = 0; i < 3; ++i) {
    auto l = require_ledger(v, ledgers[i].first, *ledgers[i].second);
    if (!l) return fail(std::move(l).error());
    *targets[i] = std::move(l).value();
  }
  s.ledger_invalidated_by = d.ledger_invalidated_by;
  for (const SectionOverrideDto& o : d.section_overrides) s.section_overrides.emplace_back(o.bar, o.section);
  for (const SectionStageDto& st : d.section_stages)
    s.section_stages.push_back({st.bar, st.old_section, st.new_section, st.date, st.locked_f_local, st.locked_d_local});
  for (const CableStateDto& c : d.active_cables) s.active_cables.emplace_back(c.cable, c.l0);
  return s;
}

Result<std::string, IoError> write_snapshot_json(const SauverState& state, Provenance provenance) {
  auto dto = snapshot_state_to_dto(state, std::move(provenance));
  if (!dto) return fail(IoError(io_error::ModelFailure{std::move(dto).error()}));
  return print_snapshot_dto(*dto);
}

Result<SauverState, IoError> read_snapshot_json(std::string_view text) {
  auto dto = parse_snapshot_dto(text);
  if (!dto) return fail(IoError(io_error::JsonFailure{std::move(dto).error()}));
  auto s = snapshot_dto_to_state(*dto);
  if (!s) return fail(IoError(io_error::ModelFailure{std::move(s).error()}));
  return std::move(s).value();
}

}  // namespace tavo::snapshot

// Save point <-> snapshot records. Writing refuses what the document cannot
// carry losslessly; reading enforces the schema version, the canonical
// (strictly ascending) order of the keyed lists, the keyword vocabularies,
// the presence of the three origin ledgers and of the keys of the version.
// Both refuse a number outside the range of a save point, naming its path
// in the document. Neither reads a model.
#include <cfloat>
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
        non_finite(b.eiz) || non_finite(b.gasy) || non_finite(b.gasz) || non_finite(b.ea) || non_finite(b.gj))
      return true;
    for (const auto& row : b.span_load)
      if (any_non_finite(row)) return true;
    for (const SpanPointForce& p : b.point_forces)
      if (non_finite(p.xi) || any_non_finite(p.f)) return true;
    for (const SpanDislocation& d : b.dislocations)
      if (non_finite(d.xi) || any_non_finite(d.jump)) return true;
    for (const SpanStrain& e : b.strains)
      if (non_finite(e.xi0) || non_finite(e.xi1) || any_non_finite(e.coef)) return true;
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

// The fields a bar state and its record hold alike, in either direction.
template <class From, class To>
void copy_shared_bar_fields(const From& b, To& o) {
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

CaseStateDto case_to_dto(const CaseState& s) {
  CaseStateDto d;
  d.case_id = s.case_id;
  d.u_full = s.u_full;
  d.reactions = s.reactions;
  d.bar_forces.reserve(s.bar_forces.size());
  for (const BarState& b : s.bar_forces) {
    BarStateDto o;
    copy_shared_bar_fields(b, o);
    o.ea = b.ea;
    o.gj = b.gj;
    o.point_forces.emplace();
    for (const SpanPointForce& p : b.point_forces) o.point_forces->push_back({p.xi, p.f});
    o.dislocations.emplace();
    for (const SpanDislocation& j : b.dislocations) o.dislocations->push_back({j.xi, j.jump});
    o.strains.emplace();
    for (const SpanStrain& e : b.strains) o.strains->push_back({e.xi0, e.xi1, e.coef});
    d.bar_forces.push_back(std::move(o));
  }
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
    copy_shared_bar_fields(b, o);
    // A version-2 document has no rigidities EA and GJ: they stay zero, and
    // the resume takes them from the bar's section.
    o.ea = b.ea.value_or(0.0);
    o.gj = b.gj.value_or(0.0);
    if (b.point_forces)
      for (const SpanPointForceDto& p : *b.point_forces) o.point_forces.push_back({p.xi, p.f});
    if (b.dislocations)
      for (const SpanDislocationDto& j : *b.dislocations) o.dislocations.push_back({j.xi, j.jump});
    if (b.strains)
      for (const SpanStrainDto& e : *b.strains) o.strains.push_back({e.xi0, e.xi1, e.coef});
  }
  s.non_superposable = d.non_superposable;
  return s;
}

// ---------------------------------------------------------------- ranges

// A place in the document ("acc.bar_forces[2].f_local[5]"): a chain of keys
// and indices on the stack, written out only for a value that is refused.
struct Path {
  const Path* parent = nullptr;
  std::string_view key;  // empty for an index
  std::size_t index = 0;

  Path operator[](std::size_t i) const { return {this, {}, i}; }
  Path operator/(std::string_view k) const { return {this, k, 0}; }
  std::string text() const {
    if (!parent) return std::string(key);  // the document itself: ""
    std::string out = parent->text();
    if (key.empty()) return out + "[" + std::to_string(index) + "]";
    return out.empty() ? std::string(key) : out + "." + std::string(key);
  }
};

// Every case state of a document with its path, in document order: the
// accumulator, the recorded states, then the origin ledgers present.
template <class F>
void each_case_state(const PhasingSnapshotDto& d, F&& visit) {
  const Path root, etats = root / "etats";
  visit(root / "acc", d.acc);
  for (std::size_t i = 0; i < d.etats.size(); ++i) visit(etats[i] / "state", d.etats[i].state);
  const std::pair<std::string_view, const std::optional<CaseStateDto>*> ledgers[] = {
      {"ledger_g", &d.ledger_g}, {"ledger_po", &d.ledger_po}, {"ledger_dp", &d.ledger_dp}};
  for (const auto& [key, l] : ledgers)
    if (*l) visit(root / key, **l);
}

// Walks a record tree in document order and keeps the first value outside
// the range of a save point, with its path and the consequence the reader or
// the writer states after it.
class RangeCheck {
 public:
  explicit RangeCheck(std::string_view consequence) : consequence_(consequence) {}
  const std::optional<std::string>& refusal() const { return refusal_; }

  void number(const Path& at, double v) {
    if (!(std::fabs(v) <= kLargestMagnitude))
      refuse(at, v, "beyond the magnitudes a save point holds (" + json_f64(kLargestMagnitude) + ")");
  }
  template <std::size_t N>
  void numbers(const Path& at, const std::array<double, N>& a) {
    for (std::size_t i = 0; i < N; ++i) number(at[i], a[i]);
  }
  void numbers(const Path& at, const std::vector<double>& a) {
    for (std::size_t i = 0; i < a.size(); ++i) number(at[i], a[i]);
  }
  void date(const Path& at, double v) {
    if (!(std::fabs(v) <= kLatestDate))
      refuse(at, v, "beyond the dates a save point holds (" + json_f64(kLatestDate) + " days, the span of the "
                    "creep date generators)");
  }
  // Every run gives a bar the length of its member, a positive number of
  // normal size; a creep step divides and multiplies by it.
  void length(const Path& at, double v) {
    if (!(v >= DBL_MIN))
      refuse(at, v, "not the length of a bar (a positive normal number)");
    else
      number(at, v);
  }
  // A bar is cast, and a tendon stressed, between the run's start and the
  // save point: the ages of its concrete count from there, so a clock
  // outside that span gives creep, shrinkage and relaxation at ages no run
  // reaches (a bar cast after the save point is younger than its casting).
  void run_date(const Path& at, double v, const PhasingSnapshotDto& d) {
    date(at, v);
    if (!(v >= d.t0_start && v <= d.date))
      refuse(at, v, "a date outside the run, from its start t0_start " + json_f64(d.t0_start) + " to its clock " +
                        json_f64(d.date));
  }
  void abscissa(const Path& at, double v) {
    if (!(v >= 0.0 && v <= 1.0)) refuse(at, v, "an abscissa outside the bar (0 to 1)");
  }

  void case_state(const Path& at, const CaseStateDto& c) {
    numbers(at / "u_full", c.u_full);
    numbers(at / "reactions", c.reactions);
    const Path bars = at / "bar_forces";
    for (std::size_t i = 0; i < c.bar_forces.size(); ++i) bar_state(bars[i], c.bar_forces[i]);
  }

  void bar_state(const Path& at, const BarStateDto& b) {
    length(at / "length", b.length);
    numbers(at / "f_local", b.f_local);
    numbers(at / "d_local", b.d_local);
    const std::pair<std::string_view, double> terms[] = {{"eiy", b.eiy},   {"eiz", b.eiz},
                                                         {"gasy", b.gasy}, {"gasz", b.gasz},
                                                         {"ea", b.ea.value_or(0.0)}, {"gj", b.gj.value_or(0.0)}};
    for (const auto& [key, v] : terms) number(at / key, v);
    const Path span = at / "span_load";
    for (std::size_t r = 0; r < 3; ++r) numbers(span[r], b.span_load[r]);
    if (b.point_forces) {
      const Path list = at / "point_forces";
      for (std::size_t i = 0; i < b.point_forces->size(); ++i) {
        abscissa(list[i] / "xi", (*b.point_forces)[i].xi);
        numbers(list[i] / "f", (*b.point_forces)[i].f);
      }
    }
    if (b.dislocations) {
      const Path list = at / "dislocations";
      for (std::size_t i = 0; i < b.dislocations->size(); ++i) {
        abscissa(list[i] / "xi", (*b.dislocations)[i].xi);
        numbers(list[i] / "jump", (*b.dislocations)[i].jump);
      }
    }
    if (b.strains) {
      const Path list = at / "strains";
      for (std::size_t i = 0; i < b.strains->size(); ++i) {
        const SpanStrainDto& e = (*b.strains)[i];
        const Path item = list[i];
        abscissa(item / "xi0", e.xi0);
        abscissa(item / "xi1", e.xi1);
        if (e.xi1 < e.xi0) refuse(item / "xi1", e.xi1, "the end of a stretch before its start xi0 " + json_f64(e.xi0));
        numbers(item / "coef", e.coef);
      }
    }
  }

  void document(const PhasingSnapshotDto& d) {
    const Path root;
    date(root / "t0_start", d.t0_start);
    date(root / "date", d.date);
    // The clock only moves forward from the run's start.
    if (d.date < d.t0_start)
      refuse(root / "date", d.date, "a clock before the run's start t0_start " + json_f64(d.t0_start));
    number(root / "shr_prev", d.shr_prev);
    const Path clocks = root / "bar_t0";
    for (std::size_t i = 0; i < d.bar_t0.size(); ++i) run_date(clocks[i] / "t0", d.bar_t0[i].t0, d);
    const Path tendons = root / "live_tendons";
    for (std::size_t i = 0; i < d.live_tendons.size(); ++i) {
      const LiveTendonDto& t = d.live_tendons[i];
      const TendonLossesDto& l = t.losses;
      const Path at = tendons[i], losses = at / "losses";
      const std::pair<std::string_view, double> own[] = {
          {"e_start", t.e_start}, {"e_mid", t.e_mid}, {"e_end", t.e_end}, {"force", t.force}};
      for (const auto& [key, v] : own) number(at / key, v);
      const std::pair<std::string_view, double> loss[] = {
          {"p0", l.p0}, {"mu", l.mu}, {"alpha", l.alpha}, {"k", l.k},         {"s", l.s},
          {"delta", l.delta}, {"ep", l.ep}, {"ap", l.ap}, {"sigma_pi", l.sigma_pi}, {"fpk", l.fpk}};
      for (const auto& [key, v] : loss) number(losses / key, v);
      run_date(at / "t0", t.t0, d);
    }
    each_case_state(d, [&](const Path& at, const CaseStateDto& c) { case_state(at, c); });
    const Path placements = root / "placements";
    for (std::size_t i = 0; i < d.placements.size(); ++i) numbers(placements[i] / "offset", d.placements[i].offset);
    const Path stages = root / "section_stages";
    for (std::size_t i = 0; i < d.section_stages.size(); ++i) {
      const SectionStageDto& g = d.section_stages[i];
      date(stages[i] / "date", g.date);
      numbers(stages[i] / "locked_f_local", g.locked_f_local);
      numbers(stages[i] / "locked_d_local", g.locked_d_local);
    }
    const Path cables = root / "active_cables";
    for (std::size_t i = 0; i < d.active_cables.size(); ++i) number(cables[i] / "l0", d.active_cables[i].l0);
  }

 private:
  void refuse(const Path& at, double v, const std::string& what) {
    if (!refusal_)
      refusal_ = "snapshot field " + at.text() + " holds " + json_f64(v) + ", " + what + " \xE2\x80\x94 " +
                 std::string(consequence_);
  }
  std::string_view consequence_;
  std::optional<std::string> refusal_;
};

const char* const kEditedDocument = "the file is corrupted or hand-edited";
// A run that went there (a clock run to thousands of years, forces beyond
// any structure) leaves a save point that could not be read back.
const char* const kUnreadableSavePoint = "the save point would not read back, so it is not written";

std::optional<std::string> out_of_range(const PhasingSnapshotDto& d, std::string_view consequence) {
  RangeCheck check(consequence);
  check.document(d);
  return check.refusal();
}

// The first bar state of a version-3 document that lacks a key of that
// version: a list left out would read as "nothing inside the bar".
std::optional<std::string> missing_bar_key(const Path& at, const CaseStateDto& c) {
  const Path bars = at / "bar_forces";
  for (std::size_t i = 0; i < c.bar_forces.size(); ++i) {
    const BarStateDto& b = c.bar_forces[i];
    const std::pair<const char*, bool> keys[] = {{"ea", b.ea.has_value()},
                                                 {"gj", b.gj.has_value()},
                                                 {"point_forces", b.point_forces.has_value()},
                                                 {"dislocations", b.dislocations.has_value()},
                                                 {"strains", b.strains.has_value()}};
    for (const auto& [key, present] : keys)
      if (!present)
        return "snapshot declares schema version " + std::to_string(kSchemaVersion) + " but " + bars[i].text() +
               " carries no `" + key + "` \xE2\x80\x94 the file is corrupted or hand-mangled";
  }
  return std::nullopt;
}

std::optional<std::string> missing_version_keys(const PhasingSnapshotDto& d) {
  std::optional<std::string> first;
  each_case_state(d, [&](const Path& at, const CaseStateDto& c) {
    if (!first) first = missing_bar_key(at, c);
  });
  return first;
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
  // What the reader would refuse is not written: every document written
  // reads back.
  if (auto r = out_of_range(d, kUnreadableSavePoint)) return fail(std::move(*r));
  d.schema_version = kSchemaVersion;
  d.provenance = std::move(provenance);
  return d;
}

Result<SauverState, std::string> snapshot_dto_to_state(const PhasingSnapshotDto& d) {
  const std::uint32_t v = d.schema_version;
  if (v > kSchemaVersion)
    return fail("snapshot schema version " + std::to_string(v) + " is newer than supported " +
                std::to_string(kSchemaVersion));
  if (v < kOldestSchemaVersion)
    return fail("snapshot schema version " + std::to_string(v) + " predates the D11 origin ledgers (schema " +
                std::to_string(kOldestSchemaVersion) +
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
  if (v >= 3)
    if (auto m = missing_version_keys(d)) return fail(std::move(*m));
  if (auto r = out_of_range(d, kEditedDocument)) return fail(std::move(*r));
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

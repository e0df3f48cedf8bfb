// Save point <-> snapshot records. Writing refuses what the document cannot
// carry losslessly; reading enforces the schema version, the canonical
// (strictly ascending) order of the keyed lists, the keyword vocabularies,
// the presence of the three origin ledgers and of the keys of the version.
// Both refuse a number outside the range of a save point, naming its path
// in the document. Neither reads a model.
#include <cfloat>
#include <cmath>

#include "fields.hpp"
#include "tavo/io/snapshot.hpp"

namespace tavo::snapshot {

namespace {

using namespace phasing;

const char* const kNonFinite =
    "snapshot contains a non-finite value (NaN/Inf) \xE2\x80\x94 JSON cannot carry it losslessly, and a non-finite "
    "phasing state is not resumable";

Result<SupportOverrideRecord, std::string> support_override_to_record(const Support& s) {
  if (!std::holds_alternative<SupportRigid>(s.kind) || s.rot_alpha)
    return fail("snapshot support override on node " + std::to_string(s.node) +
                " is not a rigid support square to the global axes \xE2\x80\x94 a save point cannot hold it");
  return SupportOverrideRecord{s.node, s.blocked};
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

// A bar's concentrated forces, jumps or imposed strains in the other form:
// the state and the record hold the same fields.
template <class From, class To>
void copy_span_items(const std::vector<From>& from, std::vector<To>& to) {
  for (const From& p : from) {
    if constexpr (requires { p.jump; })
      to.push_back({p.xi, p.jump});
    else if constexpr (requires { p.f; })
      to.push_back({p.xi, p.f});
    else
      to.push_back({p.xi0, p.xi1, p.coef});
  }
}

void copy_bar(const BarState& b, BarStateRecord& o) {
  copy_shared_bar_fields(b, o);
  o.ea = b.ea;
  o.gj = b.gj;
  copy_span_items(b.point_forces, o.point_forces.emplace());
  copy_span_items(b.dislocations, o.dislocations.emplace());
  copy_span_items(b.strains, o.strains.emplace());
}

void copy_bar(const BarStateRecord& b, BarState& o) {
  copy_shared_bar_fields(b, o);
  // A version-2 document has no rigidities EA and GJ: they stay zero, and
  // the resume takes them from the bar's section.
  o.ea = b.ea.value_or(0.0);
  o.gj = b.gj.value_or(0.0);
  if (b.point_forces) copy_span_items(*b.point_forces, o.point_forces);
  if (b.dislocations) copy_span_items(*b.dislocations, o.dislocations);
  if (b.strains) copy_span_items(*b.strains, o.strains);
}

// A case state in the other form.
template <class To, class From>
To convert_case(const From& s) {
  To d;
  d.case_id = s.case_id;
  d.u_full = s.u_full;
  d.reactions = s.reactions;
  d.bar_forces.resize(s.bar_forces.size());
  for (std::size_t i = 0; i < s.bar_forces.size(); ++i) copy_bar(s.bar_forces[i], d.bar_forces[i]);
  d.non_superposable = s.non_superposable;
  return d;
}

CaseStateRecord case_to_record(const CaseState& s) { return convert_case<CaseStateRecord>(s); }
CaseState case_from_record(const CaseStateRecord& d) { return convert_case<CaseState>(d); }

// The fields a save point and its document hold alike, in either direction.
template <class From, class To>
void copy_shared_snapshot_fields(const From& s, To& d) {
  d.label = s.label;
  d.model_fingerprint = s.model_fingerprint;
  d.concrete_fingerprint = s.concrete_fingerprint;
  d.t0_start = s.t0_start;
  d.date = s.date;
  d.shr_prev = s.shr_prev;
  d.active_bars = s.active_bars;
  d.active_supports = s.active_supports;
  d.ledger_invalidated_by = s.ledger_invalidated_by;
  for (const auto& st : s.section_stages)
    d.section_stages.push_back({st.bar, st.old_section, st.new_section, st.date, st.locked_f_local, st.locked_d_local});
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

// Walks a record tree in document order, through the field tables: calls
// visit.number(path, value, field, record) for every number and
// visit.record(path, record) for every record, before its fields.
template <class V, class T, class F, class R>
void walk_value(V& visit, const Path& at, const T& x, const F& f, const R& owner);

template <class V, fields::Record R>
void walk_record(V& visit, const Path& at, const R& r) {
  visit.record(at, r);
  fields::each_field<R>([&](const auto& f) { walk_value(visit, at / f.key, r.*(f.member), f, r); });
}

template <class V, class T, class F, class R>
void walk_value(V& visit, const Path& at, const T& x, const F& f, const R& owner) {
  if constexpr (std::is_same_v<T, double>) {
    visit.number(at, x, f, owner);
  } else if constexpr (fields::IsArray<T>::value || fields::IsVector<T>::value) {
    for (std::size_t i = 0; i < x.size(); ++i) walk_value(visit, at[i], x[i], f, owner);
  } else if constexpr (fields::IsOptional<T>::value) {
    if (x) walk_value(visit, at, *x, f, owner);
  } else if constexpr (fields::Record<T>) {
    walk_record(visit, at, x);
  } else {  // ids, flags, words: no range
    static_assert(std::is_integral_v<T> || std::is_same_v<T, std::string>, "a member the walk cannot reach");
  }
}

// Keeps the first value outside the range of a save point, with its path and
// the consequence the reader or the writer states after it.
class RangeCheck {
 public:
  RangeCheck(const PhasingSnapshotRecord& d, std::string_view consequence) : doc_(d), consequence_(consequence) {}
  const std::optional<std::string>& refusal() const { return refusal_; }

  template <class R>
  void record(const Path&, const R&) {}

  template <class F, class R>
  void number(const Path& at, double v, const F& f, const R& owner) {
    if (refusal_) return;
    switch (f.range) {
      case fields::Range::Magnitude: magnitude(at, v); break;
      case fields::Range::Date: date(at, v); break;
      case fields::Range::RunDate: run_date(at, v); break;
      case fields::Range::Length: length(at, v); break;
      case fields::Range::Abscissa: abscissa(at, v); break;
    }
    if (f.not_before && v < owner.*f.not_before)
      refuse(at, v, std::string(f.before_what) + " " + json_f64(owner.*f.not_before));
  }

 private:
  void magnitude(const Path& at, double v) {
    if (!(std::fabs(v) <= kLargestMagnitude))
      refuse(at, v, "beyond the magnitudes a save point holds (" + json_f64(kLargestMagnitude) + ")");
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
      magnitude(at, v);
  }
  // A bar is cast, and a tendon stressed, between the run's start and the
  // save point: the ages of its concrete count from there, so a clock
  // outside that span gives creep, shrinkage and relaxation at ages no run
  // reaches (a bar cast after the save point is younger than its casting).
  void run_date(const Path& at, double v) {
    date(at, v);
    if (!(v >= doc_.t0_start && v <= doc_.date))
      refuse(at, v, "a date outside the run, from its start t0_start " + json_f64(doc_.t0_start) + " to its clock " +
                        json_f64(doc_.date));
  }
  void abscissa(const Path& at, double v) {
    if (!(v >= 0.0 && v <= 1.0)) refuse(at, v, "an abscissa outside the bar (0 to 1)");
  }
  void refuse(const Path& at, double v, const std::string& what) {
    if (!refusal_)
      refusal_ = "snapshot field " + at.text() + " holds " + json_f64(v) + ", " + what + " \xE2\x80\x94 " +
                 std::string(consequence_);
  }
  const PhasingSnapshotRecord& doc_;
  std::string_view consequence_;
  std::optional<std::string> refusal_;
};

const char* const kEditedDocument = "the file is corrupted or hand-edited";
// A run that went there (a clock run to thousands of years, forces beyond
// any structure) leaves a save point that could not be read back.
const char* const kUnreadableSavePoint = "the save point would not read back, so it is not written";

std::optional<std::string> out_of_range(const PhasingSnapshotRecord& d, std::string_view consequence) {
  RangeCheck check(d, consequence);
  walk_record(check, Path{}, d);
  return check.refusal();
}

// The first live tendon value outside what a tendon can be (the rules its
// builders apply: Tendon for the geometry and force, the loss parameters of
// Timeline.prestress_losses), named with its path in the document.
std::optional<std::string> tendon_out_of_range(const std::vector<LiveTendon>& tendons,
                                               std::string_view consequence) {
  for (std::size_t i = 0; i < tendons.size(); ++i) {
    const LiveTendon& t = tendons[i];
    const prestress::Tendon geometry{t.bar, t.e_start, t.e_mid, t.e_end, t.force};
    std::string record = "live_tendons[" + std::to_string(i) + "].";
    auto r = prestress::tendon_refusal(geometry);
    if (!r) {
      r = tendon_losses_refusal(t.losses);
      if (r) record += "losses.";
    }
    // Its force and the initial stress of its relaxation at the bar's ends
    // keep the rules of the mean ones.
    if (!r && t.ends) {
      const double at[4] = {t.ends->force_start, t.ends->force_end, t.ends->sigma_pi_start, t.ends->sigma_pi_end};
      for (int k = 0; k < 4 && !r; ++k) {
        prestress::Tendon g = geometry;
        TendonLosses l = t.losses;
        (k < 2 ? g.force : l.sigma_pi) = at[k];
        r = k < 2 ? prestress::tendon_refusal(g) : tendon_losses_refusal(l);
        if (r) r->field = "ends[" + std::to_string(k) + "]";
      }
    }
    if (r)
      return "snapshot field " + record + r->field + " holds " + json_f64(r->value) +
             ", outside the range of a tendon (" + r->field + " must be finite and " + r->range + ") \xE2\x80\x94 " +
             std::string(consequence);
  }
  return std::nullopt;
}

// Whether any number of a record tree is a NaN or an infinity.
struct NonFiniteSearch {
  bool found = false;
  void record(const Path&, const auto&) {}
  void number(const Path&, double v, const auto&, const auto&) { found = found || !std::isfinite(v); }
};

bool any_non_finite(const PhasingSnapshotRecord& d) {
  NonFiniteSearch search;
  walk_record(search, Path{}, d);
  return search.found;
}

// The first record of a version-3 document that lacks a key of that
// version: a list left out would read as "nothing inside the bar".
struct MissingKeySearch {
  std::optional<std::string> first;
  void number(const Path&, double, const auto&, const auto&) {}
  template <class R>
  void record(const Path& at, const R& r) {
    fields::each_field<R>([&](const auto& f) {
      if constexpr (fields::IsOptional<typename std::remove_cvref_t<decltype(f)>::Member>::value)
        if (!first && f.presence == fields::Presence::Version3 && !(r.*(f.member)))
          first = "snapshot declares schema version " + std::to_string(kSchemaVersion) + " but " + at.text() +
                  " carries no `" + std::string(f.key) + "` \xE2\x80\x94 the file is corrupted or hand-mangled";
    });
  }
};

std::optional<std::string> missing_version_key(const PhasingSnapshotRecord& d) {
  MissingKeySearch search;
  walk_record(search, Path{}, d);
  return search.first;
}

std::string_view bar_end_word(BarEnd e) { return e == BarEnd::Origin ? "origin" : "extremity"; }

// The snapshot's own rule word: the plain copy is "carrier_copy_plain".
std::string_view snapshot_rule_word(PlacementRule r) {
  return r == PlacementRule::RigidLever ? "rigid_lever" : "carrier_copy_plain";
}

// A keyword of the document: the value among `values` whose word it is.
template <class E, class WordOf>
Result<E, std::string> parse_word(const std::string& w, std::string_view what, std::initializer_list<E> values,
                                  WordOf word_of) {
  std::string expected;
  for (E v : values) {
    if (w == word_of(v)) return v;
    expected += (expected.empty() ? "" : " / ") + std::string(word_of(v));
  }
  return fail("snapshot: unknown " + std::string(what) + " '" + w + "' (expected " + expected + ")");
}

Result<BarEnd, std::string> parse_hinge_end(const std::string& w) {
  return parse_word(w, "bar end", {BarEnd::Origin, BarEnd::Extremity}, bar_end_word);
}

Result<std::pair<PlacementMode, PlacementRule>, std::string> parse_placement_keywords(const std::string& mode,
                                                                                       const std::string& rule) {
  auto m = parse_word(mode, "placement mode", {PlacementMode::Rel, PlacementMode::Abs}, placement_mode_word);
  if (!m) return fail(std::move(m).error());
  auto r = parse_word(rule, "repercussion rule", {PlacementRule::RigidLever, PlacementRule::CarrierCopy},
                      snapshot_rule_word);
  if (!r) return fail(std::move(r).error());
  return std::pair{*m, *r};
}

Result<std::optional<prestress::RelaxationClass>, std::string> parse_relaxation_class(
    const std::optional<std::string>& w) {
  using prestress::RelaxationClass;
  if (!w) return std::optional<RelaxationClass>{};
  auto c = parse_word(
      *w, "relaxation class",
      {RelaxationClass::Class1Ordinary, RelaxationClass::Class2LowRelaxation, RelaxationClass::Class3Bars},
      prestress::relaxation_class_word);
  if (!c) return fail(std::move(c).error());
  return std::optional<RelaxationClass>(*c);
}

Result<CaseState, std::string> require_ledger(std::uint32_t version, const char* key,
                                              const std::optional<CaseStateRecord>& l) {
  if (!l)
    return fail("snapshot declares schema version " + std::to_string(version) + " but carries no " + key +
                " ledger \xE2\x80\x94 the file is corrupted or hand-mangled");
  return case_from_record(*l);
}

template <class T, class K>
bool strictly_ascending(const std::vector<T>& v, K key) {
  for (std::size_t i = 1; i < v.size(); ++i)
    if (!(key(v[i - 1]) < key(v[i]))) return false;
  return true;
}

}  // namespace

Result<PhasingSnapshotRecord, std::string> snapshot_state_to_record(const SauverState& s, Provenance provenance) {
  PhasingSnapshotRecord d;
  copy_shared_snapshot_fields(s, d);
  for (const auto& [bar, t0] : s.bar_t0) d.bar_t0.push_back({bar, t0});
  for (const LiveTendon& t : s.live_tendons) {
    const TendonLosses& l = t.losses;
    TendonLossesRecord ld{l.p0, l.mu, l.alpha, l.k, l.s, l.delta, l.ep, l.ap, std::nullopt, l.sigma_pi, l.fpk, l.bonded};
    if (l.relaxation) ld.relaxation = std::string(prestress::relaxation_class_word(*l.relaxation));
    LiveTendonRecord td;
    td.bar = t.bar;
    td.e_start = t.e_start;
    td.e_mid = t.e_mid;
    td.e_end = t.e_end;
    td.force = t.force;
    td.losses = std::move(ld);
    td.t0 = t.t0;
    if (t.anchors) {
      td.anchors_po = t.anchors->po;
      td.anchors_dp = t.anchors->dp;
    }
    td.chain = t.chain;
    if (t.ends) td.ends = {t.ends->force_start, t.ends->force_end, t.ends->sigma_pi_start, t.ends->sigma_pi_end};
    d.live_tendons.push_back(std::move(td));
  }
  for (const PhaseHinge& h : s.hinges)
    d.hinges.push_back({h.bar, std::string(bar_end_word(h.end)), h.ry, h.rz, h.closed});
  d.acc = case_to_record(s.acc);
  for (const Etat& e : s.etats) d.etats.push_back({e.label, case_to_record(e.state)});
  d.ledger_g = case_to_record(s.ledger_g);
  d.ledger_po = case_to_record(s.ledger_po);
  d.ledger_dp = case_to_record(s.ledger_dp);
  for (const Placement& p : s.placements)
    d.placements.push_back({p.node, std::string(placement_mode_word(p.mode)), std::string(snapshot_rule_word(p.rule)),
                            p.offset, p.carrier});
  for (const auto& [bar, section] : s.section_overrides) d.section_overrides.push_back({bar, section});
  for (const auto& [cable, l0] : s.active_cables) d.active_cables.push_back({cable, l0});
  // Every number of the state is in the records now (a support override
  // holds none the document carries).
  if (any_non_finite(d)) return fail(kNonFinite);
  for (const Support& sup : s.support_overrides) {
    auto o = support_override_to_record(sup);
    if (!o) return fail(std::move(o).error());
    d.support_overrides.push_back(*o);
  }
  // What the reader would refuse is not written: every document written
  // reads back.
  if (auto r = out_of_range(d, kUnreadableSavePoint)) return fail(std::move(*r));
  if (auto r = tendon_out_of_range(s.live_tendons, kUnreadableSavePoint)) return fail(std::move(*r));
  d.schema_version = kSchemaVersion;
  d.provenance = std::move(provenance);
  return d;
}

Result<SauverState, std::string> snapshot_record_to_state(const PhasingSnapshotRecord& d) {
  const std::uint32_t v = d.schema_version;
  if (v > kSchemaVersion)
    return fail("snapshot schema version " + std::to_string(v) + " is newer than supported " +
                std::to_string(kSchemaVersion));
  if (v < kOldestSchemaVersion)
    return fail("snapshot schema version " + std::to_string(v) + " predates the origin ledgers (schema " +
                std::to_string(kOldestSchemaVersion) +
                "): the S(G)/S(Po)/S(DeltaP) state cannot be reconstructed from the master accumulator \xE2\x80\x94 "
                "re-run the SAUVER under the current build");

  auto id = [](Id x) { return x; };
  if (!strictly_ascending(d.active_bars, id))
    return fail("snapshot active_bars is not strictly ascending (canonical form violated)");
  if (!strictly_ascending(d.active_supports, id))
    return fail("snapshot active_supports is not strictly ascending (canonical form violated)");
  if (!strictly_ascending(d.bar_t0, [](const BarClockRecord& b) { return b.bar; }))
    return fail("snapshot bar_t0 is not strictly ascending by bar id (canonical form violated)");
  if (!strictly_ascending(d.support_overrides, [](const SupportOverrideRecord& s) { return s.node; }))
    return fail("snapshot support_overrides is not strictly ascending by node id (canonical form violated)");
  if (!strictly_ascending(d.section_overrides, [](const SectionOverrideRecord& s) { return s.bar; }))
    return fail("snapshot section_overrides is not strictly ascending by bar id (canonical form violated)");

  SauverState s;
  for (const PhaseHingeRecord& h : d.hinges) {
    auto end = parse_hinge_end(h.end);
    if (!end) return fail(std::move(end).error());
    s.hinges.push_back({h.bar, *end, h.ry, h.rz, h.closed});
  }
  if (!strictly_ascending(s.hinges, [](const PhaseHinge& h) { return std::pair{h.bar, static_cast<int>(h.end)}; }))
    return fail("snapshot hinges is not strictly ascending by (bar, end) (canonical form violated)");

  for (const PlacementRecord& p : d.placements) {
    auto kw = parse_placement_keywords(p.mode, p.rule);
    if (!kw) return fail(std::move(kw).error());
    s.placements.push_back({p.node, kw->first, kw->second, p.offset, p.from});
  }
  if (!strictly_ascending(s.placements, [](const Placement& p) { return p.node; }))
    return fail("snapshot placements is not strictly ascending by node (canonical form violated)");

  for (const LiveTendonRecord& t : d.live_tendons) {
    auto relax = parse_relaxation_class(t.losses.relaxation);
    if (!relax) return fail(std::move(relax).error());
    const TendonLossesRecord& l = t.losses;
    LiveTendon lt;
    lt.bar = t.bar;
    lt.e_start = t.e_start;
    lt.e_mid = t.e_mid;
    lt.e_end = t.e_end;
    lt.force = t.force;
    lt.losses = TendonLosses{l.p0, l.mu, l.alpha, l.k, l.s, l.delta, l.ep, l.ap, *relax, l.sigma_pi, l.fpk, l.bonded};
    lt.t0 = t.t0;
    // Without them (a save point written before they were kept) the
    // anchors stay unknown.
    if (t.anchors_po && t.anchors_dp) lt.anchors = phasing::TendonAnchors{*t.anchors_po, *t.anchors_dp};
    lt.chain = t.chain;
    if (t.ends) lt.ends = phasing::TendonEnds{(*t.ends)[0], (*t.ends)[1], (*t.ends)[2], (*t.ends)[3]};
    s.live_tendons.push_back(std::move(lt));
  }

  if (!strictly_ascending(d.active_cables, [](const CableStateRecord& c) { return c.cable; }))
    return fail("snapshot active_cables is not strictly ascending by cable id (canonical form violated)");

  copy_shared_snapshot_fields(d, s);
  for (const BarClockRecord& b : d.bar_t0) s.bar_t0.emplace_back(b.bar, b.t0);
  s.acc = case_from_record(d.acc);
  for (const EtatRecord& e : d.etats) s.etats.push_back({e.label, case_from_record(e.state)});
  for (const SupportOverrideRecord& o : d.support_overrides) {
    Support sup;
    sup.node = o.node;
    sup.blocked = o.blocked;
    sup.kind = SupportRigid{};
    s.support_overrides.push_back(sup);
  }
  const std::pair<const char*, const std::optional<CaseStateRecord>*> ledgers[] = {
      {"ledger_g", &d.ledger_g}, {"ledger_po", &d.ledger_po}, {"ledger_dp", &d.ledger_dp}};
  CaseState* const targets[] = {&s.ledger_g, &s.ledger_po, &s.ledger_dp};
  for (std::size_t i = 0; i < 3; ++i) {
    auto l = require_ledger(v, ledgers[i].first, *ledgers[i].second);
    if (!l) return fail(std::move(l).error());
    *targets[i] = std::move(l).value();
  }
  for (const SectionOverrideRecord& o : d.section_overrides) s.section_overrides.emplace_back(o.bar, o.section);
  for (const CableStateRecord& c : d.active_cables) s.active_cables.emplace_back(c.cable, c.l0);
  if (v >= 3)
    if (auto m = missing_version_key(d)) return fail(std::move(*m));
  if (auto r = out_of_range(d, kEditedDocument)) return fail(std::move(*r));
  if (auto r = tendon_out_of_range(s.live_tendons, kEditedDocument)) return fail(std::move(*r));
  return s;
}

Result<std::string, IoError> write_snapshot_json(const SauverState& state, Provenance provenance) {
  auto rec = snapshot_state_to_record(state, std::move(provenance));
  if (!rec) return fail(IoError(io_error::ModelFailure{std::move(rec).error()}));
  return print_snapshot_record(*rec);
}

Result<SauverState, IoError> read_snapshot_json(std::string_view text) {
  auto rec = parse_snapshot_record(text);
  if (!rec) return fail(IoError(io_error::JsonFailure{std::move(rec).error()}));
  auto s = snapshot_record_to_state(*rec);
  if (!s) return fail(IoError(io_error::ModelFailure{std::move(s).error()}));
  return std::move(s).value();
}

}  // namespace tavo::snapshot

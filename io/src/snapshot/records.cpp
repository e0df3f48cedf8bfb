// The records of the snapshot document: their keys in written order, how
// each prints (object form, every key present) and how each reads (object or
// array form, with the defaults of the keys that may be left out).
#include "json.hpp"
#include "tavo/io/snapshot.hpp"

namespace tavo::snapshot {

namespace {

using json::Cursor;
using json::FieldRule;
using json::RecordShape;
using json::Status;
using json::Writer;

// ---------------------------------------------------------------- shapes

constexpr FieldRule kReq(std::string_view k) { return {k, false, false}; }
// May be left out of the object; an array cut before it is refused.
constexpr FieldRule kObjOpt(std::string_view k) { return {k, true, false}; }
// May be left out of either form.
constexpr FieldRule kOpt(std::string_view k) { return {k, true, true}; }

constexpr FieldRule kSnapshotFields[] = {
    kReq("schema_version"),       kReq("provenance"),      kReq("label"),          kReq("model_fingerprint"),
    kReq("concrete_fingerprint"), kReq("t0_start"),        kReq("date"),           kReq("shr_prev"),
    kReq("active_bars"),          kReq("active_supports"), kReq("bar_t0"),         kReq("live_tendons"),
    kOpt("hinges"),               kReq("acc"),             kReq("etats"),          kOpt("support_overrides"),
    kOpt("ledger_g"),             kOpt("ledger_po"),       kOpt("ledger_dp"),      kOpt("ledger_invalidated_by"),
    kOpt("placements"),           kOpt("section_overrides"), kOpt("section_stages"), kOpt("active_cables"),
};
constexpr FieldRule kProvenanceFields[] = {kReq("generator"), kReq("note")};
constexpr FieldRule kCaseFields[] = {kReq("case_id"), kReq("u_full"), kReq("reactions"), kReq("bar_forces"),
                                     kReq("non_superposable")};
// Keys 10 to 14 are absent from a version-2 document.
constexpr FieldRule kBarFields[] = {kReq("bar"),  kReq("length"), kReq("f_local"),      kReq("d_local"),
                                    kReq("eiy"),  kReq("eiz"),    kReq("gasy"),         kReq("gasz"),
                                    kReq("span_load"), kOpt("ea"), kOpt("gj"),          kOpt("point_forces"),
                                    kOpt("dislocations"), kOpt("strains")};
constexpr FieldRule kPointForceFields[] = {kReq("xi"), kReq("f")};
constexpr FieldRule kDislocationFields[] = {kReq("xi"), kReq("jump")};
constexpr FieldRule kStrainFields[] = {kReq("xi0"), kReq("xi1"), kReq("coef")};
constexpr FieldRule kEtatFields[] = {kReq("label"), kReq("state")};
constexpr FieldRule kSectionOverrideFields[] = {kReq("bar"), kReq("section")};
constexpr FieldRule kSectionStageFields[] = {kReq("bar"),  kReq("old_section"),    kReq("new_section"),
                                             kReq("date"), kReq("locked_f_local"), kReq("locked_d_local")};
constexpr FieldRule kBarClockFields[] = {kReq("bar"), kReq("t0")};
constexpr FieldRule kTendonFields[] = {kReq("bar"),   kReq("e_start"), kReq("e_mid"), kReq("e_end"),
                                       kReq("force"), kReq("losses"),  kReq("t0")};
constexpr FieldRule kLossesFields[] = {kReq("p0"),    kReq("mu"),          kReq("alpha"),    kReq("k"),
                                       kReq("s"),     kReq("delta"),       kReq("ep"),       kReq("ap"),
                                       kObjOpt("relaxation"), kReq("sigma_pi"), kReq("fpk"), kOpt("bonded")};
constexpr FieldRule kHingeFields[] = {kReq("bar"), kReq("end"), kReq("ry"), kReq("rz"), kReq("closed")};
constexpr FieldRule kSupportFields[] = {kReq("node"), kReq("blocked")};
constexpr FieldRule kPlacementFields[] = {kReq("node"), kReq("mode"), kReq("rule"), kReq("offset"),
                                          kObjOpt("from")};
constexpr FieldRule kCableFields[] = {kReq("cable"), kReq("l0")};

constexpr RecordShape kSnapshot{"struct PhasingSnapshotDto", "struct PhasingSnapshotDto with 24 elements",
                                kSnapshotFields};
constexpr RecordShape kProvenance{"struct Provenance", "struct Provenance with 2 elements", kProvenanceFields};
constexpr RecordShape kCase{"struct CaseStateDto", "struct CaseStateDto with 5 elements", kCaseFields};
constexpr RecordShape kBar{"struct BarStateDto", "struct BarStateDto with 14 elements", kBarFields};
constexpr RecordShape kPointForce{"struct SpanPointForceDto", "struct SpanPointForceDto with 2 elements",
                                  kPointForceFields};
constexpr RecordShape kDislocation{"struct SpanDislocationDto", "struct SpanDislocationDto with 2 elements",
                                   kDislocationFields};
constexpr RecordShape kStrain{"struct SpanStrainDto", "struct SpanStrainDto with 3 elements", kStrainFields};
constexpr RecordShape kEtat{"struct EtatDto", "struct EtatDto with 2 elements", kEtatFields};
constexpr RecordShape kSectionOverride{"struct SectionOverrideDto", "struct SectionOverrideDto with 2 elements",
                                       kSectionOverrideFields};
constexpr RecordShape kSectionStage{"struct SectionStageDto", "struct SectionStageDto with 6 elements",
                                    kSectionStageFields};
constexpr RecordShape kBarClock{"struct BarClockDto", "struct BarClockDto with 2 elements", kBarClockFields};
constexpr RecordShape kTendon{"struct LiveTendonDto", "struct LiveTendonDto with 7 elements", kTendonFields};
constexpr RecordShape kLosses{"struct TendonLossesDto", "struct TendonLossesDto with 12 elements", kLossesFields};
constexpr RecordShape kHinge{"struct PhaseHingeDto", "struct PhaseHingeDto with 5 elements", kHingeFields};
constexpr RecordShape kSupport{"struct SupportOverrideDto", "struct SupportOverrideDto with 2 elements",
                               kSupportFields};
constexpr RecordShape kPlacement{"struct PlacementDto", "struct PlacementDto with 5 elements", kPlacementFields};
constexpr RecordShape kCable{"struct CableStateDto", "struct CableStateDto with 2 elements", kCableFields};

// ---------------------------------------------------------------- reading

template <std::size_t N>
Status read_f64_array(Cursor& c, std::array<double, N>& a) {
  static const std::string expected = "an array of length " + std::to_string(N);
  return c.read_fixed(N, expected, [&](std::size_t i) { return c.read_f64(a[i]); });
}

Status read_bool6(Cursor& c, std::array<bool, 6>& a) {
  return c.read_fixed(6, "an array of length 6", [&](std::size_t i) { return c.read_bool(a[i]); });
}

Status read_span_load(Cursor& c, std::array<std::array<double, 3>, 3>& m) {
  return c.read_fixed(3, "an array of length 3", [&](std::size_t i) { return read_f64_array(c, m[i]); });
}

template <class T, class F>
Status read_vec(Cursor& c, std::vector<T>& out, F&& read_one) {
  out.clear();
  return c.read_list([&]() -> Status {
    out.emplace_back();
    return read_one(c, out.back());
  });
}

Status read_ids(Cursor& c, std::vector<Id>& out) {
  return read_vec(c, out, [](Cursor& k, Id& v) { return k.read_i64(v); });
}

Status read_f64s(Cursor& c, std::vector<double>& out) {
  return read_vec(c, out, [](Cursor& k, double& v) { return k.read_f64(v); });
}

Status read_point_force(Cursor& c, SpanPointForceDto& p) {
  return c.read_record(kPointForce,
                       [&](std::size_t f) -> Status { return f == 0 ? c.read_f64(p.xi) : read_f64_array(c, p.f); });
}

Status read_dislocation(Cursor& c, SpanDislocationDto& d) {
  return c.read_record(kDislocation,
                       [&](std::size_t f) -> Status { return f == 0 ? c.read_f64(d.xi) : read_f64_array(c, d.jump); });
}

Status read_strain(Cursor& c, SpanStrainDto& s) {
  return c.read_record(kStrain, [&](std::size_t f) -> Status {
    switch (f) {
      case 0: return c.read_f64(s.xi0);
      case 1: return c.read_f64(s.xi1);
      default: return read_f64_array(c, s.coef);
    }
  });
}

// A key that a version-2 document lacks: present once read.
template <class T, class F>
Status read_present(Cursor& c, std::optional<T>& out, F&& read_one) {
  out.emplace();
  return read_one(c, *out);
}

Status read_bar_state(Cursor& c, BarStateDto& b) {
  return c.read_record(kBar, [&](std::size_t f) -> Status {
    switch (f) {
      case 0: return c.read_i64(b.bar);
      case 1: return c.read_f64(b.length);
      case 2: return read_f64_array(c, b.f_local);
      case 3: return read_f64_array(c, b.d_local);
      case 4: return c.read_f64(b.eiy);
      case 5: return c.read_f64(b.eiz);
      case 6: return c.read_f64(b.gasy);
      case 7: return c.read_f64(b.gasz);
      case 8: return read_span_load(c, b.span_load);
      case 9: return read_present(c, b.ea, [](Cursor& k, double& v) { return k.read_f64(v); });
      case 10: return read_present(c, b.gj, [](Cursor& k, double& v) { return k.read_f64(v); });
      case 11:
        return read_present(c, b.point_forces, [](Cursor& k, auto& v) { return read_vec(k, v, read_point_force); });
      case 12:
        return read_present(c, b.dislocations, [](Cursor& k, auto& v) { return read_vec(k, v, read_dislocation); });
      default: return read_present(c, b.strains, [](Cursor& k, auto& v) { return read_vec(k, v, read_strain); });
    }
  });
}

Status read_case_state(Cursor& c, CaseStateDto& s) {
  return c.read_record(kCase, [&](std::size_t f) -> Status {
    switch (f) {
      case 0: return c.read_i64(s.case_id);
      case 1: return read_f64s(c, s.u_full);
      case 2: return read_f64s(c, s.reactions);
      case 3: return read_vec(c, s.bar_forces, read_bar_state);
      default: return c.read_bool(s.non_superposable);
    }
  });
}

Status read_optional_case(Cursor& c, std::optional<CaseStateDto>& s) {
  bool is_null = false;
  CaseStateDto v;
  if (auto r = c.read_optional(is_null, [&] { return read_case_state(c, v); }); !r) return r;
  if (is_null)
    s.reset();
  else
    s = std::move(v);
  return Unit{};
}

Status read_optional_string(Cursor& c, std::optional<std::string>& s) {
  bool is_null = false;
  std::string v;
  if (auto r = c.read_optional(is_null, [&] { return c.read_string(v); }); !r) return r;
  if (is_null)
    s.reset();
  else
    s = std::move(v);
  return Unit{};
}

Status read_etat(Cursor& c, EtatDto& e) {
  return c.read_record(kEtat, [&](std::size_t f) -> Status {
    return f == 0 ? c.read_string(e.label) : read_case_state(c, e.state);
  });
}

Status read_section_override(Cursor& c, SectionOverrideDto& o) {
  return c.read_record(kSectionOverride,
                       [&](std::size_t f) -> Status { return c.read_i64(f == 0 ? o.bar : o.section); });
}

Status read_section_stage(Cursor& c, SectionStageDto& s) {
  return c.read_record(kSectionStage, [&](std::size_t f) -> Status {
    switch (f) {
      case 0: return c.read_i64(s.bar);
      case 1: return c.read_i64(s.old_section);
      case 2: return c.read_i64(s.new_section);
      case 3: return c.read_f64(s.date);
      case 4: return read_f64_array(c, s.locked_f_local);
      default: return read_f64_array(c, s.locked_d_local);
    }
  });
}

Status read_bar_clock(Cursor& c, BarClockDto& b) {
  return c.read_record(kBarClock,
                       [&](std::size_t f) -> Status { return f == 0 ? c.read_i64(b.bar) : c.read_f64(b.t0); });
}

Status read_losses(Cursor& c, TendonLossesDto& l) {
  return c.read_record(kLosses, [&](std::size_t f) -> Status {
    double* const numbers[] = {&l.p0, &l.mu, &l.alpha, &l.k, &l.s, &l.delta, &l.ep, &l.ap};
    if (f < 8) return c.read_f64(*numbers[f]);
    switch (f) {
      case 8: return read_optional_string(c, l.relaxation);
      case 9: return c.read_f64(l.sigma_pi);
      case 10: return c.read_f64(l.fpk);
      default: return c.read_bool(l.bonded);
    }
  });
}

Status read_tendon(Cursor& c, LiveTendonDto& t) {
  return c.read_record(kTendon, [&](std::size_t f) -> Status {
    switch (f) {
      case 0: return c.read_i64(t.bar);
      case 1: return c.read_f64(t.e_start);
      case 2: return c.read_f64(t.e_mid);
      case 3: return c.read_f64(t.e_end);
      case 4: return c.read_f64(t.force);
      case 5: return read_losses(c, t.losses);
      default: return c.read_f64(t.t0);
    }
  });
}

Status read_hinge(Cursor& c, PhaseHingeDto& h) {
  return c.read_record(kHinge, [&](std::size_t f) -> Status {
    switch (f) {
      case 0: return c.read_i64(h.bar);
      case 1: return c.read_string(h.end);
      case 2: return c.read_bool(h.ry);
      case 3: return c.read_bool(h.rz);
      default: return c.read_bool(h.closed);
    }
  });
}

Status read_support(Cursor& c, SupportOverrideDto& s) {
  return c.read_record(kSupport,
                       [&](std::size_t f) -> Status { return f == 0 ? c.read_i64(s.node) : read_bool6(c, s.blocked); });
}

Status read_placement(Cursor& c, PlacementDto& p) {
  return c.read_record(kPlacement, [&](std::size_t f) -> Status {
    switch (f) {
      case 0: return c.read_i64(p.node);
      case 1: return c.read_string(p.mode);
      case 2: return c.read_string(p.rule);
      case 3: return read_f64_array(c, p.offset);
      default: {
        bool is_null = false;
        Id v = 0;
        if (auto r = c.read_optional(is_null, [&] { return c.read_i64(v); }); !r) return r;
        p.from = is_null ? std::nullopt : std::optional<Id>(v);
        return Unit{};
      }
    }
  });
}

Status read_cable(Cursor& c, CableStateDto& s) {
  return c.read_record(kCable,
                       [&](std::size_t f) -> Status { return f == 0 ? c.read_i64(s.cable) : c.read_f64(s.l0); });
}

Status read_provenance(Cursor& c, Provenance& p) {
  return c.read_record(kProvenance,
                       [&](std::size_t f) -> Status { return c.read_string(f == 0 ? p.generator : p.note); });
}

Status read_snapshot(Cursor& c, PhasingSnapshotDto& d) {
  return c.read_record(kSnapshot, [&](std::size_t f) -> Status {
    switch (f) {
      case 0: return c.read_u32(d.schema_version);
      case 1: return read_provenance(c, d.provenance);
      case 2: return c.read_string(d.label);
      case 3: return c.read_u64(d.model_fingerprint);
      case 4: return c.read_u64(d.concrete_fingerprint);
      case 5: return c.read_f64(d.t0_start);
      case 6: return c.read_f64(d.date);
      case 7: return c.read_f64(d.shr_prev);
      case 8: return read_ids(c, d.active_bars);
      case 9: return read_ids(c, d.active_supports);
      case 10: return read_vec(c, d.bar_t0, read_bar_clock);
      case 11: return read_vec(c, d.live_tendons, read_tendon);
      case 12: return read_vec(c, d.hinges, read_hinge);
      case 13: return read_case_state(c, d.acc);
      case 14: return read_vec(c, d.etats, read_etat);
      case 15: return read_vec(c, d.support_overrides, read_support);
      case 16: return read_optional_case(c, d.ledger_g);
      case 17: return read_optional_case(c, d.ledger_po);
      case 18: return read_optional_case(c, d.ledger_dp);
      case 19: return read_optional_string(c, d.ledger_invalidated_by);
      case 20: return read_vec(c, d.placements, read_placement);
      case 21: return read_vec(c, d.section_overrides, read_section_override);
      case 22: return read_vec(c, d.section_stages, read_section_stage);
      default: return read_vec(c, d.active_cables, read_cable);
    }
  });
}

// ---------------------------------------------------------------- writing

template <std::size_t N>
void write_f64_array(Writer& w, const std::array<double, N>& a) {
  w.begin_array();
  for (double v : a) w.f64(v);
  w.end_array();
}

// A key of schema 3 holding a list of records, each an object whose
// members `fields` writes.
template <class T, class F>
void write_record_list(Writer& w, std::string_view key, const std::optional<std::vector<T>>& items, F&& fields) {
  w.key(key);
  w.begin_array();
  if (items)
    for (const T& item : *items) {
      w.begin_object();
      fields(item);
      w.end_object();
    }
  w.end_array();
}

// The keys of schema 3 (the conversion always fills them).
void write_bar_items(Writer& w, const BarStateDto& b) {
  w.key("ea");
  w.f64(b.ea.value_or(0.0));
  w.key("gj");
  w.f64(b.gj.value_or(0.0));
  write_record_list(w, "point_forces", b.point_forces, [&](const SpanPointForceDto& p) {
    w.key("xi");
    w.f64(p.xi);
    w.key("f");
    write_f64_array(w, p.f);
  });
  write_record_list(w, "dislocations", b.dislocations, [&](const SpanDislocationDto& d) {
    w.key("xi");
    w.f64(d.xi);
    w.key("jump");
    write_f64_array(w, d.jump);
  });
  write_record_list(w, "strains", b.strains, [&](const SpanStrainDto& e) {
    w.key("xi0");
    w.f64(e.xi0);
    w.key("xi1");
    w.f64(e.xi1);
    w.key("coef");
    write_f64_array(w, e.coef);
  });
}

void write_case_state(Writer& w, const CaseStateDto& s) {
  w.begin_object();
  w.key("case_id");
  w.i64(s.case_id);
  w.key("u_full");
  w.begin_array();
  for (double v : s.u_full) w.f64(v);
  w.end_array();
  w.key("reactions");
  w.begin_array();
  for (double v : s.reactions) w.f64(v);
  w.end_array();
  w.key("bar_forces");
  w.begin_array();
  for (const BarStateDto& b : s.bar_forces) {
    w.begin_object();
    w.key("bar");
    w.i64(b.bar);
    w.key("length");
    w.f64(b.length);
    w.key("f_local");
    write_f64_array(w, b.f_local);
    w.key("d_local");
    write_f64_array(w, b.d_local);
    w.key("eiy");
    w.f64(b.eiy);
    w.key("eiz");
    w.f64(b.eiz);
    w.key("gasy");
    w.f64(b.gasy);
    w.key("gasz");
    w.f64(b.gasz);
    w.key("span_load");
    w.begin_array();
    for (const auto& row : b.span_load) write_f64_array(w, row);
    w.end_array();
    write_bar_items(w, b);
    w.end_object();
  }
  w.end_array();
  w.key("non_superposable");
  w.boolean(s.non_superposable);
  w.end_object();
}

void write_optional_case(Writer& w, const std::optional<CaseStateDto>& s) {
  if (s)
    write_case_state(w, *s);
  else
    w.null();
}

void write_id_list(Writer& w, const std::vector<Id>& ids) {
  w.begin_array();
  for (Id v : ids) w.i64(v);
  w.end_array();
}

void write_tendon(Writer& w, const LiveTendonDto& t) {
  w.begin_object();
  w.key("bar");
  w.i64(t.bar);
  w.key("e_start");
  w.f64(t.e_start);
  w.key("e_mid");
  w.f64(t.e_mid);
  w.key("e_end");
  w.f64(t.e_end);
  w.key("force");
  w.f64(t.force);
  w.key("losses");
  const TendonLossesDto& l = t.losses;
  w.begin_object();
  const std::pair<const char*, double> numbers[] = {{"p0", l.p0}, {"mu", l.mu}, {"alpha", l.alpha}, {"k", l.k},
                                                    {"s", l.s},   {"delta", l.delta}, {"ep", l.ep}, {"ap", l.ap}};
  for (const auto& [k, v] : numbers) {
    w.key(k);
    w.f64(v);
  }
  w.key("relaxation");
  if (l.relaxation)
    w.str(*l.relaxation);
  else
    w.null();
  w.key("sigma_pi");
  w.f64(l.sigma_pi);
  w.key("fpk");
  w.f64(l.fpk);
  w.key("bonded");
  w.boolean(l.bonded);
  w.end_object();
  w.key("t0");
  w.f64(t.t0);
  w.end_object();
}

}  // namespace

std::string print_snapshot_dto(const PhasingSnapshotDto& d) {
  Writer w;
  w.begin_object();
  w.key("schema_version");
  w.u64(d.schema_version);
  w.key("provenance");
  w.begin_object();
  w.key("generator");
  w.str(d.provenance.generator);
  w.key("note");
  w.str(d.provenance.note);
  w.end_object();
  w.key("label");
  w.str(d.label);
  w.key("model_fingerprint");
  w.u64(d.model_fingerprint);
  w.key("concrete_fingerprint");
  w.u64(d.concrete_fingerprint);
  w.key("t0_start");
  w.f64(d.t0_start);
  w.key("date");
  w.f64(d.date);
  w.key("shr_prev");
  w.f64(d.shr_prev);
  w.key("active_bars");
  write_id_list(w, d.active_bars);
  w.key("active_supports");
  write_id_list(w, d.active_supports);
  w.key("bar_t0");
  w.begin_array();
  for (const BarClockDto& b : d.bar_t0) {
    w.begin_object();
    w.key("bar");
    w.i64(b.bar);
    w.key("t0");
    w.f64(b.t0);
    w.end_object();
  }
  w.end_array();
  w.key("live_tendons");
  w.begin_array();
  for (const LiveTendonDto& t : d.live_tendons) write_tendon(w, t);
  w.end_array();
  w.key("hinges");
  w.begin_array();
  for (const PhaseHingeDto& h : d.hinges) {
    w.begin_object();
    w.key("bar");
    w.i64(h.bar);
    w.key("end");
    w.str(h.end);
    w.key("ry");
    w.boolean(h.ry);
    w.key("rz");
    w.boolean(h.rz);
    w.key("closed");
    w.boolean(h.closed);
    w.end_object();
  }
  w.end_array();
  w.key("acc");
  write_case_state(w, d.acc);
  w.key("etats");
  w.begin_array();
  for (const EtatDto& e : d.etats) {
    w.begin_object();
    w.key("label");
    w.str(e.label);
    w.key("state");
    write_case_state(w, e.state);
    w.end_object();
  }
  w.end_array();
  w.key("support_overrides");
  w.begin_array();
  for (const SupportOverrideDto& s : d.support_overrides) {
    w.begin_object();
    w.key("node");
    w.i64(s.node);
    w.key("blocked");
    w.begin_array();
    for (bool b : s.blocked) w.boolean(b);
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.key("ledger_g");
  write_optional_case(w, d.ledger_g);
  w.key("ledger_po");
  write_optional_case(w, d.ledger_po);
  w.key("ledger_dp");
  write_optional_case(w, d.ledger_dp);
  w.key("ledger_invalidated_by");
  if (d.ledger_invalidated_by)
    w.str(*d.ledger_invalidated_by);
  else
    w.null();
  w.key("placements");
  w.begin_array();
  for (const PlacementDto& p : d.placements) {
    w.begin_object();
    w.key("node");
    w.i64(p.node);
    w.key("mode");
    w.str(p.mode);
    w.key("rule");
    w.str(p.rule);
    w.key("offset");
    write_f64_array(w, p.offset);
    w.key("from");
    if (p.from)
      w.i64(*p.from);
    else
      w.null();
    w.end_object();
  }
  w.end_array();
  w.key("section_overrides");
  w.begin_array();
  for (const SectionOverrideDto& o : d.section_overrides) {
    w.begin_object();
    w.key("bar");
    w.i64(o.bar);
    w.key("section");
    w.i64(o.section);
    w.end_object();
  }
  w.end_array();
  w.key("section_stages");
  w.begin_array();
  for (const SectionStageDto& s : d.section_stages) {
    w.begin_object();
    w.key("bar");
    w.i64(s.bar);
    w.key("old_section");
    w.i64(s.old_section);
    w.key("new_section");
    w.i64(s.new_section);
    w.key("date");
    w.f64(s.date);
    w.key("locked_f_local");
    write_f64_array(w, s.locked_f_local);
    w.key("locked_d_local");
    write_f64_array(w, s.locked_d_local);
    w.end_object();
  }
  w.end_array();
  w.key("active_cables");
  w.begin_array();
  for (const CableStateDto& c : d.active_cables) {
    w.begin_object();
    w.key("cable");
    w.i64(c.cable);
    w.key("l0");
    w.f64(c.l0);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

Result<PhasingSnapshotDto, std::string> parse_snapshot_dto(std::string_view text) {
  Cursor c(text);
  PhasingSnapshotDto d;
  auto r = read_snapshot(c, d);
  if (r) r = c.end_of_document();
  if (!r) return fail(c.describe(r.error()));
  return d;
}

}  // namespace tavo::snapshot

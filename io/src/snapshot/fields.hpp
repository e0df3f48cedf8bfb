#pragma once
// The fields of every save-point record, each listed once: its key, its
// member, whether a document may leave it out, and the range its numbers
// keep. The writer prints these keys in this order, the reader finds the
// member of a key here by its name (or by its rank in the array form), and
// the range checks walk the same entries. A new field of a record is its
// member in snapshot.hpp, one line here, and its copy in the conversion.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "tavo/io/snapshot.hpp"

namespace tavo::snapshot::fields {

// When a key may be left out of a document.
enum class Presence {
  Required,  // in every document
  InObject,  // may be left out of the object form (the record's default);
             // an array form cut before it is refused
  Optional,  // may be left out of either form: the record's default;
             // an optional member is then null when present and empty
  Version3,  // absent from a version-2 document (the member reads "not
             // given"), always written, never null
  Given,     // may be left out of either form, and is written only when it
             // holds something else than the record's default: a key that
             // came later leaves the documents that do not use it as they
             // always were, byte for byte
};

// The range of a number (see kLargestMagnitude and kLatestDate).
enum class Range {
  Magnitude,  // within +-kLargestMagnitude
  Date,       // within +-kLatestDate days
  RunDate,    // a date of the run: from its start t0_start to its clock date
  Length,     // the length of a bar: a positive normal number
  Abscissa,   // on the bar, 0 to 1
};

template <class R, class M>
struct Field {
  using Member = M;
  std::string_view key;
  M R::*member;
  Presence presence = Presence::Required;
  Range range = Range::Magnitude;  // numbers only
  // A number that may not fall below another of its record ("xi1" after
  // "xi0"), and what such a value is, the other's key last.
  const double R::*not_before = nullptr;
  std::string_view before_what = {};

  constexpr Field after(const double R::*first, std::string_view what) const {
    Field f = *this;
    f.not_before = first;
    f.before_what = what;
    return f;
  }
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, Presence presence = Presence::Required) {
  return {key, member, presence};
}
template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, Range range) {
  return {key, member, Presence::Required, range};
}

// The table of a record: what it is in messages and its fields in key
// order (a record has at most 64 fields: the reader marks the keys seen in
// one 64-bit word).
template <class R>
struct Table;

template <class T>
concept Record = requires { Table<T>::fields; };

template <>
struct Table<SpanPointForceRecord> {
  using R = SpanPointForceRecord;
  static constexpr std::string_view name = "a point force inside a bar";
  static constexpr auto fields = std::tuple{field("xi", &R::xi, Range::Abscissa), field("f", &R::f)};
};

template <>
struct Table<SpanDislocationRecord> {
  using R = SpanDislocationRecord;
  static constexpr std::string_view name = "a dislocation inside a bar";
  static constexpr auto fields = std::tuple{field("xi", &R::xi, Range::Abscissa), field("jump", &R::jump)};
};

template <>
struct Table<SpanStrainRecord> {
  using R = SpanStrainRecord;
  static constexpr std::string_view name = "a strain inside a bar";
  static constexpr auto fields =
      std::tuple{field("xi0", &R::xi0, Range::Abscissa),
                 field("xi1", &R::xi1, Range::Abscissa).after(&R::xi0, "the end of a stretch before its start xi0"),
                 field("coef", &R::coef)};
};

template <>
struct Table<BarStateRecord> {
  using R = BarStateRecord;
  static constexpr std::string_view name = "a bar state";
  static constexpr auto fields = std::tuple{
      field("bar", &R::bar),
      field("length", &R::length, Range::Length),
      field("f_local", &R::f_local),
      field("d_local", &R::d_local),
      field("eiy", &R::eiy),
      field("eiz", &R::eiz),
      field("gasy", &R::gasy),
      field("gasz", &R::gasz),
      field("span_load", &R::span_load),
      field("ea", &R::ea, Presence::Version3),
      field("gj", &R::gj, Presence::Version3),
      field("point_forces", &R::point_forces, Presence::Version3),
      field("dislocations", &R::dislocations, Presence::Version3),
      field("strains", &R::strains, Presence::Version3),
  };
};

template <>
struct Table<CaseStateRecord> {
  using R = CaseStateRecord;
  static constexpr std::string_view name = "a case state";
  static constexpr auto fields =
      std::tuple{field("case_id", &R::case_id), field("u_full", &R::u_full), field("reactions", &R::reactions),
                 field("bar_forces", &R::bar_forces), field("non_superposable", &R::non_superposable)};
};

template <>
struct Table<EtatRecord> {
  using R = EtatRecord;
  static constexpr std::string_view name = "an ETAT state";
  static constexpr auto fields = std::tuple{field("label", &R::label), field("state", &R::state)};
};

template <>
struct Table<SectionOverrideRecord> {
  using R = SectionOverrideRecord;
  static constexpr std::string_view name = "a section override";
  static constexpr auto fields = std::tuple{field("bar", &R::bar), field("section", &R::section)};
};

template <>
struct Table<SectionStageRecord> {
  using R = SectionStageRecord;
  static constexpr std::string_view name = "a section swap";
  static constexpr auto fields =
      std::tuple{field("bar", &R::bar),           field("old_section", &R::old_section),
                 field("new_section", &R::new_section), field("date", &R::date, Range::Date),
                 field("locked_f_local", &R::locked_f_local), field("locked_d_local", &R::locked_d_local)};
};

template <>
struct Table<BarClockRecord> {
  using R = BarClockRecord;
  static constexpr std::string_view name = "a bar's casting date";
  static constexpr auto fields = std::tuple{field("bar", &R::bar), field("t0", &R::t0, Range::RunDate)};
};

template <>
struct Table<TendonLossesRecord> {
  using R = TendonLossesRecord;
  static constexpr std::string_view name = "a tendon's losses";
  static constexpr auto fields = std::tuple{
      field("p0", &R::p0),
      field("mu", &R::mu),
      field("alpha", &R::alpha),
      field("k", &R::k),
      field("s", &R::s),
      field("delta", &R::delta),
      field("ep", &R::ep),
      field("ap", &R::ap),
      field("relaxation", &R::relaxation, Presence::InObject),
      field("sigma_pi", &R::sigma_pi),
      field("fpk", &R::fpk),
      field("bonded", &R::bonded, Presence::Optional),
  };
};

template <>
struct Table<LiveTendonRecord> {
  using R = LiveTendonRecord;
  static constexpr std::string_view name = "a live tendon";
  static constexpr auto fields =
      std::tuple{field("bar", &R::bar),     field("e_start", &R::e_start), field("e_mid", &R::e_mid),
                 field("e_end", &R::e_end), field("force", &R::force),     field("losses", &R::losses),
                 field("t0", &R::t0, Range::RunDate),
                 field("anchors_po", &R::anchors_po, Presence::Given),
                 field("anchors_dp", &R::anchors_dp, Presence::Given),
                 field("chain", &R::chain, Presence::Given),
                 field("ends", &R::ends, Presence::Given)};
};

template <>
struct Table<PhaseHingeRecord> {
  using R = PhaseHingeRecord;
  static constexpr std::string_view name = "a phase hinge";
  static constexpr auto fields = std::tuple{field("bar", &R::bar), field("end", &R::end), field("ry", &R::ry),
                                            field("rz", &R::rz), field("closed", &R::closed)};
};

template <>
struct Table<SupportOverrideRecord> {
  using R = SupportOverrideRecord;
  static constexpr std::string_view name = "a replaced support";
  static constexpr auto fields = std::tuple{field("node", &R::node), field("blocked", &R::blocked)};
};

template <>
struct Table<PlacementRecord> {
  using R = PlacementRecord;
  static constexpr std::string_view name = "a placement";
  static constexpr auto fields = std::tuple{field("node", &R::node), field("mode", &R::mode), field("rule", &R::rule),
                                            field("offset", &R::offset), field("from", &R::from, Presence::InObject)};
};

template <>
struct Table<CableStateRecord> {
  using R = CableStateRecord;
  static constexpr std::string_view name = "a cable state";
  static constexpr auto fields = std::tuple{field("cable", &R::cable), field("l0", &R::l0)};
};

template <>
struct Table<Provenance> {
  using R = Provenance;
  static constexpr std::string_view name = "the provenance";
  static constexpr auto fields = std::tuple{field("generator", &R::generator), field("note", &R::note)};
};

template <>
struct Table<PhasingSnapshotRecord> {
  using R = PhasingSnapshotRecord;
  static constexpr std::string_view name = "a save point";
  static constexpr auto fields = std::tuple{
      field("schema_version", &R::schema_version),
      field("provenance", &R::provenance),
      field("label", &R::label),
      field("model_fingerprint", &R::model_fingerprint),
      field("concrete_fingerprint", &R::concrete_fingerprint),
      field("t0_start", &R::t0_start, Range::Date),
      // The clock only moves forward from the run's start.
      field("date", &R::date, Range::Date).after(&R::t0_start, "a clock before the run's start t0_start"),
      field("shr_prev", &R::shr_prev),
      field("active_bars", &R::active_bars),
      field("active_supports", &R::active_supports),
      field("bar_t0", &R::bar_t0),
      field("live_tendons", &R::live_tendons),
      field("hinges", &R::hinges, Presence::Optional),
      field("acc", &R::acc),
      field("etats", &R::etats),
      field("support_overrides", &R::support_overrides, Presence::Optional),
      field("ledger_g", &R::ledger_g, Presence::Optional),
      field("ledger_po", &R::ledger_po, Presence::Optional),
      field("ledger_dp", &R::ledger_dp, Presence::Optional),
      field("ledger_invalidated_by", &R::ledger_invalidated_by, Presence::Optional),
      field("placements", &R::placements, Presence::Optional),
      field("section_overrides", &R::section_overrides, Presence::Optional),
      field("section_stages", &R::section_stages, Presence::Optional),
      field("active_cables", &R::active_cables, Presence::Optional),
  };
};

// ---------------------------------------------------------------- member kinds

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsArray : std::false_type {};
template <class T, std::size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};

// Calls visit(field) for every field of R, in key order.
template <Record R, class F>
void each_field(F&& visit) {
  std::apply([&](const auto&... f) { (visit(f), ...); }, Table<R>::fields);
}

inline constexpr std::size_t kMaxFields = 64;
template <Record R>
inline constexpr std::size_t field_count = std::tuple_size_v<decltype(Table<R>::fields)>;

// Whether a member written only when given holds its record's default: a
// number at zero, an optional member empty.
template <class M>
constexpr bool holds_default(const M& m) {
  if constexpr (std::is_arithmetic_v<M>)
    return m == M{};
  else if constexpr (IsOptional<M>::value)
    return !m;
  else
    return false;
}

// A table the reader can follow: at most kMaxFields fields, only optional
// members as keys of version 3 (they read "not given" when absent), and
// only numbers and optional members as keys written when given.
template <Record R>
consteval bool well_formed() {
  bool ok = field_count<R> <= kMaxFields;
  std::apply(
      [&](const auto&... f) {
        ((ok = ok &&
               (f.presence != Presence::Version3 ||
                IsOptional<typename std::remove_cvref_t<decltype(f)>::Member>::value) &&
               (f.presence != Presence::Given ||
                std::is_arithmetic_v<typename std::remove_cvref_t<decltype(f)>::Member> ||
                IsOptional<typename std::remove_cvref_t<decltype(f)>::Member>::value)),
         ...);
      },
      Table<R>::fields);
  return ok;
}

}  // namespace tavo::snapshot::fields

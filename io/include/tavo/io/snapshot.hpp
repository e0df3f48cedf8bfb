#pragma once
// The phasing save point as a JSON document (schema version 3, which still
// reads the documents of version 2): the records of the document, the conversion between a save point held in memory
// (`phasing::SauverState`) and those records, and the two operations that
// write and read the text.
//
// The byte form is a contract: one save point always prints the same bytes
// (two-space indent, keys in record order, shortest round-trip floats), and
// every number read back is the identical 64-bit value, so that a run
// resumed from the text continues bit for bit.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavo/analysis/phasing/phasing.hpp"
#include "tavo/io/io_error.hpp"

namespace tavo::snapshot {

// Generator written into every save point by the phasing front end.
inline constexpr std::string_view kGenerator = "tavo-py 0.1.2";
inline constexpr std::uint32_t kSchemaVersion = 3;
// The oldest version still read: version 2 bar states hold end values and
// polynomial span loads only (no concentrated forces, dislocations or
// imposed strains inside a bar, no axial or torsional rigidity).
inline constexpr std::uint32_t kOldestSchemaVersion = 2;

// The range of a save point's numbers: a number within +-kLargestMagnitude
// (a structural quantity in SI units never comes near it, and the products a
// resumed run forms of two such numbers stay far from overflow), a date
// within +-kLatestDate days (the longest span a creep date generator covers),
// an abscissa on the bar. A document beyond it was corrupted or edited; a run
// that went beyond it leaves no document.
inline constexpr double kLargestMagnitude = 1e100;
inline constexpr double kLatestDate = 8.0 * static_cast<double>(hereditary::kMaxGeneratedDates + 1);

struct Provenance {
  std::string generator;
  std::string note;
};

// ---------------------------------------------------------------- records
// Plain data in key order; keywords stay text until the conversion parses
// them, so that a hand-edited document is refused with the conversion's own
// message rather than the reader's. Each record's keys, when a document may
// leave one out and the range of its numbers are listed once, in the field
// tables of src/snapshot/fields.hpp, which drive the printer, the reader and
// the range checks.

struct SpanPointForceRecord {
  double xi = 0;
  std::array<double, 3> f{};
};

struct SpanDislocationRecord {
  double xi = 0;
  std::array<double, 6> jump{};
};

struct SpanStrainRecord {
  double xi0 = 0, xi1 = 1;
  std::array<double, 12> coef{};
};

// The keys from `ea` on are new in schema 3: absent from a version-2
// document, required in a version-3 one (the conversion tells them apart).
struct BarStateRecord {
  Id bar = 0;
  double length = 0;
  std::array<double, 12> f_local{};
  std::array<double, 12> d_local{};
  double eiy = 0, eiz = 0, gasy = 0, gasz = 0;
  std::array<std::array<double, 3>, 3> span_load{};
  std::optional<double> ea, gj;
  std::optional<std::vector<SpanPointForceRecord>> point_forces;
  std::optional<std::vector<SpanDislocationRecord>> dislocations;
  std::optional<std::vector<SpanStrainRecord>> strains;
};

struct CaseStateRecord {
  Id case_id = 0;
  std::vector<double> u_full;
  std::vector<double> reactions;
  std::vector<BarStateRecord> bar_forces;
  bool non_superposable = false;
};

struct EtatRecord {
  std::string label;
  CaseStateRecord state;
};

struct SectionOverrideRecord {
  Id bar = 0;
  Id section = 0;
};

struct SectionStageRecord {
  Id bar = 0;
  Id old_section = 0;
  Id new_section = 0;
  double date = 0;
  std::array<double, 12> locked_f_local{};
  std::array<double, 12> locked_d_local{};
};

struct BarClockRecord {
  Id bar = 0;
  double t0 = 0;
};

struct TendonLossesRecord {
  double p0 = 0, mu = 0, alpha = 0, k = 0, s = 0, delta = 0, ep = 0, ap = 0;
  std::optional<std::string> relaxation;
  double sigma_pi = 0, fpk = 0;
  bool bonded = true;
};

struct LiveTendonRecord {
  Id bar = 0;
  double e_start = 0, e_mid = 0, e_end = 0;
  double force = 0;
  TendonLossesRecord losses;
  double t0 = 0;
  // The forces of its anchors on its bar by ledger; absent from the save
  // points written before they were kept.
  std::optional<std::array<double, 12>> anchors_po, anchors_dp;
  std::uint32_t chain = 0;
  // Where its force is not even along its bar: the force at the bar's
  // origin and extremity, then the initial steel stress of its relaxation
  // there; absent when even, and from the save points written before.
  std::optional<std::array<double, 4>> ends;
};

struct PhaseHingeRecord {
  Id bar = 0;
  std::string end;
  bool ry = false, rz = false, closed = false;
};

struct SupportOverrideRecord {
  Id node = 0;
  std::array<bool, 6> blocked{};
};

struct PlacementRecord {
  Id node = 0;
  std::string mode;
  std::string rule;
  std::array<double, 6> offset{};
  std::optional<Id> from;
};

struct CableStateRecord {
  Id cable = 0;
  double l0 = 0;
};

struct PhasingSnapshotRecord {
  std::uint32_t schema_version = 0;
  Provenance provenance;
  std::string label;
  std::uint64_t model_fingerprint = 0;
  std::uint64_t concrete_fingerprint = 0;
  double t0_start = 0;
  double date = 0;
  double shr_prev = 0;
  std::vector<Id> active_bars;
  std::vector<Id> active_supports;
  std::vector<BarClockRecord> bar_t0;
  std::vector<LiveTendonRecord> live_tendons;
  std::vector<PhaseHingeRecord> hinges;
  CaseStateRecord acc;
  std::vector<EtatRecord> etats;
  std::vector<SupportOverrideRecord> support_overrides;
  std::optional<CaseStateRecord> ledger_g;
  std::optional<CaseStateRecord> ledger_po;
  std::optional<CaseStateRecord> ledger_dp;
  std::optional<std::string> ledger_invalidated_by;
  std::vector<PlacementRecord> placements;
  std::vector<SectionOverrideRecord> section_overrides;
  std::vector<SectionStageRecord> section_stages;
  std::vector<CableStateRecord> active_cables;
};

// ---------------------------------------------------------------- byte form

// The document text of a record tree (never fails: printing into memory).
std::string print_snapshot_record(const PhasingSnapshotRecord& rec);
// One record tree from the text, with only blanks after it; the error is the
// reader's message followed by " at line L column C".
Result<PhasingSnapshotRecord, std::string> parse_snapshot_record(std::string_view text);

// A 64-bit float as the document prints it: shortest round-trip digits,
// positional for decimal exponents -5 to 15 ("28.0", "0.00001"), otherwise
// exponent form with an explicit sign ("1e-6", "1.5e+16"); "-0.0" for
// negative zero.
std::string json_f64(double v);
void append_json_f64(std::string& out, double v);

// ---------------------------------------------------------------- conversion

// Refuses a state the document cannot carry (a non-finite number, a support
// override that is not an axis-aligned Rigid support, a value no run
// produces); stamps the current schema version.
Result<PhasingSnapshotRecord, std::string> snapshot_state_to_record(const phasing::SauverState& state,
                                                              Provenance provenance);
// Schema version (2 or 3), canonical order of the keyed lists, keywords, the
// three origin ledgers, the keys of the version, and the range of every
// number (the message names the field's path); the fit against a model is
// the resume gate's.
Result<phasing::SauverState, std::string> snapshot_record_to_state(const PhasingSnapshotRecord& rec);

// ---------------------------------------------------------------- operations

// The document of one save point; refusals of the conversion are model
// errors of IoError.
Result<std::string, IoError> write_snapshot_json(const phasing::SauverState& state, Provenance provenance);
// The save point of a document; reader errors are JSON errors, refusals of
// the conversion model errors.
Result<phasing::SauverState, IoError> read_snapshot_json(std::string_view text);

}  // namespace tavo::snapshot

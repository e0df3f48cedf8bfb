#pragma once
// The deck as read, before any keyword is interpreted: plain records that
// check form only (kinds, keys, presence, fixed lengths). Lists keep document
// order; nothing is sorted or checked for repeated ids here.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deck/yaml_document.hpp"
#include "tavo/io/deck.hpp"
#include "tavo/io/io_error.hpp"
#include "tavo/model/model.hpp"
#include "tavo/model/services/result.hpp"

namespace tavo::deck {

// A key a record was given and where it and its value stand: a record whose
// meaning one of its values decides (a load's type, a section's kind)
// refuses, once read whole, a key that value does not read.
struct GivenKey {
  std::string_view key;  // the record's own key name
  Mark key_at, value_at;
};
using GivenKeys = std::vector<GivenKey>;
// The entry of `key`, or null when the record was not given it.
const GivenKey* given_key(const GivenKeys& given, std::string_view key);

// A word of a list of words (DOF words, release words) and where it stands.
struct Word {
  std::string text;
  Mark at;
};

struct PropsRecord {
  std::optional<double> sx, sy, sz, ix, iy, iz, ipol, vy, wy, vz, wz, exty, extz;
};

struct MaterialRecord {
  Mark start;  // where the record starts in the text
  std::int64_t id = 0;
  std::optional<std::string> name;
  double e = 0;
  double nu = 0.2;
  std::optional<double> rho;
  double g_dyn = 9.81;
  std::optional<double> alpha_temp;
};

struct SectionRecord {
  Mark start;
  GivenKeys given;
  std::int64_t id = 0;
  std::optional<std::string> name;
  std::string kind;
  std::optional<PropsRecord> props, props_or, props_mi, props_ex;
  std::optional<std::string> axis;
};

struct NodeRecord {
  Mark start;
  std::int64_t id = 0;
  double x = 0, y = 0, z = 0;
};

struct BarRecord {
  Mark start;
  std::int64_t id = 0, n1 = 0, n2 = 0, section = 0, material = 0;
  double beta = 0;
  std::vector<Word> releases;
  std::optional<std::array<double, 3>> ecc_or, ecc_ex;
  std::optional<std::array<double, 4>> soil;
  std::vector<std::array<double, 5>> soil_zones;
};

struct SupportRecord {
  Mark start;
  GivenKeys given;
  std::int64_t node = 0;
  std::vector<Word> fixed;
  std::optional<std::vector<double>> elastic_diag, elastic_full;
  std::optional<double> rot_alpha;
};

struct CableElementRecord {
  Mark start;
  std::int64_t id = 0, n1 = 0, n2 = 0;
  double l0 = 0, ea = 0, w = 0;
};

struct LoadRecord {
  Mark start;
  GivenKeys given;
  std::string type;
  std::optional<std::int64_t> node, bar;
  double fx = 0, fy = 0, fz = 0, mx = 0, my = 0, mz = 0;
  std::string frame = "global";
  std::optional<double> dx, dy, dz, rx, ry, rz;
  double dt = 0;
  // Numbers with a 0.0 default, kept apart from an explicit value because a
  // self weight takes gravity along -Z only when none of them is given.
  std::optional<double> gy, gz, gx;
  double at = 0;
  std::optional<std::array<double, 3>> w1, w2, wmid;
  double eps_x = 0, kappa_x = 0, kappa_y = 0, kappa_z = 0;
  double x1 = 0, x2 = 1;
  std::optional<std::array<double, 4>> e1, e2, jump;
  double vy = 0, vz = 0;
};

struct LoadCaseRecord {
  Mark start;
  std::int64_t id = 0;
  std::optional<std::string> name;
  std::vector<LoadRecord> loads;
};

struct StudySectionRecord {
  std::int64_t bar = 0;
  std::optional<std::string> name;
  std::optional<std::uint64_t> divisions;
  std::optional<std::vector<double>> rel, abs;
};

// What a declarative block (combinations, envelopes) held.
enum class BlockForm { Absent, Null, EmptySequence, EmptyMapping, Other };

struct ModelRecord {
  GivenKeys given;
  std::string option;
  std::vector<MaterialRecord> materials;
  std::vector<SectionRecord> sections;
  std::vector<NodeRecord> nodes;
  std::vector<BarRecord> bars;
  std::vector<SupportRecord> supports;
  std::vector<CableElementRecord> cable_elements;
  std::vector<LoadCaseRecord> load_cases;
  std::vector<StudySectionRecord> study;
  BlockForm combinations = BlockForm::Absent;
  BlockForm envelopes = BlockForm::Absent;
};

// Reads a deck text; a refusal is a YamlFailure with path and position.
Result<ModelRecord, IoError> parse_deck(std::string_view text);

// Interprets the deck's keywords and counts; a refusal is a ModelFailure
// that names the value's path, line and column. `places` receives where each
// record of the model stands in the text.
Result<Model, IoError> lower_deck(ModelRecord&& deck, DeckPlaces& places);

}  // namespace tavo::deck

// The deck reader's document and record rules: what is refused, with the
// exact text (path, message, position), and what is accepted and how it reads.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "model_text.hpp"
#include "tavo/io/deck.hpp"

namespace {

using tavo::load_deck;
using tavo::Model;

// Turns a load into one comparable string. A deck that reads gives the marker "<accepted>", which
// equals no expected message, so a case that should have been refused fails with a readable
// difference instead of asking a successful result for its error.
std::string refusal(const std::string& deck) {
  auto r = load_deck(deck);
  if (r.ok()) return "<accepted>";
  return tavo::to_string(r.error());
}

// Reports an unexpected refusal together with the deck text, then still returns. ADD_FAILURE is
// used because gtest's ASSERT macros return without a value and cannot stand in a function that
// returns a Model. The test carries on after a refusal, so callers that index into the result
// first assert its size.
Model accepted(const std::string& deck) {
  auto r = load_deck(deck);
  if (!r.ok()) ADD_FAILURE() << tavo::to_string(r.error()) << "\n--- deck:\n" << deck;
  // After a refusal the caller gets a default Model. The load result is a local that is not used
  // again, so the model is moved out of it, not copied.
  return r.ok() ? std::move(r).value() : Model{};
}

// Joins n copies of s; n of 0 or less gives an empty string. Depth tests use it to write matching
// runs of opening and closing brackets.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// "billion laughs": each level lists the previous one ten times, in a block
// the reader keeps whole (the lowering refuses it once read).
std::string laughs(int levels) {
  // Level 0 holds ten scalars, and each further level lists the one before ten times, so level i
  // expands to 10^(i+1) scalars. laughs(3) ends at 1,000 and laughs(9) at 1,000,000,000, though
  // the text grows by only one short line per level.
  std::string s = "option: plane\ncombinations:\n  l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < levels; ++i) {
    // Each line anchors its own level and refers only to the level above it. The order matters: an
    // alias met before its anchor is refused as unknown, which would hide the repetition limit
    // that this deck is meant to reach.
    s += "  l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) s += (k ? ", *l" : "*l") + std::to_string(i - 1);
    s += "]\n";
  }
  return s;
}

// The key list as the reader prints it for an unknown root key. Messages are compared whole, so a
// key added, renamed or moved in the reader's list has to be changed here at the same place in the
// order.
const std::string kModelKeys =
    "`option`, `units`, `materials`, `sections`, `nodes`, `bars`, `supports`, `cable_elements`, `load_cases`, "
    "`study`, `combinations`, `envelopes`";
// The same kind of list for a load record. It is a single list for all load types: the refusal of
// an unknown key offers every load key, whatever `type` says, so a key added for one type shows up
// here too.
const std::string kLoadKeys =
    "`type`, `node`, `bar`, `fx`, `fy`, `fz`, `mx`, `my`, `mz`, `frame`, `dx`, `dy`, `dz`, `rx`, `ry`, `rz`, `dt`, "
    "`gy`, `gz`, `gx`, `at`, `w1`, `w2`, `wmid`, `eps_x`, `kappa_x`, `kappa_y`, `kappa_z`, `x1`, `x2`, `e1`, `e2`, "
    "`jump`, `vy`, `vz`";
// Prefix of refusals made while reading, as opposed to "model error: ", which marks those of the
// lowering. These namespace-scope strings are constructed from top to bottom, so they stand above
// the suites that join them into messages.
const std::string kP = "YAML parse error: ";
// Expected text when anything follows the end of the first document, whether a second document or
// stray characters. The cases that use it add no line or column after it.
const std::string kOneDocument =
    "a deck is one YAML document, and text follows the end of the first one: remove what follows it (a `---` line "
    "starts another document)";
// A bar with its required keys, left open so that a case can add the key under test and the
// closing brace. The third line is 50 characters long, so the added key starts at column 51:
// "ecc_or: " takes eight more, which puts its value at column 59 as the cases expect. Changing
// this prefix shifts every column expected in the cases built on it.
const std::string kBar = "option: spatiale\nbars:\n - {id: 1, n1: 1, n2: 2, section: 1, material: 1, ";
const std::string kLoad = "option: plane\nload_cases:\n - id: 1\n   loads:\n    - ";

// One deck and the whole message it must produce. The name becomes part of the gtest name, so it
// must be unique within its suite and use only letters, digits and underscores.
struct RefusalCase {
  const char* name;
  std::string deck;
  std::string message;
};

// Holds no state of its own. It ties one test body to several suites of cases, so a new rule is
// covered by adding a RefusalCase to the suite it belongs to, without writing another test.
class Refused : public ::testing::TestWithParam<RefusalCase> {};

// Compares the full text, so a change of wording, path, line or column fails the case even when
// the deck is still refused.
TEST_P(Refused, WithPathMessageAndPosition) { EXPECT_EQ(refusal(GetParam().deck), GetParam().message); }

// The root mapping counts as nesting level 1. With "combinations: " taking 14 columns, bracket 128
// is level 129 and stands at column 15 + 127 = 142; with "{a: " it is 15 + 127 * 4 = 523. Through
// the alias, root, combinations and 30 brackets make 32 levels, so the 97th bracket of the
// anchored node is refused, at column 12 + 96 = 108. The control character deck passes its length,
// 15, because a string built from a plain literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Document, Refused,
    ::testing::Values(
        RefusalCase{"empty_text", "", kP + "missing field `option`"},
        RefusalCase{"only_comments", "# a deck\n# to come\n", kP + "missing field `option` at line 3 column 1"},
        RefusalCase{"root_list", "- option: plane\n", kP + "invalid type: sequence, expected a deck: a mapping such as {option: plane, materials: [...], nodes: [...], bars: [...]}"},
        RefusalCase{"root_null", "null\n", kP + "invalid type: null, expected a deck: a mapping such as {option: plane, materials: [...], nodes: [...], bars: [...]}"},
        RefusalCase{"root_number", "5\n", kP + "invalid type: integer `5`, expected a deck: a mapping such as {option: plane, materials: [...], nodes: [...], bars: [...]}"},
        RefusalCase{"root_key_case", "Option: plane\n", kP + "unknown field `Option`, expected one of " + kModelKeys},
        RefusalCase{"root_key_twice", "option: plane\noption: plane\n", kP + "duplicate field `option`"},
        RefusalCase{"marker_then_root_on_line_2", "---\ncombinations: 1\n", kP + "missing field `option` at line 2 column 1"},
        RefusalCase{"key_is_a_sequence", "option: plane\n[a]: 1\n",
                    kP + "invalid type: sequence, expected a key (a plain word such as `id`) at line 2 column 1"},
        RefusalCase{"text_given_a_mapping", "option: {a: 1}\n",
                    kP + "option: invalid type: map, expected a string at line 1 column 9"},
        RefusalCase{"two_documents", "option: plane\n---\noption: plane\n",
                    kP + kOneDocument},
        RefusalCase{"document_then_junk", "{option: plane}\n]\n",
                    kP + kOneDocument},
        RefusalCase{"unknown_anchor", "option: *plane\n", kP + "unknown anchor at line 1 column 9"},
        RefusalCase{"alias_before_its_anchor", "option: plane\ncombinations: [*u, &u 1]\n", kP + "unknown anchor at line 2 column 16"},
        RefusalCase{"syntax_error", "option: plane\nnodes: [\n",
                    kP + "did not find expected node content at line 3 column 1, while parsing a flow node"},
        // A record refusal met before the place of a syntax error is the one reported.
        RefusalCase{"refusal_before_syntax_error", "nodes: ~\noption: plane\n]\n",
                    kP + "nodes: invalid type: null, expected a sequence at line 1 column 8"},
        // A root read in full is still refused by a syntax error after it.
        RefusalCase{"syntax_error_after_root", "{option: plane}\n'open quote\n",
                    kP + "found unexpected end of stream at line 3 column 1, while scanning a quoted scalar at line 2 column 1"},
        RefusalCase{"control_character", std::string("option: plane\0\n", 15),
                    kP + "control characters are not allowed at position 13"},
        RefusalCase{"nesting_129_levels", "option: plane\ncombinations: " + repeat("[", 128) + repeat("]", 128) + "\n",
                    kP + "recursion limit exceeded at line 2 column 142"},
        RefusalCase{"nesting_never_closed", "option: plane\ncombinations: " + repeat("[", 100000) + "\n",
                    kP + "recursion limit exceeded at line 2 column 142"},
        RefusalCase{"nesting_of_mappings", "option: plane\ncombinations: " + repeat("{a: ", 128) + "1" + repeat("}", 128) + "\n",
                    kP + "recursion limit exceeded at line 2 column 523"},
        RefusalCase{"nesting_reached_through_an_alias",
                    "option: plane\ncombinations:\n  a: &deep " + repeat("[", 100) + repeat("]", 100) + "\n  b: " +
                        repeat("[", 30) + "*deep" + repeat("]", 30) + "\n",
                    kP + "recursion limit exceeded at line 3 column 108"},
        RefusalCase{"alias_bomb", laughs(9), kP + "repetition limit exceeded"},
        RefusalCase{"self_referencing_alias", "option: plane\ncombinations: &a [*a]\n",
                    kP + "recursion limit exceeded at line 2 column 15"}),
    [](const auto& info) { return std::string(info.param.name); });

// Paths count items from 0, while lines and columns count from 1. A missing or repeated key is
// placed at the start of its record, an unknown key at the key itself and a bad value at the
// value. When several keys are missing, one is named: the material without `id` and `E` reports
// `id`. An item left empty is read as a record without keys, so it lacks its first required field,
// while an explicit `~` is refused as null. Arrays that are too short and too long have different
// wording.
INSTANTIATE_TEST_SUITE_P(
    Records, Refused,
    ::testing::Values(
        RefusalCase{"node_without_z",
                    "option: plane\nnodes:\n  - {id: 1, x: 0, y: 0, z: 0}\n  - {id: 2, x: 1, y: 0, z: 0}\n"
                    "  - id: 3\n    x: 2\n    y: 0\n",
                    kP + "nodes[2]: missing field `z` at line 5 column 5"},
        RefusalCase{"node_without_id_and_z", "option: plane\nnodes:\n- x: 1\n  y: 2\n",
                    kP + "nodes[0]: missing field `id` at line 3 column 3"},
        RefusalCase{"node_item_empty", "option: plane\nnodes:\n  -\n", kP + "nodes[0]: missing field `id` at line 3 column 4"},
        RefusalCase{"node_item_null", "option: plane\nnodes:\n  - ~\n",
                    kP + "nodes[0]: invalid type: null, expected a node: a mapping such as {id: 1, x: 0, y: 0, z: 0} at line 3 column 5"},
        RefusalCase{"nodes_null", "option: plane\nnodes: ~\n",
                    kP + "nodes: invalid type: null, expected a sequence at line 2 column 8"},
        RefusalCase{"nodes_mapping", "option: plane\nnodes: {id: 1}\n",
                    kP + "nodes: invalid type: map, expected a sequence at line 2 column 8"},
        RefusalCase{"node_unknown_key", "option: plane\nnodes:\n - {id: 1, x: 0, y: 0, z: 0, q: 1}\n",
                    kP + "nodes[0]: unknown field `q`, expected one of `id`, `x`, `y`, `z` at line 3 column 30"},
        RefusalCase{"node_key_twice", "option: plane\nnodes:\n - {id: 1, x: 0, y: 0, z: 0, id: 2}\n",
                    kP + "nodes[0]: duplicate field `id` at line 3 column 4"},
        // Through an alias: the path of the alias, the position of the anchored node.
        RefusalCase{"node_through_alias", "option: plane\ncombinations: {spare: &bad {id: 1, x: 0, y: 0}}\nnodes:\n  - *bad\n",
                    kP + "nodes[0]: missing field `z` at line 2 column 23"},
        RefusalCase{"cable_without_ea", "option: plane\ncable_elements:\n - {id: 1, n1: 1, n2: 2, l0: 10}\n",
                    kP + "cable_elements[0]: missing field `ea` at line 3 column 4"},
        RefusalCase{"material_lower_case_e", "option: plane\nmaterials:\n - {id: 1, e: 1}\n",
                    kP + "materials[0]: unknown field `e`, expected one of `id`, `name`, `E`, `nu`, `rho`, `g_dyn`, "
                         "`alpha_temp` at line 3 column 12"},
        RefusalCase{"material_without_id_and_e", "option: plane\nmaterials:\n - {nu: 0.3}\n",
                    kP + "materials[0]: missing field `id` at line 3 column 4"},
        RefusalCase{"material_nu_null", "option: plane\nmaterials:\n - {id: 1, E: 1, rho: ~, nu: ~}\n",
                    kP + "materials[0].nu: invalid type: null, expected a number at line 3 column 30"},
        RefusalCase{"section_without_kind", "option: plane\nsections:\n - {id: 1, props: {sx: 1}}\n",
                    kP + "sections[0]: missing field `kind` at line 3 column 4"},
        RefusalCase{"props_key_upper_case", "option: plane\nsections:\n - {id: 1, kind: constant, props: {SX: 1}}\n",
                    kP + "sections[0].props: unknown field `SX`, expected one of `sx`, `sy`, `sz`, `ix`, `iy`, `iz`, "
                         "`ipol`, `vy`, `wy`, `vz`, `wz`, `exty`, `extz` at line 3 column 36"},
        RefusalCase{"props_value", "option: plane\nsections:\n - {id: 1, kind: constant, props_or: {sx: yes}}\n",
                    kP + "sections[0].props_or.sx: invalid type: string \"yes\", expected a number at line 3 column 43"},
        RefusalCase{"ecc_or_short", kBar + "ecc_or: [0.1, 0.2]}\n",
                    kP + "bars[0].ecc_or: invalid length 2, expected an array of length 3 at line 3 column 59"},
        RefusalCase{"ecc_or_long", kBar + "ecc_or: [0.1, 0.2, 0.3, 0.4]}\n",
                    kP + "bars[0].ecc_or: invalid length 4, expected sequence of 3 elements at line 3 column 59"},
        RefusalCase{"ecc_ex_item", kBar + "ecc_ex: [0.1, a, 0.3]}\n",
                    kP + "bars[0].ecc_ex[1]: invalid type: string \"a\", expected a number at line 3 column 65"},
        RefusalCase{"soil_short", kBar + "soil: [1, 2, 3]}\n",
                    kP + "bars[0].soil: invalid length 3, expected an array of length 4 at line 3 column 57"},
        RefusalCase{"soil_zone_short", kBar + "soil_zones: [[1, 2, 3, 4, 5], [1, 2, 3, 4]]}\n",
                    kP + "bars[0].soil_zones[1]: invalid length 4, expected an array of length 5 at line 3 column 81"},
        RefusalCase{"soil_zone_long", kBar + "soil_zones: [[1, 2, 3, 4, 5, 6]]}\n",
                    kP + "bars[0].soil_zones[0]: invalid length 6, expected sequence of 5 elements at line 3 column 64"},
        RefusalCase{"soil_zone_empty_row",
                    "option: plane\nbars:\n - id: 1\n   n1: 1\n   n2: 2\n   section: 1\n   material: 1\n"
                    "   soil_zones:\n     -\n",
                    kP + "bars[0].soil_zones[0]: invalid length 0, expected an array of length 5 at line 9 column 7"},
        RefusalCase{"releases_null", kBar + "releases: ~}\n",
                    kP + "bars[0].releases: invalid type: null, expected a sequence at line 3 column 61"},
        RefusalCase{"fixed_as_one_text", "option: plane\nsupports:\n - {node: 1, fixed: dx dy dz}\n",
                    kP + "supports[0].fixed: invalid type: string \"dx dy dz\", expected a sequence at line 3 column 21"},
        RefusalCase{"support_item_empty", "option: plane\nsupports:\n -\n",
                    kP + "supports[0]: missing field `node` at line 3 column 3"},
        RefusalCase{"study_item_empty", "option: plane\nstudy:\n -\n", kP + "study[0]: missing field `bar` at line 3 column 3"},
        RefusalCase{"divisions_negative", "option: plane\nstudy:\n - {bar: 1, divisions: -2}\n",
                    kP + "study[0].divisions: invalid type: integer `-2`, expected an integer, 0 or more at line 3 column 24"},
        RefusalCase{"divisions_fraction", "option: plane\nstudy:\n - {bar: 1, divisions: 2.5}\n",
                    kP + "study[0].divisions: invalid type: floating point `2.5`, expected an integer, 0 or more at line 3 column 24"},
        RefusalCase{"load_key_case", kLoad + "{Type: x}\n",
                    kP + "load_cases[0].loads[0]: unknown field `Type`, expected one of " + kLoadKeys +
                        " at line 5 column 8"},
        RefusalCase{"load_without_type", kLoad + "{node: 1}\n",
                    kP + "load_cases[0].loads[0]: missing field `type` at line 5 column 7"},
        RefusalCase{"load_fx_null", kLoad + "{type: nodal_force, node: 1, fx: ~}\n",
                    kP + "load_cases[0].loads[0].fx: invalid type: null, expected a number at line 5 column 40"},
        RefusalCase{"load_w1_long", kLoad + "{type: bar_linear, bar: 1, w1: [1, 2, 3, 4]}\n",
                    kP + "load_cases[0].loads[0].w1: invalid length 4, expected sequence of 3 elements at line 5 column 38"},
        RefusalCase{"load_e1_short", kLoad + "{type: x}\n    - {type: imposed_strain_linear, e1: [1, 2, 3]}\n",
                    kP + "load_cases[0].loads[1].e1: invalid length 3, expected an array of length 4 at line 6 column 41"},
        RefusalCase{"case_name_sequence", "option: plane\nload_cases:\n - {id: 1, name: [a]}\n",
                    kP + "load_cases[0].name: invalid type: sequence, expected a string at line 3 column 18"}),
    [](const auto& info) { return std::string(info.param.name); });

// Scalars are read by the YAML 1.2 core schema; the refusal says what the
// scalar is ("found") against what the key needs ("expected").
INSTANTIATE_TEST_SUITE_P(
    Scalars, Refused,
    ::testing::Values(
        RefusalCase{"id_float", "option: plane\nnodes:\n - {id: 1.0, x: 0, y: 0, z: 0}\n",
                    kP + "nodes[0].id: invalid type: floating point `1.0`, expected an integer at line 3 column 9"},
        RefusalCase{"id_exponent", "option: plane\nnodes:\n - {id: 1e3, x: 0, y: 0, z: 0}\n",
                    kP + "nodes[0].id: invalid type: floating point `1000.0`, expected an integer at line 3 column 9"},
        RefusalCase{"id_huge_float", "option: plane\nnodes:\n - {id: 1e40, x: 0, y: 0, z: 0}\n",
                    kP + "nodes[0].id: invalid type: floating point `1e40`, "
                         "expected an integer at line 3 column 9"},
        RefusalCase{"id_leading_zero", "option: plane\nnodes:\n - {id: 007, x: 0, y: 0, z: 0}\n",
                    kP + "nodes[0].id: invalid type: string \"007\", expected an integer at line 3 column 9"},
        RefusalCase{"id_quoted", "option: plane\nnodes:\n - {id: '5', x: 0, y: 0, z: 0}\n",
                    kP + "nodes[0].id: invalid type: string \"5\", expected an integer at line 3 column 9"},
        RefusalCase{"id_null", "option: plane\nnodes:\n - {id: null, x: 0, y: 0, z: 0}\n",
                    kP + "nodes[0].id: invalid type: null, expected an integer at line 3 column 9"},
        RefusalCase{"id_boolean", "option: plane\nnodes:\n - {id: TRUE, x: 0, y: 0, z: 0}\n",
                    kP + "nodes[0].id: invalid type: boolean `true`, expected an integer at line 3 column 9"},
        RefusalCase{"id_above_i64", "option: plane\nnodes:\n - {id: 9223372036854775808, x: 0, y: 0, z: 0}\n",
                    kP + "nodes[0].id: invalid type: integer `9223372036854775808`, expected an integer at line 3 column 9"},
        RefusalCase{"id_above_u64", "option: plane\nnodes:\n - {id: 99999999999999999999, x: 0, y: 0, z: 0}\n",
                    kP + "nodes[0].id: invalid type: integer `99999999999999999999` (beyond 64 bits), expected an integer at line 3 "
                         "column 9"},
        RefusalCase{"id_below_i64", "option: plane\nnodes:\n - {id: -99999999999999999999, x: 0, y: 0, z: 0}\n",
                    kP + "nodes[0].id: invalid type: integer `-99999999999999999999` (beyond 64 bits), expected an integer at line 3 "
                         "column 9"},
        RefusalCase{"id_beyond_128_bits",
                    "option: plane\nnodes:\n - {id: 999999999999999999999999999999999999999999, x: 0, y: 0, z: 0}\n",
                    kP + "nodes[0].id: invalid type: floating point `1e42`, "
                         "expected an integer at line 3 column 9"},
        RefusalCase{"id_tagged_text", "option: plane\nnodes:\n - {id: !!int abc, x: 0, y: 0, z: 0}\n",
                    kP + "nodes[0].id: invalid value: string \"abc\", expected an integer at line 3 column 9"},
        RefusalCase{"id_literal_keeps_its_newline", "option: plane\nnodes:\n - id: !!int |\n     5\n   x: 0\n",
                    kP + "nodes[0].id: invalid value: string \"5\\n\", expected an integer at line 3 column 8"},
        RefusalCase{"id_literal_untagged", "option: plane\nnodes:\n - id: |-\n     5\n   x: 0\n",
                    kP + "nodes[0].id: invalid type: string \"5\", expected an integer at line 3 column 8"},
        RefusalCase{"x_quoted", "option: plane\nnodes:\n - {id: 1, x: '1.5', y: 0, z: 0}\n",
                    kP + "nodes[0].x: invalid type: string \"1.5\", expected a number at line 3 column 15"},
        RefusalCase{"x_overflows", "option: plane\nnodes:\n - {id: 1, x: 1e400, y: 0, z: 0}\n",
                    kP + "nodes[0].x: invalid type: string \"1e400\", expected a number at line 3 column 15"},
        RefusalCase{"x_inf_word", "option: plane\nnodes:\n - {id: 1, x: inf, y: 0, z: 0}\n",
                    kP + "nodes[0].x: invalid type: string \"inf\", expected a number at line 3 column 15"},
        RefusalCase{"x_nan_word", "option: plane\nnodes:\n - {id: 1, x: nan, y: 0, z: 0}\n",
                    kP + "nodes[0].x: invalid type: string \"nan\", expected a number at line 3 column 15"},
        RefusalCase{"x_hexadecimal", "option: plane\nnodes:\n - {id: 1, x: 0x10, y: 0, z: 0}\n",
                    kP + "nodes[0].x: invalid type: integer `16`, expected a number at line 3 column 15"},
        RefusalCase{"x_underscores", "option: plane\nnodes:\n - {id: 1, x: 1_000, y: 0, z: 0}\n",
                    kP + "nodes[0].x: invalid type: string \"1_000\", expected a number at line 3 column 15"},
        RefusalCase{"x_two_signs", "option: plane\nnodes:\n - {id: 1, x: +-1, y: 0, z: 0}\n",
                    kP + "nodes[0].x: invalid type: string \"+-1\", expected a number at line 3 column 15"},
        RefusalCase{"x_escaped_text", "option: plane\nnodes:\n - {id: 1, x: \"a\\tb\\\\\\\"\\x01\", y: 0, z: 0}\n",
                    kP + "nodes[0].x: invalid type: string \"a\\tb\\\\\\\"\\u{1}\", expected a number at line 3 column 15"},
        RefusalCase{"optional_tagged_null", "option: plane\nmaterials:\n - {id: 1, E: 1, rho: !!null 5}\n",
                    kP + "materials[0].rho: invalid value: string \"5\", expected null at line 3 column 23"},
        RefusalCase{"block_tagged_int", "option: plane\ncombinations: !!int abc\n",
                    kP + "combinations: invalid value: string \"abc\", expected an integer at line 2 column 15"},
        RefusalCase{"block_beyond_64_bits", "option: plane\ncombinations: 99999999999999999999\n",
                    kP + "combinations: invalid type: integer `99999999999999999999` (beyond 64 bits), expected any YAML value at line 2 "
                         "column 15"},
        RefusalCase{"block_repeated_key", "option: plane\ncombinations: {a: 1, b: {c: 2, c: 3}}\n",
                    kP + "combinations.b: duplicate entry with key \"c\" at line 2 column 25"},
        RefusalCase{"block_repeated_number_key", "option: plane\ncombinations: {1: a, 1.0: b, 0x1: c}\n",
                    kP + "combinations: duplicate entry with key 1 at line 2 column 15"},
        RefusalCase{"block_repeated_float_key", "option: plane\ncombinations: {1e40: a, 1.0e40: b}\n",
                    kP + "combinations: duplicate entry with key 1e40 at line 2 column 15"},
        RefusalCase{"block_repeated_null_key", "option: plane\ncombinations: {~: a, null: b}\n",
                    kP + "combinations: duplicate entry with null key at line 2 column 15"},
        RefusalCase{"block_repeated_bool_key", "option: plane\ncombinations: {true: a, True: b}\n",
                    kP + "combinations: duplicate entry with key `true` at line 2 column 15"},
        RefusalCase{"block_repeated_complex_key", "option: plane\ncombinations: {[a, {b: 1}]: 1, [a, {b: 1}]: 2}\n",
                    kP + "combinations: duplicate entry in YAML map at line 2 column 15"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- units

// A deck is read in SI without any conversion: a units block may only say so.
const std::string kUnitKeys =
    "`length`, `force`, `stress`, `mass`, `time`, `temperature`, `angle`, `density`";
// What the reader says it expected when `units` is a word, a number or a non-empty list. An empty
// list is accepted instead, as the test of empty blocks below shows.
const std::string kUnitsMapping = "a mapping of quantities to SI units, such as {length: m, force: N}";
// Builds the refusal of a unit without its position, which each case appends. `unit` is the text
// as the deck wrote it, `si` names all accepted spellings and `first` the one to recommend. The
// last two differ for temperature, where `si` is "K or °C" and `first` is "K".
std::string not_si(const std::string& key, const std::string& unit, const std::string& si, const std::string& first) {
  return "units." + key + ": unit `" + unit + "` is refused: decks are read in SI and nothing is converted (" + key +
         " in " + si + "); write every " + key + " of the deck in " + first + " and state `" + key + ": " + first +
         "`, or leave the key out";
}

// A refused unit is placed at its value, an unknown quantity at its key and a repeated quantity at
// the start of the mapping. In force_in_kN the value follows 26 characters, hence column 27. A
// unit is read as text whatever it looks like, so `force: 1000` is reported as unit `1000` and not
// as a wrong type. The degree sign is cut off from the C in the literals because C is a
// hexadecimal digit and would be taken into the \xB0 escape.
INSTANTIATE_TEST_SUITE_P(
    Units, Refused,
    ::testing::Values(
        RefusalCase{"force_in_kN", "option: plane\nunits: {length: m, force: kN}\n",
                    kP + not_si("force", "kN", "N", "N") + " at line 2 column 27"},
        RefusalCase{"length_in_mm_block", "option: plane\nunits:\n  force: N\n  length: mm\n",
                    kP + not_si("length", "mm", "m", "m") + " at line 4 column 11"},
        RefusalCase{"stress_in_MPa", "option: plane\nunits: {stress: MPa}\n",
                    kP + not_si("stress", "MPa", "Pa", "Pa") + " at line 2 column 17"},
        RefusalCase{"length_in_parsec", "option: plane\nunits: {length: parsec}\n",
                    kP + not_si("length", "parsec", "m", "m") + " at line 2 column 17"},
        // Unit symbols are case sensitive: k is no kelvin (and M is mega, m milli).
        RefusalCase{"temperature_lower_case", "option: plane\nunits: {temperature: k}\n",
                    kP + not_si("temperature", "k", "K or \xC2\xB0" "C", "K") + " at line 2 column 22"},
        RefusalCase{"unit_as_number", "option: plane\nunits: {force: 1000}\n",
                    kP + not_si("force", "1000", "N", "N") + " at line 2 column 16"},
        RefusalCase{"unknown_quantity", "option: plane\nunits: {length: m, moment: kN.m}\n",
                    kP + "units: unknown field `moment`, expected one of " + kUnitKeys + " at line 2 column 20"},
        RefusalCase{"quantity_twice", "option: plane\nunits: {force: N, force: N}\n",
                    kP + "units: duplicate field `force` at line 2 column 8"},
        RefusalCase{"a_word", "option: plane\nunits: SI\n",
                    kP + "units: invalid type: string \"SI\", expected " + kUnitsMapping + " at line 2 column 8"},
        RefusalCase{"a_number", "option: plane\nunits: 1000\n",
                    kP + "units: invalid type: integer `1000`, expected " + kUnitsMapping + " at line 2 column 8"},
        RefusalCase{"a_list", "option: plane\nunits: [m, N]\n",
                    kP + "units: invalid type: sequence, expected " + kUnitsMapping + " at line 2 column 8"},
        RefusalCase{"unit_as_list", "option: plane\nunits: {force: [N]}\n",
                    kP + "units.force: invalid type: sequence, expected a string at line 2 column 16"},
        // Refused where it stands, before the lowering judges anything.
        RefusalCase{"before_the_option", "option: plan\nunits: {force: kN}\n",
                    kP + not_si("force", "kN", "N", "N") + " at line 2 column 16"}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers the two ways a units block may pass: it states nothing (absent value, null, empty
// mapping, empty list, or keys without a value), or each unit it names is an accepted one, whether
// plain, quoted, escaped or anchored.
TEST(DeckReader, SiUnitsAndEmptyBlocksRead) {
  // Each entry is pasted right after "units: ". The one that starts with a line break therefore
  // becomes a block mapping under the key, and the others stay on the key's line.
  for (const char* units :
       {"", "~", "{}", "[]", "!!null ~", "{force: ~, length: }",
        "{length: m, force: N, stress: Pa, mass: kg, time: s, temperature: K, angle: rad, density: kg/m3}",
        "{temperature: \xC2\xB0" "C, density: \"kg/m\\u00b3\"}", "\n  length: m\n  force: 'N'",
        "{length: &m m}"}) {
    // A node follows the units block so that the test also shows the reader picking up the next
    // root key correctly after each form, above all after the empty value and the indented block.
    Model m = accepted(std::string("option: plane\nunits: ") + units + "\nnodes:\n - {id: 1, x: 0, y: 0, z: 0}\n");
    // The check is non-fatal and prints the units text, so one bad form is named and the remaining
    // forms are still tried.
    EXPECT_EQ(m.nodes.size(), 1u) << units;
  }
}

// The empty list is written under `study`, where a list is normal, and `units` reaches it by
// alias. The rule that an empty list counts as an empty block must therefore look at the anchored
// node and not at the alias itself.
TEST(DeckReader, AnEmptyUnitsListReachedThroughAnAliasReads) {
  // The returned model is not needed: accepted() records the failure itself if the deck is
  // refused.
  accepted("option: plane\nstudy: &none []\nunits: *none\n");
}

// ---------------------------------------------------------------- accepted forms

TEST(DeckReader, IntegerAndFloatForms) {
  // Ids take decimal, hexadecimal, octal and binary integers, with a sign. Coordinates take
  // decimal and special float forms but no hexadecimal, which the Scalars cases refuse. The tagged
  // literals use `|-` because it drops the final line break; with a plain `|` the text would be
  // "42\n", which is refused as an integer.
  Model m = accepted(
      "option: plane\nnodes:\n"
      " - {id: 0x10, x: 007, y: 1, z: .inf}\n"
      " - {id: -0x1F, x: +1e-3, y: -2.5, z: 5.}\n"
      " - {id: 0o17, x: .NaN, y: -.INF, z: +.inf}\n"
      " - {id: +0b101, x: .5, y: 1E+2, z: -0}\n"
      " - {id: -9223372036854775808, x: 99999999999999999999, y: 1e-400, z: 0}\n"
      " - id: !!int |-\n     42\n   x: !!float |-\n     2.5\n   y: 0\n   z: 0\n");
  // Fatal, because accepted() gives an empty model after a refusal and the indexing below would
  // then run past the end of the vector.
  ASSERT_EQ(m.nodes.size(), 6u);
  EXPECT_EQ(m.nodes[0].id, 16);
  // The text 007 is a valid number for a coordinate, although the same text is refused as an id,
  // where leading zeros make it a string.
  EXPECT_EQ(m.nodes[0].pos.x, 7.0);
  EXPECT_EQ(m.nodes[0].pos.z, INFINITY);
  EXPECT_EQ(m.nodes[1].id, -31);
  EXPECT_EQ(m.nodes[1].pos.x, 0.001);
  EXPECT_EQ(m.nodes[1].pos.z, 5.0);
  EXPECT_EQ(m.nodes[2].id, 15);
  // NaN is unequal even to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(m.nodes[2].pos.x));
  EXPECT_EQ(m.nodes[2].pos.y, -INFINITY);
  EXPECT_EQ(m.nodes[2].pos.z, INFINITY);
  EXPECT_EQ(m.nodes[3].id, 5);
  EXPECT_EQ(m.nodes[3].pos.x, 0.5);
  EXPECT_EQ(m.nodes[3].pos.y, 100.0);
  // Zero and minus zero compare equal, so only the sign bit shows the difference. The deck writes
  // `-0` without a decimal point: converting it through an integer would lose the sign.
  EXPECT_TRUE(std::signbit(m.nodes[3].pos.z));
  // The lowest 64-bit id. Its magnitude, 9223372036854775808, is one more than the largest
  // positive value and is refused without the minus sign, so a conversion that reads the digits
  // first and negates afterwards must allow for this case.
  EXPECT_EQ(m.nodes[4].id, INT64_MIN);
  // An integer beyond 64 bits is refused as an id but is a valid coordinate. Doubles of this size
  // are 16384 apart, so twenty nines round to exactly 1e20.
  EXPECT_EQ(m.nodes[4].pos.x, 1e20);
  EXPECT_EQ(m.nodes[4].pos.y, 0.0);  // underflow is zero, not a refusal
  EXPECT_EQ(m.nodes[5].id, 42);
  EXPECT_EQ(m.nodes[5].pos.x, 2.5);
}

TEST(DeckReader, DecimalPointIsNotTheLocales) {
  // The interpreter may run under a locale with a comma decimal point.
  const char* prev = std::setlocale(LC_NUMERIC, nullptr);
  // Copied at once, because the pointer returned by setlocale may refer to storage that a later
  // setlocale call overwrites.
  std::string saved = prev ? prev : "C";
  // The second locale is tried only when the first is not installed. A failed call returns null
  // and leaves the current locale as it was, so `switched` tells whether the deck below is really
  // read under another locale.
  bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
  Model m = accepted("option: plane\nnodes:\n - {id: 1, x: 2.5, y: 0.125, z: 0}\n");
  // The locale belongs to the whole process, so it is restored before anything that can leave the
  // test: both GTEST_SKIP and a failed ASSERT return at once, and later tests would then run under
  // the comma locale. The load above cannot skip this line through a refusal, since accepted()
  // only records it.
  std::setlocale(LC_NUMERIC, saved.c_str());
  // Without a switch the deck was read under the saved locale, and passing would say nothing about
  // the decimal comma, so the test is reported as skipped.
  if (!switched) GTEST_SKIP() << "no comma-decimal locale installed";
  ASSERT_EQ(m.nodes.size(), 1u);
  EXPECT_EQ(m.nodes[0].pos.x, 2.5);
  EXPECT_EQ(m.nodes[0].pos.y, 0.125);
}

// An absent value and a written null are not the same. `nodes:` and `releases:` with nothing after
// them read as empty, while `nodes: ~` and `releases: ~` are refused in the Records cases. An
// optional key such as `soil` accepts `~` and stays unset.
TEST(DeckReader, EmptyValuesAndDefaults) {
  Model m = accepted(
      "option: spatiale\n"
      "nodes:\n"
      "materials:\n - {id: 1, E: 2.1e11}\n"
      "cable_elements:\n - {id: 1, n1: 1, n2: 2, l0: 10, ea: 1e8}\n"
      "load_cases:\n - {id: 4}\n"
      "bars:\n - {id: 1, n1: 1, n2: 2, section: 1, material: 1, releases: , ecc_or: , soil: ~}\n"
      "supports:\n - {node: 3}\n");
  EXPECT_TRUE(m.nodes.empty());
  ASSERT_EQ(m.materials.size(), 1u);
  // The default applies when the key is left out. Writing `nu: ~` does not ask for it: that is
  // refused as a null where a number is expected.
  EXPECT_EQ(m.materials[0].nu, 0.2);
  EXPECT_EQ(m.materials[0].g_dyn, 9.81);
  // Keys without a default stay unset, so later code can tell a density that was not given from
  // one given as zero.
  EXPECT_FALSE(m.materials[0].name || m.materials[0].rho || m.materials[0].alpha_temp);
  EXPECT_EQ(m.cables[0].w, 0.0);
  ASSERT_EQ(m.load_cases.size(), 1u);
  EXPECT_FALSE(m.load_cases[0].name);
  EXPECT_TRUE(m.load_cases[0].loads.empty());
  const auto& b = m.bars[0];
  EXPECT_EQ(b.beta, 0.0);
  EXPECT_FALSE(b.releases.ry_or || b.releases.rz_or || b.releases.ry_ex || b.releases.rz_ex);
  EXPECT_FALSE(b.ecc_or || b.ecc_ex || b.soil);
  EXPECT_TRUE(b.soil_zones.empty());
  const auto& s = m.supports[0];
  // All six flags are false in the value-initialised array. The extra parentheses are needed
  // because the macro would otherwise split its arguments at the comma in `std::array<bool, 6>`.
  EXPECT_EQ(s.blocked, (std::array<bool, 6>{}));
  // A support that names only its node becomes the rigid kind with nothing blocked, not one of the
  // elastic kinds.
  EXPECT_TRUE(std::holds_alternative<tavo::SupportRigid>(s.kind));
  EXPECT_FALSE(s.rot_alpha);
}

// A key that expects text keeps the scalar's own characters, so `5` becomes "5" and is not refused
// as an integer. Only an unquoted null leaves the name unset; the quoted "null" is the four-letter
// word. The option is written `Plane` to show that its value is accepted with a capital, although
// keys are matched by exact case.
TEST(DeckReader, TextsTakeEveryScalarAsWritten) {
  Model m = accepted(
      "option: Plane\nmaterials:\n"
      " - {id: 1, E: 1, name: 5}\n"
      " - {id: 2, E: 1, name: \"null\"}\n"
      " - {id: 3, E: 1, name: ''}\n"
      " - {id: 4, E: 1, name: ~}\n"
      " - {id: 5, E: 1, name: \"caf\\u00e9 \\\"B\\\"\"}\n");
  ASSERT_EQ(m.materials.size(), 5u);
  EXPECT_EQ(m.materials[0].name, "5");
  EXPECT_EQ(m.materials[1].name, "null");
  // An empty quoted text is a name that was given and is empty, unlike the `~` of the next
  // material, which gives no name at all.
  EXPECT_EQ(m.materials[2].name, "");
  EXPECT_FALSE(m.materials[3].name);
  EXPECT_EQ(m.materials[4].name, "caf\xc3\xa9 \"B\"");
}

// A combinations block is kept whole by the reader, whatever it holds, and
// refused by the lowering only once read: that refusal shows it was read.
void read_in_full(const std::string& deck) {
  // A syntax, depth or repetition refusal would start with the parse error prefix instead, so the
  // stage that refused the deck can be told from the text.
  const std::string text = refusal(deck);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // rest of the message, which may describe the block, is left free.
  EXPECT_EQ(text.rfind("model error: combinations: a deck does not combine its load cases", 0), 0u) << text;
}

// Takes in mappings, lists, numbers, words, an unknown tag and a mapping whose key is itself a
// list. The unit `kN` passes here because units are judged only under `units`.
TEST(DeckReader, NodesKeptWholeInAnyForm) {
  for (const char* block : {"{length: m, force: kN}", "[m, N]", "1000", "metres", "!custom {a: [1, 2]}",
                            "{? [a, b] : c, 1: 2}"})
    read_in_full(std::string("option: plane\ncombinations: ") + block + "\n");
}

// This is the accepted side of the limit that the nesting cases of the Document suite cross by one
// level or more.
TEST(DeckReader, NestingUpTo128LevelsIsRead) {
  // 127 brackets inside the root mapping make exactly 128 levels; one more bracket is refused.
  read_in_full("option: plane\ncombinations: " + repeat("[", 127) + repeat("]", 127) + "\n");
  // Depth is counted where the alias is used: root, combinations, 20 brackets and the 100 anchored
  // ones make 122 levels. With 30 brackets in front, as in the refused case, it would be 132.
  read_in_full("option: plane\ncombinations:\n  a: &deep " + repeat("[", 100) + repeat("]", 100) + "\n  b: " +
               repeat("[", 20) + "*deep" + repeat("]", 20) + "\n");
}

// Covers aliases to a whole record, to an integer id, to a number and to a properties mapping, the
// last used twice in one section. Each anchor is defined in an earlier root block or item than its
// alias, since blocks are read in the order they are written.
TEST(DeckReader, AliasesReadTheAnchoredNodeInPlace) {
  Model m = accepted(
      "option: plane\n"
      "nodes:\n  - &n1 {id: 1, x: 0, y: 0, z: 0}\n  - *n1\n  - {id: &two 2, x: &len 12.5, y: 0, z: 0}\n"
      "sections:\n  - {id: *two, kind: constant, props: &box {sx: 6.5, iz: 3.9}}\n"
      "  - {id: 3, kind: var_lin, props_or: *box, props_ex: *box}\n"
      "cable_elements:\n  - {id: 1, n1: 1, n2: 2, l0: *len, ea: 1}\n");
  ASSERT_EQ(m.nodes.size(), 3u);
  // The aliased node is a second record with the same id 1; it is neither merged with the first
  // nor refused at this stage, which is why three nodes are counted.
  EXPECT_EQ(m.nodes[1].id, 1);
  EXPECT_EQ(m.nodes[2].pos.x, 12.5);
  EXPECT_EQ(m.sections[0].id, 2);
  // std::get throws if the section was read as another kind, so this line also checks that
  // `var_lin` selected the right alternative.
  const auto& v = std::get<tavo::SectionVarLin>(m.sections[1].kind);
  // The field is spelled `or_` because `or` is a reserved operator word in C++.
  EXPECT_EQ(v.or_.sx, 6.5);
  EXPECT_EQ(v.ex.iz, 3.9);
  EXPECT_EQ(m.cables[0].l0, 12.5);
}

TEST(DeckReader, AliasesExpandingWithinBoundsAreRead) {
  // Three levels of ten: a thousand scalars from a short text is still far
  // below a hundred expansions per event.
  read_in_full(laughs(3));
}

TEST(DeckReader, KeysAreMatchedAsWritten) {
  // A quoted key is its text; keys may come in any order.
  Model m = accepted("\"nodes\":\n - {'z': 3, \"y\": 2, x: 1, id: 9}\n'option': plane\n");
  // The option comes last in this deck, so the nodes have been read before the reader knows what
  // kind of model it is.
  ASSERT_EQ(m.nodes.size(), 1u);
  EXPECT_EQ(m.nodes[0].id, 9);
  EXPECT_EQ(m.nodes[0].pos.z, 3.0);
}

// None of these marks counts as a second document: a byte order mark may come first, a directive
// needs the `---` after it, and `...` may be followed by comments. Real content after the end is
// refused, as the Document cases show.
TEST(DeckReader, ByteOrderMarkAndDocumentMarkers) {
  accepted("\xef\xbb\xbfoption: plane\n");
  accepted("%YAML 1.2\n---\noption: plane\n...\n");
  accepted("---\noption: plane\n...\n# trailing comment\n");
}

// The study block is still checked as it is read: a negative or fractional `divisions` is refused
// in the Records cases, while 0 and 0x10 pass here. What this test adds is that a valid block
// leaves no mark on the model.
TEST(DeckReader, StudySectionsChangeNothing) {
  const std::string base =
      "option: plane\nnodes:\n - {id: 1, x: 0, y: 0, z: 0}\n - {id: 2, x: 5, y: 0, z: 0}\n"
      "bars:\n - {id: 1, n1: 1, n2: 2, section: 1, material: 1}\n";
  // The study block is appended to the shared base, so the two decks differ in nothing else and
  // any difference in the texts must come from it.
  Model with = accepted(base + "study:\n - {bar: 1, divisions: 0, rel: [0.5], abs: []}\n - {bar: 1, name: x, divisions: 0x10}\n");
  Model without = accepted(base);
  // If both decks were refused, two empty models would compare equal here, but accepted() would
  // already have failed the test.
  EXPECT_EQ(tavo::test::model_text(with), tavo::test::model_text(without));
}

}  // namespace

// Lowering the deck into the model: keywords (option, section kinds, release
// and DOF words, load types and frames), entry counts, and the records that
// come out.
#include <gtest/gtest.h>

#include <string>

#include "model_text.hpp"
#include "tavo/io/deck.hpp"
#include "tavo/model/validate.hpp"

namespace {

using namespace tavo;

// An accepted deck comes back as a marker that no refusal text equals, so a test comparing texts
// fails with a readable difference and error() is not called on a good result.
std::string refusal(const std::string& deck) {
  auto r = load_deck(deck);
  if (r.ok()) return "<accepted>";
  return to_string(r.error());
}

// For decks that must load. A refusal is recorded as a failure with the deck printed, but the test
// goes on with an empty model, because ADD_FAILURE does not return. Callers that index into the
// result need their own size check or rely on the deck being accepted.
Model accepted(const std::string& deck) {
  auto r = load_deck(deck);
  if (!r.ok()) ADD_FAILURE() << to_string(r.error()) << "\n--- deck:\n" << deck;
  return r.ok() ? std::move(r).value() : Model{};
}

// The loads of a one-case deck under an option.
std::vector<Load> loads_of(const std::string& items, const std::string& option = "spatiale") {
  // The items are pasted in as they are, so each must be indented by four blanks, start with a
  // dash and end with its own newline to fall under the loads key. The default option is spatiale,
  // where the six DOFs are active and no load component is out of place.
  Model m = accepted("option: " + option + "\nload_cases:\n - id: 1\n   loads:\n" + items);
  // After a refusal the model has no load case. Returning an empty list keeps the failure already
  // recorded as the only outcome, with no access past the end.
  return m.load_cases.empty() ? std::vector<Load>{} : m.load_cases[0].loads.list();
}

// Gives one line per load, in deck order, so a whole list can be compared in one expectation and a
// lost, added or swapped load shows in the difference.
std::string load_texts(const std::string& items) {
  std::string s;
  for (const Load& l : loads_of(items)) s += test::load_text(l) + "\n";
  return s;
}

// The prefix to_string puts before a ModelFailure. Its presence in the expected texts also pins
// the variant: a deck refused as a YAML failure would start with other words.
const std::string kM = "model error: ";
// The order is part of the expected text. Each type's own name stands before its other spellings,
// so defor and defor_uni follow imposed_strain. A new load type or spelling has to be added here
// in the place where the message prints it.
const std::string kLoadTypes =
    "`nodal_force`, `bar_uniform`, `bar_linear`, `bar_parabolic`, `bar_concentrated`, `self_weight`, `thermal`, "
    "`thermal_uniform`, `thermal_gradient`, `imposed_strain`, `defor`, `defor_uni`, `imposed_strain_linear`, "
    "`defor_lin`, `dislocation`, `defor_con`, `shear_dislocation`, `defor_dy_dz`, `support_disp`";
// The position can be part of this constant because the decks that use it have the option on their
// first line, where the seven characters of the key with its colon and one blank put the value in
// column 9.
const std::string kOptionWords = ", expected one of `plane`, `grill`, `spatiale` at line 1 column 9";
// Starts with the colon so that a case can put the block's name in front. The position is left
// out, since it differs between blocks and decks, and each case adds its own.
const std::string kCombText =
    ": a deck does not combine its load cases: remove the block or leave it empty, and combine the solved cases in "
    "Python with Results.combine and Results.envelope";
// The words stand in DOF order, the order in which blocked flags and spring values are indexed
// too: dx is 0 and rz is 5.
const std::string kDofWords = ", expected one of `dx`, `dy`, `dz`, `rx`, `ry`, `rz`";
// Each long word is followed by its short form, and both are taken as the same frame.
const std::string kFrameWords = ", expected one of `global`, `glo`, `local`, `loc`, `projected`, `pro`";
const std::string kKindWords = ", expected one of `constant`, `var_lin`, `var_para`";

// One refused deck with the whole text it must give. Lines and columns in the text count from 1,
// so a change to the blanks or line breaks of a deck moves the expected position as well.
struct Case {
  // Becomes the end of the test's name, so it has to be unique within its instantiation and hold
  // only letters, digits and underscores.
  const char* name;
  std::string deck;
  std::string message;
};

// One fixture serves the four tables below. Some decks carry two faults on purpose, and the text
// expected then fixes the order of the checks: the option comes before the combinations block,
// combinations before envelopes whatever their order in the deck, sections before bars, and
// supports before loads.
class LoweringRefuses : public ::testing::TestWithParam<Case> {};

// The texts are compared whole, so wording, quoting and position are all fixed. A wrong word is
// pointed at where the word starts, an unread key where the key starts, and a missing key at the
// record that lacks it. In a section written as - {id: 4, kind: Tapered} after one blank, the
// record is at column 4 and the wrong word at column 18.
TEST_P(LoweringRefuses, WithTheModelText) { EXPECT_EQ(refusal(GetParam().deck), GetParam().message); }

// Every refusal names the value's path, the fault, and where it stands; a
// word out of a list is refused with the words the list takes.
INSTANTIATE_TEST_SUITE_P(
    Keywords, LoweringRefuses,
    ::testing::Values(
        Case{"option_leading_blank", "option: ' plane'\n", kM + "option: unknown option ' plane'" + kOptionWords},
        Case{"option_plan", "option: PLAN\n", kM + "option: unknown option 'PLAN'" + kOptionWords},
        Case{"option_plain", "option: plain\n", kM + "option: unknown option 'plain'" + kOptionWords},
        Case{"option_empty", "option: ''\n", kM + "option: unknown option ''" + kOptionWords},
        Case{"option_null_word", "option: ~\n", kM + "option: unknown option '~'" + kOptionWords},
        Case{"combinations_empty_text", "option: plane\ncombinations: ''\n",
             kM + "combinations" + kCombText + " at line 2 column 15"},
        Case{"combinations_list_of_empty_mapping", "option: plane\ncombinations: [{}]\n",
             kM + "combinations" + kCombText + " at line 2 column 15"},
        Case{"combinations_number", "option: plane\ncombinations: 0\n",
             kM + "combinations" + kCombText + " at line 2 column 15"},
        Case{"combinations_tagged", "option: plane\ncombinations: !comb []\n",
             kM + "combinations" + kCombText + " at line 2 column 15"},
        Case{"envelopes_mapping", "option: plane\nenvelopes: {ELU: [1, 2]}\n",
             kM + "envelopes" + kCombText + " at line 2 column 12"},
        Case{"option_before_blocks", "option: plan\ncombinations: [1]\n", kM + "option: unknown option 'plan'" + kOptionWords},
        Case{"combinations_before_envelopes", "option: plane\nenvelopes: [1]\ncombinations: [1]\n",
             kM + "combinations" + kCombText + " at line 3 column 15"},
        Case{"section_unknown_kind", "option: plane\nsections:\n - {id: 4, kind: Tapered}\n",
             kM + "sections[0].kind: section 4 unknown kind 'Tapered'" + kKindWords + " at line 3 column 18"},
        Case{"section_kind_null_word", "option: plane\nsections:\n - {id: 4, kind: ~}\n",
             kM + "sections[0].kind: section 4 unknown kind '~'" + kKindWords + " at line 3 column 18"},
        Case{"constant_props_empty_value", "option: plane\nsections:\n - {id: 1, kind: constant, props: }\n",
             kM + "sections[0]: section 1 constant requires props at line 3 column 4"},
        Case{"var_lin_without_or", "option: plane\nsections:\n - {id: 2, kind: var_lin, props_ex: {}}\n",
             kM + "sections[0]: section 2 var_lin requires props_or at line 3 column 4"},
        Case{"var_lin_without_ex", "option: plane\nsections:\n - id: 2\n   kind: var_lin\n   props_or: {}\n",
             kM + "sections[0]: section 2 var_lin requires props_ex at line 3 column 4"},
        Case{"var_para_without_mi_and_ex", "option: plane\nsections:\n - {id: 5, kind: var_para, props_or: {}}\n",
             kM + "sections[0]: section 5 var_para requires props_mi at line 3 column 4"},
        Case{"var_para_without_ex", "option: plane\nsections:\n - {id: 5, kind: VAR_PARA, props_or: {}, props_mi: {}}\n",
             kM + "sections[0]: section 5 var_para requires props_ex at line 3 column 4"},
        Case{"release_unknown", "option: spatiale\nbars:\n - {id: 1, n1: 1, n2: 2, section: 1, material: 1, releases: [rx_or]}\n",
             kM + "bars[0].releases[0]: unknown release 'rx_or', expected one of `ry_or`, `rz_or`, `ry_ex`, `rz_ex` at "
                  "line 3 column 62"},
        Case{"release_inactive_plane",
             "option: plane\nbars:\n - {id: 1, n1: 1, n2: 2, section: 1, material: 1, releases: [RZ_OR, ry_ex]}\n",
             kM + "bars[0].releases[1]: release 'ry_ex' acts on rotation DOF index 4, which is inactive under Plane at "
                  "line 3 column 69"},
        Case{"release_inactive_grill",
             "option: grill\nbars:\n - {id: 1, n1: 1, n2: 2, section: 1, material: 1, releases: [ry_or, Rz_Or]}\n",
             kM + "bars[0].releases[1]: release 'Rz_Or' acts on rotation DOF index 5, which is inactive under Grill at "
                  "line 3 column 69"},
        Case{"fixed_inactive_plane", "option: plane\nsupports:\n - {node: 1, fixed: [DX, dz]}\n",
             kM + "supports[0].fixed[1]: support on node 1: DOF 'dz' is inactive under Plane (only the option's active "
                  "DOFs may be fixed: `dx`, `dy`, `rz`) at line 3 column 26"},
        Case{"fixed_inactive_grill", "option: grill\nsupports:\n - {node: 4, fixed: [dz, RX, dx]}\n",
             kM + "supports[0].fixed[2]: support on node 4: DOF 'dx' is inactive under Grill (only the option's active "
                  "DOFs may be fixed: `dz`, `rx`, `ry`) at line 3 column 30"},
        Case{"fixed_unknown", "option: spatiale\nsupports:\n - {node: 1, fixed: [dxx]}\n",
             kM + "supports[0].fixed[0]: unknown DOF 'dxx'" + kDofWords + " at line 3 column 22"},
        Case{"fixed_one_word_with_blank", "option: spatiale\nsupports:\n - {node: 1, fixed: [dx dy]}\n",
             kM + "supports[0].fixed[0]: unknown DOF 'dx dy'" + kDofWords + " at line 3 column 22"},
        Case{"elastic_full_20", "option: spatiale\nsupports:\n - {node: 7, elastic_full: [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]}\n",
             kM + "supports[0].elastic_full: support node 7 elastic_full needs 21 entries (column-packed lower "
                  "triangle), got 20 at line 3 column 28"},
        Case{"elastic_diag_5", "option: spatiale\nsupports:\n - {node: -2, elastic_diag: [1, 2, 3, 4, 5]}\n",
             kM + "supports[0].elastic_diag: support node -2 elastic_diag needs 6 entries (dx,dy,dz,rx,ry,rz), got 5 "
                  "at line 3 column 29"},
        Case{"elastic_diag_empty", "option: spatiale\nsupports:\n - {node: 2, elastic_diag: []}\n",
             kM + "supports[0].elastic_diag: support node 2 elastic_diag needs 6 entries (dx,dy,dz,rx,ry,rz), got 0 "
                  "at line 3 column 28"},
        // Order of the steps: sections, then bars, supports and loads.
        Case{"section_before_bar",
             "option: plane\nbars:\n - {id: 1, n1: 1, n2: 2, section: 1, material: 1, releases: [x]}\n"
             "sections:\n - {id: 9, kind: x}\n",
             kM + "sections[0].kind: section 9 unknown kind 'x'" + kKindWords + " at line 5 column 18"},
        Case{"support_before_load",
             "option: plane\nload_cases:\n - {id: 1, loads: [{type: x}]}\nsupports:\n - {node: 1, fixed: [q]}\n",
             kM + "supports[0].fixed[0]: unknown DOF 'q'" + kDofWords + " at line 5 column 22"},
        Case{"first_refused_load_in_deck_order",
             "option: plane\nload_cases:\n - {id: 1, loads: [{type: nodal_force, node: 1}, {type: a}]}\n"
             " - {id: 2, loads: [{type: b}]}\n",
             kM + "load_cases[0].loads[1].type: unsupported load type 'a' in load case 1, expected one of " +
                 kLoadTypes + " at line 3 column 57"},
        // A load case id names one case: the manual says repeated ids are refused.
        Case{"load_case_id_twice", "option: plane\nload_cases:\n - {id: 2}\n - {id: 3}\n - {id: 2}\n",
             kM + "load_cases[2]: duplicate load case id 2 (load_cases[0] has it too): give each load case its own "
                  "id at line 5 column 4"}),
    [](const auto& info) { return std::string(info.param.name); });

// A key the record's kind does not read would act on nothing: refused at the
// key, with the keys that kind reads. The same for springs a support cannot
// carry.
INSTANTIATE_TEST_SUITE_P(
    KeysTheKindDoesNotRead, LoweringRefuses,
    ::testing::Values(
        Case{"constant_section_with_props_or",
             "option: plane\nsections:\n - {id: -3, kind: constant, props: {sx: 1}, props_or: {sx: 1}}\n",
             kM + "sections[0].props_or: key `props_or` is not read by a section of kind `constant`, which reads "
                  "`props` at line 3 column 45"},
        Case{"constant_section_with_axis", "option: plane\nsections:\n - {id: 1, kind: constant, props: {}, axis: z}\n",
             kM + "sections[0].axis: key `axis` is not read by a section of kind `constant`, which reads `props` at "
                  "line 3 column 39"},
        Case{"var_lin_with_props", "option: plane\nsections:\n - {id: 2, kind: var_lin, props_or: {}, props: {}}\n",
             kM + "sections[0].props: key `props` is not read by a section of kind `var_lin`, which reads "
                  "`props_or`, `props_ex`, `axis` at line 3 column 41"},
        Case{"var_para_with_axis",
             "option: plane\nsections:\n - {id: 2, kind: var_para, axis: y, props_or: {}, props_mi: {}, props_ex: {}}\n",
             kM + "sections[0].axis: key `axis` is not read by a section of kind `var_para`, which reads "
                  "`props_or`, `props_mi`, `props_ex` at line 3 column 28"},
        Case{"both_spring_lists",
             "option: spatiale\nsupports:\n - {node: 3, elastic_full: [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,"
             "19,20,21], elastic_diag: [1, 2, 3, 4, 5]}\n",
             kM + "supports[0].elastic_diag: support on node 3 gives both `elastic_diag` and `elastic_full`: give its "
                  "springs once, as `elastic_diag` (six springs) or as `elastic_full` (the 21 terms of the 6x6 "
                  "stiffness) at line 3 column 85"},
        Case{"spring_on_an_inactive_dof", "option: plane\nsupports:\n - {node: 1, elastic_diag: [0, 5.0e8, 1.0e6, 0, 0, 0]}\n",
             kM + "supports[0].elastic_diag: support on node 1: kz = 1000000 acts on DOF 'dz', which is inactive under "
                  "Plane (only the option's active DOFs `dx`, `dy`, `rz` may carry a spring: give it 0) at line 3 "
                  "column 28"},
        Case{"coupling_term_on_an_inactive_dof",
             "option: grill\nsupports:\n - {node: 1, elastic_full: [0,0,7,0,0,0, 0,0,0,0,0, 1,0,0,0, 1,0,0, 1,0, 0]}\n",
             kM + "supports[0].elastic_full: support on node 1: entry 2 (row dz, column dx) = 7 acts on DOF 'dx', "
                  "which is inactive under Grill (only the option's active DOFs `dz`, `rx`, `ry` may carry a spring: "
                  "give it 0) at line 3 column 28"},
        Case{"spring_on_a_fixed_dof", "option: spatiale\nsupports:\n - {node: 2, elastic_diag: [1, 0, 3, 4, 5, 6], fixed: [dz]}\n",
             kM + "supports[0].elastic_diag: support on node 2: kz = 3 acts on DOF 'dz', which `fixed` blocks and a "
                  "spring there carries nothing: fix the DOF or give it the spring, not both at line 3 column 28"}),
    [](const auto& info) { return std::string(info.param.name); });

const std::string kL = "option: plane\nload_cases:\n - id: 1\n   loads:\n";

// A load without its target is named by the type's own name and not by the spelling in the deck,
// so thermal_gradient is reported as thermal and defor as imposed_strain. A node given as null
// counts as missing. The path counts load cases from 0 while the text gives the id, so the second
// case, with id -7, is load_cases[1] in the path. When bar is missing and the frame is wrong as
// well, the missing bar is reported.
INSTANTIATE_TEST_SUITE_P(
    Loads, LoweringRefuses,
    ::testing::Values(
        // An unknown type is pointed at like an unknown key: path, case, the words it may take, position.
        Case{"type_parabolic_strain", kL + "    - {type: imposed_strain_parabolic, bar: 1}\n",
             kM + "load_cases[0].loads[0].type: unsupported load type 'imposed_strain_parabolic' in load case 1, "
                  "expected one of " + kLoadTypes + " at line 5 column 14"},
        Case{"type_leading_blank", kL + "    - {type: ' nodal_force', node: 1}\n",
             kM + "load_cases[0].loads[0].type: unsupported load type ' nodal_force' in load case 1, expected one of " +
                 kLoadTypes + " at line 5 column 14"},
        Case{"type_misspelt_in_a_later_case",
             "option: plane\nload_cases:\n - {id: 1}\n - id: -7\n   loads:\n    - {type: bar_uniform, bar: 1}\n"
             "    - type: Bar_Unifrom\n      bar: 1\n",
             kM + "load_cases[1].loads[1].type: unsupported load type 'Bar_Unifrom' in load case -7, expected one of " +
                 kLoadTypes + " at line 7 column 13"},
        Case{"nodal_force_without_node", kL + "    - {type: nodal_force, fx: 1}\n",
             kM + "load_cases[0].loads[0]: nodal_force requires 'node' at line 5 column 7"},
        Case{"support_disp_without_node", kL + "    - {type: support_disp, node: ~}\n",
             kM + "load_cases[0].loads[0]: support_disp requires 'node' at line 5 column 7"},
        Case{"bar_uniform_without_bar", kL + "    - {type: bar_uniform, fy: -1}\n",
             kM + "load_cases[0].loads[0]: bar_uniform requires 'bar' at line 5 column 7"},
        Case{"bar_linear_without_bar", kL + "    - {type: bar_linear}\n",
             kM + "load_cases[0].loads[0]: bar_linear requires 'bar' at line 5 column 7"},
        Case{"bar_parabolic_without_bar", kL + "    - {type: bar_parabolic}\n",
             kM + "load_cases[0].loads[0]: bar_parabolic requires 'bar' at line 5 column 7"},
        Case{"bar_concentrated_without_bar", kL + "    - {type: bar_concentrated}\n",
             kM + "load_cases[0].loads[0]: bar_concentrated requires 'bar' at line 5 column 7"},
        Case{"thermal_gradient_without_bar", kL + "    - {type: thermal_gradient}\n",
             kM + "load_cases[0].loads[0]: thermal requires 'bar' at line 5 column 7"},
        Case{"defor_without_bar", kL + "    - {type: DEFOR}\n",
             kM + "load_cases[0].loads[0]: imposed_strain requires 'bar' at line 5 column 7"},
        Case{"defor_lin_without_bar", kL + "    - {type: defor_lin}\n",
             kM + "load_cases[0].loads[0]: imposed_strain_linear requires 'bar' at line 5 column 7"},
        Case{"defor_con_without_bar", kL + "    - {type: defor_con}\n",
             kM + "load_cases[0].loads[0]: dislocation requires 'bar' at line 5 column 7"},
        Case{"defor_dy_dz_without_bar", kL + "    - {type: defor_dy_dz}\n",
             kM + "load_cases[0].loads[0]: shear_dislocation requires 'bar' at line 5 column 7"},
        // Where a point load acts is never defaulted to the bar's origin.
        Case{"bar_concentrated_without_at", kL + "    - {type: bar_concentrated, bar: 2, fy: -300.0e3}\n",
             kM + "load_cases[0].loads[0]: bar_concentrated requires 'at' at line 5 column 7"},
        Case{"dislocation_without_at", kL + "    - {type: defor_con, bar: 2, jump: [0, 0, 0, 0.001]}\n",
             kM + "load_cases[0].loads[0]: dislocation requires 'at' at line 5 column 7"},
        Case{"shear_dislocation_without_at", kL + "    - {type: shear_dislocation, bar: 2, vy: 0.001}\n",
             kM + "load_cases[0].loads[0]: shear_dislocation requires 'at' at line 5 column 7"},
        Case{"frame_unknown", kL + "    - {type: bar_uniform, bar: 2, frame: proj}\n",
             kM + "load_cases[0].loads[0].frame: unknown load frame 'proj'" + kFrameWords + " at line 5 column 42"},
        Case{"frame_empty", kL + "    - {type: bar_concentrated, bar: 2, at: 0.5, frame: ''}\n",
             kM + "load_cases[0].loads[0].frame: unknown load frame ''" + kFrameWords + " at line 5 column 56"},
        Case{"missing_bar_before_frame", kL + "    - {type: bar_uniform, frame: proj}\n",
             kM + "load_cases[0].loads[0]: bar_uniform requires 'bar' at line 5 column 7"}),
    [](const auto& info) { return std::string(info.param.name); });

// The trial's mistakes: keys a type does not read would each have loaded
// nothing, or loaded the whole span. Refused at the key, before the target.
INSTANTIATE_TEST_SUITE_P(
    LoadKeysTheTypeDoesNotRead, LoweringRefuses,
    ::testing::Values(
        Case{"bar_linear_with_fy", kL + "    - {type: bar_linear, bar: 1, fy: -31.0e3}\n",
             kM + "load_cases[0].loads[0].fy: key `fy` is not read by a load of type `bar_linear`, which reads `bar`, "
                  "`w1`, `w2`, `frame` at line 5 column 34"},
        Case{"bar_uniform_with_w1_w2", kL + "    - {type: bar_uniform, bar: 1, w1: [0, -31.0e3, 0], w2: [0, -31.0e3, 0]}\n",
             kM + "load_cases[0].loads[0].w1: key `w1` is not read by a load of type `bar_uniform`, which reads `bar`, "
                  "`fx`, `fy`, `fz`, `frame` at line 5 column 35"},
        Case{"nodal_force_with_gy", kL + "    - {type: nodal_force, node: 2, gy: -300.0e3}\n",
             kM + "load_cases[0].loads[0].gy: key `gy` is not read by a load of type `nodal_force`, which reads "
                  "`node`, `fx`, `fy`, `fz`, `mx`, `my`, `mz` at line 5 column 36"},
        Case{"bar_uniform_on_part_of_the_span", kL + "    - {type: bar_uniform, bar: 1, fy: -31.0e3, x1: 0, x2: 0.5}\n",
             kM + "load_cases[0].loads[0].x1: key `x1` is not read by a load of type `bar_uniform`, which reads `bar`, "
                  "`fx`, `fy`, `fz`, `frame` at line 5 column 48"},
        Case{"node_on_a_bar_load", kL + "    - {type: bar_uniform, node: 1}\n",
             kM + "load_cases[0].loads[0].node: key `node` is not read by a load of type `bar_uniform`, which reads "
                  "`bar`, `fx`, `fy`, `fz`, `frame` at line 5 column 27"},
        Case{"frame_on_a_thermal_load", kL + "    - {type: thermal_uniform, bar: 2, dt: 10, frame: local}\n",
             kM + "load_cases[0].loads[0].frame: key `frame` is not read by a load of type `thermal_uniform`, which "
                  "reads `bar`, `dt`, `gy`, `gz` at line 5 column 47"},
        Case{"null_value_still_given", kL + "    - {type: self_weight, gy: -9.81, dx: ~}\n",
             kM + "load_cases[0].loads[0].dx: key `dx` is not read by a load of type `self_weight`, which reads `gx`, "
                  "`gy`, `gz` at line 5 column 38"}),
    [](const auto& info) { return std::string(info.param.name); });

// Letter case is ignored but nothing else is: the first table refuses the same word with a blank
// in front of it.
TEST(DeckLowering, OptionWordsInAnyCase) {
  EXPECT_EQ(accepted("option: SPATIALE\n").option, ModelOption::Spatiale);
  EXPECT_EQ(accepted("option: Plane\n").option, ModelOption::Plane);
  EXPECT_EQ(accepted("option: grILL\n").option, ModelOption::Grill);
}

TEST(DeckLowering, EmptyDeclarativeBlocksAreAccepted) {
  // These are the ways to write nothing: an empty list or mapping, null as a tilde or as no value
  // at all, and the standard tags on them. A quoted empty text, a zero and an empty list under a
  // tag of its own are not among them and are refused in the first table.
  for (const char* v : {"[]", "{}", "~", "", "!!null ~", "!!seq []"}) {
    // The model is dropped, since accepted() itself records a failure if the deck is refused.
    accepted(std::string("option: plane\ncombinations: ") + v + "\nenvelopes: " + v + "\n");
  }
}

// The ids are negative in places and the cable points at a node 4 that the deck does not define:
// lowering copies such numbers without resolving them.
TEST(DeckLowering, MaterialsNodesAndCablesCarriedOver) {
  Model m = accepted(
      "option: spatiale\n"
      "materials:\n - {id: -1, name: S355, E: 2.1e11, nu: 0.3, rho: 7850, g_dyn: 9.80665, alpha_temp: 1.2e-5}\n"
      "nodes:\n - {id: -1, x: 1.5, y: -2, z: 3.25}\n"
      "cable_elements:\n - {id: 7, n1: -1, n2: 4, l0: 101.5, ea: 2.5e9, w: 0.75}\n");
  // The text prints doubles with 17 significant digits, enough to tell any two apart, which is why
  // 0.3 reads 0.29999999999999999. A value that had passed through a float would not match. In the
  // cable line, -1-4 is node -1 followed by node 4.
  EXPECT_EQ(test::model_text(m),
            "option 2\n"
            "material -1 'S355' E=210000000000 nu=0.29999999999999999 rho=7850 g=9.8066499999999994 "
            "alpha=1.2e-05\n"
            "node -1 1.5 -2 3.25\n"
            "cable 7 -1-4 101.5 2500000000 0.75\n");
}

// Each section in the deck covers one rule, so the indexes used below depend on their order.
// Section kinds are taken in any letter case, as the mixed spellings of the first two show.
TEST(DeckLowering, SectionKindsAndProperties) {
  Model m = accepted(
      "option: spatiale\nsections:\n"
      " - {id: 1, name: deck, kind: CONSTANT, props: {sy: 2.5}}\n"
      " - {id: 2, kind: Var_Lin, props_or: {sx: 1, iz: 2}, props_ex: {sx: 3, iz: 4}}\n"
      " - {id: 3, kind: var_lin, props_or: {}, props_ex: {}, axis: zz}\n"
      " - {id: 4, kind: var_lin, props_or: {}, props_ex: {}, axis: Z}\n"
      " - {id: 5, kind: var_lin, props_or: {}, props_ex: {}, axis: x}\n"
      " - {id: 6, kind: var_lin, props_or: {}, props_ex: {}, axis: ''}\n"
      " - {id: 7, kind: var_para, props_or: {sx: 1}, props_mi: {sx: 2}, props_ex: {sx: 3, exty: 0.1}}\n"
      " - {id: 8, kind: constant, props: {sx: 1, sy: 2, sz: 3, ix: 4, iy: 5, iz: 6, ipol: 7, vy: 8, wy: 9, vz: 10, "
      "wz: 11, exty: 12, extz: 13}}\n");
  // Fatal, because the lines below index up to the eighth section and would read past the end of a
  // shorter list.
  ASSERT_EQ(m.sections.size(), 8u);
  // Absent rigidities are 0.0; the other properties stay absent.
  const auto& c = std::get<SectionConstant>(m.sections[0].kind).props;
  // A dash stands for a property that was not given. Only sy is in the deck, yet sx, ix, iy and iz
  // read 0 and not a dash, so a later step cannot tell a rigidity left out from one given as zero.
  EXPECT_EQ(test::props_text(c), "sx=0 sy=2.5 sz=- ix=0 iy=0 iz=0 ipol=- vy=- wy=- vz=- wz=- exty=- extz=-");
  EXPECT_EQ(m.sections[0].name, "deck");
  // std::get throws if the section was lowered to another kind, and the test then fails here
  // instead of comparing the wrong record.
  const auto& v = std::get<SectionVarLin>(m.sections[1].kind);
  // The deck gives no axis for this section, so y is the default.
  EXPECT_EQ(v.axis, U'y');
  // The two ends hold different numbers, so reading one end's properties into the other would be
  // caught.
  EXPECT_EQ(v.or_.iz, 2.0);
  EXPECT_EQ(v.ex.sx, 3.0);
  // The axis is the first character as written; validation judges it.
  EXPECT_EQ(std::get<SectionVarLin>(m.sections[2].kind).axis, U'z');
  // Unlike the keywords, the axis keeps its letter case.
  EXPECT_EQ(std::get<SectionVarLin>(m.sections[3].kind).axis, U'Z');
  // Lowering takes x without complaint, though validation refuses it later.
  EXPECT_EQ(std::get<SectionVarLin>(m.sections[4].kind).axis, U'x');
  // An empty text has no first character, so the default y applies as if the key were absent.
  EXPECT_EQ(std::get<SectionVarLin>(m.sections[5].kind).axis, U'y');
  // The three stations carry 1, 2 and 3 for the same property, which shows any mix-up between
  // start, middle and end.
  const auto& p = std::get<SectionVarPara>(m.sections[6].kind);
  EXPECT_EQ(p.or_.sx, 1.0);
  EXPECT_EQ(p.mi.sx, 2.0);
  EXPECT_EQ(p.ex.exty, 0.1);
  // The thirteen properties are numbered 1 to 13 in turn, so two keys swapped in the reader would
  // change the text.
  EXPECT_EQ(test::props_text(std::get<SectionConstant>(m.sections[7].kind).props),
            "sx=1 sy=2 sz=3 ix=4 iy=5 iz=6 ipol=7 vy=8 wy=9 vz=10 wz=11 exty=12 extz=13");
}

// The first deck is written under plane, where only the rz releases are allowed. Nodes, section
// and material are referred to but not defined, since lowering does not look them up.
TEST(DeckLowering, BarsReleasesOffsetsAndSoil) {
  Model m = accepted(
      "option: plane\nbars:\n"
      " - {id: 3, n1: 1, n2: 2, section: 5, material: 6, beta: 0.25, releases: [RZ_OR, rz_ex, rz_or],"
      "    ecc_or: [0.1, 0.2, 0.3], ecc_ex: [0, 0, -0.5], soil: [1, 2, 3, 4],"
      "    soil_zones: [[10, 20, 30, 40, 2.5], [11, 21, 31, 41, 5]]}\n");
  // In 0101 the set flags are rz at the two ends. Giving rz_or twice, in different letter case,
  // sets the same flag again and is no fault. A soil zone is five numbers, four values and then
  // the one printed after the at sign, and the zones keep the order of the deck.
  EXPECT_EQ(test::model_text(m),
            "option 0\n"
            "bar 3 1-2 s5 m6 beta=0.25 rel=0101 ecc_or=0.10000000000000001,0.20000000000000001,0.29999999999999999 "
            "ecc_ex=0,0,-0.5 soil=1,2,3,4 zone=10,20,30,40@2.5 zone=11,21,31,41@5\n");
  // Grill is the reverse of plane: ry may be released and rz may not.
  Model g = accepted("option: grill\nbars:\n - {id: 1, n1: 1, n2: 2, section: 1, material: 1, releases: [ry_or, RY_EX]}\n");
  EXPECT_TRUE(g.bars[0].releases.ry_or && g.bars[0].releases.ry_ex);
  // Under spatiale both rotations are active, so one bar can release ry at its start and rz at its
  // end. The two flags not named must stay false.
  Model s = accepted("option: spatiale\nbars:\n - {id: 1, n1: 1, n2: 2, section: 1, material: 1, releases: [ry_or, rz_ex]}\n");
  EXPECT_TRUE(s.bars[0].releases.ry_or && s.bars[0].releases.rz_ex);
  EXPECT_FALSE(s.bars[0].releases.rz_or || s.bars[0].releases.ry_ex);
}

// The four supports cover the fixed, six-spring, full-stiffness and empty forms. Support 2 gives 0
// for its third spring because dz is fixed there, and a spring on a fixed DOF would be refused.
TEST(DeckLowering, SupportKinds) {
  Model m = accepted(
      "option: spatiale\nsupports:\n"
      " - {node: 1, fixed: [DX, dy, Rz, dx], rot_alpha: 0.5}\n"
      " - {node: 2, elastic_diag: [1, 0, 0, 4, 5, 6], fixed: [dz]}\n"
      " - {node: 3, elastic_full: [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21]}\n"
      " - {node: 4, fixed: []}\n");
  // The six digits of blocked run from dx to rz, so 110001 is dx, dy and rz; naming dx twice
  // changes nothing. An absent rot_alpha prints as a dash. The 21 terms are the lower triangle of
  // a 6 by 6 matrix taken column by column, 6+5+4+3+2+1, and stay in deck order. An empty fixed
  // list still gives a rigid support, one that blocks nothing.
  EXPECT_EQ(test::model_text(m),
            "option 2\n"
            "support 1 blocked=110001 rot=0.5 rigid\n"
            "support 2 blocked=001000 rot=- diag [1 0 0 4 5 6]\n"
            "support 3 blocked=000000 rot=- full [1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21]\n"
            "support 4 blocked=000000 rot=- rigid\n");
  // Names the full set that plane lets a support fix: indexes 0, 1 and 5.
  Model p = accepted("option: plane\nsupports:\n - {node: 1, fixed: [dx, DY, rz]}\n");
  EXPECT_EQ(p.supports[0].blocked, (std::array<bool, 6>{true, true, false, false, false, true}));
  Model g = accepted("option: grill\nsupports:\n - {node: 1, fixed: [dz, rx, RY]}\n");
  // Grill has the other three, indexes 2, 3 and 4.
  EXPECT_EQ(g.supports[0].blocked, (std::array<bool, 6>{false, false, true, true, true, false}));
}

// Types and frames are taken in any letter case, and the other spellings of a type give the same
// record as its own name. They do not narrow what is read: thermal_uniform still takes gz, and
// thermal_gradient still takes dt.
TEST(DeckLowering, EveryLoadTypeAndItsKeys) {
  // The expected lines follow the items one for one. Components left out are 0, the frame is
  // global, and an imposed linear strain runs from x1 = 0 to x2 = 1. Self-weight with no key at
  // all is -9.81 along z, but once one component is given the others are 0, so gx: 0 alone gives
  // no weight. For a support displacement, absent and zero differ: dx: 0 imposes a zero, while rz:
  // ~ leaves the DOF out and prints a dash.
  EXPECT_EQ(load_texts(
                "    - {type: Nodal_Force, node: 3, fz: -10}\n"
                "    - {type: nodal_force, node: 3, fx: 1, fy: 2, fz: 3, mx: 4, my: 5, mz: 6}\n"
                "    - {type: bar_uniform, bar: 2, fx: 1, fy: 2, fz: 3, frame: PRO}\n"
                "    - {type: bar_uniform, bar: 2, fz: -5, frame: loc}\n"
                "    - {type: bar_linear, bar: 2, w1: [1, 2, 3], frame: Local}\n"
                "    - {type: bar_parabolic, bar: 2, wmid: [0, 0, -7], frame: glo}\n"
                "    - {type: bar_parabolic, bar: 2, w1: [1, 1, 1], wmid: [2, 2, 2], w2: [3, 3, 3]}\n"
                "    - {type: bar_concentrated, bar: 2, at: 0.25, fz: -100, frame: projected}\n"
                "    - {type: self_weight, gz: -9.81}\n"
                "    - {type: self_weight, gx: 0}\n"
                "    - {type: self_weight, gy: -9.81}\n"
                "    - {type: self_weight}\n"
                "    - {type: thermal, bar: 2, dt: 10, gy: 1, gz: 2}\n"
                "    - {type: thermal_uniform, bar: 2, dt: 5, gz: 3}\n"
                "    - {type: thermal_gradient, bar: 2, dt: 4, gy: 6}\n"
                "    - {type: imposed_strain, bar: 2, eps_x: 1e-4, kappa_x: 1, kappa_y: 2, kappa_z: 3}\n"
                "    - {type: defor_uni, bar: 2, eps_x: -2e-4}\n"
                "    - {type: imposed_strain_linear, bar: 2, e1: [1, 2, 3, 4]}\n"
                "    - {type: DEFOR_LIN, bar: 2, x1: 0.25, x2: 0.75, e1: [1, 1, 1, 1], e2: [2, 2, 2, 2]}\n"
                "    - {type: dislocation, bar: 2, at: 0.5, jump: [0.01, 0, 0, 0.002]}\n"
                "    - {type: defor_con, bar: 2, at: 0}\n"
                "    - {type: shear_dislocation, bar: 2, at: 0.3, vy: 0.001, vz: -0.002}\n"
                "    - {type: defor_dy_dz, bar: 2, at: 0}\n"
                "    - {type: support_disp, node: 4, dz: -0.01}\n"
                "    - {type: support_disp, node: 4, dx: 0, ry: 0.001, rz: ~}\n"),
            "NodalForce node=3 0 0 -10 0 0 0\n"
            "NodalForce node=3 1 2 3 4 5 6\n"
            "BarUniform bar=2 w=[1 2 3] projected\n"
            "BarUniform bar=2 w=[0 0 -5] local\n"
            "BarLinear bar=2 [1 2 3] [0 0 0] local\n"
            "BarParabolic bar=2 [0 0 0] [0 0 -7] [0 0 0] global\n"
            "BarParabolic bar=2 [1 1 1] [2 2 2] [3 3 3] global\n"
            "BarConcentrated bar=2 at=0.25 0 0 -100 projected\n"
            "SelfWeight 0 0 -9.8100000000000005\n"
            "SelfWeight 0 0 0\n"
            "SelfWeight 0 -9.8100000000000005 0\n"
            "SelfWeight 0 0 -9.8100000000000005\n"
            "Thermal bar=2 10 1 2\n"
            "Thermal bar=2 5 0 3\n"
            "Thermal bar=2 4 6 0\n"
            "ImposedStrain bar=2 0.0001 1 2 3\n"
            "ImposedStrain bar=2 -0.00020000000000000001 0 0 0\n"
            "ImposedStrainLinear bar=2 x1=0 x2=1 [1 2 3 4] [0 0 0 0]\n"
            "ImposedStrainLinear bar=2 x1=0.25 x2=0.75 [1 1 1 1] [2 2 2 2]\n"
            "Dislocation bar=2 at=0.5 [0.01 0 0 0.002]\n"
            "Dislocation bar=2 at=0 [0 0 0 0]\n"
            "ShearDislocation bar=2 at=0.29999999999999999 0.001 -0.002\n"
            "ShearDislocation bar=2 at=0 0 0\n"
            "SupportDisp node=4 [- - -0.01 - - -]\n"
            "SupportDisp node=4 [0 - - - 0.001 -]\n");
}

// The keys a type's refusal lists are those it reads: each of them, given,
// changes the load it makes. The list is taken from the refusal of a key
// the type does not read, so the table that refuses and the loads built
// cannot part.
std::vector<std::string> keys_read_by(const std::string& type) {
  // The stray key has to be one the type does not read. That holds for wmid except with
  // bar_parabolic, which gets eps_x instead. The null value does not matter, because a key counts
  // as given even then.
  const std::string stray = type == "bar_parabolic" ? "eps_x: 0" : "wmid: ~";
  // No bar or node is given. That works because unread keys are refused before a missing target is
  // noticed, so the answer is the list of keys and not a request for the target.
  const std::string text =
      refusal("option: spatiale\nload_cases:\n - id: 1\n   loads:\n    - {type: " + type + ", " + stray + "}\n");
  // These two marks enclose the list. Starting at the first one skips the stray key and the type,
  // which are quoted in the same way earlier in the text.
  const std::size_t from = text.find("which reads "), to = text.find(" at line");
  std::vector<std::string> keys;
  // Reached when the deck was accepted or the wording of the refusal changed. The empty list
  // returned makes the caller's own check fail as well.
  if (from == std::string::npos || to == std::string::npos) {
    ADD_FAILURE() << type << ": " << text;
    return keys;
  }
  // Here b stands on an opening quote. The inner search finds its closing quote and the outer one
  // the next opening quote, so a text that reads `bar`, `w1` gives bar and then w1. When no quote
  // is left, find returns npos, which is larger than any position, and the loop ends.
  for (std::size_t b = text.find('`', from); b < to; b = text.find('`', text.find('`', b + 1) + 1))
    keys.push_back(text.substr(b + 1, text.find('`', b + 1) - b - 1));
  return keys;
}

TEST(DeckLowering, EveryKeyATypeReadsChangesItsLoad) {
  // One name for each of the twelve kinds of load. The seven other spellings in kLoadTypes are
  // left out, as they lead to the same records.
  const char* types[] = {"nodal_force",       "bar_uniform",    "bar_linear",           "bar_parabolic",
                         "bar_concentrated",  "self_weight",    "thermal",              "imposed_strain",
                         "imposed_strain_linear", "dislocation", "shear_dislocation",   "support_disp"};
  // Counts the keys tried over all types, so that a list cut short cannot pass unnoticed.
  std::size_t checked = 0;
  for (const std::string type : types) {
    const std::vector<std::string> keys = keys_read_by(type);
    EXPECT_FALSE(keys.empty()) << type;
    // The target and the point of a point load are always given.
    std::string base = "type: " + type;
    // Builds the smallest load the type accepts. For bar_concentrated this is type, bar: 2 and at:
    // 0.5; self_weight has neither target nor point, so its base is the type alone.
    for (const std::string& k : keys)
      if (k == "node" || k == "bar") base += ", " + k + ": 2";
      else if (k == "at") base += ", at: 0.5";
    // The load with the other keys at their defaults, against which each key is then tried on its
    // own.
    const std::string plain = load_texts("    - {" + base + "}\n");
    for (const std::string& k : keys) {
      // The target is needed for the load to exist at all, so there is no load without it to
      // compare with.
      if (k == "node" || k == "bar") continue;
      // The values must differ from the defaults or a key that is read would look ignored: 0.125
      // is neither the 0 of x1 nor the 1 of x2, and local is not the default global. The lists
      // have three entries for forces and four for strains and jumps.
      std::string value = "0.125";
      if (k == "w1" || k == "w2" || k == "wmid") value = "[0.125, 0.25, 0.5]";
      if (k == "e1" || k == "e2" || k == "jump") value = "[0.125, 0.25, 0.5, 1]";
      if (k == "frame") value = "local";
      // The base already holds at: 0.5, and adding the key would put it in the mapping twice. This
      // item is therefore written afresh with 0.125; the types that read at are bar loads, so bar:
      // 2 is the right target.
      const std::string item = k == "at" ? "type: " + type + ", bar: 2, at: 0.125" : base + ", " + k + ": " + value;
      // Were the item refused, its text would be empty and differ from the plain one, but
      // accepted() has then already recorded a failure.
      EXPECT_NE(load_texts("    - {" + item + "}\n"), plain) << type << " " << k;
      ++checked;
    }
  }
  // The sum by type, in the order of the array: 6 + 4 + 3 + 4 + 5 + 3 + 3 + 4 + 4 + 2 + 3 + 6. A
  // type that gains or loses a key changes this number.
  EXPECT_EQ(checked, 47u);  // every key a type reads, target aside
}

// The deck is wrong in several ways at once, yet it must load: the faults lie in the values, not
// in the form of the records. Load case ids are the exception, as a repeated one is refused while
// lowering.
TEST(DeckLowering, NumbersPassUncheckedToValidation) {
  // Ranges, references and repeated ids are model validation's to judge.
  Model m = accepted(
      "option: spatiale\n"
      "nodes:\n - {id: 1, x: 0, y: 0, z: 0}\n - {id: 1, x: .nan, y: 0, z: 0}\n"
      "materials:\n - {id: 1, E: -5, nu: 0.7}\n"
      "bars:\n - {id: 1, n1: 1, n2: 99, section: 42, material: 1}\n"
      "load_cases:\n - {id: 1, loads: [{type: bar_concentrated, bar: 77, at: 1.5},"
      " {type: imposed_strain_linear, bar: 1, x1: 0.9, x2: 0.1}]}\n");
  // Both nodes with id 1 are kept; neither replaces the other.
  EXPECT_EQ(m.nodes.size(), 2u);
  EXPECT_EQ(m.materials[0].e, -5.0);
  // No section 42 exists in the deck, and the reference is carried over as it stands.
  EXPECT_EQ(m.bars[0].section, 42);
  // A point at 1.5, beyond the end of the bar, and a strain range whose start lies after its end
  // both become loads.
  EXPECT_EQ(m.load_cases[0].loads.size(), 2u);
  auto v = validate_model(m);
  ASSERT_FALSE(v.ok());
  // Of the faults in the deck, validation reports the repeated node id. The text has no model
  // error prefix, because it comes from validate_model directly and not through an IoError.
  EXPECT_EQ(to_string(v.error()), "duplicate node id 1");
}

TEST(DeckLowering, SectionAxisIsJudgedByValidation) {
  // The deck stops inside the section's mapping, right after the axis key, so each use below adds
  // a value and the closing brace. The anchor p gives both ends the same properties.
  const std::string deck =
      "option: spatiale\nsections:\n - {id: 1, kind: var_lin, props_or: &p {sx: 1, ix: 1, iy: 1, iz: 1}, "
      "props_ex: *p, axis: ";
  // Only the first character counts, so xz is read as x and the rest is dropped.
  Model x = accepted(deck + "xz}\n");
  EXPECT_EQ(std::get<SectionVarLin>(x.sections[0].kind).axis, U'x');
  // The backslash is doubled for C++, so the deck holds a YAML escape that the parser turns into
  // one accented letter.
  Model accent = accepted(deck + "\"\\u00e9\"}\n");
  // That letter takes two bytes in UTF-8. The axis is the whole code point, not the first byte.
  EXPECT_EQ(std::get<SectionVarLin>(accent.sections[0].kind).axis, U'\u00e9');
  auto v = validate_model(x);
  ASSERT_FALSE(v.ok());
  // Looks only for the section's name, so the rest of validation's wording can change without
  // breaking this test.
  EXPECT_NE(to_string(v.error()).find("section 1"), std::string::npos) << to_string(v.error());
  // The same deck with Z passes, which shows that the axis alone caused the refusal above and that
  // validation takes the capital letter.
  EXPECT_TRUE(validate_model(accepted(deck + "Z}\n")).ok());
}

}  // namespace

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

std::string refusal(const std::string& deck) {
  auto r = load_deck(deck);
  if (r.ok()) return "<accepted>";
  return to_string(r.error());
}

Model accepted(const std::string& deck) {
  auto r = load_deck(deck);
  if (!r.ok()) ADD_FAILURE() << to_string(r.error()) << "\n--- deck:\n" << deck;
  return r.ok() ? std::move(r).value() : Model{};
}

// The loads of a one-case deck under an option.
std::vector<Load> loads_of(const std::string& items, const std::string& option = "spatiale") {
  Model m = accepted("option: " + option + "\nload_cases:\n - id: 1\n   loads:\n" + items);
  return m.load_cases.empty() ? std::vector<Load>{} : m.load_cases[0].loads.list();
}

std::string load_texts(const std::string& items) {
  std::string s;
  for (const Load& l : loads_of(items)) s += test::load_text(l) + "\n";
  return s;
}

const std::string kM = "model error: ";
const std::string kLoadTypes =
    "`nodal_force`, `bar_uniform`, `bar_linear`, `bar_parabolic`, `bar_concentrated`, `self_weight`, `thermal`, "
    "`thermal_uniform`, `thermal_gradient`, `imposed_strain`, `defor`, `defor_uni`, `imposed_strain_linear`, "
    "`defor_lin`, `dislocation`, `defor_con`, `shear_dislocation`, `defor_dy_dz`, `support_disp`";
const std::string kOptionWords = " (expected 'plane', 'grill' or 'spatiale')";
const std::string kCombText =
    "` is present in the YAML deck but the YAML front-end does not lower declarative COMB/ENV (use the programmatic "
    "API); remove the block or leave it empty";

struct Case {
  const char* name;
  std::string deck;
  std::string message;
};

class LoweringRefuses : public ::testing::TestWithParam<Case> {};

TEST_P(LoweringRefuses, WithTheModelText) { EXPECT_EQ(refusal(GetParam().deck), GetParam().message); }

INSTANTIATE_TEST_SUITE_P(
    Keywords, LoweringRefuses,
    ::testing::Values(
        Case{"option_leading_blank", "option: ' plane'\n", kM + "unknown option ' plane'" + kOptionWords},
        Case{"option_plan", "option: PLAN\n", kM + "unknown option 'plan'" + kOptionWords},
        Case{"option_plain", "option: plain\n", kM + "unknown option 'plain'" + kOptionWords},
        Case{"option_empty", "option: ''\n", kM + "unknown option ''" + kOptionWords},
        Case{"option_null_word", "option: ~\n", kM + "unknown option '~'" + kOptionWords},
        Case{"combinations_empty_text", "option: plane\ncombinations: ''\n", kM + "`combinations" + kCombText},
        Case{"combinations_list_of_empty_mapping", "option: plane\ncombinations: [{}]\n", kM + "`combinations" + kCombText},
        Case{"combinations_number", "option: plane\ncombinations: 0\n", kM + "`combinations" + kCombText},
        Case{"combinations_tagged", "option: plane\ncombinations: !comb []\n", kM + "`combinations" + kCombText},
        Case{"envelopes_mapping", "option: plane\nenvelopes: {ELU: [1, 2]}\n", kM + "`envelopes" + kCombText},
        Case{"option_before_blocks", "option: plan\ncombinations: [1]\n", kM + "unknown option 'plan'" + kOptionWords},
        Case{"combinations_before_envelopes", "option: plane\nenvelopes: [1]\ncombinations: [1]\n",
             kM + "`combinations" + kCombText},
        Case{"section_unknown_kind", "option: plane\nsections:\n - {id: 4, kind: Tapered}\n",
             kM + "section 4 unknown kind 'tapered'"},
        Case{"section_kind_null_word", "option: plane\nsections:\n - {id: 4, kind: ~}\n", kM + "section 4 unknown kind '~'"},
        Case{"constant_without_props", "option: plane\nsections:\n - {id: -3, kind: constant, props_or: {sx: 1}}\n",
             kM + "section -3 constant requires props"},
        Case{"constant_props_empty_value", "option: plane\nsections:\n - {id: 1, kind: constant, props: }\n",
             kM + "section 1 constant requires props"},
        Case{"var_lin_without_or", "option: plane\nsections:\n - {id: 2, kind: var_lin, props_ex: {}}\n",
             kM + "section 2 var_lin requires props_or"},
        Case{"var_lin_without_ex", "option: plane\nsections:\n - {id: 2, kind: var_lin, props_or: {}, props: {}}\n",
             kM + "section 2 var_lin requires props_ex"},
        Case{"var_para_without_mi_and_ex", "option: plane\nsections:\n - {id: 5, kind: var_para, props_or: {}}\n",
             kM + "section 5 var_para requires props_mi"},
        Case{"var_para_without_ex", "option: plane\nsections:\n - {id: 5, kind: VAR_PARA, props_or: {}, props_mi: {}}\n",
             kM + "section 5 var_para requires props_ex"},
        Case{"release_unknown", "option: spatiale\nbars:\n - {id: 1, n1: 1, n2: 2, section: 1, material: 1, releases: [rx_or]}\n",
             kM + "unknown release 'rx_or'"},
        Case{"release_inactive_plane",
             "option: plane\nbars:\n - {id: 1, n1: 1, n2: 2, section: 1, material: 1, releases: [RZ_OR, ry_ex]}\n",
             kM + "release 'ry_ex' acts on rotation DOF index 4, which is inactive under Plane"},
        Case{"release_inactive_grill",
             "option: grill\nbars:\n - {id: 1, n1: 1, n2: 2, section: 1, material: 1, releases: [ry_or, Rz_Or]}\n",
             kM + "release 'rz_or' acts on rotation DOF index 5, which is inactive under Grill"},
        Case{"fixed_inactive_plane", "option: plane\nsupports:\n - {node: 1, fixed: [DX, dz]}\n",
             kM + "DOF 'dz' is inactive under Plane (only the option's active DOFs may be fixed)"},
        Case{"fixed_inactive_grill", "option: grill\nsupports:\n - {node: 1, fixed: [dz, RX, dx]}\n",
             kM + "DOF 'dx' is inactive under Grill (only the option's active DOFs may be fixed)"},
        Case{"fixed_unknown", "option: spatiale\nsupports:\n - {node: 1, fixed: [dxx]}\n", kM + "unknown DOF 'dxx'"},
        Case{"fixed_one_word_with_blank", "option: spatiale\nsupports:\n - {node: 1, fixed: [dx dy]}\n",
             kM + "unknown DOF 'dx dy'"},
        Case{"elastic_full_20", "option: spatiale\nsupports:\n - {node: 7, elastic_full: [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]}\n",
             kM + "support node 7 elastic_full needs 21 entries (column-packed lower triangle), got 20"},
        Case{"elastic_diag_5", "option: spatiale\nsupports:\n - {node: -2, elastic_diag: [1, 2, 3, 4, 5]}\n",
             kM + "support node -2 elastic_diag needs 6 entries (dx,dy,dz,rx,ry,rz), got 5"},
        Case{"elastic_diag_empty", "option: spatiale\nsupports:\n - {node: 2, elastic_diag: []}\n",
             kM + "support node 2 elastic_diag needs 6 entries (dx,dy,dz,rx,ry,rz), got 0"},
        // Order of the steps: sections, then bars, supports and loads.
        Case{"section_before_bar",
             "option: plane\nbars:\n - {id: 1, n1: 1, n2: 2, section: 1, material: 1, releases: [x]}\n"
             "sections:\n - {id: 9, kind: x}\n",
             kM + "section 9 unknown kind 'x'"},
        Case{"support_before_load",
             "option: plane\nload_cases:\n - {id: 1, loads: [{type: x}]}\nsupports:\n - {node: 1, fixed: [q]}\n",
             kM + "unknown DOF 'q'"},
        Case{"first_refused_load_in_deck_order",
             "option: plane\nload_cases:\n - {id: 1, loads: [{type: nodal_force, node: 1}, {type: a}]}\n"
             " - {id: 2, loads: [{type: b}]}\n",
             kM + "load_cases[0].loads[1].type: unsupported load type 'a' in load case 1, expected one of " +
                 kLoadTypes + " at line 3 column 57"}),
    [](const auto& info) { return std::string(info.param.name); });

const std::string kL = "option: plane\nload_cases:\n - id: 1\n   loads:\n";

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
             kM + "load_cases[1].loads[1].type: unsupported load type 'bar_unifrom' in load case -7, expected one of " +
                 kLoadTypes + " at line 7 column 13"},
        Case{"nodal_force_without_node", kL + "    - {type: nodal_force, bar: 1}\n", kM + "nodal_force requires 'node'"},
        Case{"support_disp_without_node", kL + "    - {type: support_disp, node: ~}\n", kM + "support_disp requires 'node'"},
        Case{"bar_uniform_without_bar", kL + "    - {type: bar_uniform, node: 1}\n", kM + "bar_uniform requires 'bar'"},
        Case{"bar_linear_without_bar", kL + "    - {type: bar_linear}\n", kM + "bar_linear requires 'bar'"},
        Case{"bar_parabolic_without_bar", kL + "    - {type: bar_parabolic}\n", kM + "bar_parabolic requires 'bar'"},
        Case{"bar_concentrated_without_bar", kL + "    - {type: bar_concentrated}\n",
             kM + "bar_concentrated requires 'bar'"},
        Case{"thermal_gradient_without_bar", kL + "    - {type: thermal_gradient}\n", kM + "thermal requires 'bar'"},
        Case{"defor_without_bar", kL + "    - {type: DEFOR}\n", kM + "imposed_strain requires 'bar'"},
        Case{"defor_lin_without_bar", kL + "    - {type: defor_lin}\n", kM + "imposed_strain_linear requires 'bar'"},
        Case{"defor_con_without_bar", kL + "    - {type: defor_con}\n", kM + "dislocation requires 'bar'"},
        Case{"defor_dy_dz_without_bar", kL + "    - {type: defor_dy_dz}\n", kM + "shear_dislocation requires 'bar'"},
        Case{"frame_unknown", kL + "    - {type: bar_uniform, bar: 2, frame: proj}\n", kM + "unknown load frame 'proj'"},
        Case{"frame_empty", kL + "    - {type: bar_concentrated, bar: 2, frame: ''}\n", kM + "unknown load frame ''"},
        Case{"missing_bar_before_frame", kL + "    - {type: bar_uniform, frame: proj}\n", kM + "bar_uniform requires 'bar'"},
        // Gravity must be given a direction: no default is safe for every option.
        Case{"self_weight_without_gravity", kL + "    - {type: self_weight}\n",
             kM + "self_weight requires 'gx', 'gy' or 'gz'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeckLowering, OptionWordsInAnyCase) {
  EXPECT_EQ(accepted("option: SPATIALE\n").option, ModelOption::Spatiale);
  EXPECT_EQ(accepted("option: Plane\n").option, ModelOption::Plane);
  EXPECT_EQ(accepted("option: grILL\n").option, ModelOption::Grill);
}

TEST(DeckLowering, EmptyDeclarativeBlocksAreAccepted) {
  for (const char* v : {"[]", "{}", "~", "", "!!null ~", "!!seq []"}) {
    accepted(std::string("option: plane\ncombinations: ") + v + "\nenvelopes: " + v + "\n");
  }
}

TEST(DeckLowering, MaterialsNodesAndCablesCarriedOver) {
  Model m = accepted(
      "option: spatiale\n"
      "materials:\n - {id: -1, name: S355, E: 2.1e11, nu: 0.3, rho: 7850, g_dyn: 9.80665, alpha_temp: 1.2e-5}\n"
      "nodes:\n - {id: -1, x: 1.5, y: -2, z: 3.25}\n"
      "cable_elements:\n - {id: 7, n1: -1, n2: 4, l0: 101.5, ea: 2.5e9, w: 0.75}\n");
  EXPECT_EQ(test::model_text(m),
            "option 2\n"
            "material -1 'S355' E=210000000000 nu=0.29999999999999999 rho=7850 g=9.8066499999999994 "
            "alpha=1.2e-05\n"
            "node -1 1.5 -2 3.25\n"
            "cable 7 -1-4 101.5 2500000000 0.75\n");
}

TEST(DeckLowering, SectionKindsAndProperties) {
  Model m = accepted(
      "option: spatiale\nsections:\n"
      " - {id: 1, name: deck, kind: CONSTANT, props: {sy: 2.5}, props_or: {sx: 9}, axis: z}\n"
      " - {id: 2, kind: Var_Lin, props_or: {sx: 1, iz: 2}, props_ex: {sx: 3, iz: 4}}\n"
      " - {id: 3, kind: var_lin, props_or: {}, props_ex: {}, axis: zz}\n"
      " - {id: 4, kind: var_lin, props_or: {}, props_ex: {}, axis: Z}\n"
      " - {id: 5, kind: var_lin, props_or: {}, props_ex: {}, axis: x}\n"
      " - {id: 6, kind: var_lin, props_or: {}, props_ex: {}, axis: ''}\n"
      " - {id: 7, kind: var_para, props_or: {sx: 1}, props_mi: {sx: 2}, props_ex: {sx: 3, exty: 0.1}, props: {}}\n"
      " - {id: 8, kind: constant, props: {sx: 1, sy: 2, sz: 3, ix: 4, iy: 5, iz: 6, ipol: 7, vy: 8, wy: 9, vz: 10, "
      "wz: 11, exty: 12, extz: 13}}\n");
  ASSERT_EQ(m.sections.size(), 8u);
  // Absent rigidities are 0.0; the other properties stay absent.
  const auto& c = std::get<SectionConstant>(m.sections[0].kind).props;
  EXPECT_EQ(test::props_text(c), "sx=0 sy=2.5 sz=- ix=0 iy=0 iz=0 ipol=- vy=- wy=- vz=- wz=- exty=- extz=-");
  EXPECT_EQ(m.sections[0].name, "deck");
  const auto& v = std::get<SectionVarLin>(m.sections[1].kind);
  EXPECT_EQ(v.axis, U'y');
  EXPECT_EQ(v.or_.iz, 2.0);
  EXPECT_EQ(v.ex.sx, 3.0);
  // The axis is the first character as written; validation judges it.
  EXPECT_EQ(std::get<SectionVarLin>(m.sections[2].kind).axis, U'z');
  EXPECT_EQ(std::get<SectionVarLin>(m.sections[3].kind).axis, U'Z');
  EXPECT_EQ(std::get<SectionVarLin>(m.sections[4].kind).axis, U'x');
  EXPECT_EQ(std::get<SectionVarLin>(m.sections[5].kind).axis, U'y');
  const auto& p = std::get<SectionVarPara>(m.sections[6].kind);
  EXPECT_EQ(p.or_.sx, 1.0);
  EXPECT_EQ(p.mi.sx, 2.0);
  EXPECT_EQ(p.ex.exty, 0.1);
  EXPECT_EQ(test::props_text(std::get<SectionConstant>(m.sections[7].kind).props),
            "sx=1 sy=2 sz=3 ix=4 iy=5 iz=6 ipol=7 vy=8 wy=9 vz=10 wz=11 exty=12 extz=13");
}

TEST(DeckLowering, BarsReleasesOffsetsAndSoil) {
  Model m = accepted(
      "option: plane\nbars:\n"
      " - {id: 3, n1: 1, n2: 2, section: 5, material: 6, beta: 0.25, releases: [RZ_OR, rz_ex, rz_or],"
      "    ecc_or: [0.1, 0.2, 0.3], ecc_ex: [0, 0, -0.5], soil: [1, 2, 3, 4],"
      "    soil_zones: [[10, 20, 30, 40, 2.5], [11, 21, 31, 41, 5]]}\n");
  EXPECT_EQ(test::model_text(m),
            "option 0\n"
            "bar 3 1-2 s5 m6 beta=0.25 rel=0101 ecc_or=0.10000000000000001,0.20000000000000001,0.29999999999999999 "
            "ecc_ex=0,0,-0.5 soil=1,2,3,4 zone=10,20,30,40@2.5 zone=11,21,31,41@5\n");
  Model g = accepted("option: grill\nbars:\n - {id: 1, n1: 1, n2: 2, section: 1, material: 1, releases: [ry_or, RY_EX]}\n");
  EXPECT_TRUE(g.bars[0].releases.ry_or && g.bars[0].releases.ry_ex);
  Model s = accepted("option: spatiale\nbars:\n - {id: 1, n1: 1, n2: 2, section: 1, material: 1, releases: [ry_or, rz_ex]}\n");
  EXPECT_TRUE(s.bars[0].releases.ry_or && s.bars[0].releases.rz_ex);
  EXPECT_FALSE(s.bars[0].releases.rz_or || s.bars[0].releases.ry_ex);
}

TEST(DeckLowering, SupportKinds) {
  Model m = accepted(
      "option: spatiale\nsupports:\n"
      " - {node: 1, fixed: [DX, dy, Rz, dx], rot_alpha: 0.5}\n"
      " - {node: 2, elastic_diag: [1, 0, 3, 4, 5, 6], fixed: [dz]}\n"
      " - {node: 3, elastic_full: [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21], elastic_diag: [1, 2, 3, 4, 5]}\n"
      " - {node: 4, fixed: []}\n");
  EXPECT_EQ(test::model_text(m),
            "option 2\n"
            "support 1 blocked=110001 rot=0.5 rigid\n"
            "support 2 blocked=001000 rot=- diag [1 0 3 4 5 6]\n"
            "support 3 blocked=000000 rot=- full [1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21]\n"
            "support 4 blocked=000000 rot=- rigid\n");
  Model p = accepted("option: plane\nsupports:\n - {node: 1, fixed: [dx, DY, rz]}\n");
  EXPECT_EQ(p.supports[0].blocked, (std::array<bool, 6>{true, true, false, false, false, true}));
  Model g = accepted("option: grill\nsupports:\n - {node: 1, fixed: [dz, rx, RY]}\n");
  EXPECT_EQ(g.supports[0].blocked, (std::array<bool, 6>{false, false, true, true, true, false}));
}

TEST(DeckLowering, EveryLoadTypeAndItsKeys) {
  EXPECT_EQ(load_texts(
                "    - {type: Nodal_Force, node: 3, fz: -10, bar: 9}\n"
                "    - {type: nodal_force, node: 3, fx: 1, fy: 2, fz: 3, mx: 4, my: 5, mz: 6, dx: 7}\n"
                "    - {type: bar_uniform, bar: 2, fx: 1, fy: 2, fz: 3, frame: PRO, node: 5}\n"
                "    - {type: bar_uniform, bar: 2, fz: -5, frame: loc}\n"
                "    - {type: bar_linear, bar: 2, w1: [1, 2, 3], frame: Local}\n"
                "    - {type: bar_parabolic, bar: 2, wmid: [0, 0, -7], frame: glo}\n"
                "    - {type: bar_parabolic, bar: 2, w1: [1, 1, 1], wmid: [2, 2, 2], w2: [3, 3, 3]}\n"
                "    - {type: bar_concentrated, bar: 2, at: 0.25, fz: -100, frame: projected}\n"
                "    - {type: self_weight, gz: -9.81}\n"
                "    - {type: self_weight, gx: 0, node: 1}\n"
                "    - {type: thermal, bar: 2, dt: 10, gy: 1, gz: 2, frame: proj}\n"
                "    - {type: thermal_uniform, bar: 2, dt: 5, gz: 3}\n"
                "    - {type: thermal_gradient, bar: 2, dt: 4, gy: 6}\n"
                "    - {type: imposed_strain, bar: 2, eps_x: 1e-4, kappa_x: 1, kappa_y: 2, kappa_z: 3}\n"
                "    - {type: defor_uni, bar: 2, eps_x: -2e-4}\n"
                "    - {type: imposed_strain_linear, bar: 2, e1: [1, 2, 3, 4]}\n"
                "    - {type: DEFOR_LIN, bar: 2, x1: 0.25, x2: 0.75, e1: [1, 1, 1, 1], e2: [2, 2, 2, 2]}\n"
                "    - {type: dislocation, bar: 2, at: 0.5, jump: [0.01, 0, 0, 0.002]}\n"
                "    - {type: defor_con, bar: 2}\n"
                "    - {type: shear_dislocation, bar: 2, at: 0.3, vy: 0.001, vz: -0.002}\n"
                "    - {type: defor_dy_dz, bar: 2}\n"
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

TEST(DeckLowering, NumbersPassUncheckedToValidation) {
  // Ranges, references and repeated ids are model validation's to judge.
  Model m = accepted(
      "option: spatiale\n"
      "nodes:\n - {id: 1, x: 0, y: 0, z: 0}\n - {id: 1, x: .nan, y: 0, z: 0}\n"
      "materials:\n - {id: 1, E: -5, nu: 0.7}\n"
      "bars:\n - {id: 1, n1: 1, n2: 99, section: 42, material: 1}\n"
      "load_cases:\n - {id: 1, loads: [{type: bar_concentrated, bar: 77, at: 1.5},"
      " {type: imposed_strain_linear, bar: 1, x1: 0.9, x2: 0.1}]}\n");
  EXPECT_EQ(m.nodes.size(), 2u);
  EXPECT_EQ(m.materials[0].e, -5.0);
  EXPECT_EQ(m.bars[0].section, 42);
  EXPECT_EQ(m.load_cases[0].loads.size(), 2u);
  auto v = validate_model(m);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(to_string(v.error()), "duplicate node id 1");
}

TEST(DeckLowering, SectionAxisIsJudgedByValidation) {
  const std::string deck =
      "option: spatiale\nsections:\n - {id: 1, kind: var_lin, props_or: &p {sx: 1, ix: 1, iy: 1, iz: 1}, "
      "props_ex: *p, axis: ";
  Model x = accepted(deck + "xz}\n");
  EXPECT_EQ(std::get<SectionVarLin>(x.sections[0].kind).axis, U'x');
  Model accent = accepted(deck + "\"\\u00e9\"}\n");
  EXPECT_EQ(std::get<SectionVarLin>(accent.sections[0].kind).axis, U'\u00e9');
  auto v = validate_model(x);
  ASSERT_FALSE(v.ok());
  EXPECT_NE(to_string(v.error()).find("section 1"), std::string::npos) << to_string(v.error());
  EXPECT_TRUE(validate_model(accepted(deck + "Z}\n")).ok());
}

}  // namespace

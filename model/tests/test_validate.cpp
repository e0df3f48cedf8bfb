// Whole-model validation: the first fault in a fixed order, with the exact
// text a user reads after "model error: ".
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavo/model/validate.hpp"

namespace tavo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The double nearest to pi, not pi itself: its sine is about 1.2e-16. The cases that roll a bar by
// kPi and expect no fault therefore also require that such a residue is not taken for a real
// out-of-plane part.
constexpr double kPi = 3.141592653589793;

// Fills the four values a section must state. The optional ones (shear areas, polar inertia,
// fibres) stay absent, so a test that wants one judged has to set it.
Props props(double sx, double ix, double iy, double iz) {
  Props p;
  p.sx = sx, p.ix = ix, p.iy = iy, p.iz = iz;
  return p;
}

// The defaults point at section 1 and material 1, the ids that cantilever() defines, so a test
// names them only when it wants others.
Bar bar(Id id, Id n1, Id n2, Id section = 1, Id material = 1) {
  Bar b;
  b.id = id, b.n1 = n1, b.n2 = n2, b.section = section, b.material = material;
  return b;
}

// A 10 m cantilever along X, fixed at node 1, with one empty load case.
Model cantilever(ModelOption o = ModelOption::Spatiale) {
  Model m;
  m.option = o;
  m.nodes = {{1, {0, 0, 0}}, {2, {10, 0, 0}}};
  m.sections = {{1, std::nullopt, SectionConstant{props(0.5, 0.01, 0.02, 0.04)}}};
  // Neither rho nor alpha_temp is given. A test that adds a self weight or a non-zero thermal load
  // must set the matching one first, or it gets the fault about the missing value instead of the
  // one it is after.
  m.materials = {{1, std::nullopt, 33e9, 0.2, std::nullopt, 9.81, std::nullopt}};
  m.bars = {bar(1, 1, 2)};
  m.supports = {{1, {true, true, true, true, true, true}, SupportRigid{}, std::nullopt}};
  // The case must exist even though it is empty, because add_load pushes into load_cases[0]. Its
  // id 1 is the "load case 1" of the expected texts.
  m.load_cases = {{1, std::nullopt, {}}};
  return m;
}

// Returns a reference into the section's variant. std::get throws if the section is no longer a
// SectionConstant, so tests read or edit the props before they replace the kind, and a reference
// kept from here does not survive that replacement.
Props& const_props(Model& m, std::size_t k = 0) { return std::get<SectionConstant>(m.sections[k].kind).props; }

// The first section made a haunch of its props, `field` taking the values
// o, mi and e at its three stations.
template <class T>
void haunch_of(Model& m, T Props::*field, double o, double mi, double e) {
  // The copies are taken first, since the assignment to kind below destroys the constant section
  // they are read from. Only the chosen field differs between the stations; the other values are
  // equal at all three and so stay constant along the bar.
  Props a = const_props(m), b = a, c = a;
  a.*field = o, b.*field = mi, c.*field = e;
  m.sections[0].kind = SectionVarPara{a, b, c};
}
// The load goes to the first case of the model, behind any loads already there. There must be at
// least one case.
void add_load(Model& m, Load l) { m.load_cases[0].loads.push_back(std::move(l)); }

// Turns the result into one comparable string: empty for a sound model, otherwise the bare error
// text. An expected "" therefore reads as "must pass".
std::string outcome(const Model& m) {
  auto r = validate_model(m);
  return r.ok() ? std::string() : to_string(r.error());
}

// One row of the tables below. mutate is a plain function pointer, so the lambdas in the tables
// cannot capture anything; whatever they need has to come from the model or from the constants and
// helpers of this namespace.
struct Case {
  const char* name;
  void (*mutate)(Model&);
  const char* expected;  // "" when the model is sound
};

class Validation : public ::testing::TestWithParam<Case> {};

// Starts from a sound cantilever, applies one mutation and compares the whole text. The wording,
// the ids and the way numbers are written are thus part of what is tested, and where a mutation
// plants two faults the text tells which check runs first.
TEST_P(Validation, ReportsTheFirstFault) {
  Model m = cantilever();
  GetParam().mutate(m);
  EXPECT_EQ(outcome(m), GetParam().expected);
}

// The name becomes part of the googletest test name, so it must be unique within its suite and
// made of letters, digits and underscores only.
std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// ---------------------------------------------------------------- records

INSTANTIATE_TEST_SUITE_P(
    Records, Validation,
    ::testing::Values(
        Case{"Sound", [](Model&) {}, ""},
        Case{"DuplicateNodeBeforeBar",
             [](Model& m) {
               // Nodes and bars both repeat id 7, and the bars also run from a node to itself. The
               // node text is expected, which fixes that node ids are checked before bar ids and
               // before bar lengths.
               m.nodes = {{7, {0, 0, 0}}, {7, {1, 0, 0}}};
               m.bars = {bar(7, 7, 7), bar(7, 7, 7)};
             },
             "duplicate node id 7"},
        Case{"DuplicateCable",
             [](Model& m) { m.cables = {{3, 1, 2, 10.1, 1e9, 1}, {3, 1, 2, 10.1, 1e9, 1}}; },
             "duplicate cable element id 3"},
        Case{"MaterialNuHalf", [](Model& m) { m.materials[0].nu = 0.5; },
             "material 1: nu must be in (-1, 0.5) (got 0.5)"},
        Case{"MaterialNuNaN", [](Model& m) { m.materials[0].nu = kNaN; },
             "material 1: nu must be in (-1, 0.5) (got NaN)"},
        Case{"MaterialNegativeZeroE", [](Model& m) { m.materials[0].e = -0.0; },
             "material 1: E must be finite and > 0 (got -0)"},
        Case{"MaterialSubnormalEPasses", [](Model& m) { m.materials[0].e = 5e-324; }, ""},
        Case{"MaterialNegativeZeroRhoPasses", [](Model& m) { m.materials[0].rho = -0.0; }, ""},
        Case{"MaterialRho", [](Model& m) { m.materials[0].rho = -1.0; },
             "material 1: rho must be finite and >= 0 (got -1)"},
        Case{"MaterialGravity", [](Model& m) { m.materials[0].g_dyn = 0; },
             "material 1: g_dyn must be finite and > 0 (got 0)"},
        Case{"MaterialAlpha", [](Model& m) { m.materials[0].alpha_temp = kInf; },
             "material 1: alpha_temp must be finite and >= -0.001 and <= 0.001 per K, concretes and steels expand "
             "some 1e-5 per K, polymers up to 2e-4 (got inf)"},
        Case{"UnusedMaterialChecked",
             [](Model& m) { m.materials.push_back({2, std::nullopt, 2.1e11, -1.0, std::nullopt, 9.81, std::nullopt}); },
             "material 2: nu must be in (-1, 0.5) (got -1)"},
        Case{"MaterialBeforeSection",
             [](Model& m) {
               // Material and section are both at fault; the material must be reported.
               m.materials[0].e = 0;
               const_props(m).sx = 0;
             },
             "material 1: E must be finite and > 0 (got 0)"},
        Case{"SpatialeNeedsTorsion", [](Model& m) { const_props(m).ix = 0; },
             "section 1: ix must be > 0 for this option (got 0)"},
        // A tiny value in a message takes its short exponent form.
        Case{"SectionTinyAreaIsWrittenShort", [](Model& m) { const_props(m).sx = -1e-7; },
             "section 1: sx must be > 0 for this option (got -1e-7)"},
        Case{"SectionNonFiniteFirst", [](Model& m) { const_props(m).iz = kNaN; },
             "section 1: iz must be finite (got NaN)"},
        Case{"SectionShearArea", [](Model& m) { const_props(m).sy = 0.0; },
             "section 1: sy must be finite and > 0 (got 0)"},
        Case{"SectionPolar", [](Model& m) { const_props(m).ipol = -2.0; },
             "section 1: ipol must be finite and > 0 (got -2)"},
        Case{"SectionFibre", [](Model& m) { const_props(m).wz = kInf; }, "section 1: wz must be finite (got inf)"},
        Case{"VarLinAxisX",
             [](Model& m) {
               // props_at takes an axis other than z in either case as y, so an 'x' would be
               // computed without complaint. Validation is where it gets refused. Both arguments
               // are copied out of the constant section before kind is overwritten.
               m.sections[0].kind = SectionVarLin{const_props(m), const_props(m), U'x'};
             },
             "unsupported feature: section 1 (add_section_var_lin) axis 'x' (must be 'y' or 'z')"},
        Case{"VarLinAxisQuote",
             [](Model& m) {
               // The axis is written as a quoted character, so an apostrophe must appear escaped
               // in the message.
               m.sections[0].kind = SectionVarLin{const_props(m), const_props(m), U'\''};
             },
             "unsupported feature: section 1 (add_section_var_lin) axis '\\'' (must be 'y' or 'z')"},
        Case{"VarLinAxisUpperZPasses",
             [](Model& m) {
               // Capital Z is as good as z here, in step with props_at, which cubes iy for both.
               m.sections[0].kind = SectionVarLin{const_props(m), const_props(m), U'Z'};
             },
             ""},
        Case{"VarLinStationPrefix",
             [](Model& m) {
               // Only the far station is spoilt, so the message has to carry the "ex" prefix to
               // tell the reader which end to look at.
               Props ex = const_props(m);
               ex.iy = 0;
               m.sections[0].kind = SectionVarLin{const_props(m), ex, U'y'};
             },
             "section 1: ex iy must be > 0 for this option (got 0)"},
        Case{"VarParaMidStation",
             [](Model& m) {
               // The ends are sound and the fault sits at the middle station alone, so a check
               // that looked only at the two ends would miss it.
               Props mi = const_props(m);
               mi.ix = 0;
               m.sections[0].kind = SectionVarPara{const_props(m), mi, const_props(m)};
             },
             "section 1: mi ix must be > 0 for this option (got 0)"},
        // A straight 3:1 taper in depth drawn as a haunch: inertias 27:8:1,
        // whose reciprocal parabola dips below zero near the deep end.
        Case{"VarParaReciprocalDipsBelowZero", [](Model& m) { haunch_of(m, &Props::iz, 0.27, 0.08, 0.01); },
             "section 1: iz must stay > 0 along bar 1, but the parabola through 1/iz at or, mi and ex reaches 0 "
             "from x/L = 0.075 to 0.313 (a linear taper is add_section_var_lin's)"},
        // Drawn from the other end, the stretch is the mirror image.
        Case{"VarParaReciprocalDipsDrawnTheOtherWay", [](Model& m) { haunch_of(m, &Props::iz, 0.01, 0.08, 0.27); },
             "section 1: iz must stay > 0 along bar 1, but the parabola through 1/iz at or, mi and ex reaches 0 "
             "from x/L = 0.687 to 0.925 (a linear taper is add_section_var_lin's)"},
        // 1/sy = (4 xi - 1)^2: infinitely stiff in shear at a quarter.
        Case{"VarParaShearAreaTouchesZero", [](Model& m) { haunch_of(m, &Props::sy, 1.0, 1.0, 1.0 / 9.0); },
             "section 1: sy must stay > 0 along bar 1, but the parabola through 1/sy at or, mi and ex reaches 0 "
             "at x/L = 0.25 (a linear taper is add_section_var_lin's)"},
        // A haunch twice as deep at one end (inertias 8:3.4:1) keeps its
        // parabola positive.
        Case{"VarParaHaunchPasses", [](Model& m) { haunch_of(m, &Props::iz, 0.08, 0.034, 0.01); }, ""},
        Case{"NodeCoordinateNaN", [](Model& m) { m.nodes[1].pos.y = kNaN; }, "node 2: y must be finite (got NaN)"},
        Case{"NodeCoordinateInfinite", [](Model& m) { m.nodes[0].pos.x = -kInf; },
             "node 1: x must be finite (got -inf)"},
        Case{"BarMissingOrigin", [](Model& m) { m.bars[0].n1 = 9; }, "bar 1 references missing node 9"},
        Case{"BarMissingExtremity", [](Model& m) { m.bars[0].n2 = -3; }, "bar 1 references missing node -3"},
        Case{"BarMissingSection", [](Model& m) { m.bars[0].section = 2; }, "bar 1 references missing section 2"},
        Case{"BarMissingMaterial", [](Model& m) { m.bars[0].material = 5; },
             "bar 1 references missing material 5"},
        Case{"ZeroLengthBar", [](Model& m) { m.bars[0].n2 = 1; }, "bar 1 has zero length"},
        Case{"BarBelowLengthTolerance",
             [](Model& m) {
               // Node 3 lies 5e-9 from node 2. The coordinates differ, so a test for a length of
               // exactly 0 would let this bar through; the length has to be compared with a
               // tolerance.
               m.nodes.push_back({3, {10, 0, 5e-9}});
               m.bars.push_back(bar(2, 2, 3));
             },
             "bar 2 has zero length"},
        Case{"SoilZonesRepeatedEnd",
             [](Model& m) { m.bars[0].soil_zones = {{{0, 0, 1e6, 0}, 4}, {{0, 0, 1e6, 0}, 4}}; },
             "unsupported feature: bar 1 soil_zones must be strictly ascending within (0, L]; zone 1 ends at 4 "
             "(after 4)"},
        Case{"SoilZoneAtZero", [](Model& m) { m.bars[0].soil_zones = {{{0, 0, 1e6, 0}, 0}}; },
             "unsupported feature: bar 1 soil_zones must be strictly ascending within (0, L]; zone 0 ends at 0 "
             "(after 0)"},
        Case{"SoilZoneShort", [](Model& m) { m.bars[0].soil_zones = {{{0, 0, 1e6, 0}, 9}}; },
             "unsupported feature: bar 1 soil_zones last zone ends at 9 but must reach the bar length 10"},
        Case{"SoilZoneWithinTolerancePasses",
             [](Model& m) { m.bars[0].soil_zones = {{{0, 0, 1e6, 0}, 3}, {{0, 0, 2e6, 0}, 10 * (1 + 1e-7)}}; }, ""},
        // A shear-flexible bar on a bed is a Timoshenko beam on an elastic
        // foundation, solved as such.
        Case{"SoilWithShearAreaPasses",
             [](Model& m) {
               // sz is an optional shear area, and setting it is what makes the bar flexible in
               // shear. The bed is given over the whole bar through soil, not through zones.
               const_props(m).sz = 0.3;
               m.bars[0].soil = SoilProps{0, 0, 1e6, 0};
             },
             ""},
        Case{"SoilWithOffset",
             [](Model& m) {
               // The single zone ends at 10, the length of the bar, so the bed is valid by itself.
               // The offset is finite and valid too; only the two together are refused.
               m.bars[0].soil_zones = {{{0, 0, 1e6, 0}, 10}};
               m.bars[0].ecc_or = Vec3{0, 0, 0.5};
             },
             "unsupported feature: bar 1 combines rigid end offsets (ecc_or, ecc_ex) with a Winkler foundation, "
             "which is not supported (the bed would press on the offset ends, not on the member): give the bed to a "
             "bar without offsets, or model the offsets as stiff bars"},
        Case{"BarBetaNaN", [](Model& m) { m.bars[0].beta = kNaN; }, "bar 1: beta must be finite (got NaN)"},
        Case{"BarOffsetInfinite", [](Model& m) { m.bars[0].ecc_ex = Vec3{0, kInf, 0}; },
             "bar 1: ecc_ex y must be finite (got inf)"},
        Case{"BarSoilNaN", [](Model& m) { m.bars[0].soil = SoilProps{0, 0, kNaN, 0}; },
             "bar 1: soil kfz must be finite (got NaN)"},
        Case{"BarSoilZoneNaN",
             [](Model& m) { m.bars[0].soil_zones = {{{0, 0, 1, 0}, 5}, {{0, 0, 1, kNaN}, 10}}; },
             "bar 1: soil zone 1 kmx must be finite (got NaN)"},
        Case{"SupportMissingNode", [](Model& m) { m.supports[0].node = 4; }, "support references missing node 4"},
        Case{"SupportFrameNaN", [](Model& m) { m.supports[0].rot_alpha = kNaN; },
             "support on node 1: rot_alpha must be finite (got NaN)"},
        Case{"ElasticStiffnessInfinite",
             [](Model& m) {
               // The stiffness at index 2 is finite and must pass. Index 4 is reported as kry,
               // which shows the order of the six entries: three translations, then the rotations
               // about x, y and z.
               SupportElasticDiag d;
               d.k[2] = 1e6;
               d.k[4] = kInf;
               // This support is appended, so the rigid one on node 1 still holds the structure
               // and the stiffness is the only fault.
               m.supports.push_back({2, {}, d, std::nullopt});
             },
             "support on node 2: kry must be finite (got inf)"},
        Case{"ElasticFullNaN",
             [](Model& m) {
               // The 21 numbers hold the triangle of a symmetric 6x6 matrix row by row, with rows
               // of 6, 5, 4, 3, 2 and 1 entries, so the first three diagonal terms sit at 0, 6 and
               // 11 (6 + 5). Index 13 is an off-diagonal term, and the message names it by its
               // packed index rather than by a direction.
               SupportElasticFull f;
               f.k[0] = f.k[6] = f.k[11] = 1e6;
               f.k[13] = kNaN;
               m.supports.push_back({2, {}, f, std::nullopt});
             },
             "support on node 2: k[13] must be finite (got NaN)"}),
    case_name);

// ---------------------------------------------------------------- restraint, cables, option rules

INSTANTIATE_TEST_SUITE_P(
    Structure, Validation,
    ::testing::Values(
        Case{"NoSupport", [](Model& m) { m.supports.clear(); },
             "no support or Winkler foundation restrains any translation: the structure has a rigid-body "
             "translation mode (singular stiffness)"},
        Case{"RotationOnlySupport", [](Model& m) { m.supports[0].blocked = {false, false, false, true, true, true}; },
             "no support or Winkler foundation restrains any translation: the structure has a rigid-body "
             "translation mode (singular stiffness)"},
        Case{"RestraintBeforeLoads",
             [](Model& m) {
               // Two faults again: nothing holds the structure, and the force acts on node 9,
               // which does not exist. The missing restraint must be reported, so it is checked
               // before the loads.
               m.supports.clear();
               add_load(m, NodalForce{9});
             },
             "no support or Winkler foundation restrains any translation: the structure has a rigid-body "
             "translation mode (singular stiffness)"},
        Case{"WinklerRestrains",
             [](Model& m) {
               // With the support gone, a bed with stiffness in one direction (kfz) is enough. The
               // check asks whether some translation is restrained, not whether each of the three
               // is, so passing it does not prove the structure stable.
               m.supports.clear();
               m.bars[0].soil = SoilProps{0, 0, 1e6, 0};
             },
             ""},
        Case{"ElasticTranslationRestrains",
             [](Model& m) {
               // blocked is left all false, so the spring along dy alone has to count as the
               // restraint.
               SupportElasticDiag d;
               d.k[1] = 1.0;
               m.supports = {{1, {}, d, std::nullopt}};
             },
             ""},
        Case{"ElasticRotationOnly",
             [](Model& m) {
               // Two entries that must not count: a translation stiffness that is given but zero,
               // and a stiffness on a rotation. An entry being present is not enough; it has to be
               // a translation with a non-zero value.
               SupportElasticDiag d;
               d.k[0] = 0.0;
               d.k[5] = 1.0;
               m.supports = {{1, {}, d, std::nullopt}};
             },
             "no support or Winkler foundation restrains any translation: the structure has a rigid-body "
             "translation mode (singular stiffness)"},
        Case{"ElasticFullTranslation",
             [](Model& m) {
               // Index 11 is the diagonal term of the third translation in the packed triangle
               // (rows of 6 and 5 entries come before it). It alone must satisfy the check.
               SupportElasticFull f;
               f.k[11] = 1.0;
               m.supports = {{1, {}, f, std::nullopt}};
             },
             ""},
        Case{"UnilateralSignHalf",
             [](Model& m) {
               // The sign is a choice between two directions, not a factor, so values between -1
               // and 1 are refused. The support comes in addition to the rigid one, which keeps
               // the restraint check satisfied.
               SupportUnilateral u;
               u.sign[2] = 0.5;
               m.supports.push_back({2, {false, false, true, false, false, false}, u, std::nullopt});
             },
             "support on node 2: sign on dz must be 1 or -1 (got 0.5)"},
        Case{"UnilateralSignZero",
             [](Model& m) {
               // A sign of 0 is not read as "no sign given": the optional is filled, so its value
               // is judged.
               SupportUnilateral u;
               u.sign[0] = 0.0;
               m.supports.push_back({2, {true, false, false, false, false, false}, u, std::nullopt});
             },
             "support on node 2: sign on dx must be 1 or -1 (got 0)"},
        Case{"UnilateralSignNegativePasses",
             [](Model& m) {
               // The counterpart of the two refusals above: -1 is valid, on a direction that is
               // also marked as blocked.
               SupportUnilateral u;
               u.sign[2] = -1.0;
               m.supports.push_back({2, {false, false, true, false, false, false}, u, std::nullopt});
             },
             ""},
        Case{"CableSound", [](Model& m) { m.cables = {{1, 1, 2, 10.2, 1e9, 10}}; }, ""},
        Case{"CableMissingNode", [](Model& m) { m.cables = {{1, 1, 8, 10.2, 1e9, 10}}; },
             "cable element 1 references missing node 8"},
        Case{"CableFiniteBeforeSign", [](Model& m) { m.cables = {{1, 1, 2, -1, 1e9, kNaN}}; },
             "cable element 1: w must be finite (got NaN)"},
        Case{"CableRigidityFirst", [](Model& m) { m.cables = {{1, 1, 2, -1, 0, 1}}; },
             "cable element 1: ea must be > 0 (got 0)"},
        Case{"CableLength", [](Model& m) { m.cables = {{1, 1, 2, -1, 1, 1}}; },
             "cable element 1: l0 must be > 0 (got -1)"},
        Case{"CableWeight", [](Model& m) { m.cables = {{1, 1, 2, 10.1, 1, -2}}; },
             "cable element 1: w must be >= 0 (got -2)"},
        Case{"CableNegativeZeroWeightPasses", [](Model& m) { m.cables = {{1, 1, 2, 9.9, 1e9, -0.0}}; }, ""},
        Case{"CableCoincidentAnchors", [](Model& m) { m.cables = {{1, 2, 2, 10.2, 1e9, 1}}; },
             "cable element 1: anchor nodes 2 and 2 coincide (chord 0 <= len_tol 1e-8)"},
        Case{"CableVertical",
             [](Model& m) {
               // Node 3 stands 10 above node 2, so the chord has no horizontal part at all. The
               // unstretched length 10.2 exceeds the chord of 10, so the cable is not
               // over-stretched and only its direction is at fault.
               m.nodes.push_back({3, {10, 0, 10}});
               m.cables = {{1, 2, 3, 10.2, 1e9, 1}};
             },
             "cable element 1: vertical chord (horizontal projection 0 vs scale 10.2): the catenary, hung by its "
             "horizontal and vertical tensions, has no horizontal span; model a vertical hanger as a bar"},
        Case{"CableOverStretched", [](Model& m) { m.cables = {{1, 1, 2, 8, 1e9, 1}}; },
             "cable element 1: chord 10 exceeds the stretched length 8.4 the linear-elastic catenary admits (l0 = "
             "8, max mean strain 0.05)"},
        Case{"CableAtTheStretchLimit",
             [](Model& m) {
               // Multiplying by 8 only shifts the exponent, so 8 * 1.05 is the same double as 8.4
               // and the chord equals the limit exactly. The fault is still expected: a chord must
               // stay strictly below the limit. The message then shows the same number twice,
               // which is correct here.
               m.nodes[1].pos.x = 8.4;  // 8 * 1.05 in floating point
               m.cables = {{1, 1, 2, 8, 1e9, 1}};
             },
             "cable element 1: chord 8.4 exceeds the stretched length 8.4 the linear-elastic catenary admits (l0 = "
             "8, max mean strain 0.05)"},
        Case{"CableWeightlessSlack", [](Model& m) { m.cables = {{1, 1, 2, 10, 1e9, 0}}; },
             "cable element 1: weightless (w = 0) and slack (chord 10 <= l0 10): zero tension, indeterminate "
             "geometry \u2014 a cable cannot push"},
        Case{"CableWeightlessTautPasses", [](Model& m) { m.cables = {{1, 1, 2, 9.9, 1e9, 0}}; }, ""},
        Case{"CableInPlaneModel",
             [](Model& m) {
               // The cable also has a NaN length, but the option is expected to be reported:
               // cables are refused as a whole under Plane before their values are looked at.
               m.option = ModelOption::Plane;
               m.cables = {{1, 1, 2, kNaN, 1e9, 1}};
             },
             "unsupported feature: cable elements require the option \"spatiale\" (a catenary needs dx, dy, dz and "
             "its weight along global -Z; Plane drops some of them): build the model as Model(\"spatiale\")"},
        Case{"CableWithUplift",
             [](Model& m) {
               // The cable and the support are each valid alone, as CableSound and
               // UnilateralSignNegativePasses show for their like. The fault is the combination.
               m.cables = {{1, 1, 2, 10.2, 1e9, 1}};
               SupportUnilateral u;
               u.sign[2] = 1;
               m.supports.push_back({2, {false, false, true, false, false, false}, u, std::nullopt});
             },
             "unsupported feature: cable elements combined with unilateral supports (Model.unilateral_support): "
             "no analysis solves the uplift of unilateral supports together with the cables' equilibrium; give the "
             "node a support or a spring instead"}),
    case_name);

// ---------------------------------------------------------------- loads

INSTANTIATE_TEST_SUITE_P(
    Loads, Validation,
    ::testing::Values(
        Case{"NodalMissing", [](Model& m) { add_load(m, NodalForce{3, 1}); }, "load case 1 references missing node 3"},
        Case{"NodalNaNUnderSpatiale",
             [](Model& m) {
               // Under Spatiale the dz direction is active, so the NaN is reported as a value that
               // is not finite. The same load under Plane gets another text, because there the
               // direction itself is refused first (PlaneNodalForceOnInactiveDof).
               NodalForce f{2};
               f.fz = kNaN;
               add_load(m, f);
             },
             "load case 1: nodal_force on node 2: fz must be finite (got NaN)"},
        Case{"BarUniformMissing", [](Model& m) { add_load(m, BarUniform{4}); }, "load case 1 references missing bar 4"},
        Case{"BarUniformInfinite",
             [](Model& m) { add_load(m, BarUniform{1, {0, -kInf, 0}, LoadFrame::Local}); },
             "load case 1: bar_uniform on bar 1: wy must be finite (got -inf)"},
        Case{"BarLinearNaN", [](Model& m) { add_load(m, BarLinear{1, {0, 0, 1}, {0, 0, kNaN}}); },
             "load case 1: bar_linear on bar 1: wz2 must be finite (got NaN)"},
        Case{"BarParabolicMissing", [](Model& m) { add_load(m, BarParabolic{2}); },
             "load case 1 references missing bar 2"},
        Case{"ImposedStrainMissing", [](Model& m) { add_load(m, ImposedStrain{2}); },
             "load case 1 references missing bar 2"},
        Case{"ImposedStrainLinearReversed",
             [](Model& m) { add_load(m, ImposedStrainLinear{1, 0.8, 0.2}); },
             "unsupported feature: imposed_strain_linear on bar 1 needs 0 \u2264 x1 \u2264 x2 \u2264 1 (got "
             "x1=0.8, x2=0.2)"},
        Case{"ImposedStrainLinearNaN", [](Model& m) { add_load(m, ImposedStrainLinear{1, kNaN, 0.2}); },
             "unsupported feature: imposed_strain_linear on bar 1 needs 0 \u2264 x1 \u2264 x2 \u2264 1 (got "
             "x1=NaN, x2=0.2)"},
        Case{"ImposedStrainParabolicNaN",
             [](Model& m) {
               // Only the second entry of the middle station is spoilt, and the message must give
               // both the station's field name and the index.
               ImposedStrainParabolic l{1};
               l.emid[1] = kNaN;
               add_load(m, l);
             },
             "load case 1: imposed_strain_parabolic on bar 1: emid[1] must be finite (got NaN)"},
        Case{"DislocationOutside", [](Model& m) { add_load(m, Dislocation{1, 1.5}); },
             "unsupported feature: dislocation 'at'=1.5 on bar 1 must be in [0,1]"},
        Case{"ShearDislocationSameText", [](Model& m) { add_load(m, ShearDislocation{1, -0.25}); },
             "unsupported feature: dislocation 'at'=-0.25 on bar 1 must be in [0,1]"},
        Case{"SupportDispMissing", [](Model& m) { add_load(m, SupportDisp{5}); },
             "load case 1 references missing node 5"},
        Case{"SupportDispNaN",
             [](Model& m) {
               // The six imposed displacements follow the order dx, dy, dz, rx, ry, rz, so index 4
               // is named ry.
               SupportDisp d{1};
               d.disp[4] = kNaN;
               add_load(m, d);
             },
             "load case 1: support_disp on node 1: ry must be finite (got NaN)"},
        Case{"ThermalWithoutAlpha", [](Model& m) { add_load(m, Thermal{1, 20}); },
             "unsupported feature: thermal load on bar 1 but material 1 has no alpha_temp"},
        Case{"ZeroThermalWithoutAlphaPasses", [](Model& m) { add_load(m, Thermal{1, 0, 0, 0}); }, ""},
        Case{"ThermalNaN",
             [](Model& m) {
               // The expansion coefficient is supplied so that the NaN gradient is the only fault;
               // without it the load could be refused for the missing alpha_temp.
               m.materials[0].alpha_temp = 1e-5;
               add_load(m, Thermal{1, 0, kNaN, 0});
             },
             "load case 1: thermal on bar 1: gy must be finite (got NaN)"},
        Case{"SelfWeightNaN", [](Model& m) { add_load(m, SelfWeight{0, kNaN, -9.81}); },
             "load case 1: self_weight: gy must be finite (got NaN)"},
        Case{"ConcentratedOutside", [](Model& m) { add_load(m, BarConcentrated{1, 1.0000001}); },
             "unsupported feature: bar_concentrated 'at'=1.0000001 on bar 1 must be in [0,1]"},
        Case{"ConcentratedEndsPass",
             [](Model& m) {
               // Both ends of the bar are inside the allowed range. With ConcentratedOutside,
               // which refuses 1.0000001, this fixes a closed interval [0, 1] without a tolerance.
               add_load(m, BarConcentrated{1, 0.0, 0, 0, -1});
               add_load(m, BarConcentrated{1, 1.0, 0, 0, -1});
             },
             ""},
        Case{"SecondCaseReported",
             [](Model& m) {
               // The first case is empty and the first load of the second case is sound, so the
               // check has to go on through both lists to find node 11. The message gives the id
               // of the case, 2, not its position, 1.
               m.load_cases.push_back({2, std::nullopt, {BarUniform{1}, NodalForce{11}}});
             },
             "load case 2 references missing node 11"}),
    case_name);

// ---------------------------------------------------------------- plane and grill structures

// A temperature change and gradients on the cantilever rolled by beta.
void gradient(Model& m, double beta, double dt, double gy, double gz) {
  // The coefficient is set here so that the cases below are judged on the direction of the
  // gradient and not refused for a missing alpha_temp.
  m.materials[0].alpha_temp = 1e-5;
  m.bars[0].beta = beta;
  add_load(m, Thermal{1, dt, gy, gz});
}

// Like Case, with the option the cantilever is built under. Mutations can still change the
// geometry, so a bar need not stay in the XY plane.
struct OptionCase {
  const char* name;
  ModelOption option;
  void (*mutate)(Model&);
  const char* expected;
};

class OptionRules : public ::testing::TestWithParam<OptionCase> {};

// The option goes into the model before the mutation runs, so the mutation acts on a structure
// that is valid under that option; whatever is reported comes from the mutation.
TEST_P(OptionRules, KeepOnlyTheActiveDofs) {
  Model m = cantilever(GetParam().option);
  GetParam().mutate(m);
  EXPECT_EQ(outcome(m), GetParam().expected);
}

// Plane keeps dx, dy and rz, Grill keeps dz, rx and ry. The rows check what follows from that:
// which section values may be zero, which load components are refused and which geometry is
// accepted. Names come from a lambda because case_name takes the parameter type of the other
// fixture.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionRules,
    ::testing::Values(
        OptionCase{"GrillAcceptsZeroArea", ModelOption::Grill, [](Model& m) { const_props(m).sx = 0; }, ""},
        OptionCase{"GrillNeedsBending", ModelOption::Grill, [](Model& m) { const_props(m).iy = 0; },
                   "section 1: iy must be > 0 for this option (got 0)"},
        OptionCase{"PlaneAcceptsZeroTorsionAndIy", ModelOption::Plane,
                   [](Model& m) { const_props(m).ix = const_props(m).iy = 0; }, ""},
        OptionCase{"PlaneNeedsIz", ModelOption::Plane, [](Model& m) { const_props(m).iz = -0.0; },
                   "section 1: iz must be > 0 for this option (got -0)"},
        OptionCase{"VarParaNeedsAllWhateverTheOption", ModelOption::Plane,
                   [](Model& m) {
                     // Under Plane a constant section may leave ix at zero, but a parabolic one
                     // may not, whatever the option. props_at interpolates the reciprocals of the
                     // station values, and 1/0 at one station would spoil the value at other
                     // points of the bar too.
                     Props mi = const_props(m);
                     mi.ix = 0;
                     m.sections[0].kind = SectionVarPara{const_props(m), mi, const_props(m)};
                   },
                   "section 1: mi ix must be > 0 for this option (got 0)"},
        // A zero rigidity is only harmless while its plane stays out of the structure's plane.
        OptionCase{"PlaneRolledBarNeedsIy", ModelOption::Plane,
                   [](Model& m) {
                     // With a roll of 0.3 rad neither local bending plane coincides with the XY
                     // plane, so both inertias take part in the in-plane bending. The iy that an
                     // unrolled bar may leave at zero is then needed.
                     const_props(m).iy = 0;
                     m.bars[0].beta = 0.3;
                   },
                   "section 1: iy must be > 0 for bar 1 (got 0): under Plane only a bar in the global XY plane with "
                   "its local z axis along global Z (beta a multiple of pi) may leave it at zero"},
        OptionCase{"PlaneBarRolledByPiPasses", ModelOption::Plane,
                   [](Model& m) {
                     // Half a turn brings the local y and z axes back onto the same lines, only
                     // reversed, so iy stays out of the plane's bending. As kPi is rounded, the
                     // check must accept a beta that is a multiple of pi within a small margin.
                     const_props(m).iy = 0;
                     m.bars[0].beta = kPi;
                   },
                   ""},
        OptionCase{"PlaneRolledBarWithIyPasses", ModelOption::Plane, [](Model& m) { m.bars[0].beta = 0.3; }, ""},
        // Rolling turns the bending planes, not the bar axis: torsion (Plane)
        // and the axial force (Grill) stay out of the active DOFs.
        OptionCase{"PlaneRolledBarMayLeaveTorsionAtZero", ModelOption::Plane,
                   [](Model& m) {
                     const_props(m).ix = 0;
                     m.bars[0].beta = 0.3;
                   },
                   ""},
        OptionCase{"GrillRolledBarMayLeaveAreaAtZero", ModelOption::Grill,
                   [](Model& m) {
                     const_props(m).sx = 0;
                     m.bars[0].beta = 0.3;
                   },
                   ""},
        OptionCase{"GrillRolledBarNeedsIz", ModelOption::Grill,
                   [](Model& m) {
                     // Both values are zero, but only iz is at fault: the roll brings it into the
                     // active bending, while the area stays idle as long as the bar axis lies in
                     // the XY plane.
                     const_props(m).sx = const_props(m).iz = 0;
                     m.bars[0].beta = 0.3;
                   },
                   "section 1: iz must be > 0 for bar 1 (got 0): under Grill only a bar in the global XY plane with "
                   "its local z axis along global Z (beta a multiple of pi) may leave it at zero"},
        OptionCase{"PlaneSlopingBarNeedsTorsion", ModelOption::Plane,
                   [](Model& m) {
                     // Raising node 2 also breaks the rule that a Plane bar lies at one z. The
                     // section fault is expected, so the check of section values against the bars
                     // runs before the check of that rule.
                     const_props(m).ix = 0;
                     m.nodes[1].pos.z = 2.0;
                   },
                   "section 1: ix must be > 0 for bar 1 (got 0): under Plane only a bar in the global XY plane may "
                   "leave it at zero"},
        OptionCase{"GrillVerticalBarNeedsArea", ModelOption::Grill,
                   [](Model& m) {
                     // Bar 2 hangs straight down from node 2, so its axial force acts along dz,
                     // which Grill keeps, and its area matters. The area is zero at the or station
                     // only, and the message must name that station, section 2 and bar 2, while
                     // bar 1 with its own section stays sound.
                     m.nodes.push_back({3, {10, 0, -5}});
                     m.sections.push_back({2, std::nullopt, SectionVarLin{props(0, 1, 1, 1), props(0.2, 1, 1, 1), U'z'}});
                     m.bars.push_back(bar(2, 2, 3, 2));
                   },
                   "section 2: or sx must be > 0 for bar 2 (got 0): under Grill only a bar in the global XY plane may "
                   "leave it at zero"},
        OptionCase{"PlaneNodalForceOnInactiveDof", ModelOption::Plane,
                   [](Model& m) {
                     // A NaN must count as non-zero. It compares unequal to 0, and a test written
                     // the other way round, such as a magnitude above a limit, would let it slip
                     // through as inactive and harmless.
                     NodalForce f{2};
                     f.fz = kNaN;
                     add_load(m, f);
                   },
                   "unsupported feature: nodal force on node 2 (case 1) has a non-zero dz component (NaN), which is "
                   "inactive under Plane: a plane frame keeps dx, dy and rz only: give it as fy"},
        OptionCase{"GrillNodalForceOnInactiveDof", ModelOption::Grill,
                   [](Model& m) {
                     // fz acts along dz, which a grillage carries, so it must pass unmentioned.
                     // Only the moment about z is refused, although it is much the smaller of the
                     // two.
                     NodalForce f{2};
                     f.fz = -1e3;
                     f.mz = 0.5;
                     add_load(m, f);
                   },
                   "unsupported feature: nodal force on node 2 (case 1) has a non-zero rz component (0.5), which is "
                   "inactive under Grill: a grillage keeps dz, rx and ry only: give it as mx or my"},
        // Gravity along a dropped translation is refused, saying along which
        // axis the option carries it.
        OptionCase{"PlaneDefaultGravityVanishes", ModelOption::Plane,
                   [](Model& m) { add_load(m, SelfWeight{0, 0, -9.81}); },
                   "unsupported feature: self weight (case 1) has a non-zero gz component (-9.81), which is inactive "
                   "under Plane: a plane frame bends in X-Y with Y up, give its gravity as gy alone (gy = -9.81); "
                   "self_weight() without a component is gz = -9.81, which a plane frame drops"},
        OptionCase{"PlaneGravityInPlanePasses", ModelOption::Plane,
                   [](Model& m) {
                     // A density is needed for a passing case: self weight on a material without
                     // rho is a fault of its own. The gravity acts along Y, which Plane keeps.
                     m.materials[0].rho = 2500.0;
                     add_load(m, SelfWeight{0, -9.81, 0});
                   },
                   ""},
        OptionCase{"GrillGravityAlongXRefused", ModelOption::Grill,
                   [](Model& m) { add_load(m, SelfWeight{1, 0, -9.81}); },
                   "unsupported feature: self weight (case 1) has a non-zero gx component (1), which is inactive "
                   "under Grill: a grillage carries gravity along Z, give it as gz alone (gz = -9.81 with Z up)"},
        OptionCase{"GrillGravityAlongZPasses", ModelOption::Grill,
                   [](Model& m) {
                     // As in the Plane case above, the density is set so that only the direction
                     // of gravity is in question.
                     m.materials[0].rho = 2500.0;
                     add_load(m, SelfWeight{0, 0, -9.81});
                   },
                   ""},
        // A bar load is judged finite first, then against the option.
        OptionCase{"PlaneBarLoadNotFinite", ModelOption::Plane,
                   [](Model& m) { add_load(m, BarUniform{1, {0, 0, kNaN}}); },
                   "load case 1: bar_uniform on bar 1: wz must be finite (got NaN)"},
        OptionCase{"PlaneBarLoadOutOfPlane", ModelOption::Plane,
                   [](Model& m) { add_load(m, BarConcentrated{1, 0.5, 0, -2, 3}); },
                   "unsupported feature: bar_concentrated on bar 1 (case 1) has a non-zero fz component (3), which "
                   "is inactive under Plane: a plane frame keeps dx, dy and rz only: give it as fy"},
        // A local load on a bar rolled out of the plane turns with the bar.
        OptionCase{"PlaneLocalLoadOnRolledBar", ModelOption::Plane,
                   [](Model& m) {
                     // A quarter turn about the bar axis carries local y onto global Z, so the
                     // local load (0, 5, 0) becomes a global wz of 5. The message therefore speaks
                     // of the global component and then advises in local terms, since after the
                     // roll it is local z that lies in the plane.
                     m.bars[0].beta = kPi / 2;
                     add_load(m, BarUniform{1, {0, 5, 0}, LoadFrame::Local});
                   },
                   "unsupported feature: bar_uniform on bar 1 (case 1) has a non-zero global wz component (5), which "
                   "is inactive under Plane: a plane frame keeps dx, dy and rz only: give it along the bar's local z, "
                   "as wz"},
        // A bar rising along Z is another structure under Plane, refused
        // before its loads; the member between the offset ends, not the node
        // chord, is judged.
        OptionCase{"PlaneBarRisingAlongZ", ModelOption::Plane,
                   [](Model& m) {
                     // The new position keeps the bar 10 long, as 6 and 8 are the legs of a right
                     // triangle with hypotenuse 10. Only its slope changes.
                     m.nodes[1].pos = {6, 0, 8};
                     add_load(m, BarUniform{1, {5, 0, 0}, LoadFrame::Local});
                   },
                   "bar 1: its ends are at z = 0 (node 1) and z = 8 (node 2), out of the XY plane in which a Plane "
                   "model bends (dx, dy, rz): the bar would keep its rise along Z while dz, rx and ry are held, "
                   "another structure; draw the frame in X-Y (Y up), both ends of every bar at one z"},
        OptionCase{"PlaneMemberRisingThroughItsOffset", ModelOption::Plane,
                   [](Model& m) {
                     // Both nodes stay at z = 0, so a check of the nodes alone would find nothing.
                     // The far end of the member is node 2 plus its offset, 0 + 10, and the
                     // message mentions the offset so that the reader does not look for the fault
                     // in the node.
                     m.bars[0].ecc_ex = Vec3{0, 0, 10};
                   },
                   "bar 1: its ends are at z = 0 (node 1) and z = 10 (node 2 with its ecc_ex), out of the XY plane "
                   "in which a Plane model bends (dx, dy, rz): the bar would keep its rise along Z while dz, rx and ry "
                   "are held, another structure; draw the frame in X-Y (Y up), both ends of every bar at one z"},
        // Offsets along Z that leave the member level, and a frame drawn at
        // one z above the XY plane, are plane frames.
        OptionCase{"PlaneMemberLevelBetweenItsOffsets", ModelOption::Plane,
                   [](Model& m) {
                     // Both ends of the member are at 0 + 0.5, so it is level although it does not
                     // pass through its nodes.
                     m.bars[0].ecc_or = Vec3{0, 0, 0.5};
                     m.bars[0].ecc_ex = Vec3{0, 0, 0.5};
                   },
                   ""},
        OptionCase{"PlaneFrameAtOneZ", ModelOption::Plane,
                   [](Model& m) {
                     // What counts is that the two ends agree, not that z is zero.
                     for (Node& n : m.nodes) n.pos.z = 12.5;
                   },
                   ""},
        OptionCase{"PlaneLocalLoadOnBarRolledByPiPasses", ModelOption::Plane,
                   [](Model& m) {
                     // Half a turn maps local y onto minus global Y, so the load stays in the
                     // plane with its sign reversed. The rounded kPi leaves a part of about 1e-16
                     // times the load along Z, and this must be taken as zero at all three
                     // stations.
                     m.bars[0].beta = kPi;
                     add_load(m, BarParabolic{1, {0, -1, 0}, {0, -2, 0}, {0, -1, 0}, LoadFrame::Local});
                   },
                   ""},
        OptionCase{"GrillLocalLoadInPlanePasses", ModelOption::Grill,
                   [](Model& m) {
                     // The same quarter turn that makes a local y load leave the plane under Plane
                     // brings it onto global Z here, the one translation a grillage keeps.
                     m.bars[0].beta = kPi / 2;
                     add_load(m, BarUniform{1, {0, 3, 0}, LoadFrame::Local});
                   },
                   ""},
        OptionCase{"GrillProjectedLoadAlongY", ModelOption::Grill,
                   [](Model& m) { add_load(m, BarUniform{1, {0, 1, -4}, LoadFrame::Projected}); },
                   "unsupported feature: bar_uniform on bar 1 (case 1) has a non-zero wy component (1), which is "
                   "inactive under Grill: a grillage keeps dz, rx and ry only: give it as wz"},
        // A gradient off the option is refused by the key it was given with,
        // naming the one that bends this bar within the option.
        OptionCase{"PlaneGradientGzLeavesThePlane", ModelOption::Plane, [](Model& m) { gradient(m, 0.0, 10, 0, 9); },
                   "unsupported feature: thermal on bar 1 (case 1) has a non-zero gz (9), which bends the bar about "
                   "its local y axis, inactive under Plane: give this gradient as gy, which bends it about its local "
                   "z axis"},
        OptionCase{"GrillGradientGyTurnsAboutZ", ModelOption::Grill, [](Model& m) { gradient(m, 0.0, 0, -4, 2); },
                   "unsupported feature: thermal on bar 1 (case 1) has a non-zero gy (-4), which bends the bar about "
                   "its local z axis, inactive under Grill: give this gradient as gz, which bends it about its local "
                   "y axis"},
        OptionCase{"PlaneQuarterTurnBendsInPlaneUnderGz", ModelOption::Plane,
                   [](Model& m) { gradient(m, kPi / 2, 0, 0, 9); }, ""},
        OptionCase{"PlaneQuarterTurnRefusesGy", ModelOption::Plane, [](Model& m) { gradient(m, kPi / 2, 0, 3, 0); },
                   "unsupported feature: thermal on bar 1 (case 1) has a non-zero gy (3), which bends the bar about "
                   "its local z axis, inactive under Plane: give this gradient as gz, which bends it about its local "
                   "y axis"},
        // Rolled askew, neither gradient bends the bar within the plane.
        OptionCase{"PlaneSkewRollHasNoInPlaneGradient", ModelOption::Plane, [](Model& m) { gradient(m, 0.3, 0, 3, 0); },
                   "unsupported feature: thermal on bar 1 (case 1) has a non-zero gy (3), which bends the bar about "
                   "its local z axis, inactive under Plane"}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- maps and entry points

TEST(ValidationMaps, EmptyAndBarlessModelsPass) {
  // An empty model has no support either, yet it passes: the restraint rule does not apply where
  // there are no bars to hold.
  auto r = validate_model(Model{});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->nodes.size() + r->sections.size() + r->materials.size() + r->bars.size() + r->cables.size(), 0u);

  Model m = cantilever();
  m.bars.clear();
  m.supports.clear();
  // A support that blocks nothing, on a model with nodes but no bars. It refers to an existing
  // node, so it is a valid record, and without bars the lack of restraint is no fault.
  m.supports.push_back({2, {}, SupportRigid{}, std::nullopt});
  EXPECT_TRUE(validate_model(m).ok());
}

TEST(ValidationMaps, MapIdsToPositionsOfDeckNumbering) {
  Model m = cantilever();
  // The ids have gaps and the bars are not in ascending order. The maps must return positions in
  // the model's lists, so bar 7 is found at 1 because it is listed second, although its id is the
  // smaller one.
  m.nodes = {{10, {0, 0, 0}}, {20, {5, 0, 0}}, {30, {10, 0, 0}}};
  m.bars = {bar(100, 10, 20), bar(7, 20, 30)};
  // The support must follow the renumbering, as node 1 is gone. The load case is empty and needs
  // no change.
  m.supports[0].node = 10;
  auto r = validate_model(m);
  ASSERT_TRUE(r.ok()) << to_string(r.error());
  EXPECT_EQ(*r->nodes.find(20), 1u);
  EXPECT_EQ(*r->bars.find(7), 1u);
  // 2 is a valid position in a list of three nodes but not an id of this model, so the lookup must
  // come back empty.
  EXPECT_FALSE(r->nodes.find(2).has_value());
}

TEST(ValidationMaps, IdIndexKeepsTheFirstPosition) {
  IdIndex index;
  // Inserts 1000 ids from -3959500 to 3951581 at positions 0 to 999. They are spread out, partly
  // negative and include 0, so the index cannot rely on small, dense or positive ids, nor treat 0
  // as a mark for an empty slot.
  for (Id id = -500; id < 500; ++id) ASSERT_TRUE(index.insert(id * 7919, static_cast<std::size_t>(id + 500)));
  // Repeating the first id must return false and leave position 0 in place, not overwrite it with
  // 12345. The size checked below stays at 1000 for the same reason.
  EXPECT_FALSE(index.insert(-500 * 7919, 12345));
  EXPECT_EQ(*index.find(-500 * 7919), 0u);
  EXPECT_EQ(*index.find(499 * 7919), 999u);
  EXPECT_EQ(index.size(), 1000u);
  EXPECT_FALSE(index.contains(1));
  // Looking up 0 in an index that holds nothing must also come back empty.
  EXPECT_FALSE(IdIndex{}.find(0).has_value());
}

// ---------------------------------------------------------------- self weight and density

// A self weight is rho times the area of every bar: a bar whose material
// states no density would drop out of the case without a word.
void weigh_bars(Model& m, std::size_t bars, std::size_t materials) {
  // Rebuilds the model as a straight row of bars, each 10 long, with one more node than bars. Node
  // 1 exists again afterwards, so the support from cantilever() stays valid, and the bars share
  // section 1. There must be at least one material, because the bars pick theirs by a remainder.
  m.nodes.clear();
  m.bars.clear();
  m.materials.clear();
  for (std::size_t k = 0; k <= bars; ++k) m.nodes.push_back({Id(k + 1), {10.0 * double(k), 0, 0}});
  for (std::size_t k = 0; k < materials; ++k)
    m.materials.push_back({Id(k + 1), std::nullopt, 33e9, 0.2, std::nullopt, 9.81, std::nullopt});
  // The materials are dealt out in turn: with 4 bars and 2 materials, bars 1 and 3 get material 1
  // and bars 2 and 4 get material 2.
  for (std::size_t k = 0; k < bars; ++k) m.bars.push_back(bar(Id(k + 1), Id(k + 1), Id(k + 2), 1, Id(k % materials + 1)));
  // The load is added before the tests assign densities. That is harmless, as nothing is judged
  // until the whole mutation has run.
  add_load(m, SelfWeight{0, 0, -9.81});
}

// These rows tell three states apart: a density not given, which is refused; a density of 0, which
// is accepted for some bars but not for the whole structure; and a positive one. BoundedList
// checks that the message stays short: 32 bars over 4 materials make 8 bars each, of which 5 are
// listed "and 3 more", and 3 materials are listed "and 1 more".
INSTANTIATE_TEST_SUITE_P(
    SelfWeight, Validation,
    ::testing::Values(
        Case{"NoDensity",
             [](Model& m) { weigh_bars(m, 1, 1); },
             "load case 1: self_weight needs the density of every bar it weighs: material 1 (bar 1) has no rho; "
             "give the material its density rho (kg/m3), or rho = 0 for a bar weightless on purpose"},
        Case{"OnlyTheMaterialsWithoutDensityNamed",
             [](Model& m) {
               weigh_bars(m, 4, 2);
               // Material 2 gets its density, so neither it nor its bars 2 and 4 may appear in the
               // message.
               m.materials[1].rho = 7850.0;
             },
             "load case 1: self_weight needs the density of every bar it weighs: material 1 (bars 1 and 3) has no "
             "rho; give the material its density rho (kg/m3), or rho = 0 for a bar weightless on purpose"},
        Case{"BoundedList",
             [](Model& m) { weigh_bars(m, 32, 4); },
             "load case 1: self_weight needs the density of every bar it weighs: material 1 (bars 1, 5, 9, 13, 17 "
             "and 3 more), material 2 (bars 2, 6, 10, 14, 18 and 3 more), material 3 (bars 3, 7, 11, 15, 19 and 3 "
             "more) and 1 more materials have no rho; give the material its density rho (kg/m3), or rho = 0 for a "
             "bar weightless on purpose"},
        Case{"WeightlessEverywhere",
             [](Model& m) {
               // Zero is a stated density, so nothing is missing, but the total weight is zero and
               // the load would do nothing. That is reported with its own text.
               weigh_bars(m, 2, 2);
               m.materials[0].rho = m.materials[1].rho = 0.0;
             },
             "load case 1: self_weight weighs nothing: material 1 (bar 1) and material 2 (bar 2) have rho = 0; give "
             "the materials their density rho (kg/m3)"},
        // A rigid link weightless on purpose beside a girder that weighs.
        Case{"WeightlessLinkBesideAWeighingGirder",
             [](Model& m) {
               weigh_bars(m, 2, 2);
               // One material with weight is enough for the self weight to have an effect, so the
               // zero beside it is taken as intended.
               m.materials[0].rho = 2500.0;
               m.materials[1].rho = 0.0;
             },
             ""},
        Case{"DensityOnEveryBar",
             [](Model& m) {
               weigh_bars(m, 3, 1);
               m.materials[0].rho = 2500.0;
             },
             ""},
        // A case without self weight needs no density.
        Case{"NoSelfWeightNoDensityNeeded", [](Model& m) { add_load(m, NodalForce{2, 0, 0, -1}); }, ""}),
    case_name);

// ---------------------------------------------------------------- where the fault is

std::string place_of(const Model& m) {
  // Shortens the location of a fault to a string such as "bar 1" or "load case 1 load 2". The
  // numbers are zero-based positions in the model's lists, not ids.
  auto r = validate_model_placed(m);
  if (r.ok()) return "sound";
  // A fault of the structure as a whole, such as missing restraint, belongs to no record and
  // carries no place.
  if (!r.error().place) return "whole model";
  // The names are picked by the numeric value of the enumerator, so they must stand in the order
  // in which the enum behind p.list declares them. A new or moved enumerator there needs the same
  // change here.
  static const char* const lists[] = {"material", "section", "node", "bar", "support", "cable", "load case"};
  const ModelPlace& p = *r.error().place;
  std::string s = std::string(lists[static_cast<int>(p.list)]) + " " + std::to_string(p.index);
  // Only a fault inside a load case says which of its loads is meant.
  if (p.load) s += " load " + std::to_string(*p.load);
  return s;
}

TEST(ValidationPlaces, EachFaultNamesItsRecord) {
  // Each: the record a reader of the model's source is pointed at, and the
  // same text as validate_model.
  const std::pair<void (*)(Model&), const char*> cases[] = {
      {[](Model& m) { m.nodes.push_back({1, {20, 0, 0}}); }, "node 2"},
      {[](Model& m) { m.materials.push_back({2, std::nullopt, -1.0, 0.2, std::nullopt, 9.81, std::nullopt}); },
       "material 1"},
      {[](Model& m) { m.bars.push_back(bar(2, 2, 9)); }, "bar 1"},
      {[](Model& m) { m.supports.push_back({9, {}, SupportRigid{}, std::nullopt}); }, "support 1"},
      {[](Model& m) {
         // The case has id 7 but is second in the list, and its first two loads are sound. The
         // expected "load case 1 load 2" holds only if both numbers are positions counted from
         // zero.
         m.load_cases.push_back({7, std::nullopt, {NodalForce{2}, NodalForce{2}, BarUniform{99}}});
       },
       "load case 1 load 2"},
      {[](Model& m) { m.supports.clear(); }, "whole model"},
      // A bar leaving the plane of a plane frame: the node that leaves the
      // plane of the first node, whichever way the bar is drawn.
      {[](Model& m) {
         // Node 3 at z = 1 is the one that leaves the plane; it is third in the list, hence "node
         // 2". The bar starts at this node, so blaming the bar's second end without comparing it
         // with the first node would point at the wrong record.
         m.option = ModelOption::Plane;
         m.nodes.push_back({3, {20, 0, 1}});
         m.bars.push_back(bar(2, 3, 2));
       },
       "node 2"},
      {[](Model&) {}, "sound"},
  };
  for (const auto& [mutate, expected] : cases) {
    // Each row gets its own cantilever, so the mutations do not add up.
    Model m = cantilever();
    mutate(m);
    EXPECT_EQ(place_of(m), expected);
    auto placed = validate_model_placed(m);
    auto plain = validate_model(m);
    // This has to stop the test when the two entry points disagree, since the next line reads the
    // error of both and one of them might have none.
    ASSERT_EQ(placed.ok(), plain.ok());
    if (!plain.ok()) EXPECT_EQ(to_string(placed.error().error), to_string(plain.error()));
  }
}

TEST(ValidationPieces, CaseLoadsOfAnExtraCase) {
  Model m = cantilever(ModelOption::Plane);
  // The maps belong to this model's lists. check_case_loads looks ids up through them, so they
  // must be built from the same model that is passed along with them.
  auto maps = build_id_maps(m);
  ASSERT_TRUE(maps.ok());
  // This case is not part of the model, which shows that loads can be checked against a model
  // without storing them in it. Its first load is a force along x, active under Plane, so the
  // fault comes from the second load.
  LoadCase extra{42, std::nullopt, {NodalForce{2, 1.0}, BarUniform{9}}};
  auto st = check_case_loads(m, *maps, extra);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(to_string(st.error()), "load case 42 references missing bar 9");
  // Duplicate ids are already caught while the maps are built, with the same text as from the full
  // validation.
  Model twins;
  twins.nodes = {{1, {}}, {1, {}}};
  EXPECT_EQ(to_string(build_id_maps(twins).error()), "duplicate node id 1");
  // A copy without supports, whose bar is still there and has no bed, so the restraint check
  // called on its own must fail.
  Model loose = m;
  loose.supports.clear();
  EXPECT_FALSE(check_translation_restraint(loose).ok());
}

TEST(ValidationPieces, CheckPropsReportsWithPrefix) {
  // The prefix goes between the section id and the name of the value, and its trailing space is
  // the caller's to supply. The flags say which of the four values must be above zero: with all of
  // them set the zero iy is a fault, with none set even four zeros pass.
  auto st = check_props(4, "or ", props(1, 1, 0, 1), {true, true, true, true});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(to_string(st.error()), "section 4: or iy must be > 0 for this option (got 0)");
  EXPECT_TRUE(check_props(4, "", props(0, 0, 0, 0), {false, false, false, false}).ok());
}

}  // namespace
}  // namespace tavo

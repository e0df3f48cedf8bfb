// The reglage entry and its two paths: the order of the refusals, the
// superposition path against a cantilever's closed form, and the cable
// path's analytic sensitivities against finite differences of complete
// cable-statics solves.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "reglage/reglage_internal.hpp"

namespace tavo {
namespace {

// Infinity stands for an open side, both in the bounds of an unknown and in a target's range; an
// equality or a range open on both sides must still refuse it.
constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN compares false with everything, so a plain lo > hi test lets it through; the refusal table
// feeds it to an option, a bound and a range side to pin that it is refused.
const double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr std::array<bool, 6> kAll{true, true, true, true, true, true};
// The two inertias differ on purpose in effect: y loads on the cantilever bend with kIz, z loads
// on the deck with kIy, so a swapped axis would break the closed forms below.
constexpr double kE = 2.1e11, kIz = 1e-4, kIy = 2e-4;

// Assembles a Model whose nodes, bars and cables are each numbered from 1 in order of creation, so
// id k sits at index k - 1. The tests rely on this when they write node 3 for a tip or bars[1] for
// bar 2; inserting an element earlier in a fixture shifts the ids and indices used further down.
struct Builder {
  Model m;
  Id node(double x, double y, double z) {
    const Id id = static_cast<Id>(m.nodes.size()) + 1;
    m.nodes.push_back({id, {x, y, z}});
    return id;
  }
  // Supports carry no id of their own; tests reach them by position, so the order of the fix calls
  // matters. Leaving rot out stores an empty optional, a support without rotation.
  void fix(Id n, std::array<bool, 6> blocked, std::optional<double> rot = {}) {
    m.supports.push_back({n, blocked, SupportRigid{}, rot});
  }
  Id bar(Id a, Id b) {
    // The first bar brings the one material and section that all bars share, both with id 1. Later
    // calls find the material list filled and add nothing but the bar.
    if (m.materials.empty()) {
      m.materials.push_back({1, std::nullopt, kE, 0.3, std::nullopt, 9.81, std::nullopt});
      Props p;
      p.sx = 0.05;
      p.ix = 3e-4;
      p.iy = kIy;
      p.iz = kIz;
      m.sections.push_back({1, std::nullopt, SectionConstant{p}});
    }
    Bar b_;
    b_.id = static_cast<Id>(m.bars.size()) + 1;
    b_.n1 = a;
    b_.n2 = b;
    b_.section = 1;
    b_.material = 1;
    m.bars.push_back(b_);
    return b_.id;
  }
  Id cable(Id a, Id b, double l0, double ea, double w) {
    const Id id = static_cast<Id>(m.cables.size()) + 1;
    m.cables.push_back({id, a, b, l0, ea, w});
    return id;
  }
  // The reference points into a vector that the next load_case call may reallocate, so fill one
  // case completely before opening another.
  LoadCase& load_case(Id id) {
    m.load_cases.push_back({id, std::nullopt, {}});
    return m.load_cases.back();
  }
};

// Only the catenary settings are replaced; everything else, max_outer and the tolerances included,
// keeps its default unless a test changes it afterwards.
ReglageOptions options() {
  ReglageOptions o;
  o.cable_static.catenary = {100, 1e-12, 200, 1e-13};
  return o;
}

// Weight 1 and open bounds are the defaults, so a case that names only an id tests nothing but the
// reference. To give bounds the weight must be given as well, since it comes first.
ReglageUnknown case_factor(Id id, double w = 1, double lo = -kInf, double hi = kInf) {
  return {ReglageUnknownKind::CaseFactor, id, w, lo, hi};
}
ReglageUnknown cable_l0(Id id, double w = 1, double lo = -kInf, double hi = kInf) {
  return {ReglageUnknownKind::CableL0, id, w, lo, hi};
}
// Equal sides become an equality: (kInf, kInf) is refused below with the equality's text, while
// (-kInf, kInf) gets the range's. Degrees of freedom count from 0, so 1 is the y and 2 the z
// displacement.
ReglageTargetGoal disp(Id node, std::uint64_t dof, double lo, double hi) {
  return {reglage_target::Displacement{node, dof}, reglage_goal_of(lo, hi)};
}
ReglageTargetGoal reaction(Id node, std::uint64_t dof, double lo, double hi) {
  return {reglage_target::Reaction{node, dof}, reglage_goal_of(lo, hi)};
}

// A plane cantilever of length 4 along x with a tip load in case 1 (base)
// and a unit tip load in case 2 (template); node 1 clamped.
Builder cantilever() {
  Builder b;
  const Id root = b.node(0, 0, 0), mid = b.node(2, 0, 0), tip = b.node(4, 0, 0);
  // The loads act along y, in the plane of the model, and the closed form in the linear tests
  // needs only bending in that plane.
  b.m.option = ModelOption::Plane;
  b.fix(root, kAll);
  b.bar(root, mid);
  b.bar(mid, tip);
  b.load_case(1).loads.push_back(NodalForce{tip, 0, -2e4, 0, 0, 0, 0});
  // The template carries 1e3, not 1, so factor f adds 1000 f to the tip force; f = 20 would cancel
  // the base load of -2e4 exactly.
  b.load_case(2).loads.push_back(NodalForce{tip, 0, 1e3, 0, 0, 0, 0});
  return b;
}

// A deck of four 10 m bars on end supports, two stays of weight 500 N/m to
// an anchor 20 m above mid-span: stay 1 runs deck -> anchor, stay 2 anchor
// -> deck, so the anchor is end 2 of one and end 1 of the other. Case 1 is
// the base (deck loads), case 2 a template (a point load at mid-span).
Builder stayed_deck() {
  Builder b;
  std::vector<Id> deck;
  for (int i = 0; i <= 4; ++i) deck.push_back(b.node(10.0 * i, 0, 0));
  const Id anchor = b.node(20, 0, 20);
  // The left end holds all translations and the twist about x, the right end leaves x free. The
  // deck can thus shorten under the horizontal pull of the stays, and both ends turn freely in the
  // x-z plane.
  b.fix(deck[0], {true, true, true, true, false, false});
  b.fix(deck[4], {false, true, true, true, false, false});
  // Third support added, hence supports[2] in the refusal test that rotates it.
  b.fix(anchor, kAll);
  for (int i = 0; i < 4; ++i) b.bar(deck[i], deck[i + 1]);
  const double chord = std::hypot(10.0, 20.0);
  // An L0 below the chord makes the stay taut before any load: 0.02 over 22.34 m is a strain of
  // about 9.0e-4, or some 1.8e6 N at EA = 2e9, sag and end movement aside. The second stay is 0.03
  // short, so the two pulls differ and the deck is not symmetric.
  b.cable(deck[1], anchor, chord - 0.02, 2e9, 500.0);
  b.cable(anchor, deck[3], chord - 0.03, 2e9, 500.0);
  // The base loads must go in before load_case(2) is called below, because that call may move the
  // cases and leave this reference dangling.
  LoadCase& base = b.load_case(1);
  for (int i = 1; i <= 3; ++i) base.loads.push_back(NodalForce{deck[i], 0, 0, -2e5, 0, 0, 0});
  b.load_case(2).loads.push_back(NodalForce{deck[2], 0, 0, -1e5, 0, 0, 0});
  return b;
}

// ---------------------------------------------------------------- refusals

struct Refusal {
  const char* name;
  // Edits the valid baseline in place; it receives the model, unknowns, targets and options, so
  // one entry can plant several faults and show which is reported.
  std::function<void(Builder&, std::vector<ReglageUnknown>&, std::vector<ReglageTargetGoal>&, ReglageOptions&)> edit;
  const char* text;
};

std::vector<Refusal> frame_refusals() {
  using U = std::vector<ReglageUnknown>;
  using T = std::vector<ReglageTargetGoal>;
  using O = ReglageOptions;
  // Entries with more than one fault fix the order of the checks: options before empty lists, the
  // size caps before missing cases, duplicates before weights, unilateral supports before model
  // validation. In the texts "0..6" leaves out its upper end, so dof 6 and component 6 are refused
  // and 5 is the last valid one.
  return {
      {"max_outer_first", [](Builder&, U& u, T& t, O& o) { o.max_outer = 0; u.clear(); t.clear(); },
       "bad reglage options: max_outer must be >= 1"},
      {"tol_drift", [](Builder&, U&, T&, O& o) { o.tol_drift_rel = kNan; },
       "bad reglage options: tol_drift_rel must be finite and > 0"},
      {"tol_feas", [](Builder&, U&, T&, O& o) { o.tol_feas_rel = 0; },
       "bad reglage options: tol_feas_rel must be finite and > 0"},
      {"svd_one", [](Builder&, U&, T&, O& o) { o.svd_rank_tol = 1.0; }, "bad reglage options: svd_rank_tol must be in (0, 1)"},
      {"svd_zero", [](Builder&, U&, T&, O& o) { o.svd_rank_tol = 0.0; }, "bad reglage options: svd_rank_tol must be in (0, 1)"},
      {"no_unknowns", [](Builder&, U& u, T&, O&) { u.clear(); }, "reglage needs at least one unknown"},
      {"no_targets", [](Builder&, U&, T& t, O&) { t.clear(); }, "reglage needs at least one target"},
      {"unknown_cap",
       [](Builder&, U& u, T&, O&) {
         u.clear();
         // All 257 ids differ, so no duplicate hides the cap; most name missing cases, which shows
         // that the cap is tested first.
         for (Id i = 1; i <= 257; ++i) u.push_back(case_factor(i));
       },
       "257 unknowns x 1 targets exceeds the dense caps (256 x 1024)"},
      {"unknown_cap_passes",  // 256 pass the cap and fail on the first missing case
       [](Builder&, U& u, T&, O&) {
         u.clear();
         // The ids run from 2 to 257. Case 2 exists, so case 3 is the first one missing, and 256
         // unknowns are seen to lie within the cap.
         for (Id i = 1; i <= 256; ++i) u.push_back(case_factor(i + 1));
       },
       "unknown references missing load case 3"},
      {"target_cap", [](Builder&, U&, T& t, O&) { t.assign(1025, disp(3, 1, -1, 1)); },
       "1 unknowns x 1025 targets exceeds the dense caps (256 x 1024)"},
      {"duplicate_before_weight", [](Builder&, U& u, T&, O&) { u = {case_factor(2), case_factor(2, 0.0)}; },
       "duplicate unknown at index 1"},
      {"case_and_cable_same_id", [](Builder&, U& u, T&, O&) { u = {case_factor(2), cable_l0(2)}; },
       "unknown references missing cable element 2"},
      {"weight_zero", [](Builder&, U& u, T&, O&) { u = {case_factor(2, 0.0)}; },
       "weight 0 at unknown 0: must be finite and > 0"},
      {"weight_inf", [](Builder&, U& u, T&, O&) { u = {case_factor(2, kInf)}; },
       "weight inf at unknown 0: must be finite and > 0"},
      {"bounds_crossed", [](Builder&, U& u, T&, O&) { u = {case_factor(2, 1, 1.0, 0.0)}; },
       "unknown 0: lower bound exceeds upper bound"},
      {"bounds_nan", [](Builder&, U& u, T&, O&) { u = {case_factor(2, 1, kNan, 1.0)}; },
       "unknown 0: lower bound exceeds upper bound"},
      {"unilateral_before_validation",
       [](Builder& b, U&, T&, O&) {
         // The missing section alone would give the model error of the next entry; with the
         // unilateral support added, the support must be named instead.
         b.m.bars[0].section = 99;
         b.m.supports.push_back({2, {false, true, false, false, false, false}, SupportUnilateral{}, std::nullopt});
       },
       "unilateral (DECOL) support on node 2: reglage rejects \u2014 the response is not a linearizable function of "
       "the unknowns"},
      {"model_error", [](Builder& b, U&, T&, O&) { b.m.bars[0].section = 99; },
       "linear analysis failed: model error: bar 1 references missing section 99"},
      {"missing_case", [](Builder&, U& u, T&, O&) { u = {case_factor(7)}; }, "unknown references missing load case 7"},
      {"range_open_both", [](Builder&, U&, T& t, O&) { t = {disp(3, 1, -kInf, kInf)}; },
       "target 0: range needs at least one finite side"},
      {"range_crossed", [](Builder&, U&, T& t, O&) { t = {disp(3, 1, 0, 0), disp(3, 1, 2, 1)}; },
       "target 1: range needs lower <= upper (NaN rejected)"},
      {"range_nan", [](Builder&, U&, T& t, O&) { t = {disp(3, 1, kNan, 1)}; },
       "target 0: range needs lower <= upper (NaN rejected)"},
      {"equality_inf", [](Builder&, U&, T& t, O&) { t = {disp(3, 1, kInf, kInf)}; },
       "target 0: equality value must be finite"},
      {"missing_node", [](Builder&, U&, T& t, O&) { t = {disp(9, 1, 0, 0)}; }, "target references missing node 9"},
      {"disp_dof", [](Builder&, U&, T& t, O&) { t = {disp(3, 6, 0, 0)}; }, "target 0: displacement dof must be 0..6"},
      {"reaction_dof", [](Builder&, U&, T& t, O&) { t = {reaction(1, 6, 0, 0)}; }, "target 0: reaction dof must be 0..6"},
      {"reaction_free", [](Builder&, U&, T& t, O&) { t = {reaction(3, 1, 0, 0)}; },
       "reaction target on node 3 dof 1: the DOF is not rigidly blocked \u2014 the reaction there is the equilibrium "
       "residual"},
      {"reaction_elastic",
       [](Builder& b, U&, T& t, O&) {
         SupportElasticDiag k;
         k.k[1] = 1e6;
         // The spring acts on dof 1 but no blocked flag is set: stiffness at a node does not make
         // its reaction a permitted target.
         b.m.supports.push_back({3, {false, false, false, false, false, false}, k, std::nullopt});
         t = {reaction(3, 1, 0, 0)};
       },
       "reaction target on node 3 dof 1: the DOF is not rigidly blocked \u2014 the reaction there is the equilibrium "
       "residual"},
      {"missing_bar", [](Builder&, U&, T& t, O&) { t = {{reglage_target::BarForce{5, 0, 0}, reglage_goal_of(0, 0)}}; },
       "target references missing bar 5"},
      {"bar_end", [](Builder&, U&, T& t, O&) { t = {{reglage_target::BarForce{1, 2, 0}, reglage_goal_of(0, 0)}}; },
       "target 0: bar end must be 0 (origin) or 1 (extremity)"},
      {"bar_comp", [](Builder&, U&, T& t, O&) { t = {{reglage_target::BarForce{1, 1, 6}, reglage_goal_of(0, 0)}}; },
       "target 0: bar force component must be 0..6"},
      {"missing_cable_target", [](Builder&, U&, T& t, O&) { t = {{reglage_target::CableTension{1}, reglage_goal_of(0, 1)}}; },
       "target references missing cable element 1"},
      {"over_determined", [](Builder&, U&, T& t, O&) { t = {disp(3, 1, 0, 0), disp(2, 1, 0.1, 0.1)}; },
       "2 equality targets for 1 unknowns: over-determined \u2014 use ranges or drop targets"},
      // A range with equal sides is an equality.
      {"range_equal_sides_counts", [](Builder&, U&, T& t, O&) {
         // Written as a Range directly, because reglage_goal_of would already turn equal sides
         // into an equality and the solver's own count would go untested.
         t = {disp(3, 1, 0, 0), {reglage_target::Displacement{2, 1}, reglage_goal::Range{0.1, 0.1}}};
       },
       "2 equality targets for 1 unknowns: over-determined \u2014 use ranges or drop targets"},
  };
}

class ReglageRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(ReglageRefusals, FirstFaultIsNamed) {
  Builder b = cantilever();
  // One template factor and one tip equality form a solvable baseline, so the refusal comes from
  // what the edit changes.
  std::vector<ReglageUnknown> u = {case_factor(2)};
  std::vector<ReglageTargetGoal> t = {disp(3, 1, -0.01, -0.01)};
  ReglageOptions o = options();
  GetParam().edit(b, u, t, o);
  auto r = solve_reglage(b.m, u, t, ReglageObjective::L2, o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(to_string(r.error()), GetParam().text);
}

// The name becomes part of the test's name, so googletest needs it unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Frame, ReglageRefusals, ::testing::ValuesIn(frame_refusals()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReglageCableRefusals, CablePathRestrictions) {
  // The five deck nodes take ids 1 to 5, which puts mid-span at 3 and the anchor at 6.
  const Id mid = 3, anchor = 6;
  struct Case {
    const char* name;
    std::function<void(Builder&, std::vector<ReglageUnknown>&, std::vector<ReglageTargetGoal>&)> edit;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"self_weight_template",
       [](Builder& b, auto&, auto&) {
         for (Material& mat : b.m.materials) mat.rho = 7850;
         // Index 1 is case 2, the template that the baseline lists as an unknown; the same load in
         // the base case would not touch this rule.
         b.m.load_cases[1].loads.push_back(SelfWeight{0, 0, -9.81});
       },
       "cable path: unknown case 2 carries a SelfWeight load \u2014 unknown template cases are restricted to nodal "
       "forces there"},
      {"distributed_template",
       [](Builder& b, auto&, auto&) { b.m.load_cases[1].loads.push_back(BarUniform{1, {0, 0, -1}, LoadFrame::Global}); },
       "cable path: unknown case 2 carries a distributed (BarUniform) load \u2014 unknown template cases are "
       "restricted to nodal forces there"},
      {"blocked_displacement", [](Builder&, auto&, auto& t) { t = {disp(anchor, 2, 0, 0)}; },
       "displacement target on node 6 dof 2: blocked DOF \u2014 zero sensitivity row on the cable path"},
      {"rotated_support_reaction",
       [](Builder& b, auto&, auto& t) {
         b.m.supports[2].rot_alpha = 0.3;
         t = {reaction(anchor, 2, 0, 1e9)};
       },
       "reaction target on ROT-rotated support node 6 is not supported on the cable path"},
      {"two_base_cases",
       [](Builder& b, auto&, auto&) { b.m.load_cases.push_back({3, std::nullopt, {}}); },
       "cable path: 2 non-unknown load cases remain \u2014 cable statics is nonlinear, combine them into one base "
       "case"},
  };
  for (const Case& c : cases) {
    // Built afresh for each case, so that no edit carries over into the next.
    Builder b = stayed_deck();
    std::vector<ReglageUnknown> u = {case_factor(2)};
    std::vector<ReglageTargetGoal> t = {disp(mid, 2, -0.05, -0.05)};
    c.edit(b, u, t);
    auto r = solve_reglage(b.m, u, t, ReglageObjective::L2, options());
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(to_string(r.error()), c.text) << c.name;
  }
  // The same self-weight template is accepted without cables.
  Builder frame = cantilever();
  // Control for the first case above: the restriction belongs to the cable path, since without
  // cables a self-weight template solves. Gravity is turned to -y to act in the plane of the
  // cantilever.
  frame.m.materials[0].rho = 7850;
  frame.m.load_cases[1].loads.push_back(SelfWeight{0, -9.81, 0});
  EXPECT_TRUE(solve_reglage(frame.m, {case_factor(2)}, {disp(3, 1, -0.01, -0.01)}, ReglageObjective::L2, options()).ok());
}

// ---------------------------------------------------------------- linear path

// Tip deflection of the cantilever: base P0 L^3 / 3EI plus f times the unit
// template's; the factor that meets a deflection is closed form.
TEST(ReglageLinear, CantileverTipDeflection) {
  const double L = 4, p0 = -2e4, p1 = 1e3, target = -0.02;
  const double flex = L * L * L / (3 * kE * kIz);
  // With these numbers target / flex = -19687.5, less p0 leaves 312.5, and divided by p1 the
  // factor is 0.3125.
  const double f = (target - p0 * flex) / (p1 * flex);
  // One unknown and one equality leave a single feasible point, so the three norms must return the
  // same factor; only the objective tells them apart.
  for (ReglageObjective obj : {ReglageObjective::L1, ReglageObjective::L2, ReglageObjective::Linf}) {
    Builder b = cantilever();
    auto r = solve_reglage(b.m, {case_factor(2, 2.0)}, {disp(3, 1, target, target)}, obj, options());
    ASSERT_TRUE(r.ok()) << to_string(r.error());
    EXPECT_NEAR(r->factors[0], f, 1e-9 * std::fabs(f));
    EXPECT_NEAR(r->observables[0], target, 1e-12);
    // The first pass finds the factor, the second sees that it no longer moves. A linear response
    // needs no third.
    EXPECT_EQ(r->iterations, 2u);
    EXPECT_EQ(r->violation_trace.size(), 2u);
    // A solved state is handed back on the cable path, not here.
    EXPECT_FALSE(r->state.has_value());
    // The weight 2 multiplies the factor before the norm: with f = 0.3125, L2 gives (2f)^2 =
    // 0.390625, L1 and Linf give 2|f| = 0.625.
    const double norm = obj == ReglageObjective::L2 ? 4 * f * f : 2 * std::fabs(f);
    EXPECT_NEAR(r->objective, norm, 1e-9 * norm);
  }
}

TEST(ReglageLinear, StopsAtTheFirstPassWhenTheBaseMeetsTheGoals) {
  Builder b = cantilever();
  // The base alone deflects the tip by about -0.0203, well inside the range, so the zero start is
  // already the least-norm answer and nothing drifts.
  auto r = solve_reglage(b.m, {case_factor(2)}, {disp(3, 1, -1.0, 1.0)}, ReglageObjective::L2, options());
  ASSERT_TRUE(r.ok()) << to_string(r.error());
  EXPECT_EQ(r->iterations, 1u);
  EXPECT_EQ(r->factors, std::vector<double>{0.0});
  // A range met with slack on both sides carries no load, hence an exact zero.
  EXPECT_EQ(r->target_multipliers, std::vector<double>{0.0});
}

TEST(ReglageLinear, OnePassIsNotEnoughForNonZeroFactors) {
  Builder b = cantilever();
  ReglageOptions o = options();
  // The factor needed here is about -9.53. The only pass allowed reaches it, but no second pass
  // remains to show that it has settled.
  o.max_outer = 1;
  auto r = solve_reglage(b.m, {case_factor(2)}, {disp(3, 1, -0.03, -0.03)}, ReglageObjective::L2, o);
  ASSERT_FALSE(r.ok());
  const auto& e = std::get<reglage_error::NoConvergence>(r.error());
  EXPECT_EQ(e.passes, 1u);
  EXPECT_EQ(e.drift, 1.0);  // measured from the zero start, |f| >= 1
  ASSERT_EQ(e.trace.size(), 1u);
  // The goal itself is met to rounding after the one pass, so the refusal rests on the drift
  // alone.
  EXPECT_LE(e.trace[0], 1e-12);
  // rfind from position 0 returning 0 is a prefix test; the figures after the bracket stay open.
  EXPECT_EQ(to_string(r.error()).rfind("reglage: no convergence after 1 outer passes (max scaled violation ", 0), 0u);
}

// Every case a template: the base is zero, so the goals read the templates
// alone; a displacement target at a blocked DOF has a zero row (a range it
// meets, so that no dependent equality row is made of it).
TEST(ReglageLinear, AllCasesTemplatesAndBlockedTargets) {
  Builder b = cantilever();
  auto r = solve_reglage(b.m, {case_factor(1), case_factor(2)},
                         {disp(3, 1, 0.01, 0.01), disp(1, 1, -1, 1)}, ReglageObjective::L2, options());
  ASSERT_TRUE(r.ok()) << to_string(r.error());
  const double flex = 64 / (3 * kE * kIz);
  // min f1^2 + f2^2 with flex (-2e4 f1 + 1e3 f2) = 0.01.
  const double a1 = -2e4 * flex, a2 = 1e3 * flex, s = 0.01 / (a1 * a1 + a2 * a2);
  EXPECT_NEAR(r->factors[0], a1 * s, 1e-9 * std::fabs(a1 * s));
  EXPECT_NEAR(r->factors[1], a2 * s, 1e-9 * std::fabs(a2 * s));
  EXPECT_EQ(r->observables[1], 0.0);
}

// ---------------------------------------------------------------- cable path

// The analytic rows of the cable path against central differences of
// complete cable-statics solves: every target kind, both unknown kinds, the
// direct L0 terms of a cable's own tension and of its anchor's reaction, on
// the plain deck and with the bar of the force target on a Winkler bed.
class ReglageCableRows : public ::testing::TestWithParam<bool> {};

TEST_P(ReglageCableRows, SensitivitiesMatchFiniteDifferences) {
  Builder b = stayed_deck();
  // Index 1 is bar 2, the one whose end moment is among the targets.
  if (GetParam()) b.m.bars[1].soil = SoilProps{2e6, 0, 5e6, 0};
  const std::vector<ReglageUnknown> u = {cable_l0(1), cable_l0(2), case_factor(2)};
  // The goals play no part in the comparison, but set_up still checks them. They are ranges
  // because eight equalities for three unknowns would be refused as over-determined.
  const std::vector<ReglageTargetGoal> t = {
      disp(3, 2, 0, 1),  // mid-span level
      disp(2, 0, 0, 1),  // a stay's deck anchor, along the deck
      reaction(6, 2, 0, 1e9),  // the pylon anchor: end 2 of stay 1, end 1 of stay 2
      reaction(1, 2, 0, 1e9),
      {reglage_target::BarForce{2, 1, 4}, reglage_goal_of(0, 1e9)},  // My at a stay's deck anchor
      {reglage_target::BarForce{1, 0, 0}, reglage_goal_of(0, 1e9)},
      {reglage_target::CableTension{1}, reglage_goal_of(0, 1e9)},
      {reglage_target::CableTension{2}, reglage_goal_of(0, 1e9)},
  };
  ReglageOptions o = options();
  // The differences divide by 2e-4 for the lengths, which magnifies any error left in a solve 5000
  // times; the statics must therefore converge much further than the rows are compared.
  o.cable_static.tol_rel = 1e-11;
  auto set = reglage::set_up(b.m, u, t, ReglageObjective::L2, o);
  ASSERT_TRUE(set.ok()) << to_string(set.error());
  // The response is nonlinear, so the rows belong to this point. It lies away from zero and treats
  // the stays differently, so terms that vanish at the start or by symmetry are exercised too.
  const std::vector<double> f0 = {0.01, -0.015, 0.5};
  auto lin = reglage::cable_linearisation(*set, f0);
  ASSERT_TRUE(lin.ok()) << to_string(lin.error());
  const auto& rows = lin->second;
  // One step per unknown, in its own units: 1e-4 for each stay, 1e-2 for the factor, which moves
  // the mid-span load of 1e5 by 1e3 each way.
  const std::vector<double> steps = {1e-4, 1e-4, 1e-2};
  for (std::size_t j = 0; j < u.size(); ++j) {
    std::vector<double> fp = f0, fm = f0;
    fp[j] += steps[j];
    fm[j] -= steps[j];
    auto plus = reglage::cable_linearisation(*set, fp);
    auto minus = reglage::cable_linearisation(*set, fm);
    ASSERT_TRUE(plus.ok()) << to_string(plus.error());
    ASSERT_TRUE(minus.ok()) << to_string(minus.error());
    for (std::size_t i = 0; i < t.size(); ++i) {
      // The pair's first member holds the observables, its second the rows, indexed by target and
      // then unknown. Stepping both ways cancels the even error terms, leaving one of the order of
      // the step squared.
      const double fd = (plus->first[i] - minus->first[i]) / (2 * steps[j]);
      // The row's largest entry sets the tolerance, since an entry near zero has no useful
      // relative error of its own.
      double scale = 0;
      for (double x : rows[i]) scale = std::fmax(scale, std::fabs(x));
      EXPECT_NEAR(rows[i][j], fd, 1e-5 * scale) << "target " << i << " unknown " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Deck, ReglageCableRows, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Bedded" : "Plain"; });

// Two stays tuned so that both stay anchors on the deck come back to the
// deck level under the dead load; the state handed back meets it.
TEST(ReglageCable, StayLengthsRestoreTheDeckLevel) {
  Builder b = stayed_deck();
  // Case 2 is not an unknown here; left in, it would count as a second base case and be refused.
  b.m.load_cases.pop_back();
  // Two equalities for two unknowns fix the stay lengths by themselves, so the choice of norm does
  // not steer the result.
  auto r = solve_reglage(b.m, {cable_l0(1), cable_l0(2)}, {disp(2, 2, 0, 0), disp(4, 2, 0, 0)},
                         ReglageObjective::L2, options());
  ASSERT_TRUE(r.ok()) << to_string(r.error());
  ASSERT_TRUE(r->state.has_value());
  const auto& u = r->state->results.cases[0].u_full;
  // Six values per node in order of creation: node 2 has index 1, so its z displacement is entry
  // 8, and that of node 4 is entry 20.
  EXPECT_NEAR(u[6 * 1 + 2], 0.0, 1e-9);
  EXPECT_NEAR(u[6 * 3 + 2], 0.0, 1e-9);
  // The cable response is nonlinear, so each pass solves a fresh linearisation and the two passes
  // of the linear path need not suffice.
  EXPECT_LE(r->iterations, 8u);
  // The working copy never reaches the caller's model.
  EXPECT_EQ(b.m.cables[0].l0, std::hypot(10.0, 20.0) - 0.02);
  EXPECT_EQ(b.m.load_cases.size(), 1u);
}

}  // namespace
}  // namespace tavo

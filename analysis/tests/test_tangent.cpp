// Saved tangents beyond what scripts reach: the tangent of a phasing save
// point (staged structure, section rebindings, its refusals), the gates and
// the working structure every consumer rebuilds, cable-state tangents in the
// consumers, and second-order and bisection results independent of the
// worker count.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <cstring>

#include "tavo/analysis/tangent/cable.hpp"
#include "tavo/analysis/dynamics/buckling.hpp"
#include "tavo/analysis/dynamics/on_state.hpp"
#include "tavo/analysis/phasing/phasing.hpp"
#include "tavo/analysis/phasing/increment.hpp"
#include "tavo/analysis/nonlinear/second_order.hpp"
#include "tavo/analysis/tangent/tangent.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/text/render.hpp"

#include "fixtures/bar_line.hpp"

namespace fixtures = tavo::testing;

namespace tavo {
namespace {

using phasing::PhaseEvent;
namespace ev = phasing::event;

constexpr double kE = 30e9, kI = 0.05, kA = 0.6, kSpan = 20.0;
constexpr int kPer = 8;

// Two spans along X (Plane), kPer bars each, pinned at node 1, rollers at
// the span ends; a second, stiffer section for rebindings.
Model two_spans() {
  Model m;
  m.option = ModelOption::Plane;
  m.materials.push_back({1, std::nullopt, kE, 0.2, 2500.0, 9.81, std::nullopt});
  Props p;
  p.sx = kA;
  p.ix = 0.01;
  p.iy = kI;
  p.iz = kI;
  m.sections.push_back({1, std::nullopt, SectionConstant{p}});
  p.iz = 2 * kI;
  m.sections.push_back({2, std::nullopt, SectionConstant{p}});
  fixtures::add_bar_line(m, kSpan, kPer, 2);
  fixtures::add_bearings(m, fixtures::span_ends(kPer, 2), fixtures::kPlanePin, fixtures::kPlaneRoller);
  return m;
}

std::vector<Id> range(Id a, Id b) {
  std::vector<Id> v;
  for (Id i = a; i <= b; ++i) v.push_back(i);
  return v;
}

// The first span built and loaded by its weight, then saved as "deck".
phasing::SauverState first_span_save_point(const Model& m) {
  hereditary::TimeDependentConcrete law;
  law.code = hereditary::ConcreteCode::Ceb90;
  law.fck = 35;
  law.rh = 70;
  std::vector<PhaseEvent> events{ev::Activate{range(1, kPer), {1, kPer + 1}},
                                 ev::Charg{{SelfWeight{0.0, -9.81, 0.0}}}, ev::Sauver{"deck"}};
  auto o = phasing::run_phasage(m, law, 28, hereditary::OneShotKernel{}, events);
  EXPECT_TRUE(o.ok()) << (o.ok() ? "" : to_string(o.error()));
  return o->snapshots.at(0).second;
}

// The staged structure built by hand: span 1, its supports, every other node fixed.
Model first_span_by_hand(const Model& m) {
  const std::vector<Id> bars = range(1, kPer);
  return phasing::build_active_model(m, {bars.begin(), bars.end()}, {1, kPer + 1}, {});
}

template <class R>
std::string err(const R& r) {
  EXPECT_FALSE(r.ok());
  return r.ok() ? std::string() : to_string(r.error());
}

const std::string kRefused = "saved tangent refused: ";

// ---------------------------------------------------------------- save-point tangents

TEST(SnapshotTangent, IsTheStagedStructureWithTheSavedState) {
  const Model m = two_spans();
  const phasing::SauverState snap = first_span_save_point(m);
  auto t = tangent_of_snapshot(m, snap);
  ASSERT_TRUE(t.ok()) << to_string(t.error());
  EXPECT_EQ(to_string(t->source), "etat:deck");
  ASSERT_TRUE(t->active.has_value());
  EXPECT_EQ(t->active->bars, range(1, kPer));
  EXPECT_EQ(t->active->supports, (std::vector<Id>{1, kPer + 1}));
  EXPECT_EQ(t->state.u_full, snap.acc.u_full);
  EXPECT_EQ(t->fingerprint, structural_fingerprint(m));

  // Its operator is the stiffness of the staged structure built by hand:
  // the modes about its (axial-free) state are those of that structure.
  const Model hand = first_span_by_hand(m);
  auto plain = analysis::modal_frequencies(hand);
  auto about = analysis::modal_frequencies_on_state(m, *t);
  ASSERT_TRUE(plain.ok() && about.ok());
  EXPECT_EQ(*about, *plain);

  // Its influence line is the line of that structure.
  const InfluenceTarget target = influence_target::Reaction{kPer + 1, 1};
  auto line = influence_line_about(m, *t, target, range(1, kPer + 1), 1);
  auto by_hand = influence_line(hand, target, range(1, kPer + 1), 1);
  ASSERT_TRUE(line.ok() && by_hand.ok());
  EXPECT_EQ(line->values, by_hand->values);
  EXPECT_NEAR(line->values[kPer / 2], -0.5, 1e-12);  // unit load at mid-span of the first span
}

TEST(SnapshotTangent, BucklingOfTheStagedSpanUnderAnEndThrust) {
  // The active span is pin-ended: an end thrust P buckles it at
  // pi^2 EI / L^2, the idle span takes no part.
  const Model m = two_spans();
  auto t = tangent_of_snapshot(m, first_span_save_point(m));
  ASSERT_TRUE(t.ok());
  const double P = 1e6;
  auto modes = analysis::staged_buckling_multipliers(m, *t, {NodalForce{kPer + 1, -P, 0, 0, 0, 0, 0}});
  ASSERT_TRUE(modes.ok()) << to_string(modes.error());
  ASSERT_FALSE(modes->empty());
  const double euler = M_PI * M_PI * kE * kI / (kSpan * kSpan);
  EXPECT_NEAR(modes->front().second, euler / P, 1e-4 * euler / P);
  // Mode in the full layout, +1 at its largest component; the idle span is still.
  const std::vector<double>& shape = modes->front().first;
  ASSERT_EQ(shape.size(), 6 * m.nodes.size());
  double peak = 0;
  for (double x : shape) peak = std::max(peak, std::abs(x));
  EXPECT_DOUBLE_EQ(peak, 1.0);
  for (int i = kPer + 1; i < 2 * kPer + 1; ++i) EXPECT_EQ(shape[6 * i + 1], 0.0);
  for (std::size_t k = 1; k < modes->size(); ++k) EXPECT_LE((*modes)[k - 1].second, (*modes)[k].second);
}

TEST(SnapshotTangent, SectionOverridesRebindActiveBarsOnly) {
  const Model m = two_spans();
  phasing::SauverState snap = first_span_save_point(m);
  // Bar 12 is idle: skipped. Bar 3 is rebound twice: the later pair wins.
  snap.section_overrides = {{12, 2}, {3, 1}, {3, 2}};
  auto t = tangent_of_snapshot(m, snap);
  ASSERT_TRUE(t.ok()) << to_string(t.error());
  EXPECT_EQ(t->section_overrides, snap.section_overrides);
  const WorkingModel w = tangent_working_model(m, t->section_overrides, t->active);
  ASSERT_TRUE(w.is_copy());
  EXPECT_EQ(w.get().bars.size(), static_cast<std::size_t>(kPer));
  EXPECT_EQ(w.get().bars[2].section, 2);
  EXPECT_EQ(w.get().bars[0].section, 1);
  // The stiffer bar stiffens the staged span.
  auto base = analysis::modal_frequencies_on_state(m, *tangent_of_snapshot(m, first_span_save_point(m)));
  auto stiff = analysis::modal_frequencies_on_state(m, *t);
  ASSERT_TRUE(base.ok() && stiff.ok());
  EXPECT_GT(stiff->front(), base->front());
}

TEST(SnapshotTangent, RefusalsInTheirOrder) {
  const Model m = two_spans();
  const phasing::SauverState snap = first_span_save_point(m);
  Support over;
  over.node = 1;
  over.blocked = {true, true, false, false, false, false};
  over.kind = SupportRigid{};
  const phasing::PhaseHinge open{4, BarEnd::Extremity, false, true, false};

  {  // another structure: the fingerprint, before any other check
    Model other = m;
    other.nodes.back().pos.y = 1e-3;
    phasing::SauverState s = snap;
    s.support_overrides.push_back(over);
    EXPECT_EQ(err(tangent_of_snapshot(other, s)).rfind("phasing snapshot / tangent belongs to a model with structural "
                                                       "fingerprint " + fmt::hex64(snap.model_fingerprint), 0),
              0u);
  }
  {
    phasing::SauverState s = snap;
    s.support_overrides.push_back(over);
    s.hinges.push_back(open);
    EXPECT_EQ(err(tangent_of_snapshot(m, s)),
              kRefused + "the snapshot carries supports replaced on the timeline (replace_support), which a saved "
                         "tangent does not hold \xE2\x80\x94 the rebuilt model would silently use the supports as "
                         "first defined; take the tangent from a save point before the replacement");
  }
  {
    phasing::SauverState s = snap;
    s.hinges = {{2, BarEnd::Origin, true, false, true}, open};
    s.active_cables = {{1, 10.0}};
    EXPECT_EQ(err(tangent_of_snapshot(m, s)),
              kRefused + "the snapshot carries an OPEN phase hinge \xE2\x80\x94 a saved tangent does not hold the "
                         "hinge; close the hinge (close_hinge) or take the tangent of a hinge-free stage");
  }
  {
    phasing::SauverState s = snap;
    s.hinges = {{2, BarEnd::Origin, true, false, true}};  // closed: accepted
    s.active_cables = {{1, 10.0}};
    EXPECT_EQ(err(tangent_of_snapshot(m, s)),
              kRefused + "the snapshot carries ACTIVE cable elements, whose stiffness a saved tangent does not "
                         "hold \xE2\x80\x94 it would silently omit the active cables; take the tangent of the "
                         "cables' state instead (tangent_of_cable_state of a solve_cable_static result)");
  }
  {  // a state of another bar order or layout under the matching fingerprint
    phasing::SauverState s = snap;
    std::swap(s.acc.bar_forces[0], s.acc.bar_forces[1]);
    EXPECT_EQ(err(tangent_of_snapshot(m, s)),
              "assembly error: unsupported: tangent: the saved state's bar 0 is bar 2 but the model's is bar 1 "
              "\xE2\x80\x94 the results do not belong to this model");
    s = snap;
    s.acc.u_full.resize(6);
    EXPECT_EQ(err(tangent_of_snapshot(m, s)),
              "phasing snapshot field tangent.state.u_full has length 6 but the model layout requires 102 "
              "\xE2\x80\x94 the snapshot does not fit this model");
  }
}

// ---------------------------------------------------------------- gates and working structure

TangentState static_tangent(const Model& m, std::uint64_t case_index = 0) {
  auto r = solve_static(m);
  EXPECT_TRUE(r.ok());
  auto t = tangent_of_static_case(m, *r, case_index);
  EXPECT_TRUE(t.ok());
  return *t;
}

Model loaded_two_spans() {
  Model m = two_spans();
  m.load_cases.push_back({1, std::nullopt, {NodalForce{2 * kPer + 1, -1e6, 0, 0, 0, 0, 0}}});
  return m;
}

TEST(TangentGate, FingerprintThenConvergedThenRegularised) {
  const Model m = loaded_two_spans();
  TangentState t = static_tangent(m);
  EXPECT_TRUE(check_tangent_provenance(m, t).ok());
  t.converged = false;
  t.regularized = true;
  const std::string unconverged = kRefused +
                                  "the linearization state is not a converged equilibrium \xE2\x80\x94 an influence "
                                  "line about it would linearize a non-state";
  EXPECT_EQ(err(check_tangent_provenance(m, t)), unconverged);
  EXPECT_EQ(err(analysis::modal_frequencies_on_state(m, t)), unconverged);
  EXPECT_EQ(err(analysis::staged_buckling_multipliers(m, t, {})), unconverged);
  t.converged = true;
  EXPECT_EQ(err(check_tangent_provenance(m, t)),
            kRefused + "a numerical regularization was still active in the saved tangent \xE2\x80\x94 reset it and "
                       "re-save (the polluted-SAUVER trap)");
  t.fingerprint ^= 1;
  EXPECT_EQ(err(check_tangent_provenance(m, t)).rfind("phasing snapshot / tangent belongs", 0), 0u);
}

TEST(TangentGate, WorkingModelIsBorrowedUnlessSomethingChanges) {
  const Model m = loaded_two_spans();
  EXPECT_FALSE(tangent_working_model(m, {}, std::nullopt).is_copy());
  EXPECT_EQ(&tangent_working_model(m, {}, std::nullopt).get(), &m);
  const WorkingModel w = tangent_working_model(m, {{5, 2}}, std::nullopt);
  ASSERT_TRUE(w.is_copy());
  EXPECT_EQ(w.get().load_cases.size(), 1u);  // a whole copy: load cases kept
  EXPECT_EQ(w.get().bars[4].section, 2);
  EXPECT_EQ(m.bars[4].section, 1);
}

TEST(TangentGate, AxialForcesOfTheSavedState) {
  const Model m = loaded_two_spans();
  const TangentState t = static_tangent(m);
  const IdMaps maps = validate_model(m).value();
  const std::vector<ElementMatrices> els = element_matrices(m, maps, support_node_transforms(m, maps)).value();
  auto n = tangent_axial_forces(m.bars, m.bars, els, t.state);
  ASSERT_TRUE(n.ok());
  ASSERT_EQ(n->size(), m.bars.size());
  for (const BarGeometricForces& x : *n) {
    EXPECT_FALSE(x.axial.varies);
    EXPECT_NEAR(x.axial.n, -1e6, 1e-6);  // the end thrust compresses every bar
  }

  CaseResults short_state = t.state;
  short_state.bar_forces.pop_back();
  EXPECT_EQ(err(tangent_axial_forces(m.bars, m.bars, els, short_state)),
            "phasing snapshot field tangent.state.bar_forces has length 15 but the model layout requires 16 "
            "\xE2\x80\x94 the snapshot does not fit this model");
  std::vector<Bar> stranger = {m.bars[0]};
  stranger[0].id = 99;
  EXPECT_EQ(err(tangent_axial_forces(m.bars, stranger, els, t.state)),
            "assembly error: unsupported: tangent: working-model bar 99 is not in the model's bar pool");
}

TEST(TangentGate, FreeCountOfTheRebuiltStructureMustMatch) {
  const Model m = loaded_two_spans();
  TangentState t = static_tangent(m);
  // A tangent that claims a staged structure it was not assembled on.
  t.active = ActiveSet{range(1, kPer), {1, kPer + 1}};
  EXPECT_EQ(err(analysis::modal_frequencies_on_state(m, t)),
            "assembly error: unsupported: on-state analysis: the saved tangent has 47 free DOFs but the rebuilt "
            "working model has 24 \xE2\x80\x94 the tangent does not belong to this provenance");
  EXPECT_EQ(err(analysis::staged_buckling_multipliers(m, t, {NodalForce{kPer + 1, -1.0, 0, 0, 0, 0, 0}})),
            "assembly error: unsupported: buckling-on-state: the saved tangent has 47 free DOFs but the rebuilt "
            "working model has 24 \xE2\x80\x94 the tangent does not belong to this provenance");
}

// ---------------------------------------------------------------- cable-state tangents in the consumers

// The two spans with a cable between the first and the last node; a tangent
// whose operator is the frame's (the cable builder is not part of this test).
struct CableCase {
  Model m;
  TangentState t;
};
CableCase cable_case(bool cable_state) {
  // Cables live in space: the same spans in the Spatiale option, clamped at
  // node 1, held against sway and twist at the other span ends.
  Model frame = loaded_two_spans();
  frame.option = ModelOption::Spatiale;
  frame.supports[0].blocked = {true, true, true, true, true, true};
  for (std::size_t s = 1; s < frame.supports.size(); ++s) frame.supports[s].blocked = {false, true, true, true, false, false};
  Model m = frame;
  m.cables.push_back(CableElement{1, 1, 2 * kPer + 1, 40.5, 1e9, 50.0});
  TangentState t = static_tangent(frame);
  t.fingerprint = structural_fingerprint(m);
  if (cable_state) t.source = tangent_source::CableState{1};
  return {std::move(m), std::move(t)};
}

TEST(CableTangent, ModesKeepTheCablesOnlyWithACableState) {
  const CableCase frame = cable_case(false);
  EXPECT_EQ(err(analysis::modal_frequencies_on_state(frame.m, frame.t)),
            "model carries cable elements, which modal analysis about a saved tangent (consistent-mass "
            "eigenproblem) does not take (a cable's catenary is geometrically nonlinear): take the "
            "tangent of the cables' state instead, with tangent_of_cable_state of a solve_cable_static "
            "result");
  const CableCase cable = cable_case(true);
  auto w = analysis::modal_frequencies_on_state(cable.m, cable.t);
  ASSERT_TRUE(w.ok()) << to_string(w.error());
  // Every mode the free DOFs carry, and those of the bars bending between
  // their ends on their own.
  EXPECT_GE(w->size(), cable.t.n_free());
  EXPECT_EQ(to_string(cable.t.source), "cable_state:1");
}

TEST(CableTangent, StagedBucklingRefusesTheCables) {
  const CableCase cable = cable_case(true);
  EXPECT_EQ(err(analysis::staged_buckling_multipliers(cable.m, cable.t, {})),
            "model carries cable elements, which the buckling analysis about a saved tangent (buckling_on_state) "
            "does not take (a cable's catenary is geometrically nonlinear): draw each cable as a bar of its "
            "Ernst chord stiffness (cable_k_comb) for a buckling analysis");
}

TEST(CableTangent, InfluenceLineRefusesACableStateBeforeItsProvenance) {
  CableCase cable = cable_case(true);
  cable.t.fingerprint ^= 1;  // another structure too: the cable refusal comes first
  EXPECT_EQ(err(influence_line_about(cable.m, cable.t, influence_target::Displacement{3, 1}, {2, 3}, 1)),
            kRefused + "the tangent is the tangent of a cable state, but this influence sweep re-assembles the "
                       "frame alone and would silently drop the cable stiffness \xE2\x80\x94 use "
                       "cable_influence_about (displacement effects, solved against the saved coupled tangent)");
}

// ---------------------------------------------------------------- worker-count independence

// A braced space frame in compression: enough bars to spread over workers.
Model frame_in_compression() {
  Model m;
  m.materials.push_back({1, std::nullopt, 210e9, 0.3, 7850.0, 9.81, std::nullopt});
  Props p;
  p.sx = 5.38e-3;
  p.ix = 2.0e-7;
  p.iy = 6.04e-6;
  p.iz = 8.36e-5;
  m.sections.push_back({1, std::nullopt, SectionConstant{p}});
  const int nx = 8, ny = 6, nz = 4;
  auto id = [&](int i, int j, int k) { return static_cast<Id>(1 + i + nx * (j + ny * k)); };
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) m.nodes.push_back({id(i, j, k), {3.0 * i, 3.0 * j + 0.05 * i, 3.5 * k}});
  Id bar = 1;
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        if (i + 1 < nx) m.bars.push_back(Bar{bar++, id(i, j, k), id(i + 1, j, k), 1, 1});
        if (j + 1 < ny) m.bars.push_back(Bar{bar++, id(i, j, k), id(i, j + 1, k), 1, 1});
        if (k + 1 < nz) m.bars.push_back(Bar{bar++, id(i, j, k), id(i, j, k + 1), 1, 1});
      }
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      Support s;
      s.node = id(i, j, 0);
      s.blocked = {true, true, true, true, true, true};
      s.kind = SupportRigid{};
      m.supports.push_back(s);
    }
  LoadCase lc{1, std::nullopt, {}};
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) lc.loads.push_back(NodalForce{id(i, j, nz - 1), 2e3, 1e3, -2e5, 0, 0, 0});
  m.load_cases.push_back(lc);
  return m;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(StabilityThreads, ResultsDoNotDependOnTheWorkerCount) {
  const Model m = frame_in_compression();
  auto run = [&](std::size_t workers) {
    tbb::global_control c(tbb::global_control::max_allowed_parallelism, workers);
    auto so = solve_second_order(m, 0, SecondOrderOptions{});
    EXPECT_TRUE(so.ok()) << (so.ok() ? "" : to_string(so.error()));
    auto lam = buckling_lambda_bisection(m, std::nullopt, 0, SecondOrderOptions{});
    EXPECT_TRUE(lam.ok());
    return std::make_pair(std::move(*so), *lam);
  };
  const auto one = run(1), four = run(4);
  EXPECT_GE(one.first.iterations, 2u);
  EXPECT_TRUE(same_bits(one.first.results.cases[0].u_full, four.first.results.cases[0].u_full));
  EXPECT_TRUE(same_bits(one.first.results.cases[0].reactions, four.first.results.cases[0].reactions));
  EXPECT_EQ(std::memcmp(&one.second, &four.second, sizeof(double)), 0);
  EXPECT_GT(one.second, 1.0);
}

}  // namespace
}  // namespace tavo

namespace tavo {
namespace {

// The refilled pattern must be the matrix build_csc makes from the same
// list, bit for bit: duplicates summed in list order, a lone -0.0 kept.
TEST(FixedPattern, RefillIsBuildCscBitForBit) {
  std::vector<Triplet> list{{0, 0, 4.0}, {1, 0, -1.0}, {0, 1, -1.0}, {1, 1, 3.0},  {0, 0, 0.1},
                            {2, 2, 1.0}, {1, 0, 0.3},  {0, 1, 0.3},  {2, 1, -0.0}, {1, 2, -0.0}};
  auto p = FixedPatternMatrix::of(3, list);
  ASSERT_TRUE(p.ok());
  for (double scale : {1.0, -2.5, 0.0, 1e-300}) {
    for (Triplet& t : list) t.value *= scale;
    const SparseMatrix& a = p->refill(list);
    const SparseMatrix b = build_csc(3, 3, list).value();
    ASSERT_EQ(a.row_idx, b.row_idx);
    ASSERT_EQ(a.col_ptr, b.col_ptr);
    ASSERT_EQ(std::memcmp(a.values.data(), b.values.data(), a.values.size() * sizeof(double)), 0) << scale;
  }
  EXPECT_FALSE(FixedPatternMatrix::of(2, list).ok());  // (2, 2) is outside a 2 x 2 matrix
}

// Refilling the tail alone over the kept sums of the head gives refill's
// bits, for every split: slots the head alone reaches, the tail alone
// (twice, a lone -0.0 among them) and both.
TEST(FixedPattern, RefillTailIsRefillBitForBit) {
  const std::vector<Triplet> start{{0, 0, 4.0}, {1, 0, -1.0}, {0, 1, -1.0}, {1, 1, 3.0},  {0, 0, 0.1},
                                   {2, 2, 1.0}, {1, 0, 0.3},  {0, 1, 0.3},  {2, 1, -0.0}, {1, 2, -0.0},
                                   {2, 1, 0.7}, {1, 2, 0.7},  {0, 0, 1e-17}};
  for (std::size_t from = 0; from <= start.size(); ++from) {
    std::vector<Triplet> list = start;
    auto tail = FixedPatternMatrix::of(3, list);
    auto whole = FixedPatternMatrix::of(3, list);
    ASSERT_TRUE(tail.ok() && whole.ok());
    for (double scale : {1.0, -2.5, 0.0, 1e-300, 3.0}) {
      for (std::size_t k = from; k < list.size(); ++k) list[k].value = start[k].value * scale;
      const SparseMatrix& a = tail->refill_tail(list, from);
      const SparseMatrix& b = whole->refill(list);
      ASSERT_EQ(std::memcmp(a.values.data(), b.values.data(), a.values.size() * sizeof(double)), 0)
          << "from " << from << " scale " << scale;
    }
  }
}

}  // namespace
}  // namespace tavo

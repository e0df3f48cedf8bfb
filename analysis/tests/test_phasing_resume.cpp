// Save points held in memory: the capture, the fit checks that a document
// read through the JSON reader can never reach (the reader refuses the same
// disorders first, and JSON cannot carry a NaN), resumption bit for bit, and
// a save point as the linearisation state of a saved tangent.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "tavo/analysis/phasing/phasing.hpp"
#include "tavo/analysis/tangent/tangent.hpp"
#include "tavo/model/text/render.hpp"

#include "fixtures/bar_line.hpp"

namespace fixtures = tavo::testing;

using namespace tavo;
using namespace tavo::phasing;

namespace {

const std::string kDash = "\xE2\x80\x94";

// A plane beam of two spans of four bars, the middle support and the end
// supports on dy, the first also on dx; a steel-free concrete law.
Model beam() {
  Model m;
  m.option = ModelOption::Plane;
  m.materials.push_back({1, std::nullopt, 30e9, 0.2, std::nullopt, 9.81, std::nullopt});
  Props p;
  p.sx = 0.6;
  p.ix = 0.01;
  p.iy = p.iz = 0.05;
  m.sections.push_back({1, std::nullopt, SectionConstant{p}});
  m.sections.push_back({2, std::nullopt, SectionConstant{p}});
  fixtures::add_bar_line(m, 2.5, 1, 8);  // a node every 2.5 m
  fixtures::add_bearings(m, {0, 4, 8}, fixtures::kPlanePin, fixtures::kPlaneRoller);
  return m;
}

TimeDependentConcrete law() {
  TimeDependentConcrete l;
  l.code = hereditary::ConcreteCode::Ec2;
  l.fck = 35;
  l.rh = 70;
  return l;
}

std::vector<Load> udl(Id a, Id b) {
  std::vector<Load> v;
  for (Id i = a; i <= b; ++i) v.push_back(BarUniform{i, {0.0, -4e4, 0.0}, LoadFrame::Global});
  return v;
}

std::vector<PhaseEvent> prefix() {
  return {event::Activate{{1, 2, 3, 4}, {1, 5}}, event::Charg{udl(1, 4)}, event::Date{60},
          event::Activate{{5, 6, 7, 8}, {9}}, event::PlaceHinge{5, BarEnd::Origin, false, true},
          event::Etat{"A"}, event::Sauver{"S"}};
}

std::vector<PhaseEvent> suffix() {
  return {event::Charg{udl(5, 8)}, event::CloseHinge{5, BarEnd::Origin}, event::Date{400}, event::Etat{"B"}};
}

SauverState saved() {
  auto o = run_phasage(beam(), law(), 28, hereditary::OneShotKernel{}, prefix());
  EXPECT_TRUE(o.ok());
  return o->snapshots.front().second;
}

template <class R>
std::string err(const R& r) {
  EXPECT_FALSE(r.ok());
  return r.ok() ? std::string() : to_string(r.error());
}

bool same_bits(const CaseState& a, const CaseState& b) {
  auto eq = [](const std::vector<double>& x, const std::vector<double>& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
  };
  if (!eq(a.u_full, b.u_full) || !eq(a.reactions, b.reactions) || a.bar_forces.size() != b.bar_forces.size())
    return false;
  for (std::size_t i = 0; i < a.bar_forces.size(); ++i)
    if (std::memcmp(a.bar_forces[i].f_local.data(), b.bar_forces[i].f_local.data(), 12 * sizeof(double)) != 0 ||
        std::memcmp(a.bar_forces[i].d_local.data(), b.bar_forces[i].d_local.data(), 12 * sizeof(double)) != 0)
      return false;
  return true;
}

TEST(PhasingResume, ResumedRunEqualsTheOnePieceRun) {
  // The run holds the model and the law by reference: both outlive it.
  const Model m = beam();
  const TimeDependentConcrete c = law();
  auto events = prefix();
  for (auto& e : suffix()) events.push_back(e);
  auto whole = run_phasage(m, c, 28, hereditary::OneShotKernel{}, events);
  ASSERT_TRUE(whole.ok());
  auto run = resume_from_snapshot(m, c, saved());
  ASSERT_TRUE(run.ok()) << err(run);
  EXPECT_EQ(run->resumed_from, (std::pair<std::string, double>{"S", 60.0}));
  EXPECT_TRUE(run->snapshots.empty());
  ASSERT_TRUE(apply_events(*run, suffix()).ok());
  auto finished = finish(std::move(*run));
  ASSERT_TRUE(finished.ok()) << err(finished);
  const PhasageOutcome& o = *finished;
  EXPECT_TRUE(same_bits(o.final_state, whole->final_state));
  EXPECT_TRUE(same_bits(o.ledger_g, whole->ledger_g));
  ASSERT_EQ(o.etats.size(), 2u);
  EXPECT_TRUE(same_bits(o.etats[1].state, whole->etats[1].state));
  // One worker gives the same bits.
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  auto serial = resume_from_snapshot(m, c, saved());
  ASSERT_TRUE(serial.ok() && apply_events(*serial, suffix()).ok());
  auto again = finish(std::move(*serial));
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(same_bits(again->final_state, whole->final_state));
}

TEST(PhasingResume, CaptureCopiesAndSortsWithoutChangingTheRun) {
  const SauverState s = saved();
  EXPECT_EQ(s.active_bars, (std::vector<Id>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(s.active_supports, (std::vector<Id>{1, 5, 9}));
  EXPECT_EQ(s.bar_t0.front(), (std::pair<Id, double>{1, 28.0}));
  EXPECT_EQ(s.bar_t0.back(), (std::pair<Id, double>{8, 60.0}));
  EXPECT_EQ(s.model_fingerprint, structural_fingerprint(beam()));
  EXPECT_EQ(s.concrete_fingerprint, hereditary::concrete_fingerprint(law()));
  EXPECT_EQ(s.date, 60.0);
  EXPECT_EQ(s.t0_start, 28.0);
  ASSERT_EQ(s.hinges.size(), 1u);
  EXPECT_FALSE(s.hinges[0].closed);
}

struct FitCase {
  const char* name;
  void (*edit)(SauverState&);
  std::string message;
};

TEST(PhasingResume, FitChecksOnTheStateTheReaderNeverPasses) {
  const FitCase cases[] = {
      {"hinges", [](SauverState& s) { s.hinges.push_back(s.hinges[0]); },
       "assembly error: unsupported: phasing snapshot: hinges is not strictly ascending by (bar, end) " + kDash +
           " the canonical ledger form is violated"},
      {"placements",
       [](SauverState& s) {
         s.placements = {Placement{7}, Placement{3}};
       },
       "assembly error: unsupported: phasing snapshot: placements is not strictly ascending by node " + kDash +
           " the canonical ledger form is violated"},
      {"section overrides", [](SauverState& s) { s.section_overrides = {{2, 2}, {2, 2}}; },
       "assembly error: unsupported: phasing snapshot: section_overrides is not strictly ascending by bar id " +
           kDash + " the canonical form is violated"},
      {"cables", [](SauverState& s) { s.active_cables = {{2, 1.0}, {1, 1.0}}; },
       "assembly error: unsupported: phasing snapshot: active_cables is not strictly ascending by cable id " + kDash +
           " the canonical form is violated"},
      {"lengths first", [](SauverState& s) {
         s.hinges.push_back(s.hinges[0]);
         s.ledger_dp.u_full.pop_back();
       },
       "phasing snapshot field ledger_dp.u_full has length 53 but the model layout requires 54 " + kDash +
           " the snapshot does not fit this model"},
  };
  const Model m = beam();
  for (const FitCase& c : cases) {
    SauverState s = saved();
    c.edit(s);
    EXPECT_EQ(err(resume_from_snapshot(m, law(), s)), c.message) << c.name;
  }
}

TEST(PhasingResume, NonFiniteCableLengthIsRefusedOnTheCablePath) {
  Model m = beam();
  m.option = ModelOption::Spatiale;  // catenaries hang in space
  m.cables.push_back({1, 1, 9, 19.9, 1e8, 0.0});
  auto s = saved();
  s.model_fingerprint = structural_fingerprint(m);
  for (double l0 : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -0.0}) {
    s.active_cables = {{1, l0}};
    const std::string text = std::isnan(l0) ? "NaN" : std::isinf(l0) ? "inf" : "-0";
    EXPECT_EQ(err(resume_with_cables(m, law(), s)),
              "assembly error: unsupported: phasing snapshot: active cable 1 carries unstrained length " + text +
                  " (must be finite and > 0)");
  }
  s.active_cables = {{1, 5e-324}};
  EXPECT_TRUE(resume_with_cables(m, law(), s).ok());
}

TEST(PhasingResume, SavePointAsASavedTangent) {
  // The save point a run captures is what the saved tangent of a snapshot
  // reads: the staged structure with the accumulated state.
  const Model m = beam();
  SauverState s = saved();
  EXPECT_NE(err(tangent_of_snapshot(m, s)).find("the snapshot carries an OPEN phase hinge"), std::string::npos);
  s.hinges[0].closed = true;
  auto t = tangent_of_snapshot(m, s);
  ASSERT_TRUE(t.ok()) << err(t);
  ASSERT_TRUE(t->active);
  EXPECT_EQ(t->active->bars, s.active_bars);
  EXPECT_EQ(t->active->supports, s.active_supports);
  EXPECT_TRUE(same_bits(t->state, s.acc));
  EXPECT_EQ(to_string(t->source), "etat:S");
  EXPECT_EQ(t->fingerprint, s.model_fingerprint);
}

// A resumed run never reports a number that is not finite: a save point
// held in memory (which no reader range-checked) with an infinite
// displacement, or with a moment so large that the creep of the suffix
// overflows, fails the run instead of returning infinities.
TEST(PhasingResume, ResultsThatOverflowAreRefused) {
  // The run holds the model and the law by reference: both outlive it.
  const Model m = beam();
  const TimeDependentConcrete c = law();
  SauverState s = saved();
  s.acc.u_full[7] = -std::numeric_limits<double>::infinity();
  auto run = resume_from_snapshot(m, c, s);
  ASSERT_TRUE(run.ok()) << err(run);
  EXPECT_EQ(err(finish(std::move(*run))), "phasage result not finite: final_state.u_full[7] is -inf " + kDash +
                                              " the accumulated state overflowed, and the run has no result to "
                                              "report");
  s = saved();
  s.acc.bar_forces[2].f_local[5] = std::numeric_limits<double>::max();
  auto creep = resume_from_snapshot(m, c, s);
  ASSERT_TRUE(creep.ok()) << err(creep);
  const bool applied = apply_events(*creep, {event::Date{400}, event::Etat{"B"}}).ok();
  EXPECT_FALSE(applied && finish(std::move(*creep)).ok());
}

}  // namespace

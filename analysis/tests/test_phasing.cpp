// Construction phasing against hand oracles: span-by-span erection against
// superposition, creep redistribution of a beam made continuous (the
// Dischinger recurrence), a jacked support, the balancing load of a parabolic
// tendon, ledgers that sum to the state, and chains and variant branches that
// reproduce the one-piece run bit for bit.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <cstring>

#include "tavo/analysis/phasing/phasing.hpp"
#include "tavo/analysis/phasing/legacy.hpp"

#include "fixtures/bar_line.hpp"

namespace fixtures = tavo::testing;

using namespace tavo;
using namespace tavo::phasing;

namespace {

constexpr double kE = 30e9, kI = 0.05, kA = 0.6;

// A straight beam along X in the Plane option, `per_span` bars per span,
// supports (dx, dy pinned at the first, dy elsewhere) at every span end.
Model beam(int spans, int per_span, double span) {
  Model m;
  m.option = ModelOption::Plane;
  m.materials.push_back({1, std::nullopt, kE, 0.2, std::nullopt, 9.81, std::nullopt});
  Props p;
  p.sx = kA;
  p.ix = 0.01;
  p.iy = kI;
  p.iz = kI;
  m.sections.push_back({1, std::nullopt, SectionConstant{p}});
  fixtures::add_bar_line(m, span, per_span, spans);
  fixtures::add_bearings(m, fixtures::span_ends(per_span, spans), fixtures::kPlanePin, fixtures::kPlaneRoller);
  return m;
}

TimeDependentConcrete ceb(double rh = 70) {
  TimeDependentConcrete law;
  law.code = hereditary::ConcreteCode::Ceb90;
  law.fck = 35;
  law.rh = rh;
  return law;
}

std::vector<Id> range(Id a, Id b) {
  std::vector<Id> v;
  for (Id i = a; i <= b; ++i) v.push_back(i);
  return v;
}

std::vector<Load> udl(Id first, Id last, double q) {
  std::vector<Load> v;
  for (Id b = first; b <= last; ++b) v.push_back(BarUniform{b, {0.0, -q, 0.0}, LoadFrame::Global});
  return v;
}

// Bending moment Mz carried across a node from the bar ending there
// (sagging positive for a beam along +X).
double moment_at_end(const CaseState& s, std::size_t bar_pos) { return s.bar_forces[bar_pos].f_local[11]; }

template <class R>
std::string err(const R& r) {
  EXPECT_FALSE(r.ok());
  return r.ok() ? std::string() : to_string(r.error());
}

bool same_bits(const CaseState& a, const CaseState& b) {
  if (a.u_full.size() != b.u_full.size() || a.bar_forces.size() != b.bar_forces.size()) return false;
  if (std::memcmp(a.u_full.data(), b.u_full.data(), a.u_full.size() * sizeof(double)) != 0) return false;
  if (std::memcmp(a.reactions.data(), b.reactions.data(), a.reactions.size() * sizeof(double)) != 0) return false;
  for (std::size_t i = 0; i < a.bar_forces.size(); ++i)
    if (a.bar_forces[i].f_local != b.bar_forces[i].f_local || a.bar_forces[i].d_local != b.bar_forces[i].d_local)
      return false;
  return true;
}

void expect_ledgers_sum(const PhasageOutcome& o) {
  for (std::size_t i = 0; i < o.final_state.u_full.size(); ++i) {
    const double sum = o.ledger_g.u_full[i] + o.ledger_po.u_full[i] + o.ledger_dp.u_full[i];
    EXPECT_NEAR(sum, o.final_state.u_full[i], 1e-12 * (1 + std::fabs(o.final_state.u_full[i])));
  }
  for (std::size_t b = 0; b < o.final_state.bar_forces.size(); ++b)
    for (int k = 0; k < 12; ++k) {
      const double v = o.final_state.bar_forces[b].f_local[k];
      const double sum = o.ledger_g.bar_forces[b].f_local[k] + o.ledger_po.bar_forces[b].f_local[k] +
                         o.ledger_dp.bar_forces[b].f_local[k];
      EXPECT_NEAR(sum, v, 1e-9 * (1 + std::fabs(v)));
    }
}

constexpr double kL = 20.0, kQ = 50e3;
constexpr int kPer = 4;

}  // namespace

// Span 1 carries its own load as a simple span; only the load placed after
// span 2 joins sees continuity: M_B = q L^2 / 16 instead of q L^2 / 8.
TEST(PhasingStaged, SpanBySpanMomentFollowsSuperposition) {
  const Model m = beam(2, kPer, kL);
  const auto law = ceb();
  std::vector<PhaseEvent> staged{event::Activate{range(1, kPer), {1, kPer + 1}},
                                 event::Charg{udl(1, kPer, kQ)},
                                 event::Activate{range(kPer + 1, 2 * kPer), {2 * kPer + 1}},
                                 event::Charg{udl(kPer + 1, 2 * kPer, kQ)}};
  auto o = run_phasage(m, law, 28, hereditary::OneShotKernel{}, staged);
  ASSERT_TRUE(o.ok()) << err(o);
  std::vector<PhaseEvent> oneshot{event::Activate{range(1, 2 * kPer), {1, kPer + 1, 2 * kPer + 1}},
                                  event::Charg{udl(1, 2 * kPer, kQ)}};
  auto c = run_phasage(m, law, 28, hereditary::OneShotKernel{}, oneshot);
  ASSERT_TRUE(c.ok()) << err(c);
  const double mb_staged = moment_at_end(o->final_state, kPer - 1);
  const double mb_cont = moment_at_end(c->final_state, kPer - 1);
  EXPECT_NEAR(std::fabs(mb_cont), kQ * kL * kL / 8, 1e-6 * kQ * kL * kL);
  EXPECT_NEAR(std::fabs(mb_staged), kQ * kL * kL / 16, 1e-6 * kQ * kL * kL);
  EXPECT_GT(mb_staged * mb_cont, 0.0);  // same sense (hogging)
  // Reaction at the middle support: 5qL/4 continuous; qL/2 + 5qL/8 staged.
  const std::size_t ib = 6 * kPer + 1;
  EXPECT_NEAR(c->final_state.reactions[ib], 1.25 * kQ * kL, 1e-6 * kQ * kL);
  EXPECT_NEAR(o->final_state.reactions[ib], (0.5 + 0.625) * kQ * kL, 1e-6 * kQ * kL);
  expect_ledgers_sum(*o);
  ASSERT_EQ(o->regime_stamps.size(), 2u);
  EXPECT_EQ(o->regime_stamps[0].event, "charg");
}

// Two simple spans loaded at t0 and made continuous by clavage: creep builds
// the continuity moment. The one_shot kernel is an explicit rate-of-creep
// step, so M_B follows M_{k+1} = M_k + (M_c - M_k) dphi_k exactly and tends
// to (1 - exp(-phi)) M_c.
TEST(PhasingCreep, ContinuityMomentOfBeamMadeContinuousAfterLoading) {
  const Model m = beam(2, kPer, kL);
  TimeDependentConcrete law = ceb();
  ASSERT_EQ(hereditary::creep_strain_ratio(law).first, 1.0);
  const double t0 = 28;
  std::vector<PhaseEvent> ev{event::Activate{range(1, 2 * kPer), {1, kPer + 1, 2 * kPer + 1}},
                             event::PlaceHinge{kPer, BarEnd::Extremity, false, true},
                             event::Charg{udl(1, 2 * kPer, kQ)},
                             event::CloseHinge{kPer, BarEnd::Extremity}};
  std::vector<double> dates;
  for (int k = 1; k <= 400; ++k) dates.push_back(t0 + std::pow(10.0, 4.0 * k / 400.0) - 1.0);
  for (double t : dates) ev.push_back(event::Date{t});
  auto o = run_phasage(m, law, t0, hereditary::OneShotKernel{}, ev);
  ASSERT_TRUE(o.ok()) << err(o);
  double keep = 1.0;  // prod (1 - dphi_k)
  double prev = t0;
  for (double t : dates) {
    keep *= 1.0 - (hereditary::creep_coefficient(law, t, t0) - hereditary::creep_coefficient(law, prev, t0));
    prev = t;
  }
  const double mc = kQ * kL * kL / 8;
  const double mb = std::fabs(moment_at_end(o->final_state, kPer - 1));
  EXPECT_NEAR(mb, mc * (1.0 - keep), 1e-6 * mc);
  const double phi = hereditary::creep_coefficient(law, dates.back(), t0);
  EXPECT_GT(phi, 1.0);
  EXPECT_NEAR(mb / mc, 1.0 - std::exp(-phi), 0.01);
  expect_ledgers_sum(*o);
  EXPECT_FALSE(o->ledger_invalidated_by);
}

// Raising the middle support of a two-span beam by delta: M_B = 3 EI delta /
// L^2 and R_B = 6 EI delta / L^3.
TEST(PhasingJack, SupportDisplacementOfTwoSpanBeam) {
  const Model m = beam(2, kPer, kL);
  const auto law = ceb();
  const double delta = 0.01;
  std::vector<PhaseEvent> ev{event::Activate{range(1, 2 * kPer), {1, kPer + 1, 2 * kPer + 1}},
                             event::Jack{kPer + 1, 1, delta, JackMode::Relatif}};
  auto o = run_phasage(m, law, 28, hereditary::OneShotKernel{}, ev);
  ASSERT_TRUE(o.ok()) << err(o);
  const double ei = kE * kI;
  EXPECT_NEAR(std::fabs(moment_at_end(o->final_state, kPer - 1)), 3 * ei * delta / (kL * kL), 1e-6 * ei * delta);
  EXPECT_NEAR(o->final_state.reactions[6 * kPer + 1], 6 * ei * delta / (kL * kL * kL), 1e-3);
  EXPECT_DOUBLE_EQ(o->final_state.u_full[6 * kPer + 1], delta);
  ASSERT_EQ(o->regime_stamps.size(), 1u);
  EXPECT_EQ(o->regime_stamps[0].event, "jack");

  // Absolu to the same value afterwards is a no-op; JackToZero brings it back.
  ev.push_back(event::Jack{kPer + 1, 1, delta, JackMode::Absolu});
  ev.push_back(event::JackToZero{kPer + 1, JackDisplacementForm{}});
  auto back = run_phasage(m, law, 28, hereditary::OneShotKernel{}, ev);
  ASSERT_TRUE(back.ok()) << err(back);
  EXPECT_EQ(back->regime_stamps.size(), 2u);
  EXPECT_NEAR(back->final_state.u_full[6 * kPer + 1], 0.0, 1e-15);
  EXPECT_NEAR(back->final_state.reactions[6 * kPer + 1], 0.0, 1e-6);
}

// Zeroing a reaction by the unit-jack influence: the middle support of a
// loaded two-span beam driven to zero reaction leaves one simple span 2L.
TEST(PhasingJack, ReactionToZeroLeavesTheLongSpan) {
  const Model m = beam(2, kPer, kL);
  const auto law = ceb();
  std::vector<PhaseEvent> ev{event::Activate{range(1, 2 * kPer), {1, kPer + 1, 2 * kPer + 1}},
                             event::Charg{udl(1, 2 * kPer, kQ)},
                             event::JackToZero{kPer + 1, JackReactionForm{1}}};
  auto o = run_phasage(m, law, 28, hereditary::OneShotKernel{}, ev);
  ASSERT_TRUE(o.ok()) << err(o);
  EXPECT_NEAR(o->final_state.reactions[6 * kPer + 1], 0.0, 1e-6 * kQ * kL);
  const double l2 = 2 * kL;
  EXPECT_NEAR(std::fabs(moment_at_end(o->final_state, kPer - 1)), kQ * l2 * l2 / 8, 1e-6 * kQ * l2 * l2);
  EXPECT_NEAR(-o->final_state.u_full[6 * kPer + 1], 5 * kQ * std::pow(l2, 4) / (384 * kE * kI), 1e-9);
}

// A parabolic tendon of sag f balances a uniform load 8 P f / L^2: under both
// the beam stays straight and free of bending, in pure compression P.
TEST(PhasingPrestress, ParabolicTendonBalancesItsLoad) {
  const Model m = beam(1, 2, kL);
  const auto law = ceb();
  const double p = 5e6, f = 0.5;
  const double q = 8 * p * f / (kL * kL);
  // e(x) = -4 f x (L - x) / L^2, cut at mid-span into two parabolic pieces.
  std::vector<PhaseEvent> ev{event::Activate{{1, 2}, {1, 3}},
                             event::Prestress{{prestress::Tendon{1, 0.0, -0.75 * f, -f, p},
                                               prestress::Tendon{2, -f, -0.75 * f, 0.0, p}}},
                             event::Etat{"P"},
                             event::Charg{udl(1, 2, q)}};
  auto o = run_phasage(m, law, 28, hereditary::OneShotKernel{}, ev);
  ASSERT_TRUE(o.ok()) << err(o);
  const CaseState& s = o->final_state;
  for (std::size_t i = 0; i < s.u_full.size(); i += 6) EXPECT_NEAR(s.u_full[i + 1], 0.0, 1e-12);
  for (const BarState& b : s.bar_forces) {
    EXPECT_NEAR(b.f_local[5], 0.0, 1e-6 * p * f);
    EXPECT_NEAR(b.f_local[11], 0.0, 1e-6 * p * f);
    EXPECT_NEAR(b.f_local[6], -p, 1e-6 * p);  // compression
  }
  // Prestress alone: camber 5 q L^4 / (384 EI) and mid-span moment P f.
  const CaseState& ps = o->etats.at(0).state;
  EXPECT_NEAR(ps.u_full[6 * 1 + 1], 5 * q * std::pow(kL, 4) / (384 * kE * kI), 1e-9);
  EXPECT_NEAR(std::fabs(ps.bar_forces[0].f_local[11]), p * f, 1e-6 * p * f);
  EXPECT_EQ(o->regime_stamps[0].event, "prestress");
  expect_ledgers_sum(*o);
  EXPECT_NEAR(o->ledger_po.u_full[7], ps.u_full[7], 1e-15);
}

// The loss chain mixes MPa (ep, stresses) and N: with ap = 1e-3 m2,
// ep = 195000 MPa and a draw-in of 6 mm on a 20 m tendon without friction,
// the full-length set-back is ep delta / L = 58.5 MPa, i.e. 58.5 kN.
TEST(PhasingPrestress, DrawInLossIsConvertedFromMegapascals) {
  const Model m = beam(1, 1, kL);
  const auto law = ceb();
  TendonLosses ls;
  ls.ep = 195000;
  ls.ap = 1e-3;
  ls.delta = 0.006;
  std::vector<PhaseEvent> ev{event::Activate{{1}, {1, 2}},
                             event::PrestressLosses{{{prestress::Tendon{1, 0, 0, 0, 1.2e6}, ls}}}};
  auto run = new_run(m, law, 28, hereditary::OneShotKernel{});
  ASSERT_TRUE(run.ok());
  for (const auto& e : ev) ASSERT_TRUE(apply_phase_event(*run, e).ok());
  const LiveTendon& t = run->state.ev.live_tendons.at(0);
  EXPECT_NEAR(t.force, 1.2e6 - 58.5e3, 1e-6);
  EXPECT_NEAR(t.losses.sigma_pi, (1.2e6 - 58.5e3) / 1e-3 / 1e6, 1e-9);  // MPa
  EXPECT_NEAR(run->state.ev.acc.bar_forces[0].f_local[6], -(1.2e6 - 58.5e3), 1e-3);
}

// Relaxation in a phasing run is the steel relaxation a designer computes by
// hand: on a bar outside the law's material the tendon neither creeps nor
// shrinks, so each Date takes (5/6) Ap (rho(t) - rho(t_old)) off its force,
// rho being ec2_relaxation after the hours since tensioning: the run and the
// loss function share one definition of the class constants.
TEST(PhasingPrestress, DateRelaxationIsTheRelaxationFunction) {
  // The law creeps the second span alone (material 2), which is never cast:
  // the tendon's bar neither creeps nor shrinks.
  Model m = beam(2, 1, kL);
  m.materials.push_back({2, std::nullopt, kE, 0.2, std::nullopt, 9.81, std::nullopt});
  m.bars[1].material = 2;
  auto law = ceb();
  law.material = 2;
  for (auto cls : {prestress::RelaxationClass::Class1Ordinary,
                   prestress::RelaxationClass::Class2LowRelaxation,
                   prestress::RelaxationClass::Class3Bars}) {
    TendonLosses ls;
    ls.ep = 195000;
    ls.ap = 1e-3;
    ls.relaxation = cls;
    ls.fpk = 1860;
    auto run = new_run(m, law, 28, hereditary::OneShotKernel{});
    ASSERT_TRUE(run.ok());
    ASSERT_TRUE(apply_phase_event(*run, event::Activate{{1}, {1, 2}}).ok());
    ASSERT_TRUE(apply_phase_event(*run, event::PrestressLosses{{{prestress::Tendon{1, 0, 0, 0, 1.3e6}, ls}}}).ok());
    const LiveTendon& t = run->state.ev.live_tendons.at(0);
    ASSERT_EQ(t.t0, 28.0);
    auto rho = [&](double date) {
      return prestress::ec2_relaxation(cls, (date - 28.0) * 24.0, t.losses.sigma_pi, ls.fpk);
    };
    double force = t.force, prev = 28.0;
    for (double date : {60.0, 1028.0, 10028.0}) {
      ASSERT_TRUE(apply_phase_event(*run, event::Date{date}).ok());
      force -= ls.ap * (5.0 / 6.0 * (rho(date) - rho(prev))) * 1e6;
      EXPECT_DOUBLE_EQ(run->state.ev.live_tendons.at(0).force, force) << date;
      prev = date;
    }
    EXPECT_LT(force, 0.99 * 1.3e6);  // a real loss, not two zeros compared
  }
}

// A second tendon compresses the concrete at the first one's level: the
// first loses ep/Ec of that stress times its area, as elastic shortening.
TEST(PhasingPrestress, SecondTensioningShortensTheFirstTendon) {
  const Model m = beam(1, 1, kL);
  const auto law = ceb();
  TendonLosses ls;
  ls.ep = 195000;
  ls.ap = 2e-3;
  std::vector<PhaseEvent> ev{event::Activate{{1}, {1, 2}},
                             event::PrestressLosses{{{prestress::Tendon{1, 0, 0, 0, 2e6}, ls}}},
                             event::PrestressLosses{{{prestress::Tendon{1, 0, 0, 0, 3e6}, ls}}}};
  auto o = run_phasage(m, law, 28, hereditary::OneShotKernel{}, ev);
  ASSERT_TRUE(o.ok()) << err(o);
  std::vector<std::string_view> stamps;
  for (const auto& s : o->regime_stamps) stamps.push_back(s.event);
  EXPECT_EQ(stamps, (std::vector<std::string_view>{"prestress", "prestress", "redistribution"}));
  // Loss of the first tendon: ep * (3e6 / (E A)) * ap, then its own
  // equivalent load gives that force back to the concrete.
  const double loss = ls.ep * 1e6 * (3e6 / (kE * kA)) * ls.ap;
  EXPECT_NEAR(-o->final_state.bar_forces[0].f_local[6], 5e6 - loss, 1e-3);
}

TEST(PhasingDrivers, ChainAndVariantsReproduceTheOnePieceRun) {
  const Model m = beam(2, kPer, kL);
  const auto law = ceb();
  std::vector<PhaseEvent> a{event::Activate{range(1, kPer), {1, kPer + 1}}, event::Charg{udl(1, kPer, kQ)},
                            event::Date{60}, event::Etat{"span1"}};
  std::vector<PhaseEvent> b{event::Activate{range(kPer + 1, 2 * kPer), {2 * kPer + 1}},
                            event::Charg{udl(kPer + 1, 2 * kPer, kQ)}, event::Date{400}};
  // Span 2 joins, then the middle support is removed: one span of 2L.
  std::vector<PhaseEvent> c{event::Activate{range(kPer + 1, 2 * kPer), {2 * kPer + 1}},
                            event::Deactivate{{}, {kPer + 1}}, event::Date{1000}};
  std::vector<PhaseEvent> empty;
  auto cat = [](std::vector<std::vector<PhaseEvent>> parts) {
    std::vector<PhaseEvent> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  auto whole = run_phasage(m, law, 28, hereditary::OneShotKernel{}, cat({a, b, c}));
  ASSERT_TRUE(whole.ok()) << err(whole);
  auto chain = run_phasage_chain(m, law, 28, {&a, &empty, &b, &c});
  ASSERT_TRUE(chain.ok()) << err(chain);
  EXPECT_TRUE(same_bits(whole->final_state, chain->final_state));
  EXPECT_TRUE(same_bits(whole->ledger_g, chain->ledger_g));
  EXPECT_EQ(whole->etats.size(), chain->etats.size());

  auto ab = run_phasage(m, law, 28, hereditary::OneShotKernel{}, cat({a, b}));
  auto ac = run_phasage(m, law, 28, hereditary::OneShotKernel{}, cat({a, c}));
  for (int workers : {1, 4}) {
    tbb::global_control gc(tbb::global_control::max_allowed_parallelism, workers);
    auto v = run_phasage_variants(m, law, 28, a, {&b, &c, &b});
    ASSERT_TRUE(v.ok()) << err(v);
    ASSERT_EQ(v->size(), 3u);
    EXPECT_TRUE(same_bits((*v)[0].final_state, ab->final_state));
    EXPECT_TRUE(same_bits((*v)[1].final_state, ac->final_state));
    EXPECT_TRUE(same_bits((*v)[2].final_state, ab->final_state));
    EXPECT_EQ((*v)[1].ledger_invalidated_by, ac->ledger_invalidated_by);
  }
  // Errors: no stages, no branches (after the prefix), first failing branch.
  EXPECT_EQ(err(run_phasage_chain(m, law, 28, {})), kEmptyChain);
  EXPECT_NE(err(run_phasage_variants(m, law, 28, a, {})).find("has no branches"), std::string::npos);
  std::vector<PhaseEvent> bad1{event::Date{1}}, bad2{event::Charg{udl(99, 99, 1)}};
  EXPECT_NE(err(run_phasage_variants(m, law, 28, a, {&b, &bad2, &bad1})).find("targets bar 99"), std::string::npos);
}

TEST(PhasingLedgers, ReleaseOfForceCarryingBarInvalidatesOnce) {
  const Model m = beam(2, kPer, kL);
  const auto law = ceb();
  std::vector<PhaseEvent> ev{event::Activate{range(1, 2 * kPer), {1, kPer + 1, 2 * kPer + 1}},
                             event::Charg{udl(1, 2 * kPer, kQ)},
                             event::Deactivate{{2 * kPer, kPer + 1, 2 * kPer, kPer + 2, kPer + 3}, {2 * kPer + 1}},
                             event::Deactivate{range(1, kPer), {}}};
  auto o = run_phasage(m, law, 28.5, hereditary::OneShotKernel{}, ev);
  ASSERT_TRUE(o.ok()) << err(o);
  ASSERT_TRUE(o->ledger_invalidated_by);
  EXPECT_EQ(o->ledger_invalidated_by->substr(0, 60), "deactivate of force-carrying bars [8, 5, 6, 7] at date 28.5 ");
  expect_ledgers_sum(*o);
  auto w = phasage_weighted(o->ledger_g, o->ledger_po, o->ledger_dp, o->ledger_invalidated_by, o->final_state, 1,
                            1, 1);
  EXPECT_NE(err(w).find("origin ledgers were invalidated by: deactivate"), std::string::npos);
}

TEST(PhasingIncrement, ConsecutiveIncrementsShareOneFactorisation) {
  const Model m = beam(2, kPer, kL);
  const auto law = ceb();
  auto run = new_run(m, law, 28, hereditary::OneShotKernel{});
  ASSERT_TRUE(run.ok());
  std::vector<PhaseEvent> ev{event::Activate{range(1, kPer), {1, kPer + 1}}, event::Charg{udl(1, 1, 1)},
                             event::Charg{udl(2, 2, 1)}, event::Activate{{kPer + 1}, {}},
                             event::Charg{udl(1, 1, 1)}};
  for (const auto& e : ev) ASSERT_TRUE(apply_phase_event(*run, e).ok());
  EXPECT_EQ(run->state.system_builds, 2u);
  EXPECT_EQ(run->state.cache_hits, 1u);
}

// A node that nothing active reaches is held by its automatic fixing: a
// force there shows in its reaction and moves nothing.
// A load on a node that no active bar reaches would sit on the node's
// fixing for ever: the event is refused, naming the node, also before any
// bar is active; a load on a bar that is not active still names the bar.
TEST(PhasingIncrement, LoadOnANodeNoActiveBarReachesIsRefused) {
  const Model m = beam(2, kPer, kL);
  const auto law = ceb();
  const std::vector<std::pair<std::vector<PhaseEvent>, std::string>> cases{
      {{event::Activate{range(1, kPer), {1, kPer + 1}}, event::Charg{{NodalForce{2 * kPer + 1, 0, -1000}}}},
       "phasage increment load targets node 9, which no active bar reaches"},
      {{event::Activate{{}, {1}}, event::Charg{{NodalForce{1, 0, -1}}}},
       "phasage increment load targets node 1, which no active bar reaches"},
      {{event::Charg{{SelfWeight{}, BarUniform{3, {0.0, -1.0, 0.0}, LoadFrame::Global}}}},
       "phasage increment load targets bar 3, which is not active"},
  };
  for (const auto& [events, text] : cases) {
    auto o = run_phasage(m, law, 28, hereditary::OneShotKernel{}, events);
    EXPECT_EQ(err(o).rfind(text, 0), 0u) << err(o);
  }
}

// Removing every bar gives the supports their reactions back: with nothing
// left to carry it, the released end force goes straight into the support.
TEST(PhasingIncrement, RemovingTheOnlyBarsLeavesNoReaction) {
  const Model m = beam(1, kPer, kL);
  const auto law = ceb();
  std::vector<PhaseEvent> ev{event::Activate{range(1, kPer), {1, kPer + 1}}, event::Charg{udl(1, kPer, kQ)},
                             event::Deactivate{range(1, kPer), {}}};
  auto o = run_phasage(m, law, 28, hereditary::OneShotKernel{}, ev);
  ASSERT_TRUE(o.ok()) << err(o);
  for (double r : o->final_state.reactions) EXPECT_NEAR(r, 0.0, 1e-9 * kQ * kL);
  ASSERT_EQ(o->regime_stamps.size(), 2u);
  EXPECT_EQ(o->regime_stamps[1].event, std::string_view("deactivate-release"));
}

// The older staged construction on the same erection sequence gives the
// same moments as the timeline engine.
TEST(PhasingLegacy, StagedConstructionMatchesTheTimeline) {
  const Model m = beam(2, kPer, kL);
  std::vector<StageRecord> stages(2);
  stages[0].activate_bars = range(1, kPer);
  stages[0].activate_supports = {1, kPer + 1};
  stages[0].loads = udl(1, kPer, kQ);
  stages[1].activate_bars = range(kPer + 1, 2 * kPer);
  stages[1].activate_supports = {2 * kPer + 1};
  stages[1].loads = udl(kPer + 1, 2 * kPer, kQ);
  auto s = solve_staged_construction(m, stages);
  ASSERT_TRUE(s.ok()) << err(s);
  ASSERT_EQ(s->size(), 2u);
  EXPECT_NEAR(std::fabs(moment_at_end((*s)[1], kPer - 1)), kQ * kL * kL / 16, 1e-6 * kQ * kL * kL);
  EXPECT_NEAR(moment_at_end((*s)[0], kPer - 1), 0.0, 1e-6 * kQ * kL * kL);
}

// A statically determinate beam under its held case creeps without change
// of forces: deflection (1 + phi) times the elastic one.
TEST(PhasingLegacy, CreepOfDeterminateBeamScalesDeflection) {
  Model m = beam(1, 2, kL);
  LoadCase lc{1, std::nullopt, udl(1, 2, kQ)};
  m.load_cases.push_back(lc);
  TimeDependentConcrete law = ceb();
  auto s = solve_creep_phasing(m, law, 28, {28, 100, 1000}, 0);
  ASSERT_TRUE(s.ok()) << err(s);
  // Mid-span of the simple span (node 2, dy) under q downwards: 5 q L^4 / 384 EI.
  const double el = -5.0 * kQ * std::pow(kL, 4) / (384.0 * kE * kI);
  EXPECT_NEAR((*s)[0].u_full[7], el, 1e-9 * std::fabs(el));
  const double phi = hereditary::creep_coefficient(law, 1000, 28);
  EXPECT_NEAR((*s)[2].u_full[7], (1 + phi) * el, 1e-9 * std::fabs(el));
  EXPECT_NEAR((*s)[2].bar_forces[0].f_local[11], (*s)[0].bar_forces[0].f_local[11], 1e-6 * kQ);
  EXPECT_NE(err(solve_creep_phasing(m, law, 28, {100}, 1)).find("phasing: load case 1 out of range"),
            std::string::npos);
}

// A dislocation that an increment imposes inside a bar stays in the state:
// the pinned bar kinked by theta at mid-span reads theta L / 4 there, as a
// static case does. A save point holds the jump while the run or one of its
// ETATs holds it; once taken off again nothing is left of it. A bar cast
// again starts without it.
TEST(PhasingDislocation, StateAndSavePointKeepTheJump) {
  const Model m = beam(1, 1, kL);
  const auto law = ceb();
  const double theta = 0.01;
  const auto kink = [&](double t) { return event::Charg{{Dislocation{1, 0.5, {0.0, 0.0, 0.0, t}}}}; };
  const event::Activate all{{1}, {1, 2}};
  auto held = run_phasage(m, law, 28, hereditary::OneShotKernel{}, {all, kink(theta)});
  ASSERT_TRUE(held.ok()) << err(held);
  const BarState& b = held->final_state.bar_forces[0];
  EXPECT_NEAR(b.local_disp_at(0.5)[1], -theta * kL / 4, 1e-12);
  EXPECT_NEAR(b.local_disp_at(0.5)[5], -theta / 2, 1e-12);
  EXPECT_NEAR(b.local_disp_at(0.5 + 1e-12)[5], theta / 2, 1e-12);

  auto saved = run_phasage(m, law, 28, hereditary::OneShotKernel{},
                           {all, kink(theta), event::Etat{"e"}, kink(-theta), event::Sauver{"s"}});
  ASSERT_TRUE(saved.ok()) << err(saved);
  const SauverState& s = saved->snapshots.at(0).second;
  EXPECT_TRUE(s.acc.bar_forces[0].dislocations.empty());
  ASSERT_EQ(s.etats.at(0).state.bar_forces[0].dislocations.size(), 1u);
  EXPECT_EQ(s.etats[0].state.bar_forces[0].dislocations[0].jump[5], theta);

  auto recast = run_phasage(m, law, 28, hereditary::OneShotKernel{},
                            {all, kink(theta), event::Deactivate{{1}, {}}, event::Activate{{1}, {}}});
  ASSERT_TRUE(recast.ok()) << err(recast);
  EXPECT_TRUE(recast->final_state.bar_forces[0].dislocations.empty());
}

// A long continuous girder cast and loaded at one age creeps without moving
// its forces: the hereditary histories keep the one step of the load, not a
// step per Date of the solves' noise, and the run gives the one_shot numbers
// (one loading age: the hereditary sum telescopes to phi(t, t0)). Made
// continuous after loading, its forces really move: every Date records a
// step on the bars whose moments redistribute.
TEST(PhasingHereditary, HistoriesGrowOnlyWhereForcesReallyChange) {
  const int spans = 8, per = 40;
  const Model m = beam(spans, per, kL);
  const auto law = ceb();
  std::vector<Id> sup;
  for (int s = 0; s <= spans; ++s) sup.push_back(s * per + 1);
  std::vector<double> dates;
  for (int k = 1; k <= 40; ++k) dates.push_back(28.0 + std::pow(1e4, k / 40.0));
  const auto run_with = [&](CreepKernel kernel, bool continuous_after) {
    auto run = new_run(m, law, 28, std::move(kernel));
    EXPECT_TRUE(run.ok());
    std::vector<PhaseEvent> ev{event::Activate{range(1, spans * per), sup}};
    if (continuous_after) ev.push_back(event::PlaceHinge{per, BarEnd::Extremity, false, true});
    ev.push_back(event::Charg{udl(1, spans * per, kQ)});
    if (continuous_after) ev.push_back(event::CloseHinge{per, BarEnd::Extremity});
    for (double t : dates) ev.push_back(event::Date{t});
    for (const auto& e : ev) {
      const auto applied = apply_phase_event(*run, e);
      EXPECT_TRUE(applied.ok()) << err(applied);
    }
    return std::move(*run);
  };
  const auto fit = hereditary::fit_kelvin_chain_to_law(law);
  ASSERT_TRUE(fit.ok());
  const PhasageRun one_shot = run_with(hereditary::OneShotKernel{}, false);
  const PhasageRun volterra = run_with(hereditary::VolterraKernel{}, false);
  const PhasageRun kelvin = run_with(hereditary::KelvinChainKernel{*fit}, false);
  const HereditaryState& hv = *volterra.state.ev.hereditary;
  for (const auto& steps : hv.history) EXPECT_EQ(steps.size(), 1u);
  // The rate bank holds the Kelvin chain's whole history.
  for (const auto& steps : kelvin.state.ev.hereditary->history) EXPECT_TRUE(steps.empty());
  const auto& u1 = one_shot.state.ev.acc.u_full;
  const auto& uv = volterra.state.ev.acc.u_full;
  double umax = 0;
  for (double u : u1) umax = std::max(umax, std::fabs(u));
  for (std::size_t i = 0; i < u1.size(); ++i) EXPECT_NEAR(uv[i], u1[i], 1e-9 * umax);

  const PhasageRun hinged = run_with(hereditary::VolterraKernel{}, true);
  // The bars next to the clavage carry the continuity moment that creep
  // builds: one step for the load, then one per Date but the last.
  EXPECT_EQ(hinged.state.ev.hereditary->history[per - 1].size(), dates.size());
  EXPECT_EQ(hinged.state.ev.hereditary->history[per].size(), dates.size());
}

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tavo/model/materials/prestress.hpp"

using namespace tavo::prestress;

// ---------------------------------------------------------------- tendon geometry

class TendonShapes : public ::testing::TestWithParam<Tendon> {};

TEST_P(TendonShapes, QuadraticThroughTheThreeEccentricities) {
  const Tendon& t = GetParam();
  EXPECT_DOUBLE_EQ(e_at(t, 0.0), t.e_start);
  EXPECT_NEAR(e_at(t, 0.5), t.e_mid, 1e-15);
  EXPECT_NEAR(e_at(t, 1.0), t.e_end, 1e-15);
  EXPECT_DOUBLE_EQ(sag(t), t.e_mid - 0.5 * (t.e_start + t.e_end));
  auto [m0, m1] = end_moments(t);
  EXPECT_EQ(m0, t.force * t.e_start);
  EXPECT_EQ(m1, t.force * t.e_end);
}

TEST_P(TendonShapes, BalancingLoadIsForceTimesCurvatureAndInEquilibrium) {
  const Tendon& t = GetParam();
  for (double length : {8.0, 30.0}) {
    double w = balancing_udl(t, length);
    // Curvature of the duct by central differences of e(x) = e_at(x/L).
    double h = 0.01;
    for (double xi : {0.2, 0.5, 0.8}) {
      double curv = (e_at(t, xi + h) - 2.0 * e_at(t, xi) + e_at(t, xi - h)) / (h * length * h * length);
      EXPECT_NEAR(w, t.force * curv, 1e-9 * std::fabs(t.force));
    }
    // The anchor transverse forces +P e'(0) and -P e'(L) balance the uniform load.
    auto [s0, s1] = anchor_tangents(t, length);
    EXPECT_NEAR(w * length + t.force * s0 - t.force * s1, 0.0, 1e-9 * std::fabs(t.force));
    // Tangents match the quadratic's derivative.
    EXPECT_NEAR(s0, (e_at(t, 1e-6) - e_at(t, -1e-6)) / (2e-6 * length), 1e-8);
    EXPECT_NEAR(s1, (e_at(t, 1.0 + 1e-6) - e_at(t, 1.0 - 1e-6)) / (2e-6 * length), 1e-8);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TendonShapes,
                         ::testing::Values(Tendon{1, 0.0, -0.5, 0.0, 3e6},
                                           Tendon{2, 0.2, -0.6, 0.1, 4.5e6},
                                           Tendon{3, -0.3, 0.4, -0.3, 1e6},
                                           Tendon{4, 0.1, 0.1, 0.1, 2e6},
                                           Tendon{5, 0.0, -0.4, 0.25, -1e6}));

TEST(Tendon, DrapedTendonBalancesEightPfOverLSquared) {
  // Classic load balancing: a parabola of sag f pushes up 8 P f / L^2.
  Tendon t{7, 0.0, -0.45, 0.0, 2.5e6};
  EXPECT_DOUBLE_EQ(balancing_udl(t, 30.0), 8.0 * 2.5e6 * 0.45 / 900.0);
  EXPECT_EQ(balancing_udl(t, 0.0), 0.0);
  EXPECT_EQ(balancing_udl(t, -4.0), 0.0);
  EXPECT_EQ(anchor_tangents(t, -1.0), std::make_pair(0.0, 0.0));
  EXPECT_EQ(anchor_tangents(t, 0.0), std::make_pair(0.0, 0.0));
  EXPECT_DOUBLE_EQ(anchor_tangents(t, 30.0).first, -4.0 * 0.45 / 30.0);
  // No clamping of the relative abscissa.
  EXPECT_DOUBLE_EQ(e_at(t, 2.0), -0.45 * 4.0 * 2.0 * (1.0 - 2.0));
}

// ---------------------------------------------------------------- passage-point profiles

using Points = std::vector<std::pair<double, double>>;

TEST(PassageProfile, SingleParabola) {
  auto p = build_passage_profile({{0, 0}, {5, -0.5}, {10, 0}});
  ASSERT_TRUE(p.ok()) << p.error();
  ASSERT_EQ(p->spans.size(), 1u);
  EXPECT_NEAR(profile_e(*p, 5.0), -0.5, 1e-15);
  EXPECT_NEAR(profile_slope(*p, 0.0), -0.2, 1e-15);
  EXPECT_NEAR(profile_slope(*p, 10.0), 0.2, 1e-15);
  EXPECT_NEAR(profile_alpha(*p, 10.0), 0.4, 1e-15);
  EXPECT_NEAR(profile_alpha(*p, 2.5), 0.1, 1e-15);  // 2|a|(x - x0), a = 0.02
  EXPECT_NEAR(profile_alpha(*p, 50.0), 0.4, 1e-15);  // beyond the end: the total
  EXPECT_NEAR(profile_alpha(*p, -5.0), 0.2, 1e-15);  // before x0: |e'(x) - e'(x0)|
  EXPECT_EQ(profile_x_range(*p), std::make_pair(0.0, 10.0));
  Tendon t = profile_to_tendon(*p, 4, 2e6);
  EXPECT_EQ(t.bar, 4);
  EXPECT_EQ(t.force, 2e6);
  EXPECT_NEAR(t.e_start, 0.0, 1e-15);
  EXPECT_NEAR(t.e_mid, -0.5, 1e-15);
  EXPECT_NEAR(t.e_end, 0.0, 1e-15);
  EXPECT_NEAR(sag(t), -0.5, 1e-15);
  // Extrapolation on the end spans.
  EXPECT_NEAR(profile_e(*p, 12.0), 0.02 * 144.0 - 0.2 * 12.0, 1e-14);
}

TEST(PassageProfile, TangentContinuityThroughEveryPoint) {
  Points pts = {{0, 0.2}, {6, -0.4}, {12, -0.5}, {20, 0.1}, {25, 0.3}};
  auto p = build_passage_profile(pts);
  ASSERT_TRUE(p.ok()) << p.error();
  ASSERT_EQ(p->spans.size(), 3u);
  for (auto [x, e] : pts) EXPECT_NEAR(profile_e(*p, x), e, 1e-12) << x;
  for (std::size_t k = 1; k < p->spans.size(); ++k) {
    const auto& a = p->spans[k - 1];
    const auto& b = p->spans[k];
    EXPECT_EQ(a.x_end, b.x_start);
    EXPECT_NEAR(2 * a.a * a.x_end + a.b, 2 * b.a * b.x_start + b.b, 1e-12);
  }
  // alpha accumulates the absolute turning of every span.
  double total = 0.0;
  for (const auto& s : p->spans)
    total += std::fabs((2 * s.a * s.x_end + s.b) - (2 * s.a * s.x_start + s.b));
  EXPECT_NEAR(profile_alpha(*p, 25.0), total, 1e-14);
  double mid = profile_alpha(*p, 16.0);
  const auto& s2 = p->spans[1];
  double first = std::fabs(2 * p->spans[0].a * (12.0 - 0.0));
  EXPECT_NEAR(mid, first + std::fabs(2 * s2.a * 16.0 - 2 * s2.a * 12.0), 1e-14);
}

TEST(PassageProfile, Refusals) {
  struct Case {
    Points pts;
    const char* text;
  };
  const Case cases[] = {
      {{{0, 0}, {10, 0}}, "a passage-point profile needs at least 3 points (a parabola)"},
      {{}, "a passage-point profile needs at least 3 points (a parabola)"},
      {{{0, 0}, {5, 0}, {5, 0.1}},
       "passage-point abscissae must be strictly increasing along the bar"},
      {{{0, 0}, {6, 0}, {5, 0.1}},
       "passage-point abscissae must be strictly increasing along the bar"},
      {{{0, 0}, {1, -0.5}, {2, 0}},
       "passage-point profile slope |e'| = 1 exceeds the small-slope limit (0.4); space the passage "
       "points further apart along the bar, so the duct stays flatter"},
      {{{0, 0}, {1, std::nan("")}, {2, 0}},
       "passage-point coordinates must be finite (got (1, NaN) at point 1)"},
      {{{0, 0}, {1, 0}, {INFINITY, 0}},
       "passage-point coordinates must be finite (got (inf, 0) at point 2)"},
  };
  for (const auto& c : cases) {
    auto r = build_passage_profile(c.pts);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.text);
  }
  // A slope of exactly 0.4 is accepted.
  EXPECT_TRUE(build_passage_profile({{0, 0}, {0.5, -0.15}, {1, -0.2}}).ok());
}

// ---------------------------------------------------------------- friction

TEST(Friction, ExponentialOfCurvatureAndWobble) {
  // EN 1992-1-1 eq. 5.45: P(x) = P0 e^-mu(theta + k x).
  EXPECT_DOUBLE_EQ(friction_force(1000, 0.2, -0.5, 0.001, -3), 1000 * std::exp(-0.1));
  EXPECT_DOUBLE_EQ(friction_force(1000, 0.19, 0.3, 0.0, 25), 1000 * std::exp(-0.057));
  EXPECT_DOUBLE_EQ(friction_force(1000, 0.0, 0.3, 0.002, 25), 1000 * std::exp(-0.05));
  EXPECT_EQ(friction_force(1000, 0.0, 0.3, 0.0, 25), 1000.0);
  // Along a draped duct, with alpha from the profile.
  auto p = build_passage_profile({{0, 0}, {15, -0.6}, {30, 0}});
  ASSERT_TRUE(p.ok());
  double alpha = profile_alpha(*p, 30.0);
  EXPECT_NEAR(alpha, 4 * 0.6 * 2 / 30.0, 1e-15);  // 8 f / L
  EXPECT_NEAR(friction_force(3e6, 0.19, alpha, 0.0005, 30.0),
              3e6 * std::exp(-(0.19 * 0.16 + 0.0005 * 30.0)), 1e-6);
}

// ---------------------------------------------------------------- anchorage set-back

// Area under a loss diagram Δσ(x) = Δσ0 - 2 p x over the slipped zone [0, w],
// and over the flat part beyond a first zone of length u, by Simpson's rule
// on each linear piece: the steel shortening ∫Δσ/Ep dx must equal the slip.
static double area(const std::function<double(double)>& f, double a, double b) {
  int n = 200;
  double h = (b - a) / n, s = f(a) + f(b);
  for (int i = 1; i < n; ++i) s += f(a + i * h) * (i % 2 ? 4 : 2);
  return s * h / 3.0;
}

struct SetbackCase {
  double ep, delta, p, l;
};
class SetbackBounded : public ::testing::TestWithParam<SetbackCase> {};
TEST_P(SetbackBounded, LossDiagramAreaEqualsEpTimesDrawIn) {
  const auto& c = GetParam();
  auto r = anchorage_setback_bounded(c.ep, c.delta, c.p, c.l);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_LE(r->omega, c.l);
  double ds = r->dsigma, p = std::fmax(c.p, 0.0);
  double a = area([&](double x) { return ds - 2.0 * p * x; }, 0.0, r->omega);
  EXPECT_NEAR(a, c.ep * c.delta, 1e-9 * c.ep * c.delta);
  // Friction-reversal: the loss vanishes at the end of a wedge.
  if (r->regime == SetbackRegime::Wedge) EXPECT_NEAR(ds - 2.0 * p * r->omega, 0.0, 1e-9);
}
INSTANTIATE_TEST_SUITE_P(Table, SetbackBounded,
                         ::testing::Values(SetbackCase{195000, 0.006, 2.0, 40},
                                           SetbackCase{195000, 0.006, 2.0, 20},
                                           SetbackCase{195000, 0.006, 0.0, 30},
                                           SetbackCase{200000, 0.008, 1.2, 100},
                                           SetbackCase{200000, 0.004, 15.0, 5},
                                           SetbackCase{190000, 0.005, -3.0, 12}));

TEST(Setback, UnboundedAndBoundedValues) {
  EXPECT_EQ(anchorage_setback(195000, 0.006, 0.0), std::make_pair(0.0, 0.0));
  EXPECT_EQ(anchorage_setback(0, 0.006, 2.0), std::make_pair(0.0, 0.0));
  auto [w, ds] = anchorage_setback(195000, 0.006, 2.0);
  EXPECT_DOUBLE_EQ(w, std::sqrt(585.0));
  EXPECT_DOUBLE_EQ(ds, 4.0 * std::sqrt(585.0));
  // No length bound on the unbounded form.
  EXPECT_GT(anchorage_setback(195000, 0.006, 0.01).first, 300.0);

  auto wedge = *anchorage_setback_bounded(195000, 0.006, 2.0, 40);
  EXPECT_EQ(regime_name(wedge.regime), "wedge");
  EXPECT_NEAR(wedge.omega, 24.1868, 1e-4);
  EXPECT_NEAR(wedge.dsigma, 96.7471, 1e-4);
  auto full = *anchorage_setback_bounded(195000, 0.006, 2.0, 20);
  EXPECT_EQ(regime_name(full.regime), "full_length");
  EXPECT_EQ(full.omega, 20.0);
  EXPECT_DOUBLE_EQ(full.dsigma, 98.5);
  auto flat = *anchorage_setback_bounded(195000, 0.006, 0.0, 30);
  EXPECT_EQ(flat.regime, SetbackRegime::FullLength);
  EXPECT_DOUBLE_EQ(flat.dsigma, 195000 * 0.006 / 30);
  auto nan_slope = *anchorage_setback_bounded(195000, 0.006, std::nan(""), 30);
  EXPECT_DOUBLE_EQ(nan_slope.dsigma, flat.dsigma);

  auto none = *anchorage_setback_bounded(0, 0.006, 2.0, 0);
  EXPECT_EQ(none.regime, SetbackRegime::Wedge);
  EXPECT_EQ(none.omega, 0.0);
  EXPECT_EQ(none.dsigma, 0.0);
  for (double l : {0.0, -5.0, std::nan("")}) {
    auto r = anchorage_setback_bounded(195000, 0.006, 2.0, l);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "anchorage_setback_bounded: draw-in delta = 0.006 requested on a tendon of "
              "non-positive length l = " +
                  std::string(l == 0.0 ? "0" : l < 0.0 ? "-5" : "NaN") +
                  " (no geometry to absorb the slip)");
  }
}

TEST(Setback, TensioningEndWords) {
  EXPECT_EQ(*parse_tensioning_ends("or"), TensioningEnds::Or);
  EXPECT_EQ(*parse_tensioning_ends("ex"), TensioningEnds::Ex);
  EXPECT_EQ(*parse_tensioning_ends("or_ex"), TensioningEnds::OrEx);
  EXPECT_EQ(*parse_tensioning_ends("ex_or"), TensioningEnds::ExOr);
  const char* tail = " (expected one of \"or\", \"ex\", \"or_ex\", \"ex_or\")";
  struct Case {
    const char* word;
    std::string quoted;
  };
  for (const Case& c : {Case{"OR", "\"OR\""}, Case{" or", "\" or\""},
                        Case{"a\"b\\c", "\"a\\\"b\\\\c\""}, Case{"x\ny", "\"x\\ny\""}}) {
    auto r = parse_tensioning_ends(c.word);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "unknown tensioning ends " + c.quoted + tail);
  }
}

TEST(Setback, DoubleEnded) {
  const double ep = 195000, delta = 0.006, p = 2.0;
  auto one = *anchorage_setback_bounded(ep, delta, p, 40);

  auto o = *setback_bounded(ep, delta, p, 40, TensioningEnds::Or);
  EXPECT_EQ(o.dsigma_origin, one.dsigma);
  EXPECT_EQ(o.omega_origin, one.omega);
  EXPECT_EQ(o.dsigma_extremity, 0.0);
  EXPECT_FALSE(o.overlap);
  auto x = *setback_bounded(ep, delta, p, 40, TensioningEnds::Ex);
  EXPECT_EQ(x.dsigma_extremity, one.dsigma);
  EXPECT_EQ(x.dsigma_origin, 0.0);

  // 60 m >= 2 x 24.19: independent zones.
  auto apart = *setback_bounded(ep, delta, p, 60, TensioningEnds::OrEx);
  EXPECT_FALSE(apart.overlap);
  EXPECT_EQ(apart.dsigma_origin, apart.dsigma_extremity);

  // 40 m: the zones overlap; lock-off order swaps the two results.
  auto oe = *setback_bounded(ep, delta, p, 40, TensioningEnds::OrEx);
  auto eo = *setback_bounded(ep, delta, p, 40, TensioningEnds::ExOr);
  EXPECT_TRUE(oe.overlap);
  EXPECT_TRUE(eo.overlap);
  EXPECT_EQ(oe.dsigma_origin, eo.dsigma_extremity);
  EXPECT_EQ(oe.omega_origin, eo.omega_extremity);
  EXPECT_EQ(oe.dsigma_extremity, eo.dsigma_origin);
  EXPECT_EQ(oe.dsigma_origin, one.dsigma);
  // Second anchor: the slip spreads over the whole length; its loss diagram,
  // falling at 2p over the free stretch u = l - w1 and flat across the first
  // zone, still has area Ep delta.
  double u = 40 - one.omega;
  double d2 = oe.dsigma_extremity;
  EXPECT_EQ(oe.omega_extremity, 40.0);
  auto loss = [&](double s) { return d2 - 2.0 * p * std::fmin(s, u); };
  double a = area(loss, 0.0, u) + area(loss, u, 40.0);
  EXPECT_NEAR(a, ep * delta, 1e-6);

  // Full-length regime for one anchor: two anchors always overlap.
  auto full = *setback_bounded(ep, delta, p, 20, TensioningEnds::OrEx);
  EXPECT_TRUE(full.overlap);
  EXPECT_EQ(full.omega_origin, 20.0);
  // Frictionless: both anchors lose ep delta / l over the whole length.
  auto flat = *setback_bounded(ep, delta, 0.0, 30, TensioningEnds::ExOr);
  EXPECT_DOUBLE_EQ(flat.dsigma_origin, ep * delta / 30);
  EXPECT_DOUBLE_EQ(flat.dsigma_extremity, ep * delta / 30);

  // A draw-in on a zero-length tendon is refused for any end word.
  EXPECT_FALSE(setback_bounded(ep, delta, p, 0, TensioningEnds::Ex).ok());
  // Without a slip nothing is lost and nothing overlaps, whatever the length.
  for (double l : {30.0, 0.0, -4.0, std::nan("")}) {
    auto r = *setback_bounded(0.0, delta, p, l, TensioningEnds::OrEx);
    EXPECT_EQ(r.dsigma_origin, 0.0);
    EXPECT_EQ(r.dsigma_extremity, 0.0);
    EXPECT_EQ(r.omega_extremity, 0.0);
    EXPECT_FALSE(r.overlap) << l;
  }
}

// ---------------------------------------------------------------- a tendon over several stretches

namespace {

// A straight tendon of length l cut into n equal stretches, wobble k only.
std::vector<TendonStretch> straight(double l, int n, double k) {
  return std::vector<TendonStretch>(n, TendonStretch{l / n, 0.0, k});
}

// Force lost to the draw-in along the tendon: the mean forces without and
// with the slip, times the stretch lengths.
double lost(const std::vector<TendonStretch>& st, double p0, TensioningEnds ends, double slip) {
  auto before = *tendon_chain_forces(st, p0, ends, 0.0);
  auto after = *tendon_chain_forces(st, p0, ends, slip);
  double a = 0.0;
  for (std::size_t i = 0; i < st.size(); ++i) a += (before[i].mean - after[i].mean) * st[i].length;
  return a;
}

}  // namespace

TEST(TendonChain, StraightTendonMatchesTheTextbookDiagramWhateverTheCut) {
  // P(x) = P0 exp(-k x); after the lock-off the diagram is its mirror image
  // about the level P(omega) over the set-back length omega, whose loss
  // 2 P0 ((1 - exp(-k omega)) / k - omega exp(-k omega)) is the slip.
  const double p0 = 15e6, k = 0.0023, l = 60.0, slip = 195000e6 * 0.006 * 0.01;
  auto area = [&](double w) { return 2.0 * p0 * ((1.0 - std::exp(-k * w)) / k - w * std::exp(-k * w)); };
  double lo = 0.0, hi = l;
  for (int it = 0; it < 100; ++it) (area(0.5 * (lo + hi)) < slip ? lo : hi) = 0.5 * (lo + hi);
  const double omega = 0.5 * (lo + hi);
  const double level = p0 * std::exp(-k * omega);
  auto exact = [&](double x) { return x < omega ? 2.0 * level - p0 * std::exp(-k * x) : p0 * std::exp(-k * x); };
  // The linear textbook formula omega = sqrt(ep delta / p), p = sigma0 k,
  // within the linearisation of the exponential (k omega = 4 %).
  EXPECT_NEAR(omega, std::sqrt(slip / (p0 * k)), 0.02 * omega);
  ASSERT_GT(omega, 15.0);
  ASSERT_LT(omega, 30.0);
  for (int n : {1, 2, 6, 10, 40}) {
    auto st = straight(l, n, k);
    auto f = *tendon_chain_forces(st, p0, TensioningEnds::Or, slip);
    for (int i = 0; i < n; ++i) {
      const double x0 = l * i / n, x1 = l * (i + 1) / n;
      EXPECT_NEAR(f[i].start, exact(x0), 1e-9 * p0) << n << " " << i;
      EXPECT_NEAR(f[i].end, exact(x1), 1e-9 * p0) << n << " " << i;
      EXPECT_GT(f[i].start, 0.0);
    }
    EXPECT_NEAR(f[0].start, 2.0 * level - p0, 1e-9 * p0);
    EXPECT_NEAR(lost(st, p0, TensioningEnds::Or, slip), slip, 1e-9 * slip);
  }
  // The same tendon stressed from the other end is the mirror image.
  auto o = *tendon_chain_forces(straight(l, 6, k), p0, TensioningEnds::Or, slip);
  auto x = *tendon_chain_forces(straight(l, 6, k), p0, TensioningEnds::Ex, slip);
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(o[i].start, x[5 - i].end, 1e-9 * p0);
    EXPECT_NEAR(o[i].mean, x[5 - i].mean, 1e-9 * p0);
  }
  // Stressed from both ends on a tendon long enough that the slipped zones
  // stay apart: each anchor loses what it loses alone.
  auto both = *tendon_chain_forces(straight(l, 6, k), p0, TensioningEnds::OrEx, slip);
  EXPECT_NEAR(both[0].start, o[0].start, 1e-9 * p0);
  EXPECT_NEAR(both[5].end, o[0].start, 1e-9 * p0);
}

TEST(TendonChain, TheSlipTakesUpEpDeltaApAlongTheWholeTendon) {
  // Kinks, curvature, both ends and overlapping slipped zones: the force the
  // draw-in takes along the tendon is the slip of each anchor locked off,
  // for every order of lock-off.
  const double p0 = 12e6;
  const std::vector<TendonStretch> draped{{10.0, 0.0, 0.004}, {20.0, 0.05, 0.006}, {15.0, 0.02, 0.001},
                                          {15.0, 0.07, 0.003}};
  for (TensioningEnds ends : {TensioningEnds::Or, TensioningEnds::Ex, TensioningEnds::OrEx, TensioningEnds::ExOr})
    for (double slip : {2e5, 2e6, 2e7, 1.5e8}) {
      SCOPED_TRACE(static_cast<int>(ends));
      // Two anchors whose zones stay apart (the first two slips) each take
      // their own; overlapping, the second jack takes back some of what the
      // first lock-off lost.
      const bool one = ends == TensioningEnds::Or || ends == TensioningEnds::Ex;
      if (one || slip < 1e7) EXPECT_NEAR(lost(draped, p0, ends, slip), (one ? 1.0 : 2.0) * slip, 1e-9 * slip);
      // The result is held by name: a range-for over *temporary would read it
      // after the temporary is gone.
      const auto forces = tendon_chain_forces(draped, p0, ends, slip);
      ASSERT_TRUE(forces.ok());
      for (const StretchForce& f : *forces) {
        EXPECT_GT(f.start, 0.0);
        EXPECT_LE(f.mean, p0);
      }
    }
  // Overlapping zones: locking off the extremity first gives the mirror
  // image of the tendon drawn the other way round.
  const std::size_t n = draped.size();
  std::vector<TendonStretch> turned(draped.rbegin(), draped.rend());
  for (std::size_t j = 0; j < n; ++j) turned[j].kink = j > 0 ? draped[n - j].kink : 0.0;
  auto a = *tendon_chain_forces(draped, p0, TensioningEnds::OrEx, 1.5e8);
  auto b = *tendon_chain_forces(turned, p0, TensioningEnds::ExOr, 1.5e8);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_NEAR(a[i].mean, b[n - 1 - i].mean, 1e-9 * p0);
    EXPECT_NEAR(a[i].start, b[n - 1 - i].end, 1e-9 * p0);
  }
  // Without friction the slip spreads evenly: slip / L off every point.
  auto flat = *tendon_chain_forces(straight(40.0, 4, 0.0), p0, TensioningEnds::Or, 4e6);
  for (const StretchForce& f : flat) EXPECT_NEAR(f.mean, p0 - 4e6 / 40.0, 1e-9 * p0);
}

namespace {

// A tendon of two 6 m straight pieces kinked 0.1 rad where they meet (mu
// 0.2, k 0.001 per m), each piece cut into n stretches.
std::vector<TendonStretch> kinked(int n) {
  std::vector<TendonStretch> st(2 * n, TendonStretch{6.0 / n, 0.0, 0.001});
  st[n].kink = 0.2 * 0.1;
  return st;
}

}  // namespace

TEST(TendonChain, BothEndsAreJackedAndLockedOffOneAfterTheOtherWhateverTheCut) {
  // 10 MN, 6 mm of draw-in on 7500 mm2 at 195 GPa. Friction from the origin
  // F(x) = P0 exp(-beta(x)), beta = k x (+ 0.02 past the kink), B = 0.032 at
  // the far end. The first lock-off (origin) would need 2 (int F - l F(l)) =
  // 3.77 MN.m to reach the far end and has 8.775: it shortens the whole
  // tendon, leaving everywhere less than F(l) = P0 exp(-B). The second jack,
  // whose friction E(x) = P0 exp(-(B - beta)) never falls below F(l), then
  // takes the whole tendon back, and the second lock-off is that of the
  // extremity alone: full length again, P(x) = 2 E(0) - E(x) - s with s =
  // (slip - 2 (int E - l E(0))) / l. At the anchors 9.268 and 8.953 MN; the
  // pair used to be 8.567 / 8.448 MN drawn with up to six stretches per piece
  // and 8.478 / 8.478 MN with eight.
  const double p0 = 10e6, k = 0.001, kink = 0.02, big_b = 12 * k + kink, l = 12.0;
  const double slip = 195000e6 * 0.006 * 0.0075;
  const double int_f = p0 * (1 - std::exp(-6 * k)) / k * (1 + std::exp(-(6 * k + kink)));
  ASSERT_LT(2 * (int_f - l * p0 * std::exp(-big_b)), slip);
  const double e0 = p0 * std::exp(-big_b);
  const double int_e = e0 * std::expm1(6 * k) / k * (1 + std::exp(6 * k + kink));
  const double s = (slip - 2 * (int_e - l * e0)) / l;
  // beta at x, on the near side (before the kink) or past it.
  auto beta = [&](double x, bool past) { return k * x + (x > 6.0 || (x == 6.0 && past) ? kink : 0.0); };
  auto from_extremity = [&](double x, bool past) { return 2 * e0 - p0 * std::exp(-(big_b - beta(x, past))) - s; };
  EXPECT_NEAR(from_extremity(0.0, true), 9.268e6, 1e3);
  EXPECT_NEAR(from_extremity(l, true), 8.953e6, 1e3);
  for (int n : {1, 2, 3, 4, 6, 8})
    for (TensioningEnds ends : {TensioningEnds::OrEx, TensioningEnds::ExOr}) {
      SCOPED_TRACE(n);
      auto f = *tendon_chain_forces(kinked(n), p0, ends, slip);
      // Extremity last: the diagram above; origin last: its mirror image.
      auto exact = [&](double x, bool past) {
        return ends == TensioningEnds::OrEx ? from_extremity(x, past) : from_extremity(l - x, !past);
      };
      for (int i = 0; i < 2 * n; ++i) {
        EXPECT_NEAR(f[i].start, exact(6.0 * i / n, true), 1e-9 * p0) << i;
        EXPECT_NEAR(f[i].end, exact(6.0 * (i + 1) / n, false), 1e-9 * p0) << i;
      }
    }

  // A straight tendon without friction: the second jack takes back all the
  // first lock-off lost, and the second loses slip / l along the whole of it.
  for (int n : {1, 3, 8})
    for (TensioningEnds ends : {TensioningEnds::OrEx, TensioningEnds::ExOr}) {
      const auto flat = *tendon_chain_forces(straight(40.0, n, 0.0), p0, ends, 4e6);
      for (const StretchForce& f : flat) {
        EXPECT_NEAR(f.start, p0 - 4e6 / 40.0, 1e-9 * p0);
        EXPECT_NEAR(f.mean, p0 - 4e6 / 40.0, 1e-9 * p0);
      }
    }

  // Whenever the first lock-off shortens the whole tendon, the second jack
  // takes it all back: both ends are then the last anchor alone.
  const std::vector<TendonStretch> draped{{10.0, 0.0, 0.004}, {20.0, 0.05, 0.006}, {15.0, 0.02, 0.001},
                                          {15.0, 0.07, 0.003}};
  const std::pair<TensioningEnds, TensioningEnds> alone[] = {{TensioningEnds::OrEx, TensioningEnds::Ex},
                                                             {TensioningEnds::ExOr, TensioningEnds::Or}};
  for (const auto& [both, last] : alone) {
    auto a = *tendon_chain_forces(draped, 12e6, both, 1.5e8);
    auto b = *tendon_chain_forces(draped, 12e6, last, 1.5e8);
    for (std::size_t i = 0; i < draped.size(); ++i) {
      EXPECT_NEAR(a[i].start, b[i].start, 1e-9 * p0);
      EXPECT_NEAR(a[i].mean, b[i].mean, 1e-9 * p0);
    }
  }
}

TEST(TendonChain, TheSecondSlipRunsOnIntoTheFirstSetBackWhateverTheCut) {
  // A flat 20 m stretch then a 6 m curve turning 0.321 rad (0.07 at the
  // kink between them), both ends stressed: the zones meet and the second
  // slip crosses steel the second jack did not reach. Each cut of the same
  // tendon gives the same force at every point it shares, for every order
  // and slip (wedge, overlap, full length).
  const double p0 = 10e6;
  auto cut = [](int n) {
    std::vector<TendonStretch> st(n, TendonStretch{20.0 / n, 0.0, 0.001});
    for (int i = 0; i < n; ++i) st.push_back({6.0 / n, i == 0 ? 0.0703 : 0.0, 0.0321});
    return st;
  };
  for (TensioningEnds ends : {TensioningEnds::OrEx, TensioningEnds::ExOr})
    for (double slip : {2e6, 5.85e6, 8.2e6, 1.17e7, 3.5e7}) {
      auto one = *tendon_chain_forces(cut(1), p0, ends, slip);
      for (int n : {2, 3, 4, 6, 8}) {
        SCOPED_TRACE(::testing::Message() << slip << " " << n);
        auto f = *tendon_chain_forces(cut(n), p0, ends, slip);
        for (int piece = 0; piece < 2; ++piece) {
          EXPECT_NEAR(f[piece * n].start, one[piece].start, 1e-12 * p0);
          EXPECT_NEAR(f[piece * n + n - 1].end, one[piece].end, 1e-12 * p0);
          double mean = 0.0;
          for (int i = 0; i < n; ++i) mean += f[piece * n + i].mean / n;
          EXPECT_NEAR(mean, one[piece].mean, 1e-12 * p0);
        }
        // A draw-in never raises the force above its jacked value.
        for (const StretchForce& g : f) EXPECT_LT(g.mean, p0);
      }
    }
}

TEST(TendonChain, NoForceNoDrawInAndNoMoreThanTheForce) {
  auto zero = *tendon_chain_forces(straight(30.0, 3, 0.002), 0.0, TensioningEnds::OrEx, 1e7);
  for (const StretchForce& f : zero) EXPECT_EQ(f.mean, 0.0);
  // 1 MN over 30 m holds 3e7 N m: a slip of 3e7 would leave it slack.
  auto r = tendon_chain_forces(straight(30.0, 3, 0.0), 1e6, TensioningEnds::Or, 3e7);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the draw-in takes ep delta ap = 30000000 (force times length) where the tendon holds "
                       "30000000 along its length after friction: the wedges would let it go slack");
  EXPECT_TRUE(tendon_chain_forces(straight(30.0, 3, 0.0), 1e6, TensioningEnds::Or, 2.9e7).ok());
}

// ---------------------------------------------------------------- shortening, relaxation, deferred

TEST(Losses, ElasticShorteningAndDeferred) {
  EXPECT_DOUBLE_EQ(elastic_shortening_loss(195000, 35000, 12.0), 195000.0 / 35000.0 * 12.0);
  EXPECT_EQ(elastic_shortening_loss(195000, 0.0, 12.0), 0.0);
  EXPECT_EQ(elastic_shortening_loss(195000, -1.0, 12.0), 0.0);
  EXPECT_LT(elastic_shortening_loss(195000, 35000, -2.0), 0.0);  // tension gains stress

  // EN 1992-1-1 eq. 5.46 numerator: eps_cs Ep + 0.8 dsigma_pr + (Ep/Ecm) phi sigma_c,QP.
  double d = deferred_loss(195000, 35000, 3e-4, 2.0, 8.0, 40.0, 0.8);
  EXPECT_DOUBLE_EQ(d, 0.8 * 40.0 + (195000 * 3e-4 + 195000.0 / 35000.0 * 2.0 * 8.0));
  EXPECT_DOUBLE_EQ(deferred_loss(195000, 0.0, 3e-4, 2.0, 8.0, 40.0, 5.0 / 6.0),
                   5.0 / 6.0 * 40.0 + 195000 * 3e-4);
}

TEST(Relaxation, ClassWords) {
  struct Case {
    const char* word;
    RelaxationClass cls;
  };
  for (Case c : {Case{"1", RelaxationClass::Class1Ordinary}, Case{"CLASS1", RelaxationClass::Class1Ordinary},
                 Case{"ordinary", RelaxationClass::Class1Ordinary},
                 Case{"2", RelaxationClass::Class2LowRelaxation},
                 Case{"class2", RelaxationClass::Class2LowRelaxation},
                 Case{"Low", RelaxationClass::Class2LowRelaxation},
                 Case{"low_relaxation", RelaxationClass::Class2LowRelaxation},
                 Case{"3", RelaxationClass::Class3Bars}, Case{"class3", RelaxationClass::Class3Bars},
                 Case{"BARS", RelaxationClass::Class3Bars}})
    EXPECT_EQ(*parse_relaxation_class(c.word), c.cls) << c.word;
  auto r = parse_relaxation_class(" Low");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "unknown relaxation class ' Low' (expected 1/2/3)");
  EXPECT_EQ(relaxation_class_word(RelaxationClass::Class1Ordinary), "class1_ordinary");
  EXPECT_EQ(relaxation_class_word(RelaxationClass::Class2LowRelaxation), "class2_low_relaxation");
  EXPECT_EQ(relaxation_class_word(RelaxationClass::Class3Bars), "class3_bars");
}

// EN 1992-1-1 eq. 3.28 to 3.30: Δσpr/σpi = c ρ1000 e^(a μ) (t/1000)^(0.75(1-μ)) 1e-5
// with (c, ρ1000, a) = (5.39, 8, 6.7), (0.66, 2.5, 9.1), (1.98, 4, 8).
struct RelaxCase {
  RelaxationClass cls;
  double c, rho1000, a;
};
class Eq329 : public ::testing::TestWithParam<RelaxCase> {};
TEST_P(Eq329, LossRatio) {
  const auto& k = GetParam();
  const double fpk = 1860.0;
  for (double mu : {0.5, 0.6, 0.7, 0.8})
    for (double t : {1.0, 1000.0, 500000.0}) {
      double sigma = mu * fpk;
      double expect = sigma * k.c * k.rho1000 * std::exp(k.a * mu) *
                      std::pow(t / 1000.0, 0.75 * (1.0 - mu)) * 1e-5;
      EXPECT_NEAR(ec2_relaxation(k.cls, t, sigma, fpk), expect, 1e-12 * expect);
    }
  // Above fpk the ratio is clamped at 1: no time dependence left.
  double over = ec2_relaxation(k.cls, 10.0, 2000.0, fpk);
  EXPECT_NEAR(over, k.c * k.rho1000 * std::exp(k.a) * 1e-5 * 2000.0, 1e-12 * over);
  EXPECT_EQ(ec2_relaxation(k.cls, 1e6, 2000.0, fpk), over);
  EXPECT_EQ(ec2_relaxation(k.cls, 0.0, 1300.0, fpk), 0.0);
  EXPECT_EQ(ec2_relaxation(k.cls, -1.0, 1300.0, fpk), 0.0);
  EXPECT_EQ(ec2_relaxation(k.cls, 100.0, 0.0, fpk), 0.0);
  EXPECT_EQ(ec2_relaxation(k.cls, 100.0, 1300.0, 0.0), 0.0);
  EXPECT_TRUE(std::isnan(ec2_relaxation(k.cls, std::nan(""), 1300.0, fpk)));
}
INSTANTIATE_TEST_SUITE_P(Classes, Eq329,
                         ::testing::Values(RelaxCase{RelaxationClass::Class1Ordinary, 5.39, 8, 6.7},
                                           RelaxCase{RelaxationClass::Class2LowRelaxation, 0.66, 2.5, 9.1},
                                           RelaxCase{RelaxationClass::Class3Bars, 1.98, 4, 8.0}));

TEST(Relaxation, LowRelaxationStrandPublishedOrder) {
  // Class 2 at μ = 0.7 after 500 000 h (the long-term value of EN 1992-1-1
  // 3.3.2(8)): about 3.9 % of the initial stress.
  double s = 0.7 * 1860.0;
  EXPECT_NEAR(ec2_relaxation(RelaxationClass::Class2LowRelaxation, 500000.0, s, 1860.0) / s, 0.039,
              0.001);
  // The class constant is 0.66 x 2.5 evaluated in double precision, with one
  // multiplication order; the phasing loss chain calls this same function.
  EXPECT_EQ(ec2_relaxation(RelaxationClass::Class2LowRelaxation, 1000.0, s, 1860.0),
            std::pow(1.0, 0.75 * (1.0 - s / 1860.0)) * (std::exp(9.1 * (s / 1860.0)) * 1.6500000000000001) *
                1e-5 * s);
}

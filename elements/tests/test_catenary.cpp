// The elastic catenary against an independent oracle: the chord of a solved
// cable obtained by integrating its strained tangent numerically along the
// unstrained length, not through the closed form the kernel uses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tavo/elements/cable_3d.hpp"
#include "tavo/elements/cable_tools.hpp"
#include "tavo/elements/catenary.hpp"

namespace tavo {
namespace {

// Shared by the solves below. The iteration cap test copies it and lowers max_iterations, so the
// shared value stays constant across tests.
const CatenaryOptions kOpt{100, 1e-12, 200, 1e-13};

// dx/ds = H (1/T + 1/EA), dz/ds = V (1/T + 1/EA), V = V1 + w s; composite
// Simpson over [0, l].
struct Chord {
  // Horizontal and vertical projection of the strained cable, to be compared with the dx and dz
  // handed to the solver.
  double x, z;
};
// The weights run 1, 4, 2, ..., 2, 4, 1, so n must be even: an odd n would give the last interior
// point the weight 2 and spoil the rule. The integrand divides by the tension, so h and V must not
// vanish together; a positive h guarantees that along the whole length.
Chord integrate_chord(double h, double v1, double l, double ea, double w, int n = 4000) {
  // A unit of unstrained length stretches to 1 + T/EA and points along (H, V)/T. The product H/T
  // (1 + T/EA) gives H (1/T + 1/EA), which is why the 1/EA term stands beside 1/T.
  auto fx = [&](double s) { return h * (1.0 / std::hypot(h, v1 + w * s) + 1.0 / ea); };
  auto fz = [&](double s) {
    const double v = v1 + w * s;
    return v * (1.0 / std::hypot(h, v) + 1.0 / ea);
  };
  const double step = l / n;
  double sx = fx(0) + fx(l), sz = fz(0) + fz(l);
  for (int i = 1; i < n; ++i) {
    const double c = (i % 2) ? 4.0 : 2.0;
    sx += c * fx(i * step);
    sz += c * fz(i * step);
  }
  return {sx * step / 3.0, sz * step / 3.0};
}

// Integral of the tension over the unstrained length, by the same Simpson rule, so n must again be
// even. Divided by EA it is the elastic elongation, since each ds grows by T/EA ds.
double integrate_tension(double h, double v1, double l, double w, int n = 4000) {
  const double step = l / n;
  auto t = [&](double s) { return std::hypot(h, v1 + w * s); };
  double sum = t(0) + t(l);
  for (int i = 1; i < n; ++i) sum += ((i % 2) ? 4.0 : 2.0) * t(i * step);
  return sum * step / 3.0;
}

// The inputs of one forward solve: chord projections dx and dz, unstrained length l0, axial
// stiffness ea and weight w per unit of unstrained length. The name only labels the generated
// test.
struct CableCase {
  const char* name;
  double dx, dz, l0, ea, w;
};

class SolvedCable : public ::testing::TestWithParam<CableCase> {};

// The solver goes from the chord to the end forces; the oracle goes back from those forces to the
// chord, so an error in the closed form cannot cancel itself. The stretched length is checked the
// same way, as l0 plus the integrated tension over EA.
TEST_P(SolvedCable, ReproducesItsChordAndLength) {
  const CableCase& c = GetParam();
  auto s = solve_catenary(c.dx, c.dz, c.l0, c.ea, c.w, kOpt);
  ASSERT_TRUE(s.ok()) << to_string(s.error());
  const Chord ch = integrate_chord(s->h, s->v1, c.l0, c.ea, c.w);
  // The larger of chord and unstrained length keeps the tolerance relative even where dz is zero
  // or the cable is far longer than its chord, as in very_slack with 60 against about 10.2.
  const double scale = std::max(std::hypot(c.dx, c.dz), c.l0);
  EXPECT_NEAR(ch.x, c.dx, 1e-9 * scale);
  EXPECT_NEAR(ch.z, c.dz, 1e-9 * scale);
  EXPECT_GT(s->h, 0);
  const double stretched = c.l0 + integrate_tension(s->h, s->v1, c.l0, c.w) / c.ea;
  EXPECT_NEAR(stretched_length_of(*s), stretched, 1e-10 * stretched);
}

// The cases cover both evaluation branches. In taut_series_branch the chord is about 100.5 for a
// length of 100, so H is near 5e6 against a weight of 50, far below the 0.5 % switch; taut_light
// lies on that side too. The others are longer than their chords and hang with a weight comparable
// to H or larger.
INSTANTIATE_TEST_SUITE_P(
    Catenary, SolvedCable,
    ::testing::Values(CableCase{"slack_level", 100.0, 0.0, 110.0, 1e9, 50.0},
                      CableCase{"slack_inclined", 80.0, 30.0, 95.0, 2e8, 12.0},
                      CableCase{"slack_descending", 80.0, -45.0, 100.0, 2e8, 12.0},
                      CableCase{"taut_light", 200.0, 50.0, 205.0, 4e9, 10.0},
                      CableCase{"taut_series_branch", 100.0, 10.0, 100.0, 1e9, 0.5},
                      CableCase{"very_slack", 10.0, 2.0, 60.0, 1e8, 3.0},
                      CableCase{"steep", 5.0, 200.0, 201.0, 1e9, 80.0}),
    [](const auto& info) { return std::string(info.param.name); });

// Without weight the tension is uniform and follows from the strain alone, so no Newton step is
// needed. The chord is 50 by the 3-4-5 triangle, t = 1e7 (50/49 - 1), about 204082, and the
// components are 0.6 t and 0.8 t. The strain of about 2 % stays under the 5 % cap.
TEST(Catenary, WeightlessTautCableIsStraightInZeroIterations) {
  const double dx = 30.0, dz = 40.0, l0 = 49.0, ea = 1e7;
  auto s = solve_catenary(dx, dz, l0, ea, 0.0, kOpt);
  ASSERT_TRUE(s.ok());
  const double c = 50.0, t = ea * (c / l0 - 1.0);
  EXPECT_EQ(s->iters, 0u);
  EXPECT_TRUE(s->taut_series);
  EXPECT_NEAR(s->h, t * dx / c, 1e-9 * t);
  EXPECT_NEAR(s->v1, t * dz / c, 1e-9 * t);
  EXPECT_DOUBLE_EQ(stretched_length_of(*s), l0 * (1.0 + std::hypot(s->h, s->v1) / ea));
}

// V grows by w per unit length from v1 to v2, so level anchors split the weight evenly with
// opposite signs: 30 * 120 = 3600 gives v1 = -1800 and v2 = 1800. The negative v1 means that the
// cable leaves its first end downwards.
TEST(Catenary, SymmetricCableCarriesHalfItsWeightAtEachEnd) {
  const double l0 = 120.0, w = 30.0;
  auto s = solve_catenary(100.0, 0.0, l0, 5e8, w, kOpt);
  ASSERT_TRUE(s.ok());
  EXPECT_NEAR(s->v1, -w * l0 / 2, 1e-9 * w * l0);
  EXPECT_NEAR(s->v2(), w * l0 / 2, 1e-9 * w * l0);
  EXPECT_EQ(s->regime, CableRegime::Exact);
}

// An inextensible chain: the classic catenary relation between length, span
// and height difference, L^2 - dz^2 = (2H/w sinh(w dx / 2H))^2.
TEST(Catenary, InextensibleLimitMatchesTheClassicCatenary) {
  // An EA of 1e16 makes the strain negligible against the 1e-9 tolerance, so the inextensible
  // relation applies. The length 75 exceeds the chord of about 61.8, as it must for a chain that
  // cannot stretch.
  const double dx = 60.0, dz = 15.0, l0 = 75.0, w = 20.0;
  auto s = solve_catenary(dx, dz, l0, 1e16, w, kOpt);
  ASSERT_TRUE(s.ok());
  const double rhs = 2 * s->h / w * std::sinh(w * dx / (2 * s->h));
  EXPECT_NEAR(std::sqrt(l0 * l0 - dz * dz), rhs, 1e-9 * l0);
}

// One refused input with the complete expected message. The text is compared as a whole, so a
// change of wording or of number formatting in the kernel fails here.
struct ErrorCase {
  const char* name;
  double dx, dz, l0, ea, w;
  const char* text;
};
class CatenaryRefusal : public ::testing::TestWithParam<ErrorCase> {};
TEST_P(CatenaryRefusal, SaysWhy) {
  const ErrorCase& c = GetParam();
  auto s = solve_catenary(c.dx, c.dz, c.l0, c.ea, c.w, kOpt);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(to_string(s.error()), c.text);
}
// The cases also fix the limits and the order of the checks. A weightless cable exactly as long as
// its chord is refused, and so is a chord exactly at the cap, 10 * 1.05 = 10.5. A negative dx
// counts as vertical just like a zero or a tiny one. With a NaN dx and a zero EA, the NaN is
// reported, so finiteness is tested before the ranges.
INSTANTIATE_TEST_SUITE_P(
    Catenary, CatenaryRefusal,
    ::testing::Values(
        ErrorCase{"weightless_slack", 10.0, 0.0, 10.2, 1e8, 0.0,
                  "weightless cable with chord 10 <= L0 10.2: zero tension, indeterminate geometry"},
        ErrorCase{"weightless_exact_length", 10.0, 0.0, 10.0, 1e8, 0.0,
                  "weightless cable with chord 10 <= L0 10: zero tension, indeterminate geometry"},
        ErrorCase{"chord_at_strain_cap", 10.5, 0.0, 10.0, 1e8, 1.0,
                  "chord length 10.5 exceeds the stretched cable length admissible within the linear-elastic model "
                  "(10.5 at 0.05 mean strain)"},
        ErrorCase{"vertical", 0.0, 10.0, 12.0, 1e8, 1.0,
                  "vertical cable chord (horizontal projection 0 vs scale 12): the catenary, hung by "
                  "its horizontal and vertical tensions, has no horizontal span; draw a vertical hanger as a bar "
                  "(add_bar), or give its chord a horizontal projection"},
        ErrorCase{"backwards", -5.0, 0.0, 12.0, 1e8, 1.0,
                  "vertical cable chord (horizontal projection -5 vs scale 12): the catenary, hung by "
                  "its horizontal and vertical tensions, has no horizontal span; draw a vertical hanger as a bar "
                  "(add_bar), or give its chord a horizontal projection"},
        ErrorCase{"nearly_vertical", 1e-12, 10.0, 10.0, 1e8, 1.0,
                  "vertical cable chord (horizontal projection 1e-12 vs scale 10): the catenary, hung by "
                  "its horizontal and vertical tensions, has no horizontal span; draw a vertical hanger as a bar "
                  "(add_bar), or give its chord a horizontal projection"},
        ErrorCase{"nan_reported_before_ea", NAN, 0.0, 10.0, 0.0, 1.0, "non-finite cable input: dx"},
        ErrorCase{"inf_weight", 10.0, 0.0, 11.0, 1e8, INFINITY, "non-finite cable input: w"},
        ErrorCase{"zero_ea", 10.0, 0.0, 11.0, 0.0, 1.0, "cable EA must be > 0 (got 0)"},
        ErrorCase{"negative_l0", 10.0, 0.0, -1.0, 1e8, 1.0, "cable L0 must be > 0 (got -1)"},
        ErrorCase{"negative_weight", 10.0, 0.0, 11.0, 1e8, -2.5, "cable weight per length must be >= 0 (got -2.5)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The slack cable needs more than one Newton step, so a cap of one makes the solver return its
// error rather than an unconverged state.
TEST(Catenary, IterationCapIsReportedWithItsLabel) {
  CatenaryOptions o = kOpt;
  o.max_iterations = 1;
  auto s = solve_catenary(100.0, 0.0, 110.0, 1e9, 50.0, o);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(to_string(s.error()), "catenary-newton did not converge within 1 iterations");
}

// The flexibility and the L0 sensitivities are the derivatives of the forward
// map: central differences on both branches.
TEST(Catenary, FlexibilityIsTheDerivativeOfTheForwardMap) {
  struct P {
    double h, v1, l0, ea, w;
  };
  // The ratio of weight to H picks the branch: 12 * 50 / 1000 = 0.6 and 30 * 40 / 500 = 2.4 use
  // the exact form, while 1 * 100 / 2e5 = 0.0005 lies below the 0.005 switch and uses the series.
  for (const P& p : {P{1000.0, -300.0, 50.0, 1e6, 12.0}, P{2e5, -400.0, 100.0, 1e8, 1.0},
                     P{500.0, 200.0, 40.0, 5e5, 30.0}}) {
    const CatenaryProjection c = catenary_projections(p.h, p.v1, p.l0, p.ea, p.w);
    // Returns the undivided difference between the steps forward and back. The checks below divide
    // by twice the step, because the steps in H, V and L0 differ in size and unit.
    auto d = [&](double dh, double dv, double dl) {
      const CatenaryProjection a = catenary_projections(p.h + dh, p.v1 + dv, p.l0 + dl, p.ea, p.w);
      const CatenaryProjection b = catenary_projections(p.h - dh, p.v1 - dv, p.l0 - dl, p.ea, p.w);
      return std::pair{(a.lx - b.lx), (a.lz - b.lz)};
    };
    // The step in V is scaled by H, not by V1, so it does not shrink with a small end force.
    const double eh = 1e-5 * p.h, ev = 1e-5 * p.h, el = 1e-6 * p.l0;
    auto [xh, zh] = d(eh, 0, 0);
    auto [xv, zv] = d(0, ev, 0);
    auto [xl, zl] = d(0, 0, el);
    const double tol = 1e-6;
    EXPECT_NEAR(c.f11, xh / (2 * eh), tol * std::fabs(c.f11));
    // f12 is checked twice, as the change of lx with V and as the change of lz with H, which also
    // confirms that the flexibility is symmetric. The extra absolute term tied to f11 keeps the
    // tolerance meaningful where f12 is small.
    EXPECT_NEAR(c.f12, xv / (2 * ev), tol * std::fabs(c.f12) + 1e-12 * c.f11);
    EXPECT_NEAR(c.f12, zh / (2 * eh), tol * std::fabs(c.f12) + 1e-12 * c.f11);
    EXPECT_NEAR(c.f22, zv / (2 * ev), tol * std::fabs(c.f22));
    EXPECT_NEAR(c.dlx_dl0, xl / (2 * el), tol * std::fabs(c.dlx_dl0));
    EXPECT_NEAR(c.dlz_dl0, zl / (2 * el), tol * std::fabs(c.dlz_dl0) + 1e-9);
  }
}

// On both sides of the branch switch (W = 0.5 % of H) the two evaluations
// describe the same cable: the series truncation error is O(eps^6).
TEST(Catenary, SeriesAndExactBranchesMeetAtTheSwitch) {
  const double l0 = 100.0, ea = 1e9, v1 = -0.3, w = 0.05;
  // The weight is 0.05 * 100 = 5, so the switch lies at H = 5 / 0.005 = 1000. A slightly smaller H
  // raises the ratio above the limit and selects the exact form; the limit itself belongs to the
  // series.
  const double h_switch = w * l0 / 0.005;
  const CatenaryProjection below = catenary_projections(h_switch * (1 - 1e-12), v1, l0, ea, w);
  const CatenaryProjection above = catenary_projections(h_switch, v1, l0, ea, w);
  EXPECT_FALSE(below.taut_series);
  EXPECT_TRUE(above.taut_series);
  EXPECT_NEAR(below.lx, above.lx, 1e-11 * l0);
  EXPECT_NEAR(below.lz, above.lz, 1e-11 * l0);
  EXPECT_NEAR(below.f11, above.f11, 1e-6 * above.f11);
  EXPECT_NEAR(below.f22, above.f22, 1e-6 * above.f22);
  // And the series matches the numerically integrated chord.
  const Chord ch = integrate_chord(h_switch, v1, l0, ea, w);
  EXPECT_NEAR(above.lx, ch.x, 1e-12 * l0);
  EXPECT_NEAR(above.lz, ch.z, 1e-12 * l0);
}

// A round trip: the forward solve supplies H for a known length, and the inverse solve must return
// that length. The weightless case has to be shorter than its chord, 60.1 against about 60.2, or
// the forward solve would refuse it. H is compared for equality because it is the given value,
// while V1 is measured against the total tension as it may be small.
TEST(CatenaryL0, RecoversTheLengthThatGaveTheHorizontalForce) {
  for (const CableCase& c : {CableCase{"", 100.0, 20.0, 108.0, 2e8, 40.0}, CableCase{"", 50.0, -10.0, 51.0, 1e9, 5.0},
                             CableCase{"", 60.0, 5.0, 60.1, 1e8, 0.0}}) {
    auto s = solve_catenary(c.dx, c.dz, c.l0, c.ea, c.w, kOpt);
    ASSERT_TRUE(s.ok());
    auto r = solve_catenary_l0(c.dx, c.dz, s->h, c.ea, c.w, kOpt);
    ASSERT_TRUE(r.ok()) << to_string(r.error());
    EXPECT_NEAR(r->l0, c.l0, 1e-9 * c.l0);
    EXPECT_NEAR(r->v1, s->v1, 1e-7 * std::hypot(s->h, s->v1));
    EXPECT_EQ(r->h, s->h);
  }
}

TEST(CatenaryL0, Refusals) {
  auto r = solve_catenary_l0(10.0, 0.0, 0.0, 1e8, 1.0, kOpt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(to_string(r.error()), "tension-control target must be > 0 (got 0)");
  r = solve_catenary_l0(10.0, NAN, 5.0, 1e8, 1.0, kOpt);
  EXPECT_EQ(to_string(r.error()), "non-finite cable input: dz");
  r = solve_catenary_l0(0.0, 10.0, 5.0, 1e8, 1.0, kOpt);
  EXPECT_EQ(to_string(r.error()),
            "vertical cable chord (horizontal projection 0 vs scale 10): the catenary, hung by its "
            "horizontal and vertical tensions, has no horizontal span; draw a vertical hanger as a bar (add_bar), "
            "or give its chord a horizontal projection");
  // A horizontal force far beyond the elastic range stretches past the cap.
  r = solve_catenary_l0(10.0, 0.0, 1e9, 1e8, 0.0, kOpt);
  ASSERT_FALSE(r.ok());
  // rfind with start position 0 can match only at the beginning, so this tests a prefix and leaves
  // out the computed limit that follows in the message.
  EXPECT_EQ(to_string(r.error()).rfind("chord length 10 exceeds", 0), 0u) << to_string(r.error());
}

// ---------------------------------------------------------------- tools

struct TensionCase {
  const char* name;
  TensionKind kind;
  double dx, dz, l0, ea, w;
};
class TensionControl : public ::testing::TestWithParam<TensionCase> {};
// The target is read off a forward solve, so the length that should come back is known. The result
// is a pair of the length and the cable state at that length, and the two must agree exactly on
// l0.
TEST_P(TensionControl, FindsTheLengthThatGivesTheTension) {
  const TensionCase& c = GetParam();
  auto s = solve_catenary(c.dx, c.dz, c.l0, c.ea, c.w, kOpt);
  ASSERT_TRUE(s.ok());
  const double target = controlled_tension(*s, c.kind);
  auto r = brent_tension_control(c.dx, c.dz, {c.kind, target}, c.ea, c.w, kOpt);
  ASSERT_TRUE(r.ok()) << to_string(r.error());
  EXPECT_NEAR(r->first, c.l0, 1e-9 * c.l0);
  EXPECT_EQ(r->second.l0, r->first);
  EXPECT_NEAR(controlled_tension(r->second, c.kind), target, 1e-7 * target);
}
// The cables with weight are only slightly longer than their chords, as 105 against about 104.4,
// and so lie on the taut side where a shorter cable means more tension. The weightless ones must
// be shorter than their chord of 50 to carry tension at all.
INSTANTIATE_TEST_SUITE_P(
    Tools, TensionControl,
    ::testing::Values(TensionCase{"h_level", TensionKind::H, 100.0, 0.0, 100.5, 2e8, 20.0},
                      TensionCase{"t1_inclined", TensionKind::T1, 100.0, 30.0, 105.0, 2e8, 20.0},
                      TensionCase{"t2_inclined", TensionKind::T2, 100.0, 30.0, 105.0, 2e8, 20.0},
                      TensionCase{"h_weightless", TensionKind::H, 40.0, 30.0, 49.9, 1e7, 0.0},
                      TensionCase{"t2_weightless", TensionKind::T2, 40.0, -30.0, 49.5, 1e7, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TensionControlRefusal, TargetsOutsideTheTautBranch) {
  const double dx = 100.0, dz = 0.0, ea = 1e8, w = 50.0;
  // A length of dx / 1.045 means a mean strain of 4.5 %, just inside the 5 % cap, so the forward
  // solve still succeeds. One per cent more H is already out of reach for the length search.
  auto tautest = solve_catenary(dx, dz, dx / 1.045, ea, w, kOpt);
  ASSERT_TRUE(tautest.ok());
  auto r = brent_tension_control(dx, dz, {TensionKind::H, 1.01 * tautest->h}, ea, w, kOpt);
  ASSERT_FALSE(r.ok());
  const auto* bf = std::get_if<catenary_error::BracketFailed>(&r.error());
  ASSERT_NE(bf, nullptr);
  // Equal bounds mark a target above the reachable range; the floor case below reports a real
  // interval instead, with low under high.
  EXPECT_EQ(bf->low, bf->high);
  // T1 of a heavy cable has a floor: below it no length gives the target.
  r = brent_tension_control(dx, dz, {TensionKind::T1, 1.0}, ea, w, kOpt);
  ASSERT_FALSE(r.ok());
  // bf points into the error held by r, so it has to be fetched again after r is assigned.
  bf = std::get_if<catenary_error::BracketFailed>(&r.error());
  ASSERT_NE(bf, nullptr);
  EXPECT_LT(bf->low, bf->high);
  r = brent_tension_control(dx, dz, {TensionKind::H, -1.0}, ea, w, kOpt);
  EXPECT_EQ(to_string(r.error()), "tension-control target must be > 0 (got -1)");
  r = brent_tension_control(dx, dz, {TensionKind::H, NAN}, ea, w, kOpt);
  EXPECT_EQ(to_string(r.error()), "non-finite cable input: target tension");
}

// Uniform tension gives t = EA (c / L0 - 1), hence L0 = c EA / (EA + t). Here c = 50 and the
// length is 50 * 2e7 / 2.01e7, about 49.75.
TEST(TensionControl, WeightlessCableLengthIsClosedForm) {
  const double dx = 30.0, dz = 40.0, ea = 2e7, t = 1e5;
  auto r = brent_tension_control(dx, dz, {TensionKind::T1, t}, ea, 0.0, kOpt);
  ASSERT_TRUE(r.ok()) << to_string(r.error());
  EXPECT_NEAR(r->first, 50.0 * ea / (ea + t), 1e-12 * 50.0);
  EXPECT_NEAR(std::hypot(r->second.h, r->second.v1), t, 1e-8 * t);
}

// Elastic and sag stiffness act in series. Without weight there is no sag, so k_sag is infinite
// and the elastic EA / Lc = 2e6 remains.
TEST(Ernst, EquivalentModulusAndNote) {
  auto k = ernst_k_comb(2e8, 100.0, 0.0, 1e5);
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(k->k_comb, 2e6);
  EXPECT_TRUE(std::isinf(k->k_sag));
  EXPECT_FALSE(k->note);
  // E_eq / E = 1 / (1 + (w L)^2 E A / (12 T^3)).
  const double ea = 2e8, lc = 100.0, w = 50.0, h = 1e5;
  k = ernst_k_comb(ea, lc, w, h);
  ASSERT_TRUE(k.ok());
  EXPECT_NEAR(k->k_comb, (ea / lc) / (1 + std::pow(w * lc, 2) * ea / (12 * h * h * h)), 1e-12 * ea / lc);
  // The parameter is w Lc / H = 50 * 100 / 1e5 = 0.05. The sag term in the line above is 5000^2 *
  // 2e8 / (12 * 1e15), about 0.417, which lowers the stiffness from 2e6 to about 1.41e6.
  EXPECT_DOUBLE_EQ(k->sag_parameter, 0.05);
  EXPECT_FALSE(k->note);
  k = ernst_k_comb(1e8, 1.0, 1.0, 10.0);
  ASSERT_TRUE(k.ok());
  EXPECT_FALSE(k->note) << "a sag parameter of exactly 0.1 is not above the threshold";
  // The parameter is 1.5 * 1 / 10 = 0.15, and its square over ten is the 2.250e-3 quoted in the
  // note. The note is advice only: the call still succeeds and returns a stiffness.
  k = ernst_k_comb(1e8, 1.0, 1.5, 10.0);
  ASSERT_TRUE(k.ok() && k->note);
  EXPECT_EQ(k->note->text,
            "NOTE: cable sag parameter w*Lc/H = 0.150000 exceeds 0.1: the linear (Ernst) surrogate stiffness error "
            "bound chi^2/10 = 2.250e-3 exceeds 1e-3 relative; use the exact catenary regime");
  // A zero chord length is reported under the label L0, while a non-finite one, checked below, is
  // named lc.
  EXPECT_EQ(to_string(ernst_k_comb(1e8, 0.0, 1.0, 1.0).error()), "cable L0 must be > 0 (got 0)");
  EXPECT_EQ(to_string(ernst_k_comb(1e8, 1.0, 1.0, 0.0).error()), "tension-control target must be > 0 (got 0)");
  EXPECT_EQ(to_string(ernst_k_comb(1e8, INFINITY, 1.0, 1.0).error()), "non-finite cable input: lc");
}

// The surrogate is the first-order sag flexibility: for a level cable with a
// small sag parameter it approaches the exact catenary's chord stiffness, and
// its sag term w^2 Lc^3 / (12 H^3) the exact flexibility beyond L0/EA.
TEST(Ernst, ApproachesTheExactChordStiffnessForSmallSag) {
  const double ea = 5e7, l0 = 100.0, lc = 100.02, w = 2.0;
  auto s = solve_catenary(lc, 0.0, l0, ea, w, kOpt);
  ASSERT_TRUE(s.ok());
  const CatenaryProjection p = catenary_projections(s->h, s->v1, l0, ea, w);
  // The first diagonal entry of the inverted 2 x 2 flexibility: the change of H with the span
  // while the height difference is held. Using 1 / f11 instead would let the far end move
  // vertically.
  const double k_exact = p.f22 / (p.f11 * p.f22 - p.f12 * p.f12);
  auto k = ernst_k_comb(ea, lc, w, s->h);
  ASSERT_TRUE(k.ok());
  EXPECT_GT(k->sag_parameter, 0.01);
  EXPECT_LT(k->sag_parameter, 0.03);
  EXPECT_NEAR(k->k_comb, k_exact, 1e-3 * k_exact);
  EXPECT_NEAR(1.0 / k->k_sag, p.f11 - l0 / ea, 2e-3 / k->k_sag);
}

// ---------------------------------------------------------------- in space

TEST(Cable3d, LevelCableAlongX) {
  // The anchors do not start at the origin, so a state that depended on position instead of their
  // difference would show here. Both vertical forces are -260 and sum to minus the weight of 520:
  // f1 and f2 are what the cable exerts on its anchors.
  auto s = catenary_state_3d({1, 2, 3}, {51, 2, 3}, 52.0, 1e8, 10.0, kOpt);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->e_h, (std::array<double, 3>{1, 0, 0}));
  EXPECT_EQ(s->n, (std::array<double, 3>{0, 1, 0}));
  EXPECT_NEAR(s->f1[2], -10.0 * 52.0 / 2, 1e-9 * 520);
  EXPECT_EQ(s->f1[1], 0.0);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(s->f1[k] + s->f2[k], k == 2 ? -520.0 : 0.0, 1e-9 * 520);
}

// Swapping the anchors reverses the horizontal direction, yet describes the same cable in space.
// The end forces therefore change places, while the stiffness keeps its sign, since relative
// motion and force reverse together.
TEST(Cable3d, SwappedAnchorsExchangeForcesAndKeepTheTangent) {
  const Vec3 a{0, 0, 0}, b{30, 40, 10};
  auto s = catenary_state_3d(a, b, 52.0, 1e8, 25.0, kOpt);
  auto t = catenary_state_3d(b, a, 52.0, 1e8, 25.0, kOpt);
  ASSERT_TRUE(s.ok() && t.ok());
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(s->f1[k], t->f2[k], 1e-8 * s->t1());
    EXPECT_NEAR(s->e_h[k], -t->e_h[k], 1e-15);
  }
  const Mat3x3 ks = cable_tangent_stiffness(*s), kt = cable_tangent_stiffness(*t);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(ks[i], kt[i], 1e-7 * std::fabs(ks[0]));
}

TEST(Cable3d, Refusals) {
  auto s = catenary_state_3d({0, 0, 0}, {0, 0, 10}, 12.0, 1e8, 1.0, kOpt);
  ASSERT_FALSE(s.ok());
  const auto* v = std::get_if<catenary_error::VerticalChord>(&s.error());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->projection, 0.0);
  s = catenary_state_3d({0, 0, 0}, {1, INFINITY, 0}, 12.0, 1e8, 1.0, kOpt);
  EXPECT_EQ(to_string(s.error()), "non-finite cable input: p.y");
  // The first anchor has a bad z and the second a bad y, and y is reported. So the check goes
  // coordinate by coordinate over both anchors rather than one anchor after the other.
  s = catenary_state_3d({0, 0, NAN}, {1, INFINITY, 0}, 12.0, 1e8, 1.0, kOpt);
  EXPECT_EQ(to_string(s.error()), "non-finite cable input: p.y") << "coordinates are checked x, then y, then z";
}

// Along the cable the stiffness is EA / L0 = 2e5. Across it, in both directions, only the tension
// resists, as in a string: H = 4e6 * 0.005 = 2e4 over the stretched length 20.1, about 995. The
// matrix is stored by rows, so 0, 4 and 8 are the diagonal.
TEST(Cable3d, WeightlessTautTangentIsAxialPlusStringStiffness) {
  const double l0 = 20.0, ea = 4e6;
  auto s = catenary_state_3d({0, 0, 0}, {20.1, 0, 0}, l0, ea, 0.0, kOpt);
  ASSERT_TRUE(s.ok());
  const Mat3x3 k = cable_tangent_stiffness(*s);
  const double h = s->ends.h;
  EXPECT_NEAR(k[0], ea / l0, 1e-9 * ea / l0);
  EXPECT_NEAR(k[4], h / 20.1, 1e-9 * h / 20.1);
  EXPECT_NEAR(k[8], h / 20.1, 1e-9 * h / 20.1);
  for (int i : {1, 2, 3, 5, 6, 7}) EXPECT_NEAR(k[i], 0.0, 1e-9 * ea / l0);
}

// K3 against finite differences of the anchor force, for moves of anchor 2
// along and across the cable's plane.
TEST(Cable3d, TangentIsTheDerivativeOfTheAnchorForce) {
  const Vec3 p1{1, -2, 0}, p2{40, 25, -12};
  const double l0 = 50.0, ea = 3e7, w = 40.0;
  auto s = catenary_state_3d(p1, p2, l0, ea, w, kOpt);
  ASSERT_TRUE(s.ok());
  const Mat3x3 k = cable_tangent_stiffness(*s);
  const double d = 1e-5;
  // Each pass moves anchor 2 along one axis and checks column j, the change of the force at anchor
  // 1. The first anchor stays put, so the difference reflects the relative motion alone.
  for (int j = 0; j < 3; ++j) {
    Vec3 a = p2, b = p2;
    (j == 0 ? a.x : j == 1 ? a.y : a.z) += d;
    (j == 0 ? b.x : j == 1 ? b.y : b.z) -= d;
    auto sa = catenary_state_3d(p1, a, l0, ea, w, kOpt);
    auto sb = catenary_state_3d(p1, b, l0, ea, w, kOpt);
    ASSERT_TRUE(sa.ok() && sb.ok());
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(k[3 * i + j], (sa->f1[i] - sb->f1[i]) / (2 * d), 1e-5 * std::fabs(k[0])) << i << "," << j;
  }
  // Moving both anchors together by (0.3, 1, 0.3) must not change the forces. j % 3 gives the two
  // ends the same displacement, so each row of the 6 x 6 matrix has to cancel between its two
  // halves.
  const Mat6x6 k6 = cable_element_tangent(*s);
  for (int i = 0; i < 6; ++i) {
    double rigid = 0;
    for (int j = 0; j < 6; ++j) rigid += k6[6 * i + j] * (j % 3 == 1 ? 1.0 : 0.3);
    EXPECT_NEAR(rigid, 0.0, 1e-9 * std::fabs(k[0]));
  }
}

}  // namespace
}  // namespace tavo

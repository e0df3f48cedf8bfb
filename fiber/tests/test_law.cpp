/*
 * Checks three uniaxial stress-strain laws: a concrete parabola-rectangle, an elastic-plastic
 * bilinear law and a concrete law with tension softening. Each is built by a factory that returns
 * either a law or an error, then queried through free functions for stress, tangent, initial
 * modulus and strain limits. Tension is positive, compression negative, and inputs are in SI
 * units. Expected values come from tabulated strains, closed formulas or finite differences. Exact
 * comparisons are kept for branches that return a constant, and a last table pins the refusal
 * texts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavo/fiber/law.hpp"

using namespace tavo::fiber;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();

AmbientLaw ec2(double fck, double fcd) {
  auto r = ec2_parabola_rectangle_law(fck, fcd);
  EXPECT_TRUE(r.ok());
  return *r;
}
// On an unexpected success this returns an empty string instead of calling error(), so the
// caller's text comparison fails too.
template <class R>
std::string err(const R& r) {
  EXPECT_FALSE(r.ok());
  return r.ok() ? std::string() : to_string(r.error());
}
}  // namespace

// EN 1992-1-1 Table 3.1 (values printed in per mille, rounded) for the
// high-strength rows; the law computes them from the analytical expressions.
struct Ec2Row {
  // Strength in MPa, both strains in per mille, n dimensionless; the test converts to Pa and from
  // absolute strain.
  double fck_mpa, eps_c2, eps_cu2, n;
};
class Ec2Table31 : public ::testing::TestWithParam<Ec2Row> {};
TEST_P(Ec2Table31, StrainsAndExponentMatchThePrintedTable) {
  const auto row = GetParam();
  const auto law = ec2(row.fck_mpa * 1e6, 1e7);  // keep the law alive while p reads it
  const auto& p = std::get<ParabolaRectangle>(law);
  // A table value with one decimal can be off by 0.05 per mille through rounding alone; 0.051
  // leaves a little room beyond that.
  EXPECT_NEAR(p.eps_c2 * 1e3, row.eps_c2, 0.051);
  EXPECT_NEAR(p.eps_cu2 * 1e3, row.eps_cu2, 0.051);
  EXPECT_NEAR(p.n, row.n, 0.013);  // printed to two significant digits
}
INSTANTIATE_TEST_SUITE_P(Rows, Ec2Table31,
                         ::testing::Values(Ec2Row{12, 2.0, 3.5, 2.0}, Ec2Row{30, 2.0, 3.5, 2.0},
                                           Ec2Row{50, 2.0, 3.5, 2.0}, Ec2Row{55, 2.2, 3.1, 1.75},
                                           Ec2Row{60, 2.3, 2.9, 1.6}, Ec2Row{70, 2.4, 2.7, 1.45},
                                           Ec2Row{80, 2.5, 2.6, 1.4}, Ec2Row{90, 2.6, 2.6, 1.4}),
                         [](const auto& info) { return "fck" + std::to_string(int(info.param.fck_mpa)); });

TEST(ParabolaRectangle, FollowsEq317InCompressionAndCarriesNoTension) {
  const auto law = ec2(6e7, 4e7);
  const auto& p = std::get<ParabolaRectangle>(law);
  // EN 1992-1-1 eq. 3.17, compression magnitudes: s = fcd (1 - (1 - e/e_c2)^n).
  for (double e : {0.1e-3, 0.5e-3, 1.0e-3, 1.7e-3, 2.2e-3}) {
    // The largest sampled strain, 2.2e-3, stays below eps_c2 (about 2.3e-3 at 60 MPa). Past it the
    // base of the power would turn negative, and pow with a non-integer exponent would give NaN.
    const double oracle = 4e7 * (1.0 - std::pow(1.0 - e / p.eps_c2, p.n));
    EXPECT_NEAR(-law_stress(law, -e), oracle, 1e-6) << e;
    // tangent = derivative of the stress
    const double h = 1e-9;
    const double fd = (law_stress(law, -e + h) - law_stress(law, -e - h)) / (2 * h);
    EXPECT_NEAR(law_tangent(law, -e), fd, 1e-4 * fd) << e;
  }
  EXPECT_EQ(law_stress(law, -0.5 * (p.eps_c2 + p.eps_cu2)), -4e7);  // plateau
  EXPECT_EQ(law_stress(law, -1.01 * p.eps_cu2), 0.0);               // crushed
  EXPECT_EQ(law_stress(law, 1e-3), 0.0);
  EXPECT_EQ(law_tangent(law, -2.5e-3 * 1.1), 0.0);
  // The slope of the parabola at zero strain, approached from compression.
  EXPECT_DOUBLE_EQ(law_initial_modulus(law), 4e7 * p.n / p.eps_c2);
}

TEST(ParabolaRectangle, ReferenceValues) {
  const auto law = ec2(3e7, 2e7);
  // Half of eps_c2 = 0.002 with n = 2: 2e7 * (1 - 0.5^2) = 1.5e7.
  EXPECT_DOUBLE_EQ(law_stress(law, -0.001), -1.5e7);
  EXPECT_EQ(law_stress(law, -0.003), -2e7);
  EXPECT_EQ(law_stress(law, -0.004), 0.0);
  // Zero strain belongs to the tension side, which has no stiffness, so the tangent there differs
  // from the initial modulus.
  EXPECT_EQ(law_tangent(law, 0.0), 0.0);
  EXPECT_DOUBLE_EQ(law_tangent(law, -0.001), 1e10);
  EXPECT_EQ(*law_eps_min(law), -0.0035);
  EXPECT_FALSE(law_eps_max(law));
  EXPECT_EQ(law_stress(law, kNaN), 0.0);
  // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit needs its own check.
  EXPECT_FALSE(std::signbit(law_stress(law, 0.0)));
}

TEST(ParabolaRectangle, NinetyMpaKeepsTheTableExpressionsEvenWhereEpsC2PassesEpsCu2) {
  const auto law = ec2(9e7, 5e7);
  const auto& p = std::get<ParabolaRectangle>(law);
  EXPECT_EQ(p.n, 1.4);
  // The peak of the parabola lies past the crushing strain here, and the factory still accepts it;
  // tension_softening_law refuses that order when given the strains directly.
  EXPECT_GT(p.eps_c2, p.eps_cu2);
  EXPECT_EQ(*law_eps_min(law), -p.eps_cu2);
}

TEST(Bilinear, ElasticPerfectlyPlasticWithOptionalStrainBound) {
  const auto law = *ec3_bilinear_law(2e11, 5e8, std::nullopt);
  EXPECT_DOUBLE_EQ(law_stress(law, 0.001), 2e8);
  EXPECT_EQ(law_stress(law, 0.01), 5e8);
  EXPECT_EQ(law_stress(law, -1.0), -5e8);
  // The yield strain is 5e8 / 2e11 = 0.0025, and that exact point already counts as plastic.
  EXPECT_EQ(law_tangent(law, 0.0025), 0.0);
  EXPECT_EQ(law_tangent(law, 0.002), 2e11);
  EXPECT_FALSE(law_eps_min(law));
  EXPECT_FALSE(law_eps_max(law));
  // NaN passes through this law, whereas both concrete laws turn it into zero stress.
  EXPECT_TRUE(std::isnan(law_stress(law, kNaN)));

  const auto bounded = *ec3_bilinear_law(2e11, 5e8, 0.05);
  EXPECT_EQ(*law_eps_min(bounded), -0.05);
  EXPECT_EQ(*law_eps_max(bounded), 0.05);
  EXPECT_EQ(law_stress(bounded, 0.1), 5e8);  // the bound limits admissibility, not stress
}

TEST(TensionSoftening, CrackBandBranch) {
  const auto law = *tension_softening_law(2e7, 0.002, 0.0035, 2.0, 3e10, 3e6, 100.0, 0.1);
  const double eps_tu = std::get<TensionSoftening>(law).eps_tu;
  // Cracking starts at 3e6 / 3e10 = 1e-4; softening then spans 2 gf / (ft lc) = 200 / 3e5, about
  // 6.67e-4.
  EXPECT_NEAR(eps_tu, 1e-4 + 200.0 / 3e5, 1e-18);
  EXPECT_DOUBLE_EQ(law_stress(law, 1e-4), 3e6);
  EXPECT_EQ(law_stress(law, eps_tu), 0.0);
  // The stress falls linearly from 3e6 to zero over that span: -3e6 / 6.67e-4 = -4.5e9.
  EXPECT_NEAR(law_tangent(law, 2e-4), -4.5e9, 1.0);
  EXPECT_EQ(law_tangent(law, 0.0), 3e10);
  EXPECT_EQ(*law_eps_min(law), -0.0035);
  EXPECT_FALSE(law_eps_max(law));
  EXPECT_TRUE(std::signbit(law_stress(law, 0.0)));
  EXPECT_EQ(law_stress(law, kNaN), 0.0);
  // the softening branch dissipates gf over the crack band: gf/lc per unit volume
  EXPECT_NEAR(0.5 * 3e6 * (eps_tu - 1e-4), 100.0 / 0.1, 1e-9);
  // compression branch identical to the parabola-rectangle law
  const auto pr = ParabolaRectangle{2e7, 0.002, 0.0035, 2.0};
  // The strains cover the parabola (the first two), the plateau and the crushed range.
  for (double e : {-1e-4, -1e-3, -2.5e-3, -4e-3}) EXPECT_EQ(law_stress(law, e), law_stress(AmbientLaw{pr}, e));
  // The given modulus wins over the parabola's own initial slope, 2e7 * 2 / 0.002 = 2e10.
  EXPECT_EQ(law_initial_modulus(law), 3e10);
}

struct Refusal {
  const char* what;
  // A plain function pointer, which the captureless lambdas convert to; the factory is called when
  // the test runs, not at registration.
  std::string (*make)();
  const char* text;
};
class LawRefusals : public ::testing::TestWithParam<Refusal> {};
TEST_P(LawRefusals, Text) { EXPECT_EQ(GetParam().make(), GetParam().text); }
// Several cases pass two bad arguments to pin which is reported first: a NaN fck before a negative
// fcd, an infinite e before a negative fy, a NaN n before a negative modulus. In eyEqual, eps_u
// equals 5e8 / 2e11 = 0.0025, so equality with the yield strain is refused as well.
INSTANTIATE_TEST_SUITE_P(
    All, LawRefusals,
    ::testing::Values(
        Refusal{"fck95", [] { return err(ec2_parabola_rectangle_law(9.5e7, 2e7)); },
                "f_ck = 95000000 Pa is outside the EN 1992-1-1 Table 3.1 range [1, 90 MPa]"},
        Refusal{"fck0", [] { return err(ec2_parabola_rectangle_law(0.0, 2e7)); },
                "f_ck = 0 Pa is outside the EN 1992-1-1 Table 3.1 range [1, 90 MPa]"},
        Refusal{"fckJustAbove", [] { return err(ec2_parabola_rectangle_law(9.0000001e7, 2e7)); },
                "f_ck = 90000001 Pa is outside the EN 1992-1-1 Table 3.1 range [1, 90 MPa]"},
        Refusal{"fckNaNFirst", [] { return err(ec2_parabola_rectangle_law(kNaN, -1.0)); }, "fck must be finite"},
        Refusal{"fcd0", [] { return err(ec2_parabola_rectangle_law(3e7, 0.0)); }, "fcd must be > 0"},
        Refusal{"eyEqual", [] { return err(ec3_bilinear_law(2e11, 5e8, 0.0025)); },
                "eps_u must exceed the yield strain f_y/E"},
        Refusal{"euNaN", [] { return err(ec3_bilinear_law(2e11, 5e8, kNaN)); }, "eps_u must be finite"},
        Refusal{"eInf", [] { return err(ec3_bilinear_law(INFINITY, -5e8, std::nullopt)); }, "e must be finite"},
        Refusal{"fyNeg", [] { return err(ec3_bilinear_law(2e11, -5e8, std::nullopt)); }, "fy must be > 0"},
        Refusal{"gf0", [] { return err(tension_softening_law(2e7, 0.002, 0.0035, 2, 3e10, 3e6, 0.0, 0.1)); },
                "gf must be > 0"},
        Refusal{"lc0", [] { return err(tension_softening_law(2e7, 0.002, 0.0035, 2, 3e10, 3e6, 100, 0.0)); },
                "lc must be > 0"},
        Refusal{"nNaN", [] { return err(tension_softening_law(2e7, 0.002, 0.0035, kNaN, -1, 3e6, 100, 0.1)); },
                "n must be finite"},
        Refusal{"order", [] { return err(tension_softening_law(2e7, 0.004, 0.0035, 2, 3e10, 3e6, 100, 0.1)); },
                "eps_c2 = 0.004 must not exceed eps_cu2 = 0.0035 (the parabola must end before the concrete "
                "crushes)"}),
    [](const auto& info) { return std::string(info.param.what); });

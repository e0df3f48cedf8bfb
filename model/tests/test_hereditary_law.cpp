/*
 * Checks the concrete laws behind one TimeDependentConcrete record: strength, modulus, creep,
 * shrinkage, and the text and hash that identify a law. Tests set a few fields on a default law,
 * call the free functions and compare with printed tables, closed forms rebuilt in the test, or
 * ratios between two laws that differ in one field. Very large ages such as 1e15 drive the time
 * functions to their limits, so final values can be read off directly. Loops over the full code
 * list hold the rules that the laws share, and the tests after them cover what is special to
 * single codes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavo/model/text/format.hpp"
#include "tavo/model/materials/hereditary.hpp"

using namespace tavo::hereditary;

namespace {

// Everything not set here keeps its default, and many expected values below depend on that: normal
// cement, humidity 80, h0 200, drying from day 7, no reinforcement, an empty mix and linear creep.
TimeDependentConcrete law_of(ConcreteCode code, double fck) {
  TimeDependentConcrete law;
  law.code = code;
  law.fck = fck;
  return law;
}

// The shared rules are checked by looping over this list, so a new code has to be added here or
// those tests pass without touching it.
constexpr ConcreteCode kAllCodes[] = {
    ConcreteCode::Ec2,  ConcreteCode::Bpel91, ConcreteCode::Ceb90,   ConcreteCode::BpelBl,
    ConcreteCode::Fib2010, ConcreteCode::AciB3, ConcreteCode::Bhp1, ConcreteCode::Bhp2,
    ConcreteCode::Ec2Bhp1, ConcreteCode::Ec2Bhp2};

// A B3 law needs its mix: without cement content its creep is drying-only.
TimeDependentConcrete full_law(ConcreteCode code, double fck) {
  TimeDependentConcrete law = law_of(code, fck);
  law.w = 175.0;
  law.c = 350.0;
  law.ag = 1850.0;
  return law;
}

}  // namespace

// ---------------------------------------------------------------- keywords

struct CodeWordCase {
  const char* word;
  ConcreteCode code;
};
class CodeWords : public ::testing::TestWithParam<CodeWordCase> {};
// The table mixes upper and lower case on purpose: a word is matched regardless of case, and
// several spellings lead to one code.
TEST_P(CodeWords, ParseAfterLowerCasing) {
  auto r = parse_concrete_code(GetParam().word);
  ASSERT_TRUE(r.ok()) << GetParam().word;
  EXPECT_EQ(*r, GetParam().code);
}
INSTANTIATE_TEST_SUITE_P(
    Table, CodeWords,
    ::testing::Values(CodeWordCase{"ec2", ConcreteCode::Ec2}, CodeWordCase{"EC2", ConcreteCode::Ec2},
                      CodeWordCase{"En1992", ConcreteCode::Ec2},
                      CodeWordCase{"bpel", ConcreteCode::Bpel91},
                      CodeWordCase{"BPEL91", ConcreteCode::Bpel91},
                      CodeWordCase{"ceb", ConcreteCode::Ceb90},
                      CodeWordCase{"ceb90", ConcreteCode::Ceb90},
                      CodeWordCase{"MC90", ConcreteCode::Ceb90},
                      CodeWordCase{"bpelbl", ConcreteCode::BpelBl},
                      CodeWordCase{"bpel_bl", ConcreteCode::BpelBl},
                      CodeWordCase{"fib", ConcreteCode::Fib2010},
                      CodeWordCase{"fib2010", ConcreteCode::Fib2010},
                      CodeWordCase{"aci", ConcreteCode::AciB3}, CodeWordCase{"B3", ConcreteCode::AciB3},
                      CodeWordCase{"acib3", ConcreteCode::AciB3},
                      CodeWordCase{"aci_b3", ConcreteCode::AciB3},
                      CodeWordCase{"bhp1", ConcreteCode::Bhp1}, CodeWordCase{"Bhp2", ConcreteCode::Bhp2},
                      CodeWordCase{"ec2bhp1", ConcreteCode::Ec2Bhp1},
                      CodeWordCase{"ec2_bhp1", ConcreteCode::Ec2Bhp1},
                      CodeWordCase{"ec2bhp2", ConcreteCode::Ec2Bhp2},
                      CodeWordCase{"EC2_BHP2", ConcreteCode::Ec2Bhp2}));

// A leading blank makes the word unknown, since nothing is trimmed before the lookup. The quotes
// in the message make such a blank visible.
TEST(Keywords, RefusalsQuoteTheWordAsGivenUntrimmed) {
  auto r = parse_concrete_code(" EC2");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "unknown concrete code ' EC2' (expected "
            "ec2/bpel91/ceb90/bpel_bl/fib2010/aci_b3/bhp1/bhp2/ec2_bhp1/ec2_bhp2)");
  auto c = parse_cement("Fast");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "unknown cement class 'Fast' (expected slow/normal/rapid)");
  // One-letter classes are accepted in either case, next to the full words.
  for (const char* w : {"R", "r", "rapid", "RAPID"}) EXPECT_EQ(*parse_cement(w), Cement::Rapid);
  for (const char* w : {"S", "slow"}) EXPECT_EQ(*parse_cement(w), Cement::Slow);
  for (const char* w : {"N", "normal"}) EXPECT_EQ(*parse_cement(w), Cement::Normal);
}

// ---------------------------------------------------------------- strength and modulus

// EN 1992-1-1 Table 3.1: fck, fcm and Ecm (GPa, rounded to whole GPa).
struct Table31Row {
  double fck, fcm, ecm_gpa;
};
class EnTable31 : public ::testing::TestWithParam<Table31Row> {};
// The three EC2-based codes must agree on strength and modulus; they part only in creep and
// shrinkage. The modulus is in MPa, hence the division by 1000, and the tolerance of 0.5 GPa is
// the rounding of the printed table: for fck 30 the unrounded value is about 32.8 against 33.
TEST_P(EnTable31, MeanStrengthAndSecantModulus) {
  const auto& row = GetParam();
  for (ConcreteCode code : {ConcreteCode::Ec2, ConcreteCode::Ec2Bhp1, ConcreteCode::Ec2Bhp2}) {
    auto law = law_of(code, row.fck);
    EXPECT_EQ(fcm(law), row.fcm);
    EXPECT_DOUBLE_EQ(strength(law, 28.0), row.fcm);
    EXPECT_NEAR(modulus(law, 28.0) / 1000.0, row.ecm_gpa, 0.5);
  }
}
INSTANTIATE_TEST_SUITE_P(Table, EnTable31,
                         ::testing::Values(Table31Row{12, 20, 27}, Table31Row{16, 24, 29},
                                           Table31Row{20, 28, 30}, Table31Row{25, 33, 31},
                                           Table31Row{30, 38, 33}, Table31Row{35, 43, 34},
                                           Table31Row{40, 48, 35}, Table31Row{45, 53, 36},
                                           Table31Row{50, 58, 37}, Table31Row{55, 63, 38},
                                           Table31Row{60, 68, 39}, Table31Row{70, 78, 41},
                                           Table31Row{80, 88, 42}, Table31Row{90, 98, 44}));

TEST(StrengthAndModulus, FcmIsFckPlusEightForEveryCode) {
  for (ConcreteCode code : kAllCodes) EXPECT_EQ(fcm(law_of(code, 40.0)), 48.0);
  // B3 uses fck + 8.3 in its own strength law, so its 28-day strength differs.
  auto b3 = law_of(ConcreteCode::AciB3, 40.0);
  // The divisor 27.8 is 4 + 0.85 * 28, so this law does not return exactly its mean strength at 28
  // days but about 48.65 MPa.
  EXPECT_DOUBLE_EQ(strength(b3, 28.0), 48.3 * 28.0 / 27.8);
}

// EN 1992-1-1 3.1.2 eq. 3.2: beta_cc(7) = exp(s (1 - 2)) by cement class,
// and eq. 3.5: Ecm(t) = (fcm(t)/fcm)^0.3 Ecm.
TEST(StrengthAndModulus, Ec2TimeDevelopmentByCementClass) {
  struct Case {
    Cement cement;
    double s;
  };
  for (Case c : {Case{Cement::Slow, 0.38}, Case{Cement::Normal, 0.25}, Case{Cement::Rapid, 0.20}}) {
    auto law = law_of(ConcreteCode::Ec2, 30.0);
    law.cement = c.cement;
    for (double t : {1.0, 3.0, 7.0, 90.0, 365.0}) {
      // At 7 days the root is 2, so normal cement gives exp(-0.25) = 0.779 and a strength of 38 *
      // 0.779 = 29.6 MPa. At 28 days the factor is 1 whatever the class.
      double bcc = std::exp(c.s * (1.0 - std::sqrt(28.0 / t)));
      EXPECT_NEAR(strength(law, t), 38.0 * bcc, 1e-12 * 38.0);
      EXPECT_NEAR(modulus(law, t) / modulus(law, 28.0), std::pow(bcc, 0.3), 1e-14);
    }
  }
}

TEST(StrengthAndModulus, ModelCodeModulusGrowsWithSquareRootOfStrengthGain) {
  // MC90 / MC2010: E(t) = sqrt(beta_cc) E(28); fib 2010 takes s = 0.20 above fcm 60.
  auto ceb = law_of(ConcreteCode::Ceb90, 30.0);
  auto fib_hs = law_of(ConcreteCode::Fib2010, 60.0);
  // Slow cement would give 0.38. Setting it here proves that the strength rule (fcm = 68, above
  // 60) overrides the cement class.
  fib_hs.cement = Cement::Slow;
  for (double t : {3.0, 7.0, 100.0}) {
    EXPECT_NEAR(modulus(ceb, t) / modulus(ceb, 28.0),
                std::sqrt(std::exp(0.25 * (1.0 - std::sqrt(28.0 / t)))), 1e-14);
    EXPECT_NEAR(strength(fib_hs, t), 68.0 * std::exp(0.20 * (1.0 - std::sqrt(28.0 / t))), 1e-12);
  }
  // The 3.8 is fcm / 10 with fcm = 30 + 8, which gives about 33550 MPa.
  EXPECT_NEAR(modulus(ceb, 28.0), 21500.0 * std::cbrt(3.8), 1e-9);
}

TEST(StrengthAndModulus, BpelLawsNeverExceedFc28) {
  // BPEL 91: fcj = j/(4.76 + 0.83 j) fc28 up to 40 MPa, j/(1.40 + 0.95 j) fc28 above;
  // Eij = 11000 fcj^(1/3).
  for (ConcreteCode code :
       {ConcreteCode::Bpel91, ConcreteCode::BpelBl, ConcreteCode::Bhp1, ConcreteCode::Bhp2}) {
    // Both curves reach exactly 1 at 28 days (4.76 + 0.83 * 28 = 28 and 1.40 + 0.95 * 28 = 28) and
    // would go on rising: at 100 days the first gives 1.14. The later ages therefore test the cap.
    // Note that these codes start from fck, not from fck + 8.
    for (double fck : {25.0, 40.0, 60.0}) {
      auto law = law_of(code, fck);
      EXPECT_DOUBLE_EQ(strength(law, 28.0), fck);
      EXPECT_NEAR(modulus(law, 28.0), 11000.0 * std::cbrt(fck), 1e-9);
      for (double t : {0.0, 1.0, 7.0, 27.0, 28.0, 100.0, 1e6}) EXPECT_LE(strength(law, t), fck);
    }
  }
  auto slow = law_of(ConcreteCode::Bpel91, 30.0);
  EXPECT_DOUBLE_EQ(strength(slow, 7.0), 30.0 * 7.0 / (4.76 + 0.83 * 7.0));
  // Bhp1 follows the fast curve even at 30 MPa, where Bpel91 takes the slow one: 26.1 against 19.9
  // MPa at 7 days.
  auto fast = law_of(ConcreteCode::Bhp1, 30.0);
  EXPECT_DOUBLE_EQ(strength(fast, 7.0), 30.0 * 7.0 / (1.40 + 0.95 * 7.0));
}

// Ages at or below zero are raised to 1e-6 days. Exact equality holds because both calls then
// compute with the same age. Without the floor, terms such as sqrt(28 / t) would divide by zero.
TEST(StrengthAndModulus, AgeZeroIsEvaluatedJustAfterCasting) {
  for (ConcreteCode code : kAllCodes) {
    auto law = law_of(code, 40.0);
    EXPECT_EQ(strength(law, 0.0), strength(law, 1e-6));
    EXPECT_EQ(strength(law, -5.0), strength(law, 1e-6));
    EXPECT_TRUE(std::isfinite(modulus(law, 0.0)));
  }
}

// The multiplier km has to reach both the modulus at a given age and the creep reference modulus;
// if it scaled one alone, the elastic and creep parts of the compliance would drift apart.
TEST(StrengthAndModulus, CalibrationMultiplierScalesEveryModulus) {
  for (ConcreteCode code : kAllCodes) {
    auto a = law_of(code, 40.0);
    auto b = a;
    b.km = 1.2;
    EXPECT_NEAR(modulus(b, 10.0), 1.2 * modulus(a, 10.0), 1e-9);
    EXPECT_NEAR(creep_reference_modulus(b), 1.2 * creep_reference_modulus(a), 1e-9);
  }
}

TEST(StrengthAndModulus, CreepStrainRatio) {
  for (ConcreteCode code : kAllCodes) {
    auto law = law_of(code, 40.0);
    // Returns a pair: the factor that brings creep to the law's reference modulus, and that
    // modulus itself.
    auto [ratio, ec] = creep_strain_ratio(law);
    EXPECT_EQ(ec, creep_reference_modulus(law));
    bool en = code == ConcreteCode::Ec2 || code == ConcreteCode::Ec2Bhp1 ||
              code == ConcreteCode::Ec2Bhp2;
    if (en) {
      // EN 1992-1-1 3.1.4(2): creep is referred to the tangent modulus 1.05 Ecm.
      EXPECT_NEAR(ratio, 1.0 / 1.05, 1e-15);
    } else {
      EXPECT_EQ(ratio, 1.0);
    }
  }
  // This law derives its reference modulus from fck + 8.3, the same mean strength as in its own
  // strength curve, and not from the 48 MPa that fcm returns.
  EXPECT_EQ(creep_reference_modulus(law_of(ConcreteCode::AciB3, 40.0)), 4734.0 * std::sqrt(48.3));
}

TEST(StrengthAndModulus, DefaultModularRatioThresholds) {
  // Seen through the reinforcement divisor 1 + n rho_s of fib 2010.
  struct Case {
    double fck, n;
  };
  // The ratio is 9 for strengths from 60 up to but not including 80, and 15 on both sides. With
  // rho_s = 0.01 the divisor is therefore 1.15 at 59.9 and 1.09 at 60.
  for (Case c : {Case{59.9, 15}, Case{60, 9}, Case{70, 9}, Case{79.9, 9}, Case{80, 15},
                 Case{85, 15}}) {
    auto plain = law_of(ConcreteCode::Fib2010, c.fck);
    auto reinforced = plain;
    reinforced.rho_s = 0.01;
    EXPECT_EQ(default_modular_ratio(plain), c.n) << c.fck;
    EXPECT_NEAR(creep_coefficient(reinforced, 300, 28) / creep_coefficient(plain, 300, 28),
                1.0 / (1.0 + 0.01 * c.n), 1e-14)
        << c.fck;
    EXPECT_NEAR(shrinkage(reinforced, 300) / shrinkage(plain, 300), 1.0 / (1.0 + 0.01 * c.n),
                1e-14);
  }
  auto given = law_of(ConcreteCode::Ec2, 40.0);
  // A ratio set on the law wins over the strength rule; the default of 0 means not given.
  given.n = 6.0;
  EXPECT_EQ(default_modular_ratio(given), 6.0);
  // NaN fails both range comparisons, so it falls through to 15.
  EXPECT_EQ(default_modular_ratio(law_of(ConcreteCode::Ec2, std::nan(""))), 15.0);
}

// With fck 45 the ratio is 15, so the divisor is 1 + 15 * 0.02 = 1.3. For the four codes that
// leave steel out, rho_s must change nothing. The full mix keeps the B3 law meaningful in the
// loop.
TEST(StrengthAndModulus, DivisorAppliesOnlyToTheCodesThatModelSteel) {
  for (ConcreteCode code : kAllCodes) {
    auto plain = full_law(code, 45.0);
    auto reinforced = plain;
    reinforced.rho_s = 0.02;
    bool divided = !(code == ConcreteCode::Ec2 || code == ConcreteCode::Bpel91 ||
                     code == ConcreteCode::Ceb90 || code == ConcreteCode::BpelBl);
    double expect = divided ? 1.0 / 1.3 : 1.0;
    EXPECT_NEAR(creep_coefficient(reinforced, 500, 20) / creep_coefficient(plain, 500, 20), expect,
                1e-14);
    EXPECT_NEAR(shrinkage(reinforced, 500) / shrinkage(plain, 500), expect, 1e-14);
  }
}

// ---------------------------------------------------------------- creep

TEST(Creep, ZeroUntilLoadedForEveryCode) {
  // Creep is exactly zero up to and including the loading age, then rises strictly. Because prev
  // starts at 0, the first step a tenth of a day after loading must already be positive.
  for (ConcreteCode code : kAllCodes) {
    auto law = full_law(code, 40.0);
    EXPECT_EQ(creep_coefficient(law, 28.0, 28.0), 0.0);
    EXPECT_EQ(creep_coefficient(law, 10.0, 28.0), 0.0);
    double prev = 0.0;
    for (double t : {28.1, 29.0, 60.0, 365.0, 3650.0, 36500.0}) {
      double phi = creep_coefficient(law, t, 28.0);
      EXPECT_TRUE(std::isfinite(phi));
      EXPECT_GT(phi, prev) << code_name(code) << " t=" << t;
      prev = phi;
    }
  }
}

// EN 1992-1-1 Annex B worked example: C30/37, class N cement, RH 50 %,
// h0 = 150 mm, loaded at 28 days. Reference values from an independent
// implementation of Annex B (B.2 to B.8): phi_RH = 1.85759, beta(fcm) =
// 2.72532, beta(t0) = 0.48845, phi0 = 2.47279, beta_H = 464.95.
TEST(Creep, Ec2AnnexBWorkedExample) {
  auto law = law_of(ConcreteCode::Ec2, 30.0);
  law.rh = 50.0;
  law.h0 = 150.0;
  // The first argument is an age, written as loading age plus duration: age 18250 means 18222 days
  // under load. The time factor is (18222 / (464.95 + 18222))^0.3 = 0.9925, which takes 2.4728
  // down to 2.4542.
  EXPECT_NEAR(creep_coefficient(law, 28.0 + 18250.0 - 28.0, 28.0), 2.4541655229323123, 1e-12);
  // At this age the time factor is 1 within the tolerance, so the result is phi0 itself.
  EXPECT_NEAR(creep_coefficient(law, 1e15, 28.0), 2.472786243388499, 1e-9);
  // beta_c(t, t0) = 0.5 when t - t0 = beta_H (B.7): phi = phi0 0.5^0.3.
  EXPECT_NEAR(creep_coefficient(law, 28.0 + 464.95156847459873, 28.0),
              2.472786243388499 * std::pow(0.5, 0.3), 1e-12);
}

TEST(Creep, Ec2StrengthBranchAt35MPa) {
  // fcm 35 keeps the plain B.3a/B.8a forms; fcm 36 applies alpha1..alpha3.
  auto plain = law_of(ConcreteCode::Ec2, 27.0);
  plain.rh = 60.0;
  double h13 = std::cbrt(200.0);
  // The 0.72 is 0.012 times the humidity of 60, and 200 is the default h0. The sum is about 551,
  // well under the cap of 1500.
  double bh = std::fmin(1.5 * (1.0 + std::pow(0.72, 18.0)) * 200.0 + 250.0, 1500.0);
  double phi0 = (1.0 + 0.4 / (0.1 * h13)) * (16.8 / std::sqrt(35.0)) *
                (1.0 / (0.1 + std::pow(28.0, 0.2)));
  EXPECT_NEAR(creep_coefficient(plain, 128.0, 28.0), phi0 * std::pow(100.0 / (bh + 100.0), 0.3),
              1e-13);
  auto strong = law_of(ConcreteCode::Ec2, 28.0);
  strong.rh = 60.0;
  double a1 = std::pow(35.0 / 36.0, 0.7), a2 = std::pow(35.0 / 36.0, 0.2),
         a3 = std::pow(35.0 / 36.0, 0.5);
  // Above 35 MPa the third factor scales both the constant 250 and the cap 1500. Applying it to
  // just one of them would go unnoticed for thin members, where the cap is not reached.
  double bh3 = std::fmin(1.5 * (1.0 + std::pow(0.72, 18.0)) * 200.0 + 250.0 * a3, 1500.0 * a3);
  double phi03 = (1.0 + a1 * 0.4 / (0.1 * h13)) * a2 * (16.8 / 6.0) *
                 (1.0 / (0.1 + std::pow(28.0, 0.2)));
  EXPECT_NEAR(creep_coefficient(strong, 128.0, 28.0),
              phi03 * std::pow(100.0 / (bh3 + 100.0), 0.3), 1e-13);
}

TEST(Creep, CementClassAdjustsTheLoadingAgeNotTheDuration) {
  // B.9 with alpha = -1 at t0 = 1: 1 (9/3 + 1)^-1 = 0.25, floored at 0.5; a
  // normal cement loaded at 0.5 days has the same adjusted age.
  auto slow = law_of(ConcreteCode::Ec2, 30.0);
  slow.cement = Cement::Slow;
  auto normal = law_of(ConcreteCode::Ec2, 30.0);
  // Both sides run for the same true duration d. If the adjusted age were also used for the
  // elapsed time, the two would differ, because their real loading ages are 1 and 0.5 days.
  for (double d : {1.0, 30.0, 1000.0})
    EXPECT_DOUBLE_EQ(creep_coefficient(slow, 1.0 + d, 1.0), creep_coefficient(normal, 0.5 + d, 0.5));
  auto rapid = law_of(ConcreteCode::Ec2, 30.0);
  rapid.cement = Cement::Rapid;
  // At 7 days the adjustment factor is about 1.73, so rapid cement counts as roughly 12 days old
  // and slow cement as 4. Older concrete creeps less, hence the order.
  EXPECT_LT(creep_coefficient(rapid, 100, 7), creep_coefficient(normal, 100, 7));
  EXPECT_GT(creep_coefficient(slow, 100, 7), creep_coefficient(normal, 100, 7));
}

TEST(Creep, BpelVariantsDifferOnlyByTheirAddend) {
  auto a = law_of(ConcreteCode::Bpel91, 35.0);
  auto b = law_of(ConcreteCode::BpelBl, 35.0);
  for (double d : {1.0, 100.0, 10000.0}) {
    // rm = 0 with h0 = 200 mm means rm' = 10 cm.
    double f = std::sqrt(d) / (std::sqrt(d) + 5.0 * std::sqrt(10.0));
    EXPECT_NEAR(creep_coefficient(a, 28.0 + d, 28.0) - creep_coefficient(b, 28.0 + d, 28.0),
                0.2 * f, 1e-15);
  }
  auto given = a;
  given.rm = 10.0;
  given.h0 = 999.0;  // ignored once rm is given
  EXPECT_EQ(creep_coefficient(given, 500, 28), creep_coefficient(a, 500, 28));
}

TEST(Creep, BpelLongTermCoefficient) {
  // BPEL 91 Annex: phi(inf) = ke + kc 100/(100 + t0), kc from RH and rm.
  auto law = law_of(ConcreteCode::Bpel91, 35.0);
  law.rh = 70.0;
  // For humidity 70 and the default size kc is 2.333, so the limit is 0.4 + 2.333 * 100 / 128 =
  // 2.223. Even at 1e20 days the time factor misses 1 by about 1.6e-9, which is why the tolerance
  // is wider here.
  double kc = 50.0 / 30.0 + (2.0 / 3.0) * 30.0 / 30.0;
  EXPECT_NEAR(creep_coefficient(law, 1e20, 28.0), 0.4 + kc * 100.0 / 128.0, 1e-8);
}

TEST(LawRanges, B3IsDefinedByItsMixAndRefusedWithoutIt) {
  // Without cement the formulas keep the drying creep alone (q2 = q3 = q4 =
  // 0): not B3's creep, so the law names the first content it misses.
  auto bare = law_of(ConcreteCode::AciB3, 40.0);
  bare.rh = 60.0;
  // The creep function still returns a plausible positive number for the incomplete law, so a
  // caller learns of the gap from concrete_law_refusal and not from the result.
  EXPECT_GT(creep_coefficient(bare, 3000.0, 28.0), 0.0);
  // Pointers to members let the loop blank one content at a time while the other two stay filled,
  // so the name reported must be that of the blanked one.
  const std::pair<double TimeDependentConcrete::*, const char*> contents[] = {
      {&TimeDependentConcrete::w, "w"}, {&TimeDependentConcrete::c, "c"}, {&TimeDependentConcrete::ag, "ag"}};
  for (const auto& [member, name] : contents) {
    auto law = full_law(ConcreteCode::AciB3, 40.0);
    law.*member = 0.0;
    const auto r = concrete_law_refusal(law);
    // Unlike the fit and parse results, a true value here means the law was refused.
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->field, name);
  }
  // With the three contents missing, w is named: they are checked in the order w, c, ag.
  EXPECT_EQ(concrete_law_refusal(bare)->field, "w");
  EXPECT_FALSE(concrete_law_refusal(full_law(ConcreteCode::AciB3, 40.0)));
  // The laws that do not read the mix take it left out.
  EXPECT_FALSE(concrete_law_refusal(law_of(ConcreteCode::Ec2, 40.0)));
}

TEST(Creep, ComplianceIsElasticPlusCreepOverReferenceModulus) {
  for (ConcreteCode code : kAllCodes) {
    auto law = full_law(code, 40.0);
    // The elastic part uses the modulus at the loading age, the creep part the fixed reference
    // modulus. The tolerance is tiny because compliances are themselves of the order of 1e-5 per
    // MPa.
    double j = compliance(law, 400.0, 14.0);
    EXPECT_NEAR(j,
                1.0 / modulus(law, 14.0) +
                    creep_coefficient(law, 400.0, 14.0) / creep_reference_modulus(law),
                1e-18);
  }
}

TEST(Creep, NonlinearAmplificationAboveFortyFivePercent) {
  // EN 1992-1-1 eq. 3.7: phi_nl = phi exp(1.5 (k_sigma - 0.45)).
  EXPECT_EQ(nonlinear_creep_factor(10.0, 0.0), 1.0);
  EXPECT_EQ(nonlinear_creep_factor(-10.0, 30.0), 1.0);
  EXPECT_EQ(nonlinear_creep_factor(0.45 * 30.0, 30.0), 1.0);
  EXPECT_NEAR(nonlinear_creep_factor(0.6 * 30.0, 30.0), std::exp(1.5 * 0.15), 1e-15);

  auto law = law_of(ConcreteCode::Ec2, 40.0);
  // Amplification is opt-in per law: the flag must be false for the stress to matter. Stress is
  // measured against the strength at the loading age, so 0.6 of it gives exp(0.225) = 1.25. With
  // the flag back on, even 0.9 changes nothing.
  law.linear_creep = false;
  double fc0 = strength(law, 28.0);
  double phi = creep_coefficient(law, 400, 28);
  EXPECT_DOUBLE_EQ(creep_coefficient_nl(law, 400, 28, 0.45 * fc0), phi);
  EXPECT_NEAR(creep_coefficient_nl(law, 400, 28, 0.6 * fc0), phi * std::exp(1.5 * 0.15), 1e-13);
  law.linear_creep = true;
  EXPECT_EQ(creep_coefficient_nl(law, 400, 28, 0.9 * fc0), phi);
}

TEST(Creep, StrainIncrementAndTensileSuppression) {
  auto law = law_of(ConcreteCode::Ec2, 40.0);
  double ec = creep_reference_modulus(law);
  // The strain step comes from the difference of two coefficients for the same loading age, so a
  // stress held from day 28 can be followed interval by interval.
  double dphi = creep_coefficient(law, 200, 28) - creep_coefficient(law, 100, 28);
  EXPECT_NEAR(creep_strain_increment(law, 100, 200, 28, -5.0), -5.0 * dphi / ec, 1e-18);
  EXPECT_NEAR(creep_strain_increment(law, 100, 200, 28, 8.0), 8.0 * dphi / ec, 1e-18);
  // Compression is positive here. With the flag off, the negative stress gives exactly zero creep
  // while the positive one is unaffected.
  law.tensile_creep = false;
  EXPECT_EQ(creep_strain_increment(law, 100, 200, 28, -5.0), 0.0);
  EXPECT_NEAR(creep_strain_increment(law, 100, 200, 28, 8.0), 8.0 * dphi / ec, 1e-18);
  law.linear_creep = false;
  // The excess over the linear limit is 0.7 - 0.45 = 0.25, so the step grows by exp(0.375) = 1.45
  // while tensile creep stays off.
  double s = 0.7 * strength(law, 28);
  EXPECT_NEAR(creep_strain_increment(law, 100, 200, 28, s),
              s * dphi * std::exp(1.5 * 0.25) / ec, 1e-15);
}

// ---------------------------------------------------------------- shrinkage

// EN 1992-1-1 eq. 3.12-3.13: autogenous shrinkage alone when there is no drying.
TEST(Shrinkage, Ec2AutogenousAtSaturation) {
  auto law = law_of(ConcreteCode::Ec2, 50.0);
  // Full humidity switches drying off and leaves the autogenous part: 100e-6 in the long run for
  // fck 50, of which 65 % is reached at 28 days.
  law.rh = 100.0;
  for (double t : {1.0, 28.0, 365.0}) {
    EXPECT_NEAR(shrinkage(law, t), 2.5 * 40.0 * 1e-6 * (1.0 - std::exp(-0.2 * std::sqrt(t))),
                1e-18);
  }
  EXPECT_EQ(shrinkage(law_of(ConcreteCode::Ec2, 40.0), 0.0), 0.0);
  EXPECT_EQ(shrinkage(law_of(ConcreteCode::Ec2, 40.0), -3.0), 0.0);
}

// EN 1992-1-1 Table 3.2: nominal unrestrained drying shrinkage eps_cd,0 (per
// mille) for CEM class N, printed to two decimals.
struct Table32Row {
  double fck;
  double values[6];  // RH 20, 40, 60, 80, 90, 100
};
class EnTable32 : public ::testing::TestWithParam<Table32Row> {};
TEST_P(EnTable32, NominalDryingShrinkage) {
  // The order must match the columns of Table32Row::values, as the two are paired by index.
  const double rhs[6] = {20, 40, 60, 80, 90, 100};
  for (int i = 0; i < 6; ++i) {
    auto law = law_of(ConcreteCode::Ec2, GetParam().fck);
    law.rh = rhs[i];
    law.h0 = 100.0;  // k_h = 1
    // Long enough for beta_ds and beta_as to reach 1.
    double total = shrinkage(law, 1e15);
    // Removes the long-term autogenous part, 25e-6 for fck 20, because the printed table covers
    // drying alone. The tolerance is half of the last printed digit, plus a hair for values that
    // lie on the rounding edge.
    double autogenous = 2.5e-6 * (GetParam().fck - 10.0);
    EXPECT_NEAR((total - autogenous) * 1e3, GetParam().values[i], 0.005 + 1e-9)
        << "fck " << GetParam().fck << " RH " << rhs[i];
  }
}
INSTANTIATE_TEST_SUITE_P(
    Table, EnTable32,
    ::testing::Values(Table32Row{20, {0.62, 0.58, 0.49, 0.30, 0.17, 0.00}},
                      Table32Row{40, {0.48, 0.46, 0.38, 0.24, 0.13, 0.00}},
                      Table32Row{60, {0.38, 0.36, 0.30, 0.19, 0.10, 0.00}},
                      Table32Row{80, {0.30, 0.28, 0.24, 0.15, 0.08, 0.00}},
                      Table32Row{90, {0.27, 0.25, 0.21, 0.13, 0.07, 0.00}}));

// EN 1992-1-1 Table 3.3: k_h against h0, linear between the printed values.
TEST(Shrinkage, Ec2TableKh) {
  // Returns the drying part alone by taking off the 50e-6 of autogenous shrinkage for fck 30.
  // Dividing by the result at h0 = 100, where k_h is 1, cancels everything except k_h.
  auto drying = [](double h0) {
    auto law = law_of(ConcreteCode::Ec2, 30.0);
    law.h0 = h0;
    return shrinkage(law, 1e15) - 2.5e-6 * 20.0;
  };
  double base = drying(100.0);
  struct Case {
    double h0, kh;
  };
  // Halfway between 100 and 200 the value is (1.0 + 0.85) / 2 = 0.925. Below 100 and above 500 the
  // end values hold.
  for (Case c : {Case{50, 1.0}, Case{100, 1.0}, Case{150, 0.925}, Case{200, 0.85},
                 Case{250, 0.80}, Case{300, 0.75}, Case{400, 0.725}, Case{500, 0.70},
                 Case{800, 0.70}})
    EXPECT_NEAR(drying(c.h0) / base, c.kh, 1e-9) << c.h0;
}

TEST(Shrinkage, Ec2DryingTimeFunction) {
  // eq. 3.10: beta_ds = (t - ts)/((t - ts) + 0.04 h0^1.5); half the nominal
  // value at t - ts = 0.04 h0^1.5 (h0 = 100 mm: 40 days).
  auto law = law_of(ConcreteCode::Ec2, 30.0);
  law.h0 = 100.0;
  law.rh = 100.0;
  // Age 47 is 40 days after the default drying onset of 7, the half-way point. This run at full
  // humidity records the autogenous share, so the difference taken after the humidity drops is
  // pure drying.
  double auto_at = shrinkage(law, 47.0);
  law.rh = 50.0;
  // Nominal drying strain for class N cement at 50 % humidity, about 482e-6. The 561 is 0.85 *
  // (220 + 110 * 4).
  double eps_cd0 = 1.55 * (1.0 - 0.125) * 561.0 * std::exp(-0.12 * 3.8) * 1e-6;
  EXPECT_NEAR(shrinkage(law, 47.0) - auto_at, 0.5 * eps_cd0, 1e-15);
  // On the day drying starts its share is still zero, so the total equals the autogenous part.
  EXPECT_NEAR(shrinkage(law, 7.0), 2.5e-6 * 20.0 * (1.0 - std::exp(-0.2 * std::sqrt(7.0))), 1e-18);
}

TEST(Shrinkage, Ceb90SwellsUnderWater) {
  auto law = law_of(ConcreteCode::Ceb90, 30.0);
  // The sign flips exactly at 99 %: this humidity already swells, and 98.9 still shrinks.
  law.rh = 99.0;
  EXPECT_LT(shrinkage(law, 365.0), 0.0);
  law.rh = 98.9;
  EXPECT_GT(shrinkage(law, 365.0), 0.0);
  // MC90 2.1-75: eps_cso = (160 + 10 beta_sc (9 - fcm/10)) 1e-6, beta_RH = 1.55 (1 - RH^3).
  law.rh = 50.0;
  // The 50 is ten times the normal-cement coefficient of 5, so the limit is 420e-6 * 1.55 * 0.875
  // = 570e-6.
  EXPECT_NEAR(shrinkage(law, 1e15), (160.0 + 50.0 * (9.0 - 3.8)) * 1e-6 * 1.55 * 0.875, 1e-13);
}

TEST(Shrinkage, BpelCountsOnlyFromTheDryingOnset) {
  auto law = law_of(ConcreteCode::Bpel91, 35.0);
  law.rh = 55.0;
  EXPECT_EQ(shrinkage(law, 3.0), 0.0);
  EXPECT_EQ(shrinkage(law, 7.0), 0.0);
  // BPEL 91: eps_r = (100 - RH)(6 + 80/(10 + 3 rm)) 1e-6 at infinity, r(t) = t/(t + 9 rm).
  double eps_r = 45.0 * (6.0 + 80.0 / 40.0) * 1e-6;
  // The time function runs from casting, so its value at the onset, 7 / (7 + 90), is taken off.
  // The strain is then zero on day 7 and ends at 360e-6 * 90 / 97 = 334e-6, not at the full
  // 360e-6.
  EXPECT_NEAR(shrinkage(law, 1e18), eps_r * (1.0 - 7.0 / 97.0), 1e-12);
}

// EN 1992-2 Annex B: long-term shrinkage of high-performance concrete is
// 2.8 (fck - 20) 1e-6 autogenous plus K (72 exp(-0.046 fck) + 75 - RH) 1e-6 drying,
// K = 18 below the strength threshold, 30 - 0.21 fck above.
TEST(Shrinkage, HighPerformanceLongTermValues) {
  struct Case {
    ConcreteCode code;
    double fck, k;
  };
  // The rows pin that the threshold depends on the code: at fck 56 Bhp1 and Bhp2 still use 18,
  // while Ec2Bhp1 has already moved to 30 - 0.21 * 56 = 18.24. At 54 it uses 18 as well.
  for (Case c : {Case{ConcreteCode::Bhp1, 56, 18.0}, Case{ConcreteCode::Bhp1, 60, 30 - 0.21 * 60},
                 Case{ConcreteCode::Bhp2, 56, 18.0}, Case{ConcreteCode::Ec2Bhp1, 56, 30 - 0.21 * 56},
                 Case{ConcreteCode::Ec2Bhp1, 54, 18.0},
                 Case{ConcreteCode::Ec2Bhp2, 70, 30 - 0.21 * 70}}) {
    auto law = law_of(c.code, c.fck);
    law.rh = 60.0;
    double expect = 2.8 * (c.fck - 20.0) * 1e-6 +
                    c.k * (72.0 * std::exp(-0.046 * c.fck) + 75.0 - 60.0) * 1e-6;
    EXPECT_NEAR(shrinkage(law, 1e15), expect, 1e-12) << code_name(c.code) << " " << c.fck;
  }
  // Below 20 MPa the autogenous strain is negative and kept as it is.
  auto weak = law_of(ConcreteCode::Bhp1, 15.0);
  // Full humidity would make the drying term negative too, so the onset is pushed out to 1e9 days
  // and the sign seen here comes from the autogenous part alone.
  weak.rh = 100.0;
  weak.ts = 1e9;
  EXPECT_LT(shrinkage(weak, 100.0), 0.0);
}

TEST(Shrinkage, HighPerformanceEarlyAutogenous) {
  // Before 28 days: 0 while fc(t)/fck < 0.1, else (2.2 fc(t)/fck - 0.2)(fck - 20) 1e-6,
  // counted from jb.
  auto law = law_of(ConcreteCode::Ec2Bhp1, 60.0);
  law.rh = 100.0;
  law.ts = 1e9;
  law.jb = 2.0;
  // Age 10 less jb = 2 leaves 8 days of hardening, so the strength is read at 8. The ratio divides
  // by fck = 60 although strength starts from the mean of 68. At age 2 no hardening time has
  // passed and the strain is zero.
  double r = strength(law, 8.0) / 60.0;
  EXPECT_NEAR(shrinkage(law, 10.0), (2.2 * r - 0.2) * 40.0 * 1e-6, 1e-18);
  EXPECT_EQ(shrinkage(law, 2.0), 0.0);
  auto bhp = law_of(ConcreteCode::Bhp1, 60.0);
  bhp.rh = 100.0;
  bhp.ts = 1e9;
  // The ratio at 5 days is 5 / 6.15 = 0.813, which gives (2.2 * 0.813 - 0.2) * 40 = 63.5e-6. Here
  // jb keeps its default of 0, so hardening counts from casting.
  double rb = (60.0 * 5.0 / (0.95 * 5.0 + 1.4)) / 60.0;
  EXPECT_NEAR(shrinkage(bhp, 5.0), (2.2 * std::fmin(rb, 1.0) - 0.2) * 40.0 * 1e-6, 1e-18);
}

TEST(Shrinkage, B3UltimateShrinkageAndSwelling) {
  auto law = full_law(ConcreteCode::AciB3, 40.0);
  law.rh = 50.0;
  double s1 = shrinkage(law, 1000.0);
  EXPECT_GT(s1, 0.0);
  law.rh = 100.0;  // k_h = -0.2 at saturation: swelling
  EXPECT_LT(shrinkage(law, 1000.0), 0.0);
  EXPECT_EQ(shrinkage(law, 1.0), 0.0);  // before the drying onset max(ts, 1) = 7
}

// Uses the full mix so that the B3 law is evaluated with its real inputs. Zero at casting is exact
// for the whole code list.
TEST(Shrinkage, FiniteAndZeroAtCastingForEveryCode) {
  for (ConcreteCode code : kAllCodes) {
    auto law = full_law(code, 40.0);
    EXPECT_TRUE(std::isfinite(shrinkage(law, 1000.0))) << code_name(code);
    EXPECT_EQ(shrinkage(law, 0.0), 0.0) << code_name(code);
  }
}

// ---------------------------------------------------------------- rendering and fingerprint

TEST(Fingerprint, RenderingBytesOfTheDefaultLaw) {
  auto law = law_of(ConcreteCode::Ec2, 40.0);
  // The field order, spacing and number forms are part of the contract, because the fingerprint
  // hashes this text. Adding, renaming or reordering a field changes the hash of existing laws
  // even if their numbers stay the same.
  const std::string expect =
      "TimeDependentConcrete { code: Ec2, fck: 40.0, cement: Normal, rh: 80.0, h0: 200.0, rm: "
      "0.0, ts: 7.0, km: 1.0, rho_s: 0.0, n: 0.0, jb: 0.0, jp: 0.0, theta_max: 20.0, tpa: 0.0, "
      "w: 0.0, c: 0.0, ag: 0.0, material: None, linear_creep: true, tensile_creep: true }";
  EXPECT_EQ(render_concrete(law), expect);
  // FNV-1a 64 of those bytes, computed independently.
  EXPECT_EQ(concrete_fingerprint(law), 0x3a6d07e458997763ULL);
}

// The values are not physical. They reach the different number forms (exponent, plain, negative
// zero, NaN, infinity), both flag states, and a material that is set, which appears as Some(-3)
// where the default shows None.
TEST(Fingerprint, RenderingOfEveryFieldKind) {
  TimeDependentConcrete law;
  law.code = ConcreteCode::Ec2Bhp2;
  law.fck = 65.5;
  law.cement = Cement::Rapid;
  law.rh = 1e-5;
  law.h0 = 1e16;
  law.rm = -0.0;
  law.ts = std::nan("");
  law.km = INFINITY;
  law.rho_s = 0.0001;
  law.n = 123456789012345680.0;
  law.jb = 0.00012;
  law.jp = -2.5;
  law.theta_max = 20.0;
  law.tpa = 0.1;
  law.w = 175.0;
  law.c = 350.0;
  law.ag = 1800.0;
  law.material = -3;
  law.linear_creep = false;
  law.tensile_creep = false;
  const std::string expect =
      "TimeDependentConcrete { code: Ec2Bhp2, fck: 65.5, cement: Rapid, rh: 1e-5, h0: 1e16, rm: "
      "-0.0, ts: NaN, km: inf, rho_s: 0.0001, n: 1.2345678901234568e17, jb: 0.00012, jp: -2.5, "
      "theta_max: 20.0, tpa: 0.1, w: 175.0, c: 350.0, ag: 1800.0, material: Some(-3), "
      "linear_creep: false, tensile_creep: false }";
  EXPECT_EQ(render_concrete(law), expect);
  EXPECT_EQ(concrete_fingerprint(law), 0x5af3573002f0f2bfULL);
}

// A fingerprint stands for the stored record, not for its results: theta_max changes the hash
// while creep and shrinkage stay equal.
TEST(Fingerprint, StoredOnlyFieldsStillChangeIt) {
  auto a = law_of(ConcreteCode::Fib2010, 40.0);
  auto b = a;
  b.theta_max = 21.0;
  auto c = a;
  c.tpa = 1.0;
  auto d = a;
  // Material 0 must differ from no material, so an unset one cannot be folded into zero.
  d.material = 0;
  EXPECT_EQ(creep_coefficient(a, 300, 28), creep_coefficient(b, 300, 28));
  EXPECT_EQ(shrinkage(a, 300), shrinkage(b, 300));
  EXPECT_NE(concrete_fingerprint(a), concrete_fingerprint(b));
  EXPECT_NE(concrete_fingerprint(a), concrete_fingerprint(c));
  EXPECT_NE(concrete_fingerprint(a), concrete_fingerprint(d));
  // A law built afresh with the same fields has the same fingerprint, so it depends on values and
  // not on the object.
  EXPECT_EQ(concrete_fingerprint(a), concrete_fingerprint(law_of(ConcreteCode::Fib2010, 40.0)));
}

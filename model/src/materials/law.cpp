// Strength, modulus and the operations built on them.
#include <cmath>
#include <functional>
#include <limits>

#include "tavo/model/text/format.hpp"
#include "tavo/model/text/format_debug.hpp"
#include "tavo/model/materials/hereditary.hpp"

namespace tavo::hereditary {

namespace {

constexpr std::string_view kCodeNames[] = {"Ec2",     "Bpel91", "Ceb90", "BpelBl", "Fib2010",
                                           "AciB3",   "Bhp1",   "Bhp2",  "Ec2Bhp1", "Ec2Bhp2"};
constexpr std::string_view kCementNames[] = {"Slow", "Normal", "Rapid"};

struct CodeWord {
  std::string_view word;
  ConcreteCode code;
};
constexpr CodeWord kCodeWords[] = {
    {"ec2", ConcreteCode::Ec2},         {"en1992", ConcreteCode::Ec2},
    {"bpel", ConcreteCode::Bpel91},     {"bpel91", ConcreteCode::Bpel91},
    {"ceb", ConcreteCode::Ceb90},       {"ceb90", ConcreteCode::Ceb90},
    {"mc90", ConcreteCode::Ceb90},      {"bpelbl", ConcreteCode::BpelBl},
    {"bpel_bl", ConcreteCode::BpelBl},  {"fib", ConcreteCode::Fib2010},
    {"fib2010", ConcreteCode::Fib2010}, {"aci", ConcreteCode::AciB3},
    {"b3", ConcreteCode::AciB3},        {"acib3", ConcreteCode::AciB3},
    {"aci_b3", ConcreteCode::AciB3},    {"bhp1", ConcreteCode::Bhp1},
    {"bhp2", ConcreteCode::Bhp2},       {"ec2bhp1", ConcreteCode::Ec2Bhp1},
    {"ec2_bhp1", ConcreteCode::Ec2Bhp1}, {"ec2bhp2", ConcreteCode::Ec2Bhp2},
    {"ec2_bhp2", ConcreteCode::Ec2Bhp2},
};

// Strength-growth coefficient s of EN 1992-1-1 3.1.2 by cement class.
double growth_s(Cement c) {
  switch (c) {
    case Cement::Slow: return 0.38;
    case Cement::Normal: return 0.25;
    case Cement::Rapid: return 0.20;
  }
  return 0.25;
}

// s of the code: fib 2010 takes the high-strength value above fcm 60.
double code_s(const TimeDependentConcrete& law) {
  if (law.code == ConcreteCode::Fib2010 && fcm(law) > 60.0) return 0.20;
  return growth_s(law.cement);
}

double beta_cc(const TimeDependentConcrete& law, double tp) {
  return std::exp(code_s(law) * (1.0 - std::sqrt(28.0 / tp)));
}

// BPEL 91 strength growth; the high-performance codes always use the fast law.
double bpel_strength(double fck, double tp, bool fast) {
  if (!fast && fck <= 40.0) return std::fmin(fck * tp / (4.76 + 0.83 * tp), fck);
  return std::fmin(fck * tp / (1.40 + 0.95 * tp), fck);
}

}  // namespace

Result<ConcreteCode, std::string> parse_concrete_code(std::string_view word) {
  std::string low = fmt::ascii_lower(std::string(word));
  for (const auto& cw : kCodeWords)
    if (cw.word == low) return cw.code;
  return fail("unknown concrete code '" + std::string(word) +
              "' (expected ec2/bpel91/ceb90/bpel_bl/fib2010/aci_b3/bhp1/bhp2/ec2_bhp1/ec2_bhp2)");
}

Result<Cement, std::string> parse_cement(std::string_view word) {
  std::string low = fmt::ascii_lower(std::string(word));
  if (low == "slow" || low == "s") return Cement::Slow;
  if (low == "normal" || low == "n") return Cement::Normal;
  if (low == "rapid" || low == "r") return Cement::Rapid;
  return fail("unknown cement class '" + std::string(word) + "' (expected slow/normal/rapid)");
}

std::string_view code_name(ConcreteCode code) { return kCodeNames[static_cast<int>(code)]; }
std::string_view cement_name(Cement cement) { return kCementNames[static_cast<int>(cement)]; }

namespace {

using Law = TimeDependentConcrete;

// The physical bounds of the fields in the units of the law: a value beyond
// them is a number in another unit (fck in Pa, h0 in m, rh as a fraction, a
// mix in t/m3), not a concrete, and its formulas would answer without a word.
// A member thinner than 5 mm has no notional size; air holds some water
// vapour: a relative humidity below 1 % is a fraction of one.
constexpr double kMinRh = 1.0;             // %
constexpr double kMinH0 = 5.0;             // mm
constexpr double kMinRm = kMinH0 / 20.0;   // cm: the same member, as a BPEL mean radius
// A cubic metre of concrete holds at least 10 kg of what it is made of, and
// no more of one ingredient than a cubic metre of steel weighs.
constexpr double kMinContent = 10.0, kMaxContent = 8000.0;  // kg/m3

// A content of the mix: 0 when not given, else within the bounds above.
std::optional<RangeRefusal> content_refusal(const char* field, double v) {
  return refuse_unless_unset_or_within(field, v, kMinContent, kMaxContent, "kg/m3");
}

// A content of the mix the B3 law reads, left out.
std::optional<RangeRefusal> b3_mix_refusal(const Law& law, const char* field, double v) {
  if (law.code != ConcreteCode::AciB3 || v != 0.0) return std::nullopt;
  return RangeRefusal{field,
                      within_text(kMinContent, kMaxContent, "kg/m3") +
                          " for aci_b3: the B3 creep and shrinkage read the water, cement and aggregate "
                          "contents w, c and ag",
                      v};
}

// The fields the formulas read, in field order, with the value each takes
// when the law is built with its defaults (fck, which has none, at 30 MPa).
struct LawField {
  const char* name;
  double Law::*member;
  double reference;
};
constexpr LawField kLawFields[] = {
    {"fck", &Law::fck, 30.0}, {"rh", &Law::rh, 80.0},       {"h0", &Law::h0, 200.0}, {"rm", &Law::rm, 0.0},
    {"ts", &Law::ts, 7.0},    {"km", &Law::km, 1.0},        {"rho_s", &Law::rho_s, 0.0}, {"n", &Law::n, 0.0},
    {"jb", &Law::jb, 0.0},    {"jp", &Law::jp, 0.0},        {"w", &Law::w, 0.0},     {"c", &Law::c, 0.0},
    {"ag", &Law::ag, 0.0},
};

// What a run reads of the law, at a loading age 28 days past the origin of
// autogenous shrinkage and 10,000 days later: whether all of it is finite.
bool law_numbers_finite(const Law& law) {
  const double t0 = law.jb + 28.0, t = 2.0 * t0 + 1e4;
  const double v[] = {strength(law, t0),           modulus(law, t0),           creep_reference_modulus(law),
                      creep_coefficient(law, t, t0), compliance(law, t, t0), shrinkage(law, t)};
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

}  // namespace

std::optional<RangeRefusal> concrete_law_refusal(const TimeDependentConcrete& law) {
  // Fields whose value at or below zero selects a default (rm, n, jp) and
  // the two that no formula reads keep any finite value.
  const std::optional<RangeRefusal> checks[] = {
      refuse_unless_within("fck", law.fck, kMinFck, kMaxFck, "MPa"),
      refuse_unless_within("rh", law.rh, kMinRh, 100.0, "%"),
      std::isfinite(law.h0) && law.h0 >= kMinH0
          ? std::nullopt
          : std::optional<RangeRefusal>(RangeRefusal{"h0", ">= " + fmt::shortest(kMinH0) + " mm", law.h0}),
      std::isfinite(law.rm) && (law.rm <= 0.0 || law.rm >= kMinRm)
          ? std::nullopt
          : std::optional<RangeRefusal>(
                RangeRefusal{"rm", "<= 0 (h0/20) or >= " + fmt::shortest(kMinRm) + " cm", law.rm}),
      refuse_unless_at_least("ts", law.ts, 0.0),        refuse_unless_above("km", law.km, 0.0),
      refuse_unless_within("rho_s", law.rho_s, 0.0, 1.0), refuse_unless_finite("n", law.n),
      refuse_unless_at_least("jb", law.jb, 0.0),        refuse_unless_finite("jp", law.jp),
      refuse_unless_finite("theta_max", law.theta_max), refuse_unless_finite("tpa", law.tpa),
      content_refusal("w", law.w),                      content_refusal("c", law.c),
      content_refusal("ag", law.ag),
      // B3 reads its mix and defines nothing without it: its basic creep
      // grows with the cement content, w/c and a/c (no cement, no basic
      // creep at all; cement without aggregate, an infinite one), and its
      // ultimate shrinkage with the water content.
      b3_mix_refusal(law, "w", law.w),                  b3_mix_refusal(law, "c", law.c),
      b3_mix_refusal(law, "ag", law.ag),
  };
  for (const auto& r : checks)
    if (r) return r;
  // km multiplies every modulus: past the largest value for which the law's
  // stiffest modulus (at the end of its growth, or the modulus creep is
  // referred to) is still a number, E would be infinite and every stress
  // and compliance from it wrong.
  TimeDependentConcrete unit = law;
  unit.km = 1.0;
  const double stiffest = std::fmax(modulus(unit, 1e300), creep_reference_modulus(unit));
  // A hair below the quotient: the formulas multiply in their own order.
  const double km_max = std::numeric_limits<double>::max() / stiffest * (1.0 - 1e-12);
  if (law.km > km_max) return RangeRefusal{"km", "> 0 and <= " + fmt::shortest(km_max), law.km};
  // Inside their ranges some fields still drive a formula past the finite
  // numbers (a km so small that 1/E overflows, an autogenous origin jb so
  // late that the strength it reads is 0): the one that does is refused.
  return non_finite_field(law, "the law's moduli, creep and shrinkage are", law_numbers_finite);
}

std::optional<RangeRefusal> non_finite_field(const TimeDependentConcrete& law, std::string_view quantity,
                                             const std::function<bool(const TimeDependentConcrete&)>& finite) {
  if (finite(law)) return std::nullopt;
  const std::string range = "such that " + std::string(quantity) + " finite";
  // The first field whose default alone gives finite numbers; else, the
  // defaults taken in field order, the one with which they become finite.
  for (const LawField& f : kLawFields) {
    if (law.*f.member == f.reference) continue;
    Law trial = law;
    trial.*f.member = f.reference;
    if (finite(trial)) return RangeRefusal{f.name, range, law.*f.member};
  }
  Law trial = law;
  for (const LawField& f : kLawFields) {
    if (law.*f.member == f.reference) continue;
    trial.*f.member = f.reference;
    if (finite(trial)) return RangeRefusal{f.name, range, law.*f.member};
  }
  return std::nullopt;
}

std::optional<std::string> loading_age_refusal(const TimeDependentConcrete& law, std::string_view name, double t0) {
  const double e0 = modulus(law, t0);
  if (!(e0 > 0.0))
    return std::string(name) + " = " + fmt::shortest(t0) + " days leaves the concrete no modulus yet (E(t0) = " +
           fmt::shortest(e0) + "): load it at a later age";
  // EN 1992-2 B.3 with silica fume: the basic creep reads the strength at
  // the age counted from the origin jb, which a load at or before jb does
  // not have.
  if (law.code == ConcreteCode::Ec2Bhp2) {
    const double fb = basic_creep_strength(law, t0);
    if (!(fb > 0.0))
      return std::string(name) + " = " + fmt::shortest(t0) + " days leaves the concrete no strength at " +
             std::string(name) + " - jb = " + fmt::shortest(t0 - law.jb) +
             " days, on which the basic creep of ec2_bhp2 depends (fc = " + fmt::shortest(fb) +
             "): load it later than jb = " + fmt::shortest(law.jb) + " days";
  }
  return std::nullopt;
}

double fcm(const TimeDependentConcrete& law) { return law.fck + 8.0; }

double default_modular_ratio(const TimeDependentConcrete& law) {
  if (law.n > 0.0) return law.n;
  // EN 1992-2 practice: 9 for C60 to C75 only; NaN falls through to 15.
  if (law.fck >= 60.0 && law.fck < 80.0) return 9.0;
  return 15.0;
}

double strength(const TimeDependentConcrete& law, double t) {
  double tp = std::fmax(t, 1e-6);
  switch (law.code) {
    case ConcreteCode::Ec2:
    case ConcreteCode::Ceb90:
    case ConcreteCode::Fib2010:
    case ConcreteCode::Ec2Bhp1:
    case ConcreteCode::Ec2Bhp2:
      return fcm(law) * beta_cc(law, tp);
    case ConcreteCode::AciB3:
      return (law.fck + 8.3) * tp / (4.0 + 0.85 * tp);
    case ConcreteCode::Bpel91:
    case ConcreteCode::BpelBl:
      return bpel_strength(law.fck, tp, false);
    case ConcreteCode::Bhp1:
    case ConcreteCode::Bhp2:
      return bpel_strength(law.fck, tp, true);
  }
  return 0.0;
}

double modulus(const TimeDependentConcrete& law, double t) {
  double tp = std::fmax(t, 1e-6);
  switch (law.code) {
    case ConcreteCode::Ec2:
    case ConcreteCode::Ec2Bhp1:
    case ConcreteCode::Ec2Bhp2:
      return law.km * 22000.0 * std::pow(fcm(law) / 10.0, 0.3) *
             std::pow(beta_cc(law, tp), 0.3);
    case ConcreteCode::Ceb90:
    case ConcreteCode::Fib2010:
      return law.km * 21500.0 * std::pow(fcm(law) / 10.0, 1.0 / 3.0) *
             std::sqrt(beta_cc(law, tp));
    case ConcreteCode::AciB3:
      return law.km * 4734.0 * std::sqrt(law.fck + 8.3) * std::sqrt(tp / (0.85 * tp + 4.0));
    case ConcreteCode::Bpel91:
    case ConcreteCode::BpelBl:
    case ConcreteCode::Bhp1:
    case ConcreteCode::Bhp2:
      return law.km * 11000.0 * std::pow(strength(law, t), 1.0 / 3.0);
  }
  return 0.0;
}

double creep_reference_modulus(const TimeDependentConcrete& law) {
  switch (law.code) {
    case ConcreteCode::Ec2:
    case ConcreteCode::Ec2Bhp1:
    case ConcreteCode::Ec2Bhp2:
      // EN 1992-1-1 3.1.4(2): creep is referred to the tangent modulus 1.05 Ecm.
      return 1.05 * law.km * 22000.0 * std::pow(fcm(law) / 10.0, 0.3);
    case ConcreteCode::AciB3:
      return law.km * 4734.0 * std::sqrt(law.fck + 8.3);
    default:
      return modulus(law, 28.0);
  }
}

std::pair<double, double> creep_strain_ratio(const TimeDependentConcrete& law) {
  double ec = creep_reference_modulus(law);
  switch (law.code) {
    case ConcreteCode::Ec2:
    case ConcreteCode::Ec2Bhp1:
    case ConcreteCode::Ec2Bhp2:
      return {modulus(law, 28.0) / ec, ec};
    default:
      // Every other code defines its coefficient on E(28) itself.
      return {1.0, ec};
  }
}

double compliance(const TimeDependentConcrete& law, double t, double t0) {
  return 1.0 / modulus(law, t0) + creep_coefficient(law, t, t0) / creep_reference_modulus(law);
}

double nonlinear_creep_factor(double sigma_c, double fc_t0) {
  if (fc_t0 <= 0.0) return 1.0;
  // EN 1992-1-1 3.1.4(4), eq. 3.7.
  return std::exp(1.5 * (std::fmax(sigma_c / fc_t0, 0.45) - 0.45));
}

std::optional<std::string> crushing_refusal(double sigma_c, double fc_t0) {
  if (!(fc_t0 > 0.0 && sigma_c / fc_t0 > 1.0)) return std::nullopt;
  return "sigma_c/fcm_t0 must be <= 1: a stress above the strength at loading crushes the concrete (got " +
         fmt::shortest(sigma_c / fc_t0) + ")";
}

double creep_coefficient_nl(const TimeDependentConcrete& law, double t, double t0, double sigma_c) {
  double phi = creep_coefficient(law, t, t0);
  if (law.linear_creep) return phi;
  return phi * nonlinear_creep_factor(sigma_c, strength(law, t0));
}

double creep_stress_factor(const TimeDependentConcrete& law, double sigma_c, double t0) {
  if (sigma_c < 0.0 && !law.tensile_creep) return 0.0;
  return law.linear_creep ? 1.0 : nonlinear_creep_factor(sigma_c, strength(law, t0));
}

double creep_strain_increment(const TimeDependentConcrete& law, double t1, double t2, double t0,
                              double sigma_c) {
  const double k = creep_stress_factor(law, sigma_c, t0);
  if (k == 0.0) return 0.0;
  double phi1 = creep_coefficient(law, t1, t0);
  double phi2 = creep_coefficient(law, t2, t0);
  if (!law.linear_creep) {
    phi1 *= k;
    phi2 *= k;
  }
  return sigma_c * (phi2 - phi1) / creep_reference_modulus(law);
}

std::string render_concrete(const TimeDependentConcrete& law) {
  using fmt::debug_f64;
  std::string s = "TimeDependentConcrete { code: ";
  s += code_name(law.code);
  s += ", fck: " + debug_f64(law.fck);
  s += ", cement: ";
  s += cement_name(law.cement);
  s += ", rh: " + debug_f64(law.rh);
  s += ", h0: " + debug_f64(law.h0);
  s += ", rm: " + debug_f64(law.rm);
  s += ", ts: " + debug_f64(law.ts);
  s += ", km: " + debug_f64(law.km);
  s += ", rho_s: " + debug_f64(law.rho_s);
  s += ", n: " + debug_f64(law.n);
  s += ", jb: " + debug_f64(law.jb);
  s += ", jp: " + debug_f64(law.jp);
  s += ", theta_max: " + debug_f64(law.theta_max);
  s += ", tpa: " + debug_f64(law.tpa);
  s += ", w: " + debug_f64(law.w);
  s += ", c: " + debug_f64(law.c);
  s += ", ag: " + debug_f64(law.ag);
  s += ", material: ";
  s += law.material ? "Some(" + std::to_string(*law.material) + ")" : std::string("None");
  s += ", linear_creep: ";
  s += law.linear_creep ? "true" : "false";
  s += ", tensile_creep: ";
  s += law.tensile_creep ? "true" : "false";
  s += " }";
  return s;
}

std::uint64_t concrete_fingerprint(const TimeDependentConcrete& law) {
  std::string r = render_concrete(law);
  return fmt::fnv1a64(r.data(), r.size());
}

}  // namespace tavo::hereditary

#pragma once
// Time-dependent concrete: strength, modulus, creep and shrinkage at age per
// design code, the Kelvin-chain fit that rate-type creep stepping uses, and
// the observation-date generators of creep phasing.
//
// Units: ages and durations in days, stresses and moduli in MPa, the notional
// size h0 in mm and the BPEL mean radius rm in cm. Stresses handed to creep
// are compression positive. Every operation is a pure function of an
// immutable record and may run on any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tavo/model/services/result.hpp"
#include "tavo/model/text/range.hpp"

namespace tavo::hereditary {

// Design-code family; the order is the variant index.
enum class ConcreteCode : std::uint8_t {
  Ec2,      // EN 1992-1-1
  Bpel91,   // BPEL 91
  Ceb90,    // CEB-FIP Model Code 1990
  BpelBl,   // BPEL with its own creep addend
  Fib2010,  // fib Model Code 2010
  AciB3,    // B3 model with the ACI modulus
  Bhp1,     // high-performance concrete on the BPEL laws, no silica fume
  Bhp2,     // the same with silica fume
  Ec2Bhp1,  // EN 1992-2 Annex B, no silica fume
  Ec2Bhp2,  // EN 1992-2 Annex B, silica fume
};

// EN cement classes S, N, R.
enum class Cement : std::uint8_t { Slow, Normal, Rapid };

// The law. Field order is part of the concrete fingerprint (render_concrete).
struct TimeDependentConcrete {
  ConcreteCode code = ConcreteCode::Ec2;
  double fck = 0.0;          // MPa (the BPEL fc28 for the BPEL codes)
  Cement cement = Cement::Normal;
  double rh = 80.0;          // ambient relative humidity, %
  double h0 = 200.0;         // notional size 2Ac/u, mm
  double rm = 0.0;           // BPEL mean radius, cm; not > 0 means h0/20
  double ts = 7.0;           // age at the onset of drying, days
  double km = 1.0;           // calibration multiplier of every modulus
  double rho_s = 0.0;        // reinforcement ratio of the reinforcement divisor
  double n = 0.0;            // modular ratio; not > 0 selects the default
  double jb = 0.0;           // origin of autogenous shrinkage (high-performance codes), days
  double jp = 0.0;           // onset of drying for B3; not > 0 means max(ts, 1)
  double theta_max = 20.0;   // stored and fingerprinted only
  double tpa = 0.0;          // stored and fingerprinted only
  double w = 0.0;            // water content, kg/m3 (B3)
  double c = 0.0;            // cement content, kg/m3 (B3)
  double ag = 0.0;           // aggregate content, kg/m3 (B3)
  std::optional<std::int64_t> material;  // scopes creep to bars of this material
  bool linear_creep = true;   // false: nonlinear amplification above 0.45 fc(t0)
  bool tensile_creep = true;  // false: fibres in tension do not creep
};

// Keyword parsing (ASCII lower-cased, not trimmed). Errors are the texts the
// user reads.
Result<ConcreteCode, std::string> parse_concrete_code(std::string_view word);
Result<Cement, std::string> parse_cement(std::string_view word);
std::string_view code_name(ConcreteCode code);  // "Ec2", ...
std::string_view cement_name(Cement cement);    // "Slow", ...

// The weakest concrete a strength may mean, MPa: lean and blinding concretes
// (C8/10) stand at several MPa, a mix below 1 MPa is a fill, not a concrete,
// and a strength in GPa or kN/mm2 (0.04 for C40) falls far below it. Every
// concrete law's strength is bounded by it.
inline constexpr double kMinFck = 1.0;
// The strongest concretes made (reactive powder concretes) stay below it,
// MPa; no concrete carries a stress beyond it either.
inline constexpr double kMaxFck = 1000.0;
// The moduli of concretes, MPa: young and lightweight concretes near
// 10,000, the strongest near 60,000. In GPa or Pa, a modulus is far outside.
inline constexpr double kMinModulus = 1000.0, kMaxModulus = 100000.0;

// The first field of the law, in field order, outside what a concrete can
// have, in the units of the law: a strength of kMinFck to 1000 MPa, a relative
// humidity of 1 to 100 %, a notional size of at least 5 mm (and a BPEL mean
// radius of at least 0.25 cm when given), ages, a reinforcement ratio and a
// modulus multiplier that the formulas can take, mix contents of 10 to
// 8000 kg/m3 when given (and all three given for B3, whose creep and
// shrinkage are defined by them). Beyond
// them a number is in another unit or no concrete, and the formulas would
// answer without a word. Then the field that still drives a modulus, creep
// or shrinkage past the finite numbers (non_finite_field). Nothing for a
// law every formula evaluates.
std::optional<RangeRefusal> concrete_law_refusal(const TimeDependentConcrete& law);

// The field of the law that makes `finite` false: the first, in field order,
// whose default value alone makes it true, else the one with which the
// defaults taken in field order do. The refusal reads "<field> must be finite
// and such that <quantity> finite"; nothing when `finite` holds, or when no
// field explains it (the ages the caller evaluates at do).
std::optional<RangeRefusal> non_finite_field(const TimeDependentConcrete& law, std::string_view quantity,
                                             const std::function<bool(const TimeDependentConcrete&)>& finite);

// Why the law has no creep for a load at age t0 (`name` is how the caller
// calls that age): no modulus yet at t0, or, for ec2_bhp2, no strength at
// t0 - jb, which its basic creep reads. Nothing when it has.
std::optional<std::string> loading_age_refusal(const TimeDependentConcrete& law, std::string_view name, double t0);
// The strength the basic creep of the high-performance codes reads at
// loading age t0 (MPa): fc(t0 - jb) for ec2_bhp2, fc(t0) by the fast BPEL
// law for bhp2; unused by the other codes, which return fc(t0).
double basic_creep_strength(const TimeDependentConcrete& law, double t0);

// Mean strength fck + 8 MPa of the European and CEB/fib laws (the ACI B3
// law takes its own fck + 8.3).
double fcm(const TimeDependentConcrete& law);
// Modular ratio of the reinforcement divisor.
double default_modular_ratio(const TimeDependentConcrete& law);
// fc(t) and E(t) in MPa; t is floored at 1e-6 days.
double strength(const TimeDependentConcrete& law, double t);
double modulus(const TimeDependentConcrete& law, double t);
// The modulus that turns a creep coefficient into a compliance.
double creep_reference_modulus(const TimeDependentConcrete& law);
// (E(28)/Ec, Ec).
std::pair<double, double> creep_strain_ratio(const TimeDependentConcrete& law);

// phi(t, t0); exactly 0 when t <= t0.
double creep_coefficient(const TimeDependentConcrete& law, double t, double t0);
// Free shrinkage, shortening positive.
double shrinkage(const TimeDependentConcrete& law, double t);
// J(t, t0) = 1/E(t0) + phi(t, t0)/Ec, 1/MPa.
double compliance(const TimeDependentConcrete& law, double t, double t0);
// 1 when fc_t0 <= 0, else exp(1.5 (max(sigma/fc_t0, 0.45) - 0.45)).
double nonlinear_creep_factor(double sigma_c, double fc_t0);
// A stress above the strength at loading fc_t0 (> 0) crushes the concrete:
// the exponential law has no meaning there (and overflows). The refusal's
// text, or nothing.
std::optional<std::string> crushing_refusal(double sigma_c, double fc_t0);
// phi(t, t0), amplified for sigma_c when the law is nonlinear.
double creep_coefficient_nl(const TimeDependentConcrete& law, double t, double t0, double sigma_c);
// What the law's creep options make of the linear creep of a fibre under
// sigma_c (MPa, compression positive) loaded at t0: 0 in tension when
// tensile_creep is False, the nonlinear factor at fc(t0) when linear_creep
// is False, else exactly 1.
double creep_stress_factor(const TimeDependentConcrete& law, double sigma_c, double t0);
// Whether the creep of the law depends on the stress it acts on.
inline bool stress_dependent_creep(const TimeDependentConcrete& law) {
  return !law.linear_creep || !law.tensile_creep;
}
// Creep strain of a fibre under sigma_c over [t1, t2], loaded at t0.
double creep_strain_increment(const TimeDependentConcrete& law, double t1, double t2, double t0,
                              double sigma_c);

// The one-line rendering hashed into the concrete fingerprint, and the
// fingerprint itself (FNV-1a 64 of the rendering's bytes).
std::string render_concrete(const TimeDependentConcrete& law);
std::uint64_t concrete_fingerprint(const TimeDependentConcrete& law);

// ---------------------------------------------------------------- creep kernels

enum class CreepKernelKind : std::uint8_t { OneShot, Volterra, KelvinChain };
// "one_shot"/"oneshot", "volterra", "kelvin_chain"/"kelvin" after ASCII
// lower-casing.
Result<CreepKernelKind, std::string> parse_creep_kernel(std::string_view word);

// phi_K(t, t0) = sum_i a_i(t0) (1 - exp(-(t - t0)/tau_i)).
struct KelvinChainFit {
  std::vector<double> taus;                // retardation times, days, ascending
  std::vector<double> ages;                // loading ages, days, ascending
  std::vector<std::vector<double>> coefs;  // one row per age, one entry per tau, >= 0
};

// How creep is advanced: per-bar coefficient increments, full stress-history
// superposition, or rate-type creep on a fitted Kelvin chain.
struct OneShotKernel {};
struct VolterraKernel {};
struct KelvinChainKernel {
  KelvinChainFit fit;
};
using CreepKernel = std::variant<OneShotKernel, VolterraKernel, KelvinChainKernel>;

// Errors of the fit and of the date generators.
struct SpanBackward {
  double start, end;
};
struct NotPositive {
  double value;
  std::string name;
};
struct BadGrid {
  std::string name;
};
struct KelvinFitDegenerate {};
// A non-finite bound handed to a date generator.
struct NotFinite {
  double value;
  std::string name;
};
// A span that would need more dates than a generator may produce.
struct SpanTooLong {
  double span, limit;
};
using HereditaryError =
    std::variant<SpanBackward, NotPositive, BadGrid, KelvinFitDegenerate, NotFinite, SpanTooLong>;
std::string to_string(const HereditaryError& e);

struct KelvinGrids {
  std::vector<double> ages, taus, durations;
};
KelvinGrids default_kelvin_grids();

// Non-negative least squares on one loading age by backward elimination:
// rows[k] holds at least n design values, targets[k] its target.
Result<std::vector<double>, HereditaryError> fit_kelvin_chain(
    const std::vector<std::vector<double>>& rows, const std::vector<double>& targets, std::size_t n);
// Fits the chain to the law's phi over the grids.
Result<KelvinChainFit, HereditaryError> fit_kelvin_chain_to_law(const TimeDependentConcrete& law,
                                                                const std::vector<double>& ages,
                                                                const std::vector<double>& taus,
                                                                const std::vector<double>& durations);
// The same on the default grids, less the loading ages the law has no creep
// for (loading_age_refusal): ec2_bhp2's at or before jb.
Result<KelvinChainFit, HereditaryError> fit_kelvin_chain_to_law(const TimeDependentConcrete& law);

// Coefficients at loading age t0, linear in ln t0 between fitted ages and
// held at the end rows outside.
std::vector<double> interpolate_log_time(const KelvinChainFit& fit, double t0);
// phi_K(t, t0); 0 when t <= t0.
double kelvin_compliance_increment(const KelvinChainFit& fit, double t, double t0);

// Most dates a generator gives before the end date.
inline constexpr std::size_t kMaxGeneratedDates = 100000;

// The "aging" scheme: steps of d0 doubling every four dates, ending exactly
// at `end`; start itself is not listed.
Result<std::vector<double>, HereditaryError> aging_dates(double start, double end, double d0);
// The "construction" scheme: equal steps of at most 8 days ending at `end`.
Result<std::vector<double>, HereditaryError> construction_dates(double start, double end);

}  // namespace tavo::hereditary

#include "tavo/fiber/law.hpp"

#include <cmath>

#include "tavo/model/materials/hereditary.hpp"
#include "tavo/model/materials/steel.hpp"
#include "tavo/model/text/format.hpp"

namespace tavo::fiber {

namespace {
struct Display {
  std::string operator()(const LawNotFinite& e) const { return std::string(e.name) + " must be finite"; }
  std::string operator()(const LawNotPositive& e) const { return std::string(e.name) + " must be > 0"; }
  std::string operator()(const FckOutOfRange& e) const {
    return "f_ck = " + fmt::shortest(e.fck) + " Pa is outside the EN 1992-1-1 Table 3.1 range [" +
           fmt::shortest(hereditary::kMinFck) + ", 90 MPa]";
  }
  std::string operator()(const UltimateBelowYield&) const { return "eps_u must exceed the yield strain f_y/E"; }
  std::string operator()(const StrainOrderReversed& e) const {
    return "eps_c2 = " + fmt::shortest(e.eps_c2) + " must not exceed eps_cu2 = " + fmt::shortest(e.eps_cu2) +
           " (the parabola must end before the concrete crushes)";
  }
  std::string operator()(const OutOfRange& e) const { return tavo::to_string(e.refusal); }
};

// What the fibre laws' concrete fields can be. A plateau stress from 1 MPa,
// the weakest concrete's strength, to 300 MPa (confined ultra-high-
// performance concrete), a tensile strength from 0.1 to 30 MPa: in kPa or
// MPa given for Pa each falls far below. The moduli of concretes; a peak or
// crushing strain of at most 5 %, far beyond any confinement, so one in per
// mille or percent is refused; fracture energies from 1 N/m (plain mortar,
// lower still is N/mm) to 100,000 N/m (fibre-reinforced concretes).
constexpr double kMaxConcreteStress = 300.0;
constexpr double kMinTensileStrength = 0.1, kMaxTensileStrength = 30.0;
constexpr double kMaxConcreteStrain = 0.05;
// The strains of the parabola's top and of crushing start at 1 per mille,
// half the least of EN 1992-1-1 Table 3.1 (eps_c2 2 to 2.6, eps_c1 1.8 to 2.8
// per mille); nearer 0 the parabola's initial modulus n fcd / eps_c2 has no
// concrete behind it, and at 5e-324 it is infinite.
constexpr double kMinConcreteStrain = 0.001;
// The parabola's exponent: EN 1992-1-1 Table 3.1 takes it from 1.4 to 2.
// Below 1 the parabola stands vertical at its top (an infinite tangent at
// eps_c2); an exponent of 5 already makes the initial modulus n fcd / eps_c2
// five times the secant modulus to the peak, where concretes stay within
// about 2.5.
constexpr double kMinExponent = 1.0, kMaxExponent = 5.0;
constexpr double kMinFractureEnergy = 1.0, kMaxFractureEnergy = 1e5;
// A steel's ultimate strain: 0.05 to 0.25 for structural and reinforcing
// steels, some 0.5 for austenitic stainless ones; one in percent (5 for
// 0.05) is far above 0.6.
constexpr double kMaxSteelStrain = 0.6;
// A crack band is the length a fibre's integration point stands for, a
// share of one bar: at most 50 m, where a band in mm reads hundreds of m,
// and at least 1 mm, finer than the aggregate a crack runs around (the
// softening strain 2 gf / (ft lc) grows without bound as the band shrinks,
// and passes the largest number before the band reaches zero).
constexpr double kMinCrackBand = 1e-3, kMaxCrackBand = 50.0;

std::optional<RangeRefusal> softening_refusal(double fcd, double eps_c2, double eps_cu2, double n, double e_ct,
                                              double ft, double gf, double lc) {
  if (auto r = refuse_unless_within_mpa_in_pa("fcd", fcd, hereditary::kMinFck, kMaxConcreteStress,
                                              "the plateau stresses of concretes"))
    return r;
  if (auto r = refuse_unless_within("eps_c2", eps_c2, kMinConcreteStrain, kMaxConcreteStrain)) return r;
  if (auto r = refuse_unless_within("eps_cu2", eps_cu2, kMinConcreteStrain, kMaxConcreteStrain)) return r;
  if (auto r = refuse_unless_within("n", n, kMinExponent, kMaxExponent)) return r;
  if (auto r = refuse_unless_within_mpa_in_pa("e_ct", e_ct, hereditary::kMinModulus, hereditary::kMaxModulus,
                                      "the moduli of concretes"))
    return r;
  if (auto r = refuse_unless_within_mpa_in_pa("ft", ft, kMinTensileStrength, kMaxTensileStrength,
                                              "the tensile strengths of concretes"))
    return r;
  if (auto r = refuse_unless_within("gf", gf, kMinFractureEnergy, kMaxFractureEnergy, "N/m")) return r;
  return refuse_unless_within("lc", lc, kMinCrackBand, kMaxCrackBand, "m");
}
}  // namespace

std::string to_string(const LawError& e) { return std::visit(Display{}, e); }

Result<AmbientLaw, LawError> ec2_parabola_rectangle_law(double fck, double fcd) {
  if (!std::isfinite(fck)) return fail(LawNotFinite{"fck"});
  if (!std::isfinite(fcd)) return fail(LawNotFinite{"fcd"});
  if (!(fcd > 0.0)) return fail(LawNotPositive{"fcd"});
  // A strength below the weakest concrete's is one in MPa or GPa given for
  // Pa: the law would take the normal-strength row of Table 3.1 for it.
  if (!(fck >= hereditary::kMinFck * 1e6 && fck <= 9e7)) return fail(FckOutOfRange{fck});
  // A plateau stress in MPa or kPa beside a strength in Pa is a million or
  // a thousand times off; fire takes a strength down to a few hundredths.
  if (auto r = refuse_unless_within("fcd", fcd, fck / 100.0, 2.0 * fck, "Pa")) {
    r->range += ", from a hundredth to twice fck = " + fmt::shortest(fck) + " Pa";
    return fail(OutOfRange{std::move(*r)});
  }
  ParabolaRectangle p{fcd, 0.002, 0.0035, 2.0};
  if (fck > 5e7) {
    // High-strength rows of Table 3.1: a flatter parabola and a more brittle
    // crushing strain.
    const double f = fck / 1000000.0;
    const double q = (90.0 - f) / 100.0;
    const double l = q * q * q * q;
    p.eps_c2 = (0.085 * std::pow(f + (-50.0), 0.53) + 2.0) * 0.001;
    p.eps_cu2 = (35.0 * l + 2.6) * 0.001;
    p.n = 23.4 * l + 1.4;
  }
  return AmbientLaw{p};
}

Result<AmbientLaw, LawError> ec3_bilinear_law(double e, double fy, std::optional<double> eps_u) {
  if (!std::isfinite(e)) return fail(LawNotFinite{"e"});
  if (!std::isfinite(fy)) return fail(LawNotFinite{"fy"});
  if (!(e > 0.0)) return fail(LawNotPositive{"e"});
  if (!(fy > 0.0)) return fail(LawNotPositive{"fy"});
  if (auto r = steel::modulus_in_pa_refusal("e", e)) return fail(OutOfRange{std::move(*r)});
  if (auto r = steel::strength_in_pa_refusal("fy", fy)) return fail(OutOfRange{std::move(*r)});
  if (eps_u) {
    if (!std::isfinite(*eps_u)) return fail(LawNotFinite{"eps_u"});
    if (!(*eps_u > fy / e)) return fail(UltimateBelowYield{});
    if (auto r = explained(refuse_unless_at_most("eps_u", *eps_u, kMaxSteelStrain), "a strain, not a percentage"))
      return fail(OutOfRange{std::move(*r)});
  }
  return AmbientLaw{Bilinear{e, fy, eps_u}};
}

Result<AmbientLaw, LawError> tension_softening_law(double fcd, double eps_c2, double eps_cu2, double n,
                                                   double e_ct, double ft, double gf, double lc) {
  const std::pair<std::string_view, double> params[] = {{"fcd", fcd}, {"eps_c2", eps_c2}, {"eps_cu2", eps_cu2},
                                                        {"n", n},     {"e_ct", e_ct},     {"ft", ft},
                                                        {"gf", gf},   {"lc", lc}};
  for (const auto& [name, v] : params) {
    if (!std::isfinite(v)) return fail(LawNotFinite{name});
    if (!(v > 0.0)) return fail(LawNotPositive{name});
  }
  if (auto r = softening_refusal(fcd, eps_c2, eps_cu2, n, e_ct, ft, gf, lc)) return fail(OutOfRange{std::move(*r)});
  if (eps_c2 > eps_cu2) return fail(StrainOrderReversed{eps_c2, eps_cu2});
  const double eps_tu = (gf + gf) / (lc * ft) + ft / e_ct;
  return AmbientLaw{TensionSoftening{fcd, eps_c2, eps_cu2, n, e_ct, ft, eps_tu}};
}

}  // namespace tavo::fiber

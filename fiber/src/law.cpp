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
  std::string operator()(const SteelOutOfRange& e) const { return tavo::to_string(e.refusal); }
};
}  // namespace

std::string to_string(const LawError& e) { return std::visit(Display{}, e); }

Result<AmbientLaw, LawError> ec2_parabola_rectangle_law(double fck, double fcd) {
  if (!std::isfinite(fck)) return fail(LawNotFinite{"fck"});
  if (!std::isfinite(fcd)) return fail(LawNotFinite{"fcd"});
  if (!(fcd > 0.0)) return fail(LawNotPositive{"fcd"});
  // A strength below the weakest concrete's is one in MPa or GPa given for
  // Pa: the law would take the normal-strength row of Table 3.1 for it.
  if (!(fck >= hereditary::kMinFck * 1e6 && fck <= 9e7)) return fail(FckOutOfRange{fck});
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
  if (auto r = steel::modulus_in_pa_refusal("e", e)) return fail(SteelOutOfRange{std::move(*r)});
  if (auto r = steel::strength_in_pa_refusal("fy", fy)) return fail(SteelOutOfRange{std::move(*r)});
  if (eps_u) {
    if (!std::isfinite(*eps_u)) return fail(LawNotFinite{"eps_u"});
    if (!(*eps_u > fy / e)) return fail(UltimateBelowYield{});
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
  if (eps_c2 > eps_cu2) return fail(StrainOrderReversed{eps_c2, eps_cu2});
  const double eps_tu = (gf + gf) / (lc * ft) + ft / e_ct;
  return AmbientLaw{TensionSoftening{fcd, eps_c2, eps_cu2, n, e_ct, ft, eps_tu}};
}

}  // namespace tavo::fiber

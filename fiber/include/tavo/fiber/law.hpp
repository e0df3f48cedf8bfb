#pragma once
// Ambient stress-strain laws of concrete and steel fibres: construction with
// parameter checks, and the evaluation kernels the section engine runs once
// per fibre per strain plane (inline, no allocation, at most one pow).
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tavo/fiber/records.hpp"
#include "tavo/model/services/result.hpp"
#include "tavo/model/text/range.hpp"

namespace tavo::fiber {

struct LawNotFinite {
  std::string_view name;
};
struct LawNotPositive {
  std::string_view name;
};
struct FckOutOfRange {
  double fck;  // Pa
};
struct UltimateBelowYield {};
// A parabola that would end beyond the crushing strain.
struct StrainOrderReversed {
  double eps_c2;
  double eps_cu2;
};
// A stress, modulus, strain or fracture energy outside what steels and
// concretes have, in the law's units (Pa, N/m, strains as ratios): one in
// MPa or GPa given for Pa, a strain in per mille, an energy in N/mm.
struct OutOfRange {
  RangeRefusal refusal;
};
using LawError = std::variant<LawNotFinite, LawNotPositive, FckOutOfRange, UltimateBelowYield, StrainOrderReversed,
                              OutOfRange>;
std::string to_string(const LawError& e);

// EN 1992-1-1 Table 3.1 strains and exponent from f_ck (Pa); fcd is the
// plateau stress the caller wants (design or mean), stored unchanged, from
// a hundredth of fck (a strength reduced by fire) to twice it (a confined
// or mean strength).
Result<AmbientLaw, LawError> ec2_parabola_rectangle_law(double fck, double fcd);
// Modulus e and yield stress fy in Pa, within the moduli and strengths of
// steels.
Result<AmbientLaw, LawError> ec3_bilinear_law(double e, double fy, std::optional<double> eps_u);
// eps_tu = ft/e_ct + 2 gf/(ft lc): the crack band lc keeps the dissipated
// energy per unit crack area equal to gf whatever the fibre size. fcd, e_ct
// and ft in Pa, gf in N/m, each within what concretes have; eps_c2 and
// eps_cu2 as ratios, from 1 per mille to 5 %; n from 1 to 5; lc in m, from
// 1 mm to 50 m.
Result<AmbientLaw, LawError> tension_softening_law(double fcd, double eps_c2, double eps_cu2, double n,
                                                   double e_ct, double ft, double gf, double lc);

// ---------------------------------------------------------------- kernels

namespace detail {
// t^n for the parabola. The EC2 exponent is 2 for every class up to C50/60:
// the square is then the correctly rounded product, and the section solvers
// evaluate it millions of times, so it skips the general power.
inline double parabola_power(double t, double n) {
  if (n == 2.0) return t * t;
  if (n == 1.0) return t;
  return std::pow(t, n);
}

// Compression branch shared by both concrete laws; eps < 0 or eps == 0 of the
// softening law. A NaN strain falls through to 0.
inline double parabola_rectangle_compression(double fcd, double eps_c2, double eps_cu2, double n,
                                             double eps) {
  if (-eps <= eps_c2) return (1.0 - parabola_power(eps / eps_c2 + 1.0, n)) * (-fcd);
  if (-eps <= eps_cu2) return -fcd;
  return 0.0;  // crushed
}
inline double parabola_slope(double fcd, double eps_c2, double n, double eps) {
  if (-eps <= eps_c2) return parabola_power(eps / eps_c2 + 1.0, n - 1.0) * (fcd * n / eps_c2);
  return 0.0;
}
}  // namespace detail

inline double law_stress(const AmbientLaw& law, double eps) {
  switch (law.index()) {
    case 0: {
      const auto& p = *std::get_if<ParabolaRectangle>(&law);
      if (eps >= 0.0) return 0.0;
      return detail::parabola_rectangle_compression(p.fcd, p.eps_c2, p.eps_cu2, p.n, eps);
    }
    case 1: {
      const auto& b = *std::get_if<Bilinear>(&law);
      const double ey = b.fy / b.e;
      if (eps >= ey) return b.fy;
      if (eps <= -ey) return -b.fy;
      return b.e * eps;
    }
    default: {
      const auto& t = *std::get_if<TensionSoftening>(&law);
      if (eps <= 0.0) return detail::parabola_rectangle_compression(t.fcd, t.eps_c2, t.eps_cu2, t.n, eps);
      const double ecr = t.ft / t.e_ct;
      if (eps <= ecr) return t.e_ct * eps;
      if (eps < t.eps_tu) return t.ft * (t.eps_tu - eps) / (t.eps_tu - ecr);
      return 0.0;
    }
  }
}

inline double law_tangent(const AmbientLaw& law, double eps) {
  switch (law.index()) {
    case 0: {
      const auto& p = *std::get_if<ParabolaRectangle>(&law);
      if (eps >= 0.0) return 0.0;
      return detail::parabola_slope(p.fcd, p.eps_c2, p.n, eps);
    }
    case 1: {
      const auto& b = *std::get_if<Bilinear>(&law);
      return std::fabs(eps) < b.fy / b.e ? b.e : 0.0;
    }
    default: {
      const auto& t = *std::get_if<TensionSoftening>(&law);
      if (eps < 0.0) return detail::parabola_slope(t.fcd, t.eps_c2, t.n, eps);
      const double ecr = t.ft / t.e_ct;
      if (eps <= ecr) return t.e_ct;
      if (eps < t.eps_tu) return -t.ft / (t.eps_tu - ecr);
      return 0.0;
    }
  }
}

// The stiffest modulus the law can show: an upper bound of every tangent, so
// a section matrix built with it is positive definite whatever the strains.
inline double law_initial_modulus(const AmbientLaw& law) {
  switch (law.index()) {
    case 0: {
      const auto& p = *std::get_if<ParabolaRectangle>(&law);
      return (p.fcd * p.n) / p.eps_c2;
    }
    case 1:
      return std::get_if<Bilinear>(&law)->e;
    default: {
      const auto& t = *std::get_if<TensionSoftening>(&law);
      const double ec = (t.fcd * t.n) / t.eps_c2;
      return t.e_ct > ec ? t.e_ct : ec;
    }
  }
}

// The largest tensile stress and the largest compressive stress magnitude
// the law can give at any strain: every stress lies in [-compressive, tensile].
struct StressBounds {
  double tensile;
  double compressive;
};
inline StressBounds law_stress_bounds(const AmbientLaw& law) {
  switch (law.index()) {
    case 0: return {0.0, std::get_if<ParabolaRectangle>(&law)->fcd};
    case 1: {
      const double fy = std::get_if<Bilinear>(&law)->fy;
      return {fy, fy};
    }
    default: {
      const auto& t = *std::get_if<TensionSoftening>(&law);
      return {t.ft, t.fcd};
    }
  }
}

// Admissible strain range; concrete is unbounded in tension.
inline std::optional<double> law_eps_min(const AmbientLaw& law) {
  switch (law.index()) {
    case 0: return -std::get_if<ParabolaRectangle>(&law)->eps_cu2;
    case 1: {
      const auto& b = *std::get_if<Bilinear>(&law);
      if (b.eps_u) return -*b.eps_u;
      return std::nullopt;
    }
    default: return -std::get_if<TensionSoftening>(&law)->eps_cu2;
  }
}
inline std::optional<double> law_eps_max(const AmbientLaw& law) {
  if (const auto* b = std::get_if<Bilinear>(&law)) return b->eps_u;
  return std::nullopt;
}

}  // namespace tavo::fiber

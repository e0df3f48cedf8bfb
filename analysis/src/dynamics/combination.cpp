#include "tavo/analysis/dynamics/combination.hpp"

#include <algorithm>
#include <cmath>

#include "tavo/analysis/dynamics/mass_damping.hpp"
#include "tavo/model/text/format.hpp"

namespace tavo::analysis {
namespace {

using fmt::shortest;

std::string item_text(std::string_view fn, std::string_view list, std::size_t k, std::string_view rule,
                      double got) {
  return std::string(fn) + ": " + std::string(list) + "[" + std::to_string(k) + "] must be " +
         std::string(rule) + " (got " + shortest(got) + ")";
}

// Every value finite: a NaN would come out as the combined result, or be
// skipped by a max() and leave a silent zero.
Result<Unit, std::string> check_values(std::string_view fn, std::string_view list,
                                       std::span<const double> v) {
  for (std::size_t k = 0; k < v.size(); ++k)
    if (!std::isfinite(v[k])) return fail(item_text(fn, list, k, "finite", v[k]));
  return Unit{};
}

// Angular frequencies: finite and >= 0 (a zero frequency is a rigid-body mode,
// which the rules handle; a negative one has no meaning).
Result<Unit, std::string> check_omegas(std::string_view fn, std::span<const double> w) {
  for (std::size_t k = 0; k < w.size(); ++k)
    if (!(std::isfinite(w[k]) && w[k] >= 0.0))
      return fail(item_text(fn, "omegas", k, "finite and >= 0", w[k]));
  return Unit{};
}

double sqrt_pos(double s) { return s > 0.0 ? std::sqrt(s) : 0.0; }

// Squares of responses near the top of the double range overflow although
// their combined root is representable (and tiny ones underflow): the rules
// combine the values divided by a power of two near the largest of them,
// which is exact, and scale the root back. Where nothing overflows or
// underflows the result is the unscaled one to the bit.
struct Scaled {
  std::vector<double> v;
  double scale = 1.0;
};
Scaled scaled(std::span<const double> vals) {
  double m = 0.0;
  for (double x : vals) m = std::max(m, std::fabs(x));
  Scaled out{std::vector<double>(vals.begin(), vals.end()), 1.0};
  if (m == 0.0 || !std::isfinite(m)) return out;
  int e = 0;
  std::frexp(m, &e);
  e -= 1;  // largest scaled value in [1, 2): the scale 2^e stays a finite double
  out.scale = std::ldexp(1.0, e);
  for (double& x : out.v) x = std::ldexp(x, -e);
  return out;
}

double sum_squares(std::span<const double> v) {
  double s = 0.0;
  for (double x : v) s += x * x;
  return s;
}

// 1 for two modes of identical frequency, else 0.
double same(double a, double b) { return a == b ? 1.0 : 0.0; }

}  // namespace

CqcRho cqc_rho(std::span<const double> omegas, double xi) {
  const std::size_t n = omegas.size();
  CqcRho out{std::vector<double>(n * n), n};
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      const double wi = omegas[i], wj = omegas[j];
      double rho;
      if (wj == 0.0 || wi == wj) {
        // Modes of one frequency are fully correlated whatever the damping:
        // the quotient below is 1 only up to rounding, and with a damping
        // ratio whose square is subnormal it drifts above 1.
        rho = same(wi, wj);
      } else {
        const double r = wi / wj;
        const double d = (1.0 + r) * (1.0 + r) * (4.0 * xi * xi * r) + (1.0 - r * r) * (1.0 - r * r);
        rho = d == 0.0 ? 1.0 : std::pow(r, 1.5) * (8.0 * xi * xi * (1.0 + r)) / d;
      }
      out.rho[i * n + j] = rho;
    }
  return out;
}

Result<CqcRho, std::string> cqc_rho_unequal(std::span<const double> omegas,
                                            std::span<const double> xis) {
  const std::size_t n = omegas.size();
  if (xis.size() != n)
    return fail("CQC correlation: " + std::to_string(n) + " modes but " +
                std::to_string(xis.size()) + " damping ratios");
  CqcRho out{std::vector<double>(n * n), n};
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      const double wi = omegas[i], wj = omegas[j];
      const double xi = xis[i], xj = xis[j];
      double rho;
      if (wj == 0.0 || (wi == wj && xi == xj)) {
        rho = same(wi, wj);  // one frequency and one damping: fully correlated
      } else {
        // Each damping ratio goes with its own mode's frequency, (xi_i w_i +
        // xi_j w_j) / w_j, as in the white-noise correlation of the two
        // oscillators: paired the other way round the coefficient of a lightly
        // damped mode beside a heavily damped one is off by some 15 %.
        const double r = wi / wj;
        const double d = (xj * xj + xi * xi) * 4.0 * r * r +
                         (4.0 * xi * xj * r * (r * r + 1.0) + (1.0 - r * r) * (1.0 - r * r));
        rho = d == 0.0 ? 1.0 : std::pow(r, 1.5) * (8.0 * std::sqrt(xi * xj) * (r * xi + xj)) / d;
      }
      out.rho[i * n + j] = rho;
    }
  return out;
}

Result<double, std::string> cqc_combine(const CqcRho& rho, std::span<const double> vals) {
  const std::size_t n = rho.n;
  if (vals.size() != n)
    return fail("CQC combination: " + std::to_string(vals.size()) + " modal responses for a " +
                std::to_string(n) + "-mode correlation matrix");
  const Scaled v = scaled(vals);
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) s += (v.v[i] * rho.rho[i * n + j]) * v.v[j];
  return sqrt_pos(s) * v.scale;
}

Result<double, std::string> combine_srss(std::span<const double> vals) {
  if (auto r = check_values("srss", "vals", vals); !r) return fail(std::move(r).error());
  const Scaled v = scaled(vals);
  return std::sqrt(sum_squares(v.v)) * v.scale;
}

Result<double, std::string> combine_cqc(std::span<const double> vals,
                                        std::span<const double> omegas, double xi) {
  constexpr std::string_view fn = "cqc";
  if (omegas.size() != vals.size())
    return fail("cqc: omegas (len " + std::to_string(omegas.size()) +
                ") must have the same length as vals (len " + std::to_string(vals.size()) + ")");
  if (auto r = check_values(fn, "vals", vals); !r) return fail(std::move(r).error());
  if (auto r = check_omegas(fn, omegas); !r) return fail(std::move(r).error());
  if (auto why = damping_ratio_refusal(fn, "xi (modal damping ratio, no default: EN 1998-1 4.3.3.3.2(3))", xi))
    return fail(std::move(*why));
  return cqc_combine(cqc_rho(omegas, xi), vals);
}

Result<double, std::string> combine_double_sum(std::span<const double> vals,
                                               std::span<const double> omegas,
                                               std::span<const double> xis, double t_d) {
  constexpr std::string_view fn = "combine_double_sum";
  const std::size_t n = vals.size();
  if (omegas.size() != n || xis.size() != n)
    return fail("combine_double_sum: omegas and xis must match vals length");
  if (auto r = check_values(fn, "vals", vals); !r) return fail(std::move(r).error());
  if (auto r = check_omegas(fn, omegas); !r) return fail(std::move(r).error());
  for (std::size_t k = 0; k < n; ++k)
    if (auto why = damping_ratio_refusal(fn, "xis[" + std::to_string(k) + "]", xis[k])) return fail(std::move(*why));
  if (std::isnan(t_d))
    return fail(
        "combine_double_sum: t_d (strong-motion duration, US NRC RG 1.92) must not be NaN");

  const Scaled sv = scaled(vals);
  const std::span<const double> v(sv.v);
  double s = 0.0;
  if (t_d <= 0.0) {
    // Without a duration only modes of identical frequency are correlated.
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) s += same(omegas[i], omegas[j]) * v[i] * v[j];
    return sqrt_pos(s) * sv.scale;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const double wi = omegas[i];
    if (wi <= 0.0) {
      for (std::size_t j = 0; j < n; ++j) s += same(omegas[j], wi) * v[i] * v[j];
      continue;
    }
    const double wdi = wi * std::sqrt(std::max(1.0 - xis[i] * xis[i], 0.0));
    const double xpi = xis[i] + 2.0 / (t_d * wi);
    for (std::size_t j = 0; j < n; ++j) {
      const double wj = omegas[j];
      double c = 0.0;
      if (wj > 0.0) {
        const double wdj = wj * std::sqrt(std::max(1.0 - xis[j] * xis[j], 0.0));
        const double xpj = xis[j] + 2.0 / (t_d * wj);
        const double d = xpj * wj + xpi * wi;
        if (d == 0.0) {
          c = same(wdi, wdj);
        } else {
          const double eps = (wdi - wdj) / d;
          c = 1.0 / (1.0 + eps * eps);
        }
      }
      s += (c * v[i]) * v[j];
    }
  }
  return sqrt_pos(s) * sv.scale;
}

Result<double, std::string> combine_ten_percent(std::span<const double> vals,
                                                std::span<const double> omegas) {
  constexpr std::string_view fn = "combine_ten_percent";
  if (omegas.size() != vals.size())
    return fail("combine_ten_percent: omegas must match vals length");
  if (auto r = check_values(fn, "vals", vals); !r) return fail(std::move(r).error());
  if (auto r = check_omegas(fn, omegas); !r) return fail(std::move(r).error());
  const Scaled sv = scaled(vals);
  const std::span<const double> v(sv.v);
  double s = sum_squares(v);
  const std::size_t n = vals.size();
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      const double lo = std::fmin(omegas[i], omegas[j]);
      const double hi = std::fmax(omegas[i], omegas[j]);
      // Closely spaced: within 10 % of the lower frequency (RG 1.92 C.1.1).
      if (lo > 0.0 && (hi - lo) / lo <= 0.1) s += 2.0 * std::fabs(v[i] * v[j]);
    }
  return sqrt_pos(s) * sv.scale;
}

Result<double, std::string> combine_directional_srss(std::span<const double> per_direction) {
  if (auto r = check_values("combine_directional_srss", "per_direction", per_direction); !r)
    return fail(std::move(r).error());
  const Scaled v = scaled(per_direction);
  return std::sqrt(sum_squares(v.v)) * v.scale;
}

Result<double, std::string> combine_directional_30pct(std::span<const double> per_direction) {
  if (auto r = check_values("combine_directional_30pct", "per_direction", per_direction); !r)
    return fail(std::move(r).error());
  double best = 0.0;
  const std::size_t m = per_direction.size();
  for (std::size_t i = 0; i < m; ++i) {
    double c = 0.0;
    for (std::size_t j = 0; j < m; ++j) c += (i == j ? 1.0 : 0.3) * std::fabs(per_direction[j]);
    best = std::max(best, c);
  }
  return best;
}

}  // namespace tavo::analysis

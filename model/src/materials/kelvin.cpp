// Kelvin-chain fit of the creep coefficient and the creep-stepping dates.
#include <algorithm>
#include <cmath>

#include "tavo/model/text/format.hpp"
#include "tavo/model/materials/hereditary.hpp"
#include "tavo/model/services/overloaded.hpp"

namespace tavo::hereditary {

namespace {

// Empty, not strictly ascending, or starting at a non-positive value.
std::optional<HereditaryError> check_grid(const std::vector<double>& g, const char* name) {
  bool ascending = !g.empty();
  for (std::size_t i = 0; ascending && i + 1 < g.size(); ++i)
    if (g[i] >= g[i + 1]) ascending = false;
  if (!ascending) return HereditaryError{BadGrid{name}};
  // Ascending order is established by now, so a positive first value proves the whole grid
  // positive.
  if (g.front() <= 0.0) return HereditaryError{NotPositive{g.front(), name}};
  return std::nullopt;
}

// Solves G x = h in place by Gaussian elimination with partial pivoting;
// false on an exactly zero pivot.
bool gauss_solve(std::vector<double>& g, std::vector<double>& h, std::size_t m) {
  // g is an m by m matrix stored row by row. Elimination overwrites it, and h ends up holding the
  // solution.
  for (std::size_t j = 0; j < m; ++j) {
    std::size_t piv = j;
    double best = std::fabs(g[j * m + j]);
    for (std::size_t r = j + 1; r < m; ++r) {
      double a = std::fabs(g[r * m + j]);
      if (a > best) {
        best = a;
        piv = r;
      }
    }
    if (piv != j) {
      for (std::size_t c = 0; c < m; ++c) std::swap(g[j * m + c], g[piv * m + c]);
      std::swap(h[j], h[piv]);
    }
    double p = g[j * m + j];
    // The pivot is the largest remaining entry of its column, so zero means the matrix is
    // singular.
    if (p == 0.0) return false;
    for (std::size_t r = j + 1; r < m; ++r) {
      double f = g[r * m + j] / p;
      if (f == 0.0) continue;
      for (std::size_t c = j; c < m; ++c) g[r * m + c] -= f * g[j * m + c];
      h[r] -= f * h[j];
    }
  }
  // Back substitution from the last row up. The decrement sits inside the test because the index
  // is unsigned and could not go below 0 to end the loop.
  for (std::size_t jj = m; jj-- > 0;) {
    double s = h[jj];
    for (std::size_t c = jj + 1; c < m; ++c) s -= g[jj * m + c] * h[c];
    h[jj] = s / g[jj * m + jj];
  }
  return true;
}

}  // namespace

std::string to_string(const HereditaryError& e) {
  using fmt::shortest;
  // The visitor needs a lambda for each error alternative; adding one to the variant without a
  // message here fails to compile.
  return std::visit(
      Overloaded{
          [](const SpanBackward& x) {
            return "date generator span goes backward: end " + shortest(x.end) + " < start " +
                   shortest(x.start) + " (days)";
          },
          [](const NotPositive& x) {
            return x.name + " must be strictly positive, got " + shortest(x.value);
          },
          [](const BadGrid& x) {
            return x.name + " grid must be non-empty and strictly ascending";
          },
          [](const KelvinFitDegenerate&) {
            return std::string(
                "Kelvin-chain fit degenerated: no non-negative Dirichlet series fits the "
                "compliance on the given retardation times");
          },
          [](const NotFinite& x) {
            return x.name + " must be finite, got " + shortest(x.value);
          },
          [](const SpanTooLong& x) {
            return "date generator span " + shortest(x.span) + " days exceeds the limit of " +
                   shortest(x.limit) + " days (at most " + std::to_string(kMaxGeneratedDates) +
                   " dates before the end)";
          },
      },
      e);
}

Result<CreepKernelKind, std::string> parse_creep_kernel(std::string_view word) {
  // Matching ignores ASCII case, while the error message quotes the word as it was given.
  std::string low = fmt::ascii_lower(std::string(word));
  if (low == "one_shot" || low == "oneshot") return CreepKernelKind::OneShot;
  if (low == "volterra") return CreepKernelKind::Volterra;
  if (low == "kelvin_chain" || low == "kelvin") return CreepKernelKind::KelvinChain;
  return fail("unknown creep kernel '" + std::string(word) + "' (expected one_shot / volterra / kelvin_chain)");
}

KelvinGrids default_kelvin_grids() {
  KelvinGrids g;
  g.ages = {1, 3, 7, 14, 28, 56, 112, 224, 448, 896, 1792, 3650};
  // Half decades from 0.01 to 1e5 days.
  g.taus = {0.01,
            0.03162277660168379,
            0.1,
            0.31622776601683794,
            1,
            3.1622776601683795,
            10,
            31.622776601683793,
            100,
            316.22776601683796,
            1000,
            3162.2776601683795,
            10000,
            31622.776601683792,
            100000};
  // Log-spaced load durations from 0.01 to 30000 days (ln(3e6) and ln(0.01)).
  g.durations.reserve(64);
  // Neighbouring durations differ by a factor of about 1.27. The first is exp(-4.605) = 0.01 and k
  // = 63 gives exp(14.914 - 4.605) = 30000.
  for (int k = 0; k < 64; ++k)
    g.durations.push_back(
        std::exp(static_cast<double>(k) * 14.914122846632385 / 63.0 + (-4.605170185988091)));
  return g;
}

// Least-squares fit with non-negative coefficients. It solves the normal equations over the active
// columns, drops the most negative coefficient and solves again, so at most n solves are made.
// Each row must have n entries and targets one value per row. A dropped column does not come back.
Result<std::vector<double>, HereditaryError> fit_kelvin_chain(
    const std::vector<std::vector<double>>& rows, const std::vector<double>& targets,
    std::size_t n) {
  std::vector<std::size_t> active(n);
  for (std::size_t i = 0; i < n; ++i) active[i] = i;
  std::vector<double> g, h;
  while (!active.empty()) {
    std::size_t m = active.size();
    g.assign(m * m, 0.0);
    h.assign(m, 0.0);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const auto& row = rows[r];
      for (std::size_t p = 0; p < m; ++p) {
        // Accumulates the normal equations: g is the product of the transposed design matrix with
        // itself, h its product with the targets.
        double rp = row[active[p]];
        h[p] += rp * targets[r];
        for (std::size_t q = 0; q < m; ++q) g[p * m + q] += rp * row[active[q]];
      }
    }
    double f = 0.0;
    for (std::size_t p = 0; p < m; ++p) f = std::max(f, g[p * m + p]);
    // Tikhonov shift relative to the largest diagonal: keeps nearly parallel
    // exponential columns solvable without changing a well-posed fit.
    double shift = std::max(f, 1e-300) * 1e-12;
    for (std::size_t p = 0; p < m; ++p) g[p * m + p] += shift;
    if (!gauss_solve(g, h, m)) return fail(KelvinFitDegenerate{});
    // A non-finite target or design value leaves no meaningful chain; a NaN
    // coefficient would pass the sign test below and poison every creep step.
    for (double x : h)
      if (!std::isfinite(x)) return fail(KelvinFitDegenerate{});
    // The value m stands for "no negative coefficient found".
    std::size_t worst = m;
    for (std::size_t p = 0; p < m; ++p)
      if (h[p] < 0.0 && (worst == m || h[p] < h[worst])) worst = p;
    if (worst == m) {
      // Dropped columns keep a 0, so the result has n entries in the order of the retardation
      // times.
      std::vector<double> x(n, 0.0);
      for (std::size_t p = 0; p < m; ++p) x[active[p]] = h[p];
      return x;
    }
    // One column goes per pass, since removing it can turn the other negative coefficients
    // positive.
    active.erase(active.begin() + static_cast<std::ptrdiff_t>(worst));
  }
  return fail(KelvinFitDegenerate{});
}

Result<KelvinChainFit, HereditaryError> fit_kelvin_chain_to_law(
    const TimeDependentConcrete& law, const std::vector<double>& ages,
    const std::vector<double>& taus, const std::vector<double>& durations) {
  if (auto e = check_grid(ages, "ages")) return fail(*e);
  if (auto e = check_grid(taus, "taus")) return fail(*e);
  if (auto e = check_grid(durations, "durations")) return fail(*e);

  // The design matrix depends on durations and retardation times alone, so one matrix serves the
  // fits at all loading ages.
  std::vector<std::vector<double>> rows(durations.size(), std::vector<double>(taus.size()));
  for (std::size_t k = 0; k < durations.size(); ++k)
    for (std::size_t i = 0; i < taus.size(); ++i)
      rows[k][i] = 1.0 - std::exp(-durations[k] / taus[i]);

  // coefs receives one row per loading age in the order of ages; interpolate_log_time() relies on
  // this pairing.
  KelvinChainFit fit{taus, ages, {}};
  fit.coefs.reserve(ages.size());
  std::vector<double> targets(durations.size());
  for (double t0 : ages) {
    // The targets are creep coefficients, so the fitted chain reproduces the coefficient and not a
    // strain per unit stress.
    for (std::size_t k = 0; k < durations.size(); ++k)
      targets[k] = creep_coefficient(law, t0 + durations[k], t0);
    TAVO_TRY(auto coefs, fit_kelvin_chain(rows, targets, taus.size()));
    fit.coefs.push_back(std::move(coefs));
  }
  return fit;
}

Result<KelvinChainFit, HereditaryError> fit_kelvin_chain_to_law(const TimeDependentConcrete& law) {
  KelvinGrids g = default_kelvin_grids();
  // A loading age the law has no creep for (ec2_bhp2 at or before its
  // autogenous origin jb) has nothing to fit, and no run loads concrete
  // there: the chain is fitted on the ages that have, and an age below the
  // first of them reads its row.
  std::vector<double> ages;
  for (double t0 : g.ages)
    if (!loading_age_refusal(law, "t0", t0)) ages.push_back(t0);
  // If the law refuses all the default ages, they stay in place, so the fit is still attempted and
  // does not stop at an empty grid.
  if (!ages.empty()) g.ages = std::move(ages);
  return fit_kelvin_chain_to_law(law, g.ages, g.taus, g.durations);
}

std::vector<double> interpolate_log_time(const KelvinChainFit& fit, double t0) {
  const auto& ages = fit.ages;
  // Outside the fitted ages the nearest row applies unchanged. The fit must hold at least one age
  // and one row, as front() and back() are undefined on an empty vector.
  if (t0 <= ages.front()) return fit.coefs.front();
  if (t0 >= ages.back()) return fit.coefs.back();
  // t0 lies strictly between the first and last age here, so hi is at least 1 and a valid index.
  auto hi = static_cast<std::size_t>(std::upper_bound(ages.begin(), ages.end(), t0) - ages.begin());
  std::size_t lo = hi - 1;
  const auto& r_lo = fit.coefs[lo];
  const auto& r_hi = fit.coefs[hi];
  // The weight is linear in the logarithm of age: t0 = 10 between 7 and 14 days gives ln(10/7) /
  // ln(2) = 0.51. As it stays between 0 and 1, non-negative rows give non-negative results.
  double w = (std::log(t0) - std::log(ages[lo])) / (std::log(ages[hi]) - std::log(ages[lo]));
  std::size_t n = std::min(r_lo.size(), r_hi.size());
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = r_lo[i] + (r_hi[i] - r_lo[i]) * w;
  return out;
}

double kelvin_compliance_increment(const KelvinChainFit& fit, double t, double t0) {
  if (t <= t0) return 0.0;
  // The coefficients are those of the loading age t0 and stay fixed while the load lasts; the time
  // since loading enters through the exponentials.
  std::vector<double> a = interpolate_log_time(fit, t0);
  std::size_t n = std::min(fit.taus.size(), a.size());
  double dt = t - t0;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * (1.0 - std::exp(-dt / fit.taus[i]));
  return sum;
}

// The dates leave out start and finish exactly on end. From 0 to 9 with d0 = 1 they are 1, 2, 3,
// 4, 6, 8, 9, the last step being cut short.
Result<std::vector<double>, HereditaryError> aging_dates(double start, double end, double d0) {
  if (!std::isfinite(start)) return fail(NotFinite{start, "date generator start"});
  if (!std::isfinite(end)) return fail(NotFinite{end, "date generator end"});
  if (start > end) return fail(SpanBackward{start, end});
  // Negating the comparison refuses a NaN as well as zero and negative values.
  if (!(d0 > 0.0)) return fail(NotPositive{d0, "aging seed increment d0"});
  std::vector<double> dates;
  if (start == end) return dates;
  double cur = start;
  for (std::size_t i = 0;; ++i) {
    // Four steps of d0, four of 2 d0, four of 4 d0, ... ; the factor stops at 2^31.
    double factor = std::ldexp(1.0, static_cast<int>(std::min<std::size_t>(i / 4, 31)));
    cur += d0 * factor;
    if (cur >= end) {
      dates.push_back(end);
      return dates;
    }
    // Bounds the loop when d0 is tiny against the span, or too small to move cur. end is added
    // outside this limit.
    if (dates.size() == kMaxGeneratedDates)
      return fail(NotPositive{d0, "aging seed increment d0 (span/d0 ratio overflows the generator)"});
    dates.push_back(cur);
  }
}

Result<std::vector<double>, HereditaryError> construction_dates(double start, double end) {
  // Bounds are checked before any arithmetic: an infinite or NaN end would
  // make the step count meaningless and its conversion to an integer undefined.
  if (!std::isfinite(start)) return fail(NotFinite{start, "date generator start"});
  if (!std::isfinite(end)) return fail(NotFinite{end, "date generator end"});
  if (start > end) return fail(SpanBackward{start, end});
  double span = end - start;
  std::vector<double> dates;
  if (span == 0.0) return dates;
  constexpr double kStep = 8.0;
  // The extra step accounts for end itself, leaving at most kMaxGeneratedDates dates before it.
  constexpr double kLimit = kStep * static_cast<double>(kMaxGeneratedDates + 1);
  // Two finite bounds can still differ by more than a double holds; the infinite span is refused
  // here, before the conversion to an integer.
  if (!(span <= kLimit)) return fail(SpanTooLong{span, kLimit});
  // Rounding up keeps the steps at 8 days or less: a span of 20 days gives 3 steps of 6.67.
  auto n = std::max<std::size_t>(static_cast<std::size_t>(std::ceil(span / kStep)), 1);
  double step = span / static_cast<double>(n);
  dates.reserve(n);
  // Multiplying from start avoids the rounding drift of repeated addition, and end is appended as
  // given so that the last date matches it exactly.
  for (std::size_t k = 1; k < n; ++k) dates.push_back(start + static_cast<double>(k) * step);
  dates.push_back(end);
  return dates;
}

}  // namespace tavo::hereditary

// The spectrum cut into slices: a range that stalls a single basis on
// clusters of near-equal values (modes or buckling multipliers) is taken in
// Lanczos runs about shifts inside them, each kept orthogonal to the pairs
// found, the range closed by the inertia at the shifts.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "dynamics/eigen/pencil.hpp"
#include "tavo/model/services/interrupt.hpp"

namespace tavo::analysis::eigen_detail {

// A range that runs into clusters of near-equal values (the bending modes of
// the many like members of a truss: hundreds within parts in 1e4 of one
// another, dozens within parts in 1e7; their buckling loads, in groups of
// like members under like forces) converges slowly about a shift below the
// spectrum: from there a cluster looks like one eigenvalue
// of high multiplicity, which a Krylov basis resolves only by growing
// several times past the cluster's size. From a shift inside the cluster
// its values stand apart. Once the single basis stalls, the range above the
// pairs it has converged is taken in slices: each a block Lanczos run about
// its own shift (an indefinite factor, whose inertia counts the eigenvalues
// below it), kept C-orthogonal to every pair found before, that converges
// the values next to its shift on either side. The counts at the shifts,
// and one past the top of each slice, say below which point the pairs found
// are every eigenvalue there is; the modes are those below it.

// Slices before the range is given up to the restarted solver.
constexpr int kMaxSlices = 48;
// A basis stalls when its converged values grow by less than this share of
// its growth since it was three quarters of its size, once it holds
// converged values and is at least `least` long.
constexpr double kStallRate = 0.25;

// A slice's largest theta this many times its next marks a shift within
// rounding of an eigenvalue.
constexpr double kSwamped = 1e8;

// Estimates of eigenvalues closer than this share of their size are one.
constexpr double kEstimateGap = 1e-8;
// Once a slice has certified nothing more, estimates this close to a value
// found or to a shift tried are taken for copies of it.
constexpr double kStaleGap = 1e-6;

// The buckling pencil's inertia resolves a multiplier only to parts in 1e6
// where members of next to no stiffness (a strand bundle's bending) share
// it with a deck a million million times stiffer: a count that close to a
// multiplier may place it on either side. Its slices keep their values and
// shifts that far apart, and estimates that close are one.
constexpr double kBucklingResolution = 1e-6;

double resolution(Transform tr) { return tr == Transform::Buckling ? kBucklingResolution : kInertiaWindow; }

// Three unconverged values within this share of their size mark a cluster.
constexpr double kClusterWidth = 1e-3;

// The theta of a multiplier twice its shift: the pairs of the first basis
// kept as they are in the buckling transform lie above it.
constexpr double kNearShift = 2.0;

bool stalled(const LookHistory& looks, std::size_t least) {
  if (looks.empty()) return false;
  const auto [m1, k1] = looks.back();
  if (m1 < least) return false;
  for (std::size_t i = looks.size() - 1; i-- > 0;) {
    const auto [m0, k0] = looks[i];
    if (4 * m0 > 3 * m1) continue;
    return k0 > 0 && static_cast<double>(k1) - static_cast<double>(k0) < kStallRate * static_cast<double>(m1 - m0);
  }
  return false;
}

// The interval of a value that a slice converged, on either side of its
// shift: bracket_of's, for a theta on either branch of the transform (the
// value decreases in theta on each). A modal value mu = sigma + 1 / theta
// changes branch at theta = 0; a multiplier lambda = sigma theta /
// (theta - 1) lies above the shift for theta > 1, between zero and it for
// theta < 0.
Bracketed slice_bracket(Transform tr, double sigma, double theta) {
  const double eps = std::numeric_limits<double>::epsilon();
  const double inf = std::numeric_limits<double>::infinity();
  const double r = kLanczosTol * std::max(std::cbrt(eps * eps), std::abs(theta));
  const double value = value_of(tr, sigma, theta);
  const double a = theta - r, b = theta + r;
  double lo, hi, scale;
  if (tr == Transform::Modes) {
    const bool one_side = (a > 0.0 && b > 0.0) || (a < 0.0 && b < 0.0);
    lo = one_side ? value_of(tr, sigma, b) : -inf;
    hi = one_side ? value_of(tr, sigma, a) : inf;
    scale = std::max(std::abs(value), std::abs(value - sigma));
  } else if (theta > 1.0) {
    lo = value_of(tr, sigma, b);
    hi = a > 1.0 ? value_of(tr, sigma, a) : inf;
    scale = std::abs(value);
  } else {
    lo = b < 0.0 ? value_of(tr, sigma, b) : 0.0;
    hi = value_of(tr, sigma, a);
    scale = std::abs(value);
  }
  const double window = resolution(tr) * scale;
  return {value, std::min(lo, value - window), std::max(hi, value + window)};
}

// A converged pair with its interval, its vector (C-normalised) and its
// C-products with the stop rule's probes.
struct SlicePair {
  Bracketed v;
  std::vector<double> x;
  std::vector<double> products;
};

Result<std::optional<SlicedPairs>, SparseEigenFailure> sliced_pairs(ShiftInvertPencil& p, const PencilFactor& f0,
                                                                     double sigma0, Transform tr, const CMatrix& c,
                                                                     const Wanted& want, const RitzPairs& rp,
                                                                     std::size_t k) {
  using Out = std::optional<SlicedPairs>;
  const std::size_t n = c.rows();
  const std::size_t block = kLanczosBlock;
  // A theta that stands for a value of the range, beyond the rounding of the
  // largest (`edge`): either sign in the modal transform; in the buckling
  // one above the pole or below zero (between them lie the negative and the
  // infinite multipliers).
  const auto in_range = [tr](double theta, double edge) {
    return tr == Transform::Modes ? std::abs(theta) > edge : theta - 1.0 > edge || theta < -edge;
  };
  const std::size_t goal = want.rule ? want.cap : want.first;
  const std::size_t d = want.rule ? want.rule->probes.size() : 0;
  // C times the probes, one column each, made once for every run.
  std::vector<double> c_probes(n * d);
  for (std::size_t q = 0; q < d; ++q) c_times(c, want.rule->probes[q].data(), c_probes.data() + q * n);

  std::vector<SlicePair> found;
  std::vector<CountAt> counts{{sigma0, 0}};
  std::vector<double> estimates;  // values of the last run not converged, ascending
  // A buckling pair's vector is first polished by one step of the factor
  // at the shift it converged about, y <- F^-1 K y: a Ritz vector converged
  // in theta leaves its residual on the pencil itself large where theta is
  // near the pole, and each multiplier is its mode's quotient.
  const auto take = [&](const RitzPairs& r, double sigma, const std::vector<std::size_t>& which,
                        const PencilFactor& at) {
    DenseMatrix y = r.vectors_of(which);
    if (tr == Transform::Buckling) {
      DenseMatrix cy = DenseMatrix::zeros(n, which.size());
      for (std::size_t j = 0; j < which.size(); ++j) c_times(c, y.column(j), cy.column(j));
      solve_pencil(at, cy);
      std::vector<double> x(n), cx(n);
      for (std::size_t j = 0; j < which.size(); ++j) {
        x.assign(cy.column(j), cy.column(j) + n);
        c_normalise(c, x, cx);
        std::copy(x.begin(), x.end(), y.column(j));
      }
    }
    for (std::size_t j = 0; j < which.size(); ++j) {
      SlicePair sp{slice_bracket(tr, sigma, r.theta[which[j]]), {y.column(j), y.column(j) + n}, {}};
      // A copy of a pair found before (a basis that has lost its
      // orthogonality to it converges it again) is no new eigenvalue.
      std::vector<double> cx;
      bool twin = false;
      for (const SlicePair& other : found)
        if (other.v.lo <= sp.v.hi && sp.v.lo <= other.v.hi) {
          if (cx.empty()) {
            cx.resize(n);
            c_times(c, sp.x.data(), cx.data());
          }
          if (std::abs(std::inner_product(cx.begin(), cx.end(), other.x.begin(), 0.0)) > 0.5) {
            twin = true;
            break;
          }
        }
      if (twin) continue;
      for (std::size_t q = 0; q < d; ++q) {
        const double* cr = c_probes.data() + q * n;
        sp.products.push_back(std::inner_product(cr, cr + n, sp.x.begin(), 0.0));
      }
      found.push_back(std::move(sp));
    }
  };
  const auto by_value = [](const SlicePair& a, const SlicePair& b) { return a.v.value < b.v.value; };
  // A point past the top of a run's values, where a count closes them: as
  // check_range closes a range.
  const auto past = [](const Bracketed& b) {
    return b.hi + std::max(b.hi - b.lo, kInertiaWindow * std::abs(b.hi));
  };
  // A count at `at` or a hair above, its factor kept; nothing when four
  // points in a row land on eigenvalues.
  const auto count_at = [&](double at) -> Result<std::optional<PencilFactor>, SparseEigenFailure> {
    std::optional<PencilFactor> fac;
    TAVO_TRY(const std::optional<CountAt> made, count_off_eigenvalues(p, at, &fac, 4));
    if (!made) return std::optional<PencilFactor>{};
    counts.push_back(*made);
    return fac;
  };
  {
    // The buckling transform crowds the multipliers far above the shift
    // against its pole, where a Ritz vector is a poor mode however well its
    // theta has converged: of the pairs the basis converged only those
    // within twice the shift are taken, the others stand as estimates for
    // the slices, which converge them about shifts near them.
    std::size_t kept = k;
    if (tr == Transform::Buckling)
      while (kept > 0 && rp.theta[kept - 1] < kNearShift) --kept;
    std::vector<std::size_t> which(kept);
    std::iota(which.begin(), which.end(), std::size_t{0});
    take(rp, sigma0, which, f0);
    for (std::size_t i = kept; i < rp.theta.size(); ++i)
      if (rp.theta[i] > finite_edge(tr, rp.theta.front())) estimates.push_back(value_of(tr, sigma0, rp.theta[i]));
    std::sort(estimates.begin(), estimates.end());
    if (!found.empty()) {
      TAVO_TRY([[maybe_unused]] auto closing, count_at(past(found.back().v)));
    }
    // A range closed by a ceiling (every value below it wanted) is closed
    // there by a count too.
    if (std::isfinite(want.ceiling)) {
      TAVO_TRY([[maybe_unused]] auto ceiling, count_at(want.ceiling));
    }
  }

  int idle = 0;
  std::size_t last_certified = 0;
  for (int slice = 0; slice < kMaxSlices; ++slice) {
    poll_interrupt();
    std::sort(found.begin(), found.end(), by_value);
    std::sort(counts.begin(), counts.end(), [](const CountAt& a, const CountAt& b) { return a.at < b.at; });
    // The highest count that every eigenvalue below it is found for, none of
    // the values found straddling it.
    std::size_t certified = 0;
    double cert_at = sigma0;
    for (const CountAt& ca : counts) {
      std::size_t below = 0;
      bool straddled = false;
      for (const SlicePair& sp : found) {
        if (sp.v.hi < ca.at) ++below;
        else if (sp.v.lo <= ca.at) straddled = true;
      }
      if (!straddled && below == ca.below) {
        certified = below;
        cert_at = ca.at;
      }
      if (!straddled && below > ca.below) return Out{};  // more values than eigenvalues: a pair found twice
    }
    // Done when the rule is met by certified values, or the goal reached.
    const std::size_t top = std::min(certified, goal);
    std::optional<std::size_t> keep;
    if (top >= goal) keep = goal;
    if (want.rule && top > 0) {
      std::vector<double> values(top);
      DenseMatrix prods = DenseMatrix::zeros(top, d);
      for (std::size_t i = 0; i < top; ++i) {
        values[i] = found[i].v.value;
        for (std::size_t q = 0; q < d; ++q) prods(i, q) = found[i].products[q];
      }
      if (const auto r = want.rule->count(std::span<const double>(values.data(), top), prods);
          r && std::max(want.first, *r) <= top)
        keep = std::max(want.first, *r);
    }
    if (keep) {
      SlicedPairs out{std::vector<double>(*keep), DenseMatrix::zeros(n, found.size())};
      for (std::size_t i = 0; i < found.size(); ++i) {
        std::copy(found[i].x.begin(), found[i].x.end(), out.vectors.column(i));
        if (i < *keep) out.values[i] = found[i].v.value;
      }
      return Out{std::move(out)};
    }
    if (certified > last_certified) idle = 0;
    else if (++idle > 2) return Out{};
    last_certified = std::max(last_certified, certified);

    // The next shift, below the first count that finds values missing:
    // inside the lowest cluster the last run's unconverged values show (a
    // cluster gathers several of them), else between the two lowest of
    // them; where the run left none there, halfway to that count, or as far
    // again past the values found.
    const CountAt* upper = nullptr;
    for (const CountAt& ca : counts)
      if (ca.at > cert_at) {
        upper = &ca;
        break;
      }
    const double hi = upper ? upper->at : std::numeric_limits<double>::infinity();
    // Between two counts that agree there is no value: an estimate there is
    // the ghost of an earlier run's basis.
    for (std::size_t i = 0; i + 1 < counts.size(); ++i)
      if (counts[i].below == counts[i + 1].below)
        std::erase_if(estimates, [&](double e) { return e > counts[i].at && e < counts[i + 1].at; });
    // Estimates apart from the values found and from one another (a value
    // estimated twice, or all but converged, would put the shift on an
    // eigenvalue).
    // After a slice that certified nothing more, an estimate near a value
    // found or a shift tried is a stale copy of it, and a shift there would
    // land on that value again.
    const double one = tr == Transform::Buckling ? kBucklingResolution : kEstimateGap;
    const double stale = idle > 0 ? std::max(kStaleGap, one) : one;
    std::vector<double> inside;
    for (const double e : estimates) {
      if (!(e > cert_at && e < hi) || inside.size() >= goal - certified) continue;
      if (!inside.empty() && e - inside.back() < one * std::abs(e)) continue;
      if (std::any_of(found.begin(), found.end(), [&](const SlicePair& sp) {
            return std::abs(sp.v.value - e) < stale * std::abs(e);
          }))
        continue;
      if (idle > 0 && std::any_of(counts.begin(), counts.end(), [&](const CountAt& ca) {
            return std::abs(ca.at - e) < stale * std::abs(e);
          }))
        continue;
      inside.push_back(e);
    }
    double guess = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i + 2 < inside.size(); ++i)
      if (inside[i + 2] - inside[i] < kClusterWidth * std::abs(inside[i + 1])) {
        guess = 0.5 * (inside[i] + inside[i + 1]);
        break;
      }
    if (std::isnan(guess) && inside.size() >= 2) guess = 0.5 * (inside[0] + inside[1]);
    if (std::isnan(guess) && inside.size() == 1) {
      // Halfway from the nearest value below: a lone estimate may be all but
      // converged, and a shift on an eigenvalue leaves its factor singular.
      double below = cert_at;
      for (const SlicePair& sp : found)
        if (sp.v.value < inside[0]) below = std::max(below, sp.v.value);
      guess = 0.5 * (below + inside[0]);
    }
    if (std::isnan(guess)) {
      if (upper) guess = 0.5 * (cert_at + hi);
      else if (certified > 0) guess = 2.0 * cert_at - found[certified - std::min<std::size_t>(certified, 2 * block)].v.value;
      else return Out{};
    }
    TAVO_TRY(std::optional<PencilFactor> fs, count_at(guess));
    if (!fs) return Out{};
    const double sigma = counts.back().at;
    const std::size_t below_sigma = counts.back().below;

    // The slice: a basis about sigma, C-orthogonal to every pair found.
    DenseMatrix locked = DenseMatrix::zeros(n, found.size());
    std::size_t found_below = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
      std::copy(found[i].x.begin(), found[i].x.end(), locked.column(i));
      if (found[i].v.value < sigma) ++found_below;
    }
    if (found_below > below_sigma) return Out{};  // more values than eigenvalues: rounding, not the basis
    // At most the values missing below the shift and those still wanted,
    // and twice the room again after each slice that certified nothing more
    // (values far from the shift, crowded in the transform).
    const std::size_t span = below_sigma - found_below + (goal - certified);
    const std::size_t room = (4 * std::min(span, goal)) / block + (std::size_t{8} << std::min(idle, 4));
    const std::size_t max_basis = block * std::min((n - found.size()) / 2 / block, room);
    if (max_basis < 2 * block) return Out{};
    BlockLanczos lz(*fs, c, block, max_basis, 1000 + static_cast<std::uint64_t>(slice), &locked);
    LookHistory looks;
    std::size_t next = 6 * block;
    bool swamped = false;
    std::vector<std::size_t> take_now;
    std::optional<Bracketed> top_above;
    std::optional<RitzPairs> last;
    for (;;) {
      bool grown = true;
      while (lz.size() < next && (grown = lz.extend())) {
      }
      RitzPairs r = lz.ritz();
      if (r.theta.empty()) break;
      double big = 0.0, second = 0.0;
      for (const double th : r.theta) {
        second = std::max(second, std::min(big, std::abs(th)));
        big = std::max(big, std::abs(th));
      }
      // A shift within rounding of an eigenvalue: that pair converges at
      // once, the solves swamp every other direction of the basis with it,
      // and the inertia at the shift may count it on either side.
      swamped = big > kSwamped * second;
      const double edge = kFiniteSpread * big;
      const std::size_t m = r.theta.size();
      std::size_t na = 0;
      while (na < m && r.theta[na] > 0.0 && in_range(r.theta[na], edge) && converged(r.theta[na], r.residual[na])) ++na;
      std::size_t nb = 0;
      while (nb < m - na && r.theta[m - 1 - nb] < -edge && converged(r.theta[m - 1 - nb], r.residual[m - 1 - nb]) &&
             value_of(tr, sigma, r.theta[m - 1 - nb]) > cert_at)
        ++nb;
      looks.emplace_back(lz.size(), na + nb);
      const bool complete = found_below + nb == below_sigma;
      bool enough = complete && below_sigma + na >= goal;
      if (complete && !enough && want.rule) {
        // The rule on every value below sigma and the run's above it.
        std::vector<double> values;
        std::vector<std::vector<double>> pr;
        for (const SlicePair& sp : found)
          if (sp.v.value < sigma) {
            values.push_back(sp.v.value);
            pr.push_back(sp.products);
          }
        std::vector<std::size_t> fresh;
        for (std::size_t i = 0; i < nb; ++i) fresh.push_back(m - 1 - i);
        for (std::size_t i = 0; i < na; ++i) fresh.push_back(i);
        const DenseMatrix g = r.products_of(fresh, c_probes.data(), d);
        for (std::size_t j = 0; j < fresh.size(); ++j) {
          values.push_back(value_of(tr, sigma, r.theta[fresh[j]]));
          std::vector<double> row(d);
          for (std::size_t q = 0; q < d; ++q) row[q] = g(j, q);
          pr.push_back(std::move(row));
        }
        std::vector<std::size_t> order(values.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
        const std::size_t all = std::min(values.size(), want.cap);
        std::vector<double> v(all);
        DenseMatrix prods = DenseMatrix::zeros(all, d);
        for (std::size_t i = 0; i < all; ++i) {
          v[i] = values[order[i]];
          for (std::size_t q = 0; q < d; ++q) prods(i, q) = pr[order[i]][q];
        }
        if (const auto rc = want.rule->count(std::span<const double>(v.data(), all), prods);
            rc && std::max(want.first, *rc) <= all)
          enough = true;
      }
      if (enough || swamped || stalled(looks, std::min(2 * span + 4 * block, max_basis)) ||
          !grown) {
        // Every converged pair above the certified point: those next to the
        // shift and any other the run has.
        take_now.clear();
        for (std::size_t i = 0; i < m; ++i)
          if (in_range(r.theta[i], edge) && converged(r.theta[i], r.residual[i]) &&
              value_of(tr, sigma, r.theta[i]) > cert_at)
            take_now.push_back(i);
        if (na > 0) top_above = slice_bracket(tr, sigma, r.theta[na - 1]);
        // The run's unconverged values replace the older ones within the
        // stretch it converged.
        double win_lo = sigma, win_hi = sigma;
        for (const std::size_t i : take_now) {
          win_lo = std::min(win_lo, value_of(tr, sigma, r.theta[i]));
          win_hi = std::max(win_hi, value_of(tr, sigma, r.theta[i]));
        }
        std::erase_if(estimates, [&](double e) { return e >= win_lo && e <= win_hi; });
        for (std::size_t i = 0; i < m; ++i)
          if (in_range(r.theta[i], edge) && !converged(r.theta[i], r.residual[i]))
            estimates.push_back(value_of(tr, sigma, r.theta[i]));
        std::sort(estimates.begin(), estimates.end());
        last = std::move(r);
        break;
      }
      next = lz.size() + std::max(block, lz.size() / 8);
    }
    if (!last) return Out{};
    if (swamped) std::erase_if(counts, [&](const CountAt& ca) { return ca.at == sigma; });
    take(*last, sigma, take_now, *fs);
    // A count past the values the run converged above its shift closes them.
    if (top_above) {
      TAVO_TRY([[maybe_unused]] auto closing, count_at(past(*top_above)));
    }
  }
  return Out{};
}

}  // namespace tavo::analysis::eigen_detail

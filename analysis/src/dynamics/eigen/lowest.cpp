// The lowest pairs of a pencil: a growing block basis, backed up by the
// restarted solver, the dense pencil or the slices, until the wanted pairs
// have converged and the inertia confirms that none of the range is
// missing; and the sparse modal entries.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "dynamics/eigen/pencil.hpp"

namespace tavo::analysis::eigen_detail {

namespace {

// A run whose range the inertia does not close is followed by one asking a
// few more values than the count that was missing: the first value beyond
// the wanted range then tells where the range can be closed, away from every
// value found. The first run asks for the wanted values alone: the last
// Ritz values of a run are the slowest to converge, and spares asked every
// time cost every analysis (a fifth of 24 multipliers on a 21,600-equation
// space frame, a twentieth of 48 modes on a 20,000-equation plane frame) to
// spare the few whose range straddles a cluster a second run.
constexpr std::size_t kSpareValues = 4;
constexpr int kLanczosAttempts = 5;
constexpr int kShiftMoves = 3;
constexpr double kCrowdedResidual = 1e-2;

// What the inertia says of the values found (ascending): either the first
// `certified` of them (at least the wanted ones) are exactly the eigenvalues
// of the pencil up to a point between them and the next one, or the next run
// should find `need` values; `fewer` when the count found fewer eigenvalues
// than values (a longer basis cannot mend rounding that places a value on
// the other side of the count).
struct RangeVerdict {
  std::size_t certified = 0;
  std::size_t need = 0;
  bool fewer = false;
};

// The range is closed where no value found can be: past the interval of the
// last wanted value and of every value that its interval does not separate
// from it (a cluster of close eigenvalues is counted whole), before the
// interval of the next one. A Ritz value converged only to the Lanczos
// tolerance of the transformed operator can sit far further from its
// eigenvalue, in the pencil's variable, than the shift's neighbourhood
// suggests: values far above the shift are compressed by the transform, so a
// fixed relative window around the last value would count it on either side.
// Without a next value the range is closed at `ceiling` when the run found
// every eigenvalue the inertia places below it (+inf otherwise), else just
// past the last interval.
template <class Count>
Result<RangeVerdict, SparseEigenFailure> check_range(std::span<const Bracketed> found, std::size_t wanted,
                                                     double ceiling, Count&& count) {
  const std::size_t m = found.size();
  if (m < wanted || wanted == 0) return RangeVerdict{0, wanted + kSpareValues, false};
  std::size_t j = wanted - 1;
  while (j + 1 < m && !(found[j].hi < found[j + 1].lo)) ++j;
  double mu;
  if (j + 1 < m) {
    mu = 0.5 * (found[j].hi + found[j + 1].lo);
  } else if (found[j].hi < ceiling && std::isfinite(ceiling)) {
    mu = ceiling;
  } else {
    if (!std::isfinite(found[j].hi)) return RangeVerdict{0, m + kSpareValues, false};
    mu = found[j].hi + std::max(found[j].hi - found[j].lo, kInertiaWindow * std::abs(found[j].hi));
  }
  TAVO_TRY(const std::size_t c, count(mu));
  if (c == j + 1) return RangeVerdict{j + 1, 0, false};
  return RangeVerdict{0, std::max(c, m) + kSpareValues, c < j + 1};
}

// The largest pencil solved densely when every Lanczos run has failed.
constexpr std::size_t kDensePencilLimit = 4000;

}  // namespace

// Modes from vectors y (one column each, C-orthonormal up to rounding) and
// their values: one step of inverse iteration, y <- F^-1 C y, all modes in
// one solve, then C-normalised and oriented. A Ritz vector carries the
// rounding of the whole basis, and its share in the stiff high modes, small
// as it is, dominates the mode's own residual K phi - mu M phi; the step
// scales each high mode's share by theta_high / theta.
GeneralizedEigen polished_modes(const DenseMatrix& y, std::span<const double> values, const PencilFactor& f,
                                const CMatrix& c) {
  const std::size_t n = c.rows(), keep = y.cols;
  DenseMatrix cy = DenseMatrix::zeros(n, keep);
  for (std::size_t j = 0; j < keep; ++j) c_times(c, y.column(j), cy.column(j));
  solve_pencil(f, cy);
  GeneralizedEigen out;
  std::vector<double> cx(n);
  for (std::size_t j = 0; j < keep; ++j) {
    std::vector<double> v(cy.column(j), cy.column(j) + n);
    c_normalise(c, v, cx);
    orient(v.data(), n);
    out.eigenvalues.push_back(values[j]);
    out.modes.push_back(std::move(v));
  }
  return out;
}

// The first `keep` pairs as modes.
GeneralizedEigen kept_pairs(const RitzPairs& rp, std::size_t keep, std::span<const double> values,
                            const PencilFactor& f, const CMatrix& c) {
  return polished_modes(rp.vectors(keep), values, f, c);
}

// The lowest values of the pencil and their modes (C-normalised, oriented),
// as `want` asks: shift-invert block Lanczos on F, a single growing basis
// checked now and then, until the rule is met by converged pairs and the
// inertia (`count`) confirms that no value of the range is missing. A range
// the inertia does not close asks for more converged values from the same
// basis; a basis that cannot grow is begun again with wider blocks.
Result<GeneralizedEigen, SparseEigenFailure> lowest_pairs(ShiftInvertPencil& p, const PencilFactor& f,
                                                          const CMatrix& c, Transform tr, const Wanted& want,
                                                          const CountBelow& count, const ModeEnergies& energies) {
  using K = SparseEigenFailure::Kind;
  const std::size_t n = c.rows();
  double sigma = p.sigma;
  // The factor the runs take: F's, or the one at a shift moved closer.
  const PencilFactor* op = &f;
  std::optional<PencilFactor> moved_factor;
  // A cluster of near multipliers just above the shift crowds in the
  // buckling transform: theta = lambda / (lambda - sigma) sets them apart by
  // only sigma / (lambda - sigma) times their own relative gaps, and a truss
  // of many like members has hundreds such. A run whose first look finds no
  // converged value and its top one far from converging moves the shift
  // nine tenths of the way to the first multiplier and starts again from
  // there (a few times at most): the top Ritz value bounds that multiplier
  // from above, the inertia confirms the new shift below it. Every gap of
  // the transform widens as the shift nears the first multiplier.
  int moves = 0;
  const auto move_shift = [&](double theta_top, double residual) -> Result<bool, SparseEigenFailure> {
    ++moves;
    if (!(theta_top > pole_of(tr))) return false;
    // The operator's top eigenvalue lies within the residual above the top
    // Ritz value, where that value stands for it: the first multiplier lies
    // between the two values they give, the shift goes to the lower one
    // where that is closer, else nine tenths of the way.
    const double first = value_of(tr, sigma, theta_top), bound = value_of(tr, sigma, theta_top + residual);
    std::vector<double> tries;
    if (bound > sigma + 0.9 * (first - sigma)) tries.push_back(bound);
    for (double share = 0.9; share > 0.1; share *= 0.5) tries.push_back(sigma + share * (first - sigma));
    for (const double s : tries) {
      std::optional<PencilFactor> at;
      TAVO_TRY(const std::optional<std::size_t> below, count_below(p, s, &at));
      if (below && *below == 0 && at) {
        moved_factor = std::move(at);
        op = &*moved_factor;
        sigma = s;
        return true;
      }
    }
    return false;
  };
  std::size_t need = want.first;
  std::size_t block = kLanczosBlock;
  int fewer = 0;
  const std::string noun = tr == Transform::Modes ? "modes" : "multipliers";
  const auto missed = [&] {
    return failure(K::MissedModes, "the Lanczos " + noun + " disagree with the inertia count of the range");
  };
  bool unconverged = false;  // the last source gave fewer converged values than needed
  std::optional<PencilFactor> stiffness;  // K alone, for refining multipliers
  // Where the pairs come from: the block basis first; the restarted solver
  // once that basis has reached its cap; every pair of the dense pencil when
  // a basis would hold a good part of the space anyway.
  enum class Source { Block, Restarted, Dense } source = Source::Block;
  bool sliced = false;  // the slices have had the range once
  // The range by slices, from the pairs the basis converged about the run's
  // shift: modes polished by one step of the run's factor; buckling pairs
  // refined on the pencil as the single basis's are, from the slices'
  // vectors and those of the values found above them, each multiplier its
  // mode's quotient, returned only where the inertia closes the refined
  // range as it closes the single basis's; the slices' quotients as they
  // stand where the refinement is swamped.
  using Sliced = Result<std::optional<GeneralizedEigen>, SparseEigenFailure>;
  const auto by_slices = [&](const RitzPairs& rp, std::size_t k) -> Sliced {
    using Out = std::optional<GeneralizedEigen>;
    sliced = true;
    TAVO_TRY(std::optional<SlicedPairs> s, sliced_pairs(p, *op, sigma, tr, c, want, rp, k));
    if (!s) return Out{};
    const std::size_t keep = s->values.size();
    const auto first_columns = [&](std::size_t cols) {
      DenseMatrix y = s->vectors;
      y.cols = cols;
      y.data.resize(n * cols);
      return y;
    };
    if (tr == Transform::Modes) return Out{polished_modes(first_columns(keep), s->values, *op, c)};
    if (!stiffness) {
      TAVO_TRY(const std::optional<std::size_t> below_zero, count_below(p, 0.0, &stiffness));
      if (!below_zero || *below_zero != 0 || !stiffness)
        return fail(failure(K::NotPositiveDefinite, "K is not positive-definite"));
    }
    const std::size_t carried = std::min(s->vectors.cols, 2 * keep + 2 * kLanczosBlock);
    const std::optional<RefinedPairs> refined =
        refine_buckling_pairs(first_columns(carried), keep, carried, stiffness->f, p.b);
    // A slice's Ritz values on a finely cut member miss their multipliers
    // by up to parts in 1e3 (the K-products of smooth vectors cancel), so
    // neither they nor their vectors' quotients can vouch for the refined
    // multipliers, nor stand in for them: only the count can. A refined
    // range the count does not close goes on to the restarted solver.
    if (refined) {
      std::vector<Bracketed> found(keep);
      for (std::size_t i = 0; i < keep; ++i) found[i] = bracket_refined(refined->lambda[i], refined->change[i]);
      TAVO_TRY(const RangeVerdict verdict, check_range(found, keep, want.ceiling, count));
      if (verdict.certified >= keep) return Out{refined_modes(*refined, keep, c.s, p.b, energies)};
      return Out{};
    }
    return Out{quotient_modes(first_columns(keep), s->values, c.s, p.b, energies)};
  };
  std::size_t widen = 1;
  for (int attempt = 0; attempt < kLanczosAttempts; ++attempt) {
    const std::size_t span = std::max(want.cap, need);
    if (3 * span + 4 * block >= n || (attempt + 1 == kLanczosAttempts && n <= kDensePencilLimit))
      source = Source::Dense;
    std::optional<BlockLanczos> lz;
    std::optional<RitzPairs> fixed;
    bool closer = false;  // the run stopped to move the shift closer
    bool first_look = true;
    LookHistory looks;
    if (source == Source::Dense) {
      fill_shifted(p.u, p.a, p.b, sigma, p.shifted);
      fixed = dense_pairs(dense_shifted(p.shifted, c, sigma), c);
      if (!fixed) return fail(failure(K::NotConverged, "the dense pencil of " + std::to_string(n) + " equations failed"));
    } else if (source == Source::Restarted) {
      const std::size_t nev = std::min(need, n - 1);
      const std::size_t ncv = std::min(n, widen * std::max(2 * nev + 1, nev + 20));
      fixed = restarted_pairs(*op, c, nev, ncv, sigma, tr);
      if (!fixed) {
        // A longer basis before giving up.
        if (ncv == n) break;
        unconverged = true;
        widen *= 2;
        continue;
      }
    } else {
      // At most half the space: a fresh direction is always left.
      const std::size_t max_basis = block * std::min(n / 2 / block, (4 * span) / block + 8);
      lz.emplace(*op, c, block, max_basis, static_cast<std::uint64_t>(attempt));
    }
    // First look once the basis is half as large again as the values
    // needed, then each time it has grown by an eighth.
    std::size_t next = need + std::max(need / 2, 2 * block);
    bool grown = lz.has_value();
    for (;;) {
      if (lz) {
        while (lz->size() < next && (grown = lz->extend())) {
        }
      }
      RitzPairs rp = lz ? lz->ritz() : *fixed;
      if (rp.theta.empty()) break;
      const double edge = finite_edge(tr, rp.theta.front());
      std::size_t finite = 0;
      while (finite < rp.theta.size() && rp.theta[finite] > edge) ++finite;
      std::size_t k = 0;
      while (k < finite && converged(rp.theta[k], rp.residual[k])) ++k;
      // Every finite pair of the pencil is there: those of the dense pencil,
      // of a basis that spans every direction carrying mass, or, fewer than
      // needed, all that the inertia places below the massless edge (the
      // other directions carry too little mass to be told from massless).
      bool complete = k == finite && (source == Source::Dense || (lz && lz->exhausted()));
      if (!complete && k == finite && k < need && tr == Transform::Modes && edge > 0.0) {
        TAVO_TRY(const std::size_t below, count(value_of(tr, sigma, edge)));
        complete = below == k;
      }
      if (tr == Transform::Buckling && moves < kShiftMoves && lz && first_look && k == 0 &&
          rp.residual.front() > kCrowdedResidual * rp.theta.front()) {
        // A Ritz value lies within the operator's spectrum: the first
        // multiplier is at or below the one the top value stands for. Where
        // the inertia finds none there, the basis has lost its way (K's
        // products cancelling on a member cut fine), as would any grown or
        // begun again from it: the restarted solver takes the range.
        if (rp.theta.front() > pole_of(tr)) {
          TAVO_TRY(const std::size_t below, count(value_of(tr, sigma, rp.theta.front())));
          if (below == 0) {
            unconverged = true;
            break;
          }
        }
        TAVO_TRY(closer, move_shift(rp.theta.front(), rp.residual.front()));
        if (closer) break;
      }
      // A basis that has stalled on a cluster, or reached its cap, hands the
      // rest of the range to slices. A buckling basis grows on to its cap:
      // its pairs, refined on the pencil, keep digits that the slices'
      // polished Ritz vectors lose on finely cut members.
      if (lz) looks.emplace_back(lz->size(), k);
      // A buckling basis with nothing converged, its top value not even
      // near, has lost its way rather than met a cluster: on a member cut
      // fine, K's products of its smooth vectors cancel past their digits.
      // The slices, Lanczos runs on the same products, lose theirs too (a
      // pier of 2,000 bars spent three quarters of its time in slices that
      // certified nothing): the restarted solver takes the range.
      const bool lost = tr == Transform::Buckling && k == 0 && rp.residual.front() > kCrowdedResidual * rp.theta.front();
      const auto slices_due = [&] {
        const bool stall = tr == Transform::Modes && k >= want.first && stalled(looks, 8 * block);
        return lz && !sliced && !lost && (stall || !grown);
      };
      first_look = false;
      if (lz) next = lz->size() + std::max(block, lz->size() / 8);
      if (k < need && !complete) {
        if (slices_due()) {
          TAVO_TRY(std::optional<GeneralizedEigen> sliced_range, by_slices(rp, k));
          if (sliced_range) return std::move(*sliced_range);
        }
        if (grown) continue;
      }
      if (k < need) {
        if (complete) {
          need = k;  // every pair there is
        } else {
          unconverged = true;
          break;
        }
      }
      if (k == 0) return GeneralizedEigen{};
      std::vector<double> values(k);
      for (std::size_t i = 0; i < k; ++i) values[i] = value_of(tr, sigma, rp.theta[i]);
      std::size_t keep = std::min(want.first, k);
      if (want.rule) {
        const std::size_t top = std::min(k, want.cap);
        const DenseMatrix prods = rp.products(top, want.rule->probes);
        const auto c_rule = want.rule->count(std::span<const double>(values.data(), top), prods);
        if (c_rule) {
          keep = std::max(want.first, *c_rule);
        } else if (top == want.cap || (complete && top == k)) {
          keep = top;
        } else {
          if (slices_due()) {
            TAVO_TRY(std::optional<GeneralizedEigen> sliced_range, by_slices(rp, k));
            if (sliced_range) return std::move(*sliced_range);
          }
          // A basis grows by a block; a restarted run asks twice as many.
          need = grown ? k + 1 : std::min(want.cap, 2 * k);
          if (grown) continue;
          if (source == Source::Dense) return fail(missed());
          break;
        }
        keep = std::min(keep, top);
      }
      std::vector<Bracketed> found(k);
      std::optional<RefinedPairs> refined;
      if (tr == Transform::Buckling) {
        // The multipliers refined on the pencil itself, the one after the
        // wanted range too (it closes the range), with intervals from their
        // last change. Refined about no shift: the shift of the Lanczos run
        // may lie within rounding of the first multiplier, whose nu would
        // then swamp every other vector of the span in one step.
        if (!stiffness) {
          TAVO_TRY(const std::optional<std::size_t> below_zero, count_below(p, 0.0, &stiffness));
          if (!below_zero || *below_zero != 0 || !stiffness)
            return fail(failure(K::NotPositiveDefinite, "K is not positive-definite"));
        }
        const std::size_t refine = std::min(k, keep + 1);
        const std::size_t guarded = 2 * refine + 2 * kLanczosBlock;
        const std::size_t span = std::min(rp.theta.size(), std::max(guarded, k));
        refined = refine_buckling_pairs(rp.vectors(span), refine, std::min(span, guarded), stiffness->f, p.b);
        if (!refined) {
          // The refinement's span swamped (multipliers of members in
          // tension with next to no bending stiffness, about -1e-7, whose
          // nu dwarfs every wanted one): the range goes to the slices, each
          // multiplier its mode's quotient.
          if (lz && !sliced) {
            TAVO_TRY(std::optional<GeneralizedEigen> sliced_range, by_slices(rp, k));
            if (sliced_range) return std::move(*sliced_range);
          }
          unconverged = true;
          break;
        }
        for (std::size_t i = 0; i < k; ++i) found[i] = bracket_of(tr, sigma, rp.theta[i]);
        for (std::size_t i = 0; i < refine; ++i) found[i] = bracket_refined(refined->lambda[i], refined->change[i]);
        std::sort(found.begin(), found.end(), [](const Bracketed& a, const Bracketed& b) { return a.value < b.value; });
      } else {
        for (std::size_t i = 0; i < k; ++i) found[i] = bracket_of(tr, sigma, rp.theta[i]);
      }
      TAVO_TRY(const RangeVerdict verdict, check_range(found, keep, want.ceiling, count));
      if (verdict.certified >= keep && refined) return refined_modes(*refined, keep, c.s, p.b, energies);
      if (verdict.certified >= keep) return kept_pairs(rp, keep, values, *op, c);
      // Every pair of the dense pencil was there: none is missing but by
      // rounding. Fewer eigenvalues than values twice over: the values are
      // converged and rounding, not the basis, sets them apart.
      if ((verdict.fewer && fewer++) || source == Source::Dense) return fail(missed());
      unconverged = false;
      const std::size_t more = std::min(verdict.need, n - 1);
      if (!grown && source == Source::Restarted && more <= need) widen *= 2;
      need = std::max(need, more);
      if (!grown) break;
    }
    if (closer) {
      --attempt;  // the same attempt again, about the new shift
      continue;
    }
    if (unconverged && source == Source::Block) source = Source::Restarted;
    else if (source == Source::Block) block *= 2;
  }
  if (unconverged) return fail(failure(K::NotConverged, "Lanczos did not converge for " + std::to_string(need) + " " + noun));
  return fail(missed());
}

// A pencil whose mass sits on no more equations than a Krylov basis for the
// wanted range would hold is condensed onto them; any other goes to block
// Lanczos, a positive-definite B always.
Result<GeneralizedEigen, SparseEigenFailure> lowest_modes(ShiftInvertPencil& p, const Wanted& want) {
  if (!p.definite && !p.low) {
    const std::vector<std::size_t> s = massive_equations(p.b);
    if (3 * std::max(want.cap, want.first) + 4 * kLanczosBlock >= s.size()) return condensed_modes(p, s, want);
  }
  return lowest_pairs(p, *p.factor, p.c(), Transform::Modes, want,
                      [&](double mu) { return eigenvalues_below(p, mu); });
}

}  // namespace tavo::analysis::eigen_detail

namespace tavo::analysis {

using namespace eigen_detail;

Result<GeneralizedEigen, SparseEigenFailure> lowest_generalized_modes(const SparseMatrix& a, const SparseMatrix& b,
                                                                      std::size_t count) {
  if (count == 0 || count >= a.rows) throw std::logic_error("lowest_generalized_modes: count must lie in 1..n-1");
  TAVO_TRY(std::unique_ptr<ShiftInvertPencil> p, shift_below_spectrum(a, b));
  return lowest_modes(*p, Wanted{count, count, std::numeric_limits<double>::infinity(), nullptr});
}

Result<GeneralizedEigen, SparseEigenFailure> lowest_modes_by_rule(const SparseMatrix& a, const SparseMatrix& b,
                                                                  std::size_t first, std::size_t cap,
                                                                  const StopRule& rule, PencilStiffness stiffness,
                                                                  std::span<const double> released,
                                                                  const SparseMatrix* low) {
  TAVO_TRY(std::unique_ptr<ShiftInvertPencil> p, shift_below_spectrum(a, b, stiffness, released, low));
  cap = std::min(cap, a.rows - 1);
  const std::size_t count0 = std::min(std::max<std::size_t>(first, 1), cap);
  const auto with_analysis = [&](Result<GeneralizedEigen, SparseEigenFailure> r) {
    if (r) r->symbolic = p->sym;
    return r;
  };
  if (rule.through_a.empty())
    return with_analysis(lowest_modes(*p, Wanted{count0, cap, std::numeric_limits<double>::infinity(), &rule}));
  StopRule solved{rule.probes, {}, rule.count};
  const std::size_t n = a.rows, extra = rule.through_a.size();
  DenseMatrix y = DenseMatrix::zeros(n, extra);
  for (std::size_t c = 0; c < extra; ++c)
    std::copy_n(rule.through_a[c].begin(), std::min(n, rule.through_a[c].size()), y.column(c));
  bool made = true;
  if (p->factor && p->sigma == 0.0) {
    solve_pencil(*p->factor, y);
  } else if (auto f = factor_ldlt(a)) {
    solve_ldlt_in_place(*f, y);
  } else {
    made = false;
  }
  for (std::size_t c = 0; c < extra; ++c)
    solved.probes.push_back(made ? std::vector<double>(y.column(c), y.column(c) + n) : std::vector<double>(n, 0.0));
  return with_analysis(lowest_modes(*p, Wanted{count0, cap, std::numeric_limits<double>::infinity(), &solved}));
}

}  // namespace tavo::analysis

// The buckling pencil (K, KG): the refinement of its Lanczos pairs on the
// pencil itself, each multiplier its mode's Rayleigh quotient, the sparse
// and dense entries, and the helpers that expand a mode and word a stiffness
// that is not positive-definite.
#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "dynamics/eigen/pencil.hpp"
#include "tavo/model/services/interrupt.hpp"
#include "tavo/solver/dense_kernels.hpp"
#include "tavo/solver/twice_precise.hpp"
#include "tavo/solver/workers.hpp"

namespace tavo::analysis::eigen_detail {

// The buckling transform measures its basis in K, and a K-inner product of
// smooth vectors (every low buckling mode) is exact only to eps times K's
// conditioning on them, far above eps on a finely cut member: the basis is
// K-orthonormal, and its projection right, only to that. The multipliers
// far above the shift crowd against the pole theta = 1, where each part of
// theta lost is 1 / (theta - 1) parts of lambda lost (a few hundred for the
// twentieth Euler load of a column), so Ritz values converged in theta miss
// lambda by parts in 1e5. The pairs are therefore refined by subspace
// iteration on KG phi = nu K phi (nu = 1 / lambda) started from the pairs
// found: W = K^-1 KG Z, then Rayleigh-Ritz on span W with W^T K W formed as
// W^T (KG Z), so that only the flexibility K^-1 and KG are ever applied to
// smooth vectors, never K itself. Each step damps the multipliers beyond the
// span, and the infinite ones outright; a pair is converged when its
// multiplier no longer moves between two steps beyond kRefinedChange, or
// when it has stopped moving closer than rounding lets it (no halving over
// kStallSteps steps) within kRoundedChange.
constexpr double kRefinedChange = 1e-10;
constexpr double kRoundedChange = 1e-7;
constexpr int kStallSteps = 3;
constexpr int kRefineSteps = 24;

// Y = A X for the columns of X (n x p), the columns side by side, each one
// summed as a lone product sums it.
DenseMatrix times_columns(const SparseMatrix& a, const DenseMatrix& x) {
  DenseMatrix y = DenseMatrix::zeros(x.rows, x.cols);
  within_address_space([&] {
    tbb::parallel_for(std::size_t{0}, x.cols, [&](std::size_t j) { mat_vec(a, x.column(j), y.column(j)); });
  });
  return y;
}

// The Rayleigh-Ritz pairs of A u = nu B u on a span, B (its Gram matrix in
// K) only semi-definite: directions that KG does not hold are dropped. The
// largest nu first; `u` B-orthonormal, one column each.
struct SpanPairs {
  std::vector<double> nu;
  EMat u;
};

std::optional<SpanPairs> span_pairs(const EMat& a, const EMat& b) {
  // Each vector to unit K-norm first: the span's vectors differ in size by
  // the ratios of their multipliers, which is no dependence.
  Eigen::VectorXd unit(b.rows());
  for (Eigen::Index i = 0; i < b.rows(); ++i) unit(i) = b(i, i) > 0.0 ? 1.0 / std::sqrt(b(i, i)) : 0.0;
  Eigen::SelfAdjointEigenSolver<EMat> eb(unit.asDiagonal() * b * unit.asDiagonal());
  if (eb.info() != Eigen::Success) return std::nullopt;
  const double top = eb.eigenvalues().maxCoeff();
  std::vector<Eigen::Index> held;
  for (Eigen::Index i = 0; i < eb.eigenvalues().size(); ++i)
    if (eb.eigenvalues()(i) > 1e-12 * top) held.push_back(i);
  EMat q(b.rows(), static_cast<Eigen::Index>(held.size()));
  for (std::size_t i = 0; i < held.size(); ++i)
    q.col(static_cast<Eigen::Index>(i)) =
        unit.asDiagonal() * eb.eigenvectors().col(held[i]) / std::sqrt(eb.eigenvalues()(held[i]));
  Eigen::SelfAdjointEigenSolver<EMat> ea(q.transpose() * a * q);
  if (ea.info() != Eigen::Success) return std::nullopt;
  SpanPairs out;
  const Eigen::Index m = ea.eigenvalues().size();
  out.u.resize(b.rows(), m);
  for (Eigen::Index c = 0; c < m; ++c) {
    out.nu.push_back(ea.eigenvalues()(m - 1 - c));
    out.u.col(c) = q * ea.eigenvectors().col(m - 1 - c);
  }
  return out;
}

// The `wanted` lowest positive multipliers of (K, KG) from the span of `z`
// (n x p), converged as above, carrying `carried` vectors from step to step
// (`k_factor` factors K); nothing when the span holds fewer positive
// multipliers or the iteration does not converge.
std::optional<RefinedPairs> refine_buckling_pairs(DenseMatrix z, std::size_t wanted, std::size_t carried,
                                                  const LdltFactor& k_factor, const SparseMatrix& kg) {
  const std::size_t n = kg.rows;
  blas::single_threaded();
  std::vector<double> last, best(wanted, std::numeric_limits<double>::infinity());
  std::vector<int> stalled(wanted, 0);
  for (int step = 0; step < kRefineSteps; ++step) {
    poll_interrupt();
    const std::size_t p = z.cols;
    const DenseMatrix g = times_columns(kg, z);
    DenseMatrix w = g;
    solve_ldlt_in_place(k_factor, w);
    const DenseMatrix gw = times_columns(kg, w);
    EMat a(p, p), b(p, p);
    tall_tn(n, p, p, w.data.data(), gw.data.data(), a.data());
    tall_tn(n, p, p, w.data.data(), g.data.data(), b.data());
    const auto sp = span_pairs(0.5 * (a + a.transpose()), 0.5 * (b + b.transpose()));
    if (!sp || sp->nu.size() < wanted || !(sp->nu[wanted - 1] > 0.0)) return std::nullopt;
    const std::size_t keep = std::min(carried, sp->nu.size());
    RefinedPairs out;
    out.phi = DenseMatrix::zeros(n, keep);
    tall_nn(n, p, keep, 1.0, w.data.data(), sp->u.data(), 0.0, out.phi.data.data());
    bool done = !last.empty();
    for (std::size_t j = 0; j < wanted; ++j) {
      const double nu = sp->nu[j];
      out.lambda.push_back(1.0 / nu);
      const double change = last.empty() ? std::numeric_limits<double>::infinity() : std::abs(nu - last[j]) / nu;
      out.change.push_back(change);
      stalled[j] = change < 0.5 * best[j] ? 0 : stalled[j] + 1;
      best[j] = std::min(best[j], change);
      if (!(change <= kRefinedChange || (stalled[j] >= kStallSteps && change <= kRoundedChange))) done = false;
    }
    if (done) {
      out.phi.cols = wanted;
      out.phi.data.resize(n * wanted);
      return out;
    }
    last = sp->nu;
    z = std::move(out.phi);
  }
  return std::nullopt;
}

// The interval of a refined multiplier: ten times its last change either
// side, no narrower than an inertia count resolves.
Bracketed bracket_refined(double lambda, double change) {
  const double half = std::max(10.0 * change, kInertiaWindow) * std::abs(lambda);
  return {lambda, lambda - half, lambda + half};
}

// x^T A x summed in twice the working precision, one column after the
// other in storage order.
double quadratic_form_twice_precise(const SparseMatrix& a, std::span<const double> x) {
  TwicePreciseSum s;
  for (std::size_t c = 0; c < a.cols; ++c)
    for (std::size_t p = a.col_ptr[c]; p < a.col_ptr[c + 1]; ++p) s.add_product(x[a.row_idx[p]], a.values[p], x[c]);
  return s.value();
}

// The energies of the modes from the assembled pencil itself.
std::vector<std::pair<double, double>> pencil_energies(const SparseMatrix& k, const SparseMatrix& kg,
                                                       const std::vector<std::vector<double>>& modes) {
  std::vector<std::pair<double, double>> out(modes.size());
  within_address_space([&] {
    tbb::parallel_for(std::size_t{0}, modes.size(), [&](std::size_t j) {
      out[j] = {quadratic_form_twice_precise(k, modes[j]), quadratic_form_twice_precise(kg, modes[j])};
    });
  });
  return out;
}

// Each mode's multiplier lambda = phi^T K phi / phi^T KG phi from its
// energies (`energies`, else the pencil's in twice the working precision),
// or its `fallback` where the quotient has no meaning (no positive work);
// the pairs in ascending order (rounding may swap the members of a cluster
// of equal multipliers).
GeneralizedEigen by_quotients(std::vector<std::vector<double>> modes, std::span<const double> fallback,
                              const SparseMatrix& k, const SparseMatrix& kg, const ModeEnergies& energies) {
  const std::vector<std::pair<double, double>> e = energies ? energies(modes) : pencil_energies(k, kg, modes);
  std::vector<double> lambda(modes.size());
  for (std::size_t j = 0; j < modes.size(); ++j) {
    const double q = e[j].first / e[j].second;
    lambda[j] = std::isfinite(q) && q > 0.0 ? q : fallback[j];
  }
  std::vector<std::size_t> order(modes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lambda[a] < lambda[b]; });
  GeneralizedEigen out;
  for (const std::size_t j : order) {
    out.eigenvalues.push_back(lambda[j]);
    out.modes.push_back(std::move(modes[j]));
  }
  return out;
}

// The first `keep` refined pairs as modes: K-normalised, oriented, each
// multiplier its mode's Rayleigh quotient phi^T K phi / phi^T KG phi, in
// ascending order. The multipliers the refinement gives carry the rounding
// of K's factor on the mode: on a member cut into short bars K phi cancels a
// smooth mode down to parts in (L/h)^4 of its terms, so a solve's backward
// error, small against K, is large against the mode's own energy (parts in
// 1e7 of the first multiplier of a pinned column of 400 bars, in 1e6 at
// 2,000). The quotient is stationary, so the mode's own error enters it
// squared, and its two energies summed in twice the working precision lose
// nothing to the cancellation. The refined value stands where the quotient
// has no meaning (no positive work).
GeneralizedEigen quotient_modes(const DenseMatrix& phi, std::span<const double> values, const SparseMatrix& k,
                                const SparseMatrix& kg, const ModeEnergies& energies) {
  const std::size_t n = k.rows, keep = values.size();
  std::vector<std::vector<double>> modes(keep);
  std::vector<double> kx(n);
  for (std::size_t j = 0; j < keep; ++j) {
    std::vector<double> v(phi.column(j), phi.column(j) + n);
    c_normalise(k, v, kx);
    orient(v.data(), n);
    modes[j] = std::move(v);
  }
  return by_quotients(std::move(modes), values, k, kg, energies);
}

GeneralizedEigen refined_modes(const RefinedPairs& r, std::size_t keep, const SparseMatrix& k,
                               const SparseMatrix& kg, const ModeEnergies& energies) {
  return quotient_modes(r.phi, std::span<const double>(r.lambda.data(), keep), k, kg, energies);
}

}  // namespace tavo::analysis::eigen_detail

namespace tavo::analysis {

using namespace eigen_detail;

Result<GeneralizedEigen, SparseEigenFailure> lowest_buckling_modes(const SparseMatrix& k, const SparseMatrix& kg,
                                                                   std::size_t count, double lambda_cap,
                                                                   const ModeEnergies& energies) {
  using K = SparseEigenFailure::Kind;
  const std::size_t n = k.rows;
  GeneralizedEigen out;
  if (n < 2 || count == 0) return out;
  TAVO_TRY(std::unique_ptr<ShiftInvertPencil> p, analyse_pencil(k, kg));
  // Negative pivots of K - lambda KG: the number of multipliers in (0, lambda)
  // (Sylvester; K is positive-definite). Nothing when lambda is one of them.
  // The last count made at the shift keeps its factor for the Lanczos runs.
  std::optional<PencilFactor>& factor = p->factor;
  auto none_below = [&](double lambda, bool keep = false) -> Result<bool, SparseEigenFailure> {
    TAVO_TRY(const auto c, count_below(*p, lambda, keep ? &factor : nullptr));
    return c && *c == 0;
  };
  auto multipliers_below = [&](double lambda) { return eigenvalues_below(*p, lambda); };

  TAVO_TRY(const bool stable, none_below(0.0));
  if (!stable) return fail(failure(K::NotPositiveDefinite, "K is not positive-definite"));
  TAVO_TRY(const std::size_t available, multipliers_below(lambda_cap));
  if (available == 0) return out;
  // A shift within a factor two below the first multiplier, found by doubling
  // or halving from 1: the transformed eigenvalues lambda / (lambda - sigma)
  // of the lowest multipliers then stand well apart from the rest, near 1.
  // Each clear shift keeps its factor: the last one is the solve's.
  double sigma = 1.0;
  TAVO_TRY(bool clear, none_below(sigma, true));
  if (clear) {
    for (;;) {
      std::optional<PencilFactor> kept = std::move(factor);
      TAVO_TRY(const bool next_clear, none_below(2.0 * sigma, true));
      if (!next_clear) {
        factor = std::move(kept);
        break;
      }
      sigma *= 2.0;
    }
  } else {
    while (!clear) {
      sigma *= 0.5;
      if (!(sigma > 0.0)) return fail(failure(K::NoShift, "no positive shift below the first multiplier"));
      TAVO_TRY(clear, none_below(sigma, true));
    }
  }
  p->sigma = sigma;
  const std::size_t wanted = std::min({count, available, n - 1});
  // Every multiplier up to the top of the range must be among those found;
  // with every multiplier below the cap wanted, the cap closes the range.
  const double ceiling = wanted == available ? lambda_cap : std::numeric_limits<double>::infinity();
  return lowest_pairs(*p, *factor, k, Transform::Buckling, Wanted{wanted, wanted, ceiling, nullptr},
                      multipliers_below, energies);
}

std::optional<GeneralizedEigen> every_buckling_mode(const SparseMatrix& k, const SparseMatrix& kg, double lambda_cap,
                                                    const ModeEnergies& energies, DenseEigenRoute route) {
  std::optional<GeneralizedEigen> ge = generalized_symmetric_eigen(to_dense(kg), to_dense(k), route);
  if (!ge) return std::nullopt;
  // mu = 1 / lambda of the pencil (KG, K): the multipliers below the cap.
  std::vector<double> fallback;
  std::vector<std::vector<double>> modes;
  for (std::size_t i = 0; i < ge->eigenvalues.size(); ++i)
    if (ge->eigenvalues[i] > 1.0 / lambda_cap) {
      fallback.push_back(1.0 / ge->eigenvalues[i]);
      modes.push_back(std::move(ge->modes[i]));
    }
  return by_quotients(std::move(modes), fallback, k, kg, energies);
}

std::vector<double> expand_buckling_mode(std::span<const double> mode, const DofMap& map) {
  std::size_t p = 0;
  for (std::size_t i = 1; i < mode.size(); ++i)
    if (std::abs(mode[i]) > std::abs(mode[p])) p = i;
  const double s = mode.empty() ? 1.0 : mode[p];
  std::vector<double> out(6 * map.n_nodes, 0.0);
  for (std::size_t d = 0; d < map.dofs.size() && d < out.size(); ++d)
    if (const auto e = map.dofs[d]) out[d] = mode[*e] / s;
  return out;
}

AnalysisError buckling_not_positive_definite_error() {
  return dynamics_refusal("buckling: stiffness matrix not positive-definite");
}

AnalysisError buckling_on_state_not_positive_definite_error() {
  return dynamics_refusal(
      "buckling-on-state: K \xE2\x88\x92 KG(state) is not positive-definite \xE2\x80\x94 the structure is already "
      "unstable under the locked-in stage state alone");
}

}  // namespace tavo::analysis

// The implicitly restarted Lanczos of Spectra: the backup of the block
// basis where a crowded spectrum would grow it past its cap, and the highest
// eigenvalue of a pencil that a time integrator's stability limit reads.
#include <Spectra/SymGEigsShiftSolver.h>
#include <Spectra/SymGEigsSolver.h>

#include <algorithm>
#include <new>
#include <numeric>
#include <stdexcept>

#include "dynamics/eigen/pencil.hpp"
#include "tavo/model/services/interrupt.hpp"

namespace tavo::analysis::eigen_detail {

namespace {

// y = (A - sigma B)^-1 x through a kept LDLT factor.
class ShiftInvertOp {
 public:
  using Scalar = double;
  explicit ShiftInvertOp(const PencilFactor& f, std::size_t n) : f_(f), buf_(DenseMatrix::zeros(n, 1)) {}
  Eigen::Index rows() const { return static_cast<Eigen::Index>(buf_.rows); }
  Eigen::Index cols() const { return rows(); }
  void set_shift(double) {}  // the factor was made for the solver's shift
  void perform_op(const double* x, double* y) const {
    poll_interrupt();  // one Lanczos step: the caller may stop here
    std::copy(x, x + buf_.rows, buf_.data.begin());
    solve_pencil(f_, buf_);
    std::copy(buf_.data.begin(), buf_.data.end(), y);
  }

 private:
  const PencilFactor& f_;
  mutable DenseMatrix buf_;
};

// y = B x, and for the regular-inverse mode also x = B^-1 y (`low`, with a
// low-rank term of B, its correction of the solves).
class SparseProductOp {
 public:
  using Scalar = double;
  SparseProductOp(const CMatrix& b, const LltFactor* f, const LessOuterSolve* low = nullptr)
      : b_(b), f_(f), low_(low), buf_(DenseMatrix::zeros(b.rows(), 1)) {}
  Eigen::Index rows() const { return static_cast<Eigen::Index>(b_.rows()); }
  Eigen::Index cols() const { return rows(); }
  void perform_op(const double* x, double* y) const { c_times(b_, x, y); }
  void solve(const double* x, double* y) const {
    std::copy(x, x + buf_.rows, buf_.data.begin());
    if (low_) solve_less_outer(*f_, *low_, buf_);
    else solve_llt_in_place(*f_, buf_);
    std::copy(buf_.data.begin(), buf_.data.end(), y);
  }

 private:
  const CMatrix b_;
  const LltFactor* f_;
  const LessOuterSolve* low_;
  mutable DenseMatrix buf_;
};


// A Spectra run, false when it fails or throws: the library reports a
// tridiagonal it cannot decompose, or a basis it cannot extend, by an
// exception, which is a failed run here and never reaches the caller.
// Exhausted memory and an interruption unwind as everywhere else.
template <class Run>
bool spectra_guarded(Run&& run) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

// The `nev` largest pairs of OP by implicitly restarted Lanczos on a basis
// of `ncv` vectors: slower than the block basis, whose single growing basis
// it backs up when that basis would have to grow past its cap (values far
// above the shift, crowded against the pole, that only many restarts sort
// out). Nothing when it does not converge.
template <Spectra::GEigsMode Mode>
std::optional<RitzPairs> restarted_run(const PencilFactor& f, const CMatrix& c, std::size_t nev, std::size_t ncv,
                                       double sigma, Transform tr) {
  const std::size_t n = c.rows();
  ShiftInvertOp op(f, n);
  SparseProductOp cop(c, nullptr);
  Eigen::VectorXd lam;
  EMat vec;
  // The solver throws where its tridiagonal cannot be decomposed (a basis
  // that a pencil of few massive directions leaves without fresh vectors):
  // that is a run that did not converge, as any other.
  if (!spectra_guarded([&] {
        Spectra::SymGEigsShiftSolver<ShiftInvertOp, SparseProductOp, Mode> eigs(
            op, cop, static_cast<Eigen::Index>(nev), static_cast<Eigen::Index>(ncv), sigma);
        eigs.init();
        eigs.compute(Spectra::SortRule::LargestAlge, 1000, kLanczosTol, Spectra::SortRule::LargestAlge);
        if (eigs.info() != Spectra::CompInfo::Successful) return false;
        lam = eigs.eigenvalues();
        vec = eigs.eigenvectors();
        return true;
      }))
    return std::nullopt;
  std::vector<double> theta(static_cast<std::size_t>(lam.size()));
  for (std::size_t i = 0; i < theta.size(); ++i) {
    const double v = lam(Eigen::Index(i));
    theta[i] = tr == Transform::Modes ? 1.0 / (v - sigma) : v / (v - sigma);
  }
  std::vector<std::size_t> order(theta.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return theta[i] > theta[j]; });
  std::vector<double> sorted;
  std::vector<std::vector<double>> modes;
  for (std::size_t i : order) {
    sorted.push_back(theta[i]);
    modes.emplace_back(vec.col(Eigen::Index(i)).data(), vec.col(Eigen::Index(i)).data() + n);
  }
  return explicit_pairs(std::move(sorted), std::move(modes), c);  // converged, by the solver's own test
}

}  // namespace

std::optional<RitzPairs> restarted_pairs(const PencilFactor& f, const CMatrix& c, std::size_t nev, std::size_t ncv,
                                         double sigma, Transform tr) {
  return tr == Transform::Modes ? restarted_run<Spectra::GEigsMode::ShiftInvert>(f, c, nev, ncv, sigma, tr)
                                : restarted_run<Spectra::GEigsMode::Buckling>(f, c, nev, ncv, sigma, tr);
}

}  // namespace tavo::analysis::eigen_detail

namespace tavo::analysis {

using namespace eigen_detail;

Result<double, SparseEigenFailure> largest_generalized_eigenvalue(const SparseMatrix& a, const SparseMatrix& b,
                                                                  const LltFactor& b_factor,
                                                                  const LessOuterSolve* low) {
  using K = SparseEigenFailure::Kind;
  const std::size_t n = a.rows;
  if (n == 1 && !low) return a.coeff(0, 0) / b.coeff(0, 0);
  SparseProductOp aop(a, nullptr);
  SparseProductOp bop(CMatrix(b, low ? low->u : nullptr), &b_factor, low);
  const std::size_t ncv = std::min<std::size_t>(n, 20);
  double top = 0.0;
  if (!spectra_guarded([&] {
        Spectra::SymGEigsSolver<SparseProductOp, SparseProductOp, Spectra::GEigsMode::RegularInverse> eigs(
            aop, bop, 1, static_cast<Eigen::Index>(ncv));
        eigs.init();
        eigs.compute(Spectra::SortRule::LargestAlge, 1000, 1e-8);
        if (eigs.info() != Spectra::CompInfo::Successful) return false;
        top = eigs.eigenvalues()(0);
        return true;
      }))
    return fail(failure(K::NotConverged, "Lanczos did not converge for the highest mode"));
  return top;
}

}  // namespace tavo::analysis

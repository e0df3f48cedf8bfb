// The dense route: the reduction of a pencil through B's Cholesky factor and
// the symmetric eigensolvers behind it, every finite pair of a small modal
// pencil, and every pair of a shift-invert operator at once.
#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "dynamics/eigen/pencil.hpp"
#include "tavo/solver/dense_kernels.hpp"

namespace tavo::analysis::eigen_detail {

namespace {

using EMap = Eigen::Map<const EMat>;

EMap view(const DenseMatrix& a) {
  return EMap(a.data.data(), static_cast<Eigen::Index>(a.rows), static_cast<Eigen::Index>(a.cols));
}

DenseMatrix from_eigen(const EMat& m) {
  DenseMatrix out = DenseMatrix::zeros(static_cast<std::size_t>(m.rows()), static_cast<std::size_t>(m.cols()));
  Eigen::Map<EMat>(out.data.data(), m.rows(), m.cols()) = m;
  return out;
}

// Lower factor of a dense symmetric matrix, or nothing when a pivot is not
// strictly positive. The blocked factorisation lets a NaN pivot through, so
// the diagonal of the factor is checked afterwards.
std::optional<EMat> cholesky_lower(const DenseMatrix& a) {
  Eigen::LLT<EMat, Eigen::Lower> llt(view(a));
  if (llt.info() != Eigen::Success) return std::nullopt;
  EMat l = llt.matrixL();
  for (Eigen::Index i = 0; i < l.rows(); ++i)
    if (!(l(i, i) > 0.0 && std::isfinite(l(i, i)))) return std::nullopt;
  return l;
}

}  // namespace

// The first component of largest magnitude made positive: the solvers give
// each mode an arbitrary sign, and a fixed one keeps results comparable
// between the dense and the sparse path and from run to run. Magnitudes
// within 1e-6 of the largest count as equal (symmetric structures repeat the
// peak value up to rounding), so the choice does not flip on the last bits.
void orient(double* v, std::size_t n) {
  double best = 0.0;
  for (std::size_t i = 0; i < n; ++i) best = std::max(best, std::abs(v[i]));
  for (std::size_t i = 0; i < n; ++i)
    if (std::abs(v[i]) >= (1.0 - 1e-6) * best) {
      if (v[i] < 0.0)
        for (std::size_t j = 0; j < n; ++j) v[j] = -v[j];
      return;
    }
}

// Every pair of OP at once, for a space that a Krylov basis would fill
// anyway: C x = theta F x solved densely (F positive-definite).
std::optional<RitzPairs> dense_pairs(const DenseMatrix& f, const CMatrix& c,
                                      DenseEigenRoute route) {
  auto ge = generalized_symmetric_eigen(dense_of(c), f, route);
  if (!ge) return std::nullopt;
  const std::size_t n = c.rows();
  std::vector<std::vector<double>> modes(ge->modes.rbegin(), ge->modes.rend());
  // F-orthonormal as they come: C-orthonormal like a Krylov basis's pairs.
  std::vector<double> cx(n);
  for (std::vector<double>& x : modes) c_normalise(c, x, cx);
  return explicit_pairs(std::vector<double>(ge->eigenvalues.rbegin(), ge->eigenvalues.rend()), std::move(modes), c);
}

}  // namespace tavo::analysis::eigen_detail

namespace tavo::analysis {

using namespace eigen_detail;

std::optional<DenseMatrix> dense_cholesky(const DenseMatrix& a) {
  if (a.rows == 0) return DenseMatrix::zeros(0, 0);
  auto l = cholesky_lower(a);
  if (!l) return std::nullopt;
  return from_eigen(*l);
}

std::vector<double> dense_forward_substitution(const DenseMatrix& l, std::span<const double> b) {
  const std::size_t n = l.rows;
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) {
    double s = b[i];
    for (std::size_t k = 0; k < i; ++k) s -= l(i, k) * y[k];
    y[i] = s / l(i, i);
  }
  return y;
}

std::vector<double> dense_back_substitution(const DenseMatrix& l, std::span<const double> y) {
  const std::size_t n = l.rows;
  std::vector<double> x(n);
  for (std::size_t i = n; i-- > 0;) {
    double s = y[i];
    for (std::size_t k = i + 1; k < n; ++k) s -= l(k, i) * x[k];
    x[i] = s / l(i, i);
  }
  return x;
}

std::vector<double> dense_cholesky_solve(const DenseMatrix& l, std::span<const double> b) {
  const auto y = dense_forward_substitution(l, b);
  return dense_back_substitution(l, y);
}

void dense_cholesky_solve_in_place(const DenseMatrix& l, std::span<double> b) {
  const std::size_t n = l.rows;
  for (std::size_t i = 0; i < n; ++i) {
    double s = b[i];
    for (std::size_t k = 0; k < i; ++k) s -= l(i, k) * b[k];
    b[i] = s / l(i, i);
  }
  for (std::size_t i = n; i-- > 0;) {
    double s = b[i];
    for (std::size_t k = i + 1; k < n; ++k) s -= l(k, i) * b[k];
    b[i] = s / l(i, i);
  }
}

namespace {

// C = L^-1 A L^-T, whose eigenpairs are those of (A, B) with phi = L^-T u.
EMat reduce(const EMat& l, const DenseMatrix& a) {
  const auto lo = l.triangularView<Eigen::Lower>();
  EMat w = lo.solve(view(a));
  return lo.solve(w.transpose());
}

// The eigenpairs of C on the blocked route: the reduction and divide and
// conquer through the BLAS, where the QR sweeps apply each rotation to the
// whole basis.
std::optional<EMat> blocked_reduced_pairs(const EMat& l, const DenseMatrix& a, std::vector<double>& w) {
  const std::size_t n = a.rows;
  EMat c = view(a);
  blas::trsm(false, false, false, n, n, l.data(), n, c.data(), n);  // L^-1 A
  blas::trsm(true, true, false, n, n, l.data(), n, c.data(), n);    // L^-1 A L^-T
  w.resize(n);
  if (!blas::syevd(n, c.data(), n, w.data())) return std::nullopt;
  return c;
}

}  // namespace

std::optional<GeneralizedEigen> generalized_symmetric_eigen(const DenseMatrix& a, const DenseMatrix& b,
                                                            DenseEigenRoute route) {
  const std::size_t n = a.rows;
  GeneralizedEigen out;
  if (n == 0) return out;
  auto l = cholesky_lower(b);
  if (!l) return std::nullopt;
  EMat phi;
  switch (route) {
    case DenseEigenRoute::Sweeps: {
      Eigen::SelfAdjointEigenSolver<EMat> es(reduce(*l, a), Eigen::ComputeEigenvectors);
      if (es.info() != Eigen::Success) return std::nullopt;
      phi = l->transpose().triangularView<Eigen::Upper>().solve(es.eigenvectors());
      out.eigenvalues.assign(es.eigenvalues().data(), es.eigenvalues().data() + n);
      break;
    }
    case DenseEigenRoute::Blocked: {
      std::optional<EMat> u = blocked_reduced_pairs(*l, a, out.eigenvalues);
      if (!u) return std::nullopt;
      phi = std::move(*u);
      blas::trsm(false, true, false, n, n, l->data(), n, phi.data(), n);  // phi = L^-T u
      break;
    }
  }
  out.modes.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double* col = phi.col(static_cast<Eigen::Index>(i)).data();
    out.modes[i].assign(col, col + n);
    orient(out.modes[i].data(), n);
  }
  return out;
}

std::optional<std::vector<double>> generalized_symmetric_eigenvalues(const DenseMatrix& a, const DenseMatrix& b,
                                                                     DenseEigenRoute route) {
  const std::size_t n = a.rows;
  if (n == 0) return std::vector<double>{};
  auto l = cholesky_lower(b);
  if (!l) return std::nullopt;
  switch (route) {
    case DenseEigenRoute::Sweeps: {
      Eigen::SelfAdjointEigenSolver<EMat> es(reduce(*l, a), Eigen::EigenvaluesOnly);
      if (es.info() != Eigen::Success) return std::nullopt;
      return std::vector<double>(es.eigenvalues().data(), es.eigenvalues().data() + n);
    }
    case DenseEigenRoute::Blocked: {
      std::vector<double> w;
      if (!blocked_reduced_pairs(*l, a, w)) return std::nullopt;
      return w;
    }
  }
  return std::nullopt;
}

namespace {

// The reduction through B's Cholesky factor resolves every eigenvalue to
// about eps times the largest in magnitude: the lowest keeps its digits
// while the spread min|mu| / max|mu| stays above this (a few parts in 1e8 at
// worst). A wider spread (a B nearly singular, as the rotations of a
// lumped-mass model; eigenvalues at zero) is solved with the shifted A in
// the Cholesky role instead, which resolves the lowest eigenvalues to the
// rounding of their own size.
constexpr double kReducedSpread = 1e-8;

bool resolved_through_b(std::span<const double> mu) {
  double lo = std::numeric_limits<double>::infinity(), hi = 0.0;
  for (double x : mu) {
    if (!std::isfinite(x)) return false;
    lo = std::min(lo, std::abs(x));
    hi = std::max(hi, std::abs(x));
  }
  return lo >= kReducedSpread * hi;
}

}  // namespace

Result<GeneralizedEigen, SparseEigenFailure> finite_generalized_modes(const SparseMatrix& a, const SparseMatrix& b,
                                                                      bool with_vectors, DenseEigenRoute route,
                                                                      const SparseMatrix* low) {
  if (a.rows == 0) return GeneralizedEigen{};
  const CMatrix c(b, low);
  // The blocked route takes the shifted form at once: past 200 unknowns a
  // structure's pencil mostly spreads wider than the reduction through B
  // resolves (every fine mesh in space), and the reduction was then a whole
  // solve spent for nothing; the shifted form resolves the lowest
  // eigenvalues, those a modal analysis reads, to the rounding of their own
  // size.
  if (route == DenseEigenRoute::Sweeps) {
    const DenseMatrix ad = to_dense(a), bd = dense_of(c);
    if (with_vectors) {
      if (auto ge = generalized_symmetric_eigen(ad, bd, route); ge && resolved_through_b(ge->eigenvalues)) return *ge;
    } else if (auto mu = generalized_symmetric_eigenvalues(ad, bd, route); mu && resolved_through_b(*mu)) {
      return GeneralizedEigen{std::move(*mu), {}};
    }
  }
  // B theta F phi form: B phi = theta (A - sigma B) phi with the shifted A
  // positive-definite, theta = 1 / (mu - sigma); massless directions give
  // theta = 0 and no mode.
  TAVO_TRY(std::unique_ptr<ShiftInvertPencil> p, shift_below_spectrum(a, b, PencilStiffness::State, {}, low));
  fill_shifted(p->u, a, b, p->sigma, p->shifted);
  const std::optional<RitzPairs> pairs = dense_pairs(dense_shifted(p->shifted, c, p->sigma), c, route);
  if (!pairs)
    return fail(failure(SparseEigenFailure::Kind::NotConverged,
                        "the dense pencil of " + std::to_string(a.rows) + " equations failed"));
  const double edge = finite_edge(Transform::Modes, pairs->theta.front());
  std::size_t finite = 0;
  while (finite < pairs->theta.size() && pairs->theta[finite] > edge) ++finite;
  GeneralizedEigen out;
  for (std::size_t i = 0; i < finite; ++i) out.eigenvalues.push_back(value_of(Transform::Modes, p->sigma, pairs->theta[i]));
  if (with_vectors) {
    const DenseMatrix phi = pairs->vectors(finite);
    for (std::size_t i = 0; i < finite; ++i) out.modes.emplace_back(phi.column(i), phi.column(i) + a.rows);
  }
  return out;
}

}  // namespace tavo::analysis

// The C of a spectral transform less a low-rank term, u u^T, where a modal
// mass sets apart free joint turns that carry mass at no frequency: its
// products, its dense form, and the Woodbury factor of A - sigma C with the
// inertia it keeps.
#include <Eigen/Core>
#include <Eigen/Eigenvalues>

#include <cmath>
#include <memory>
#include <optional>

#include "dynamics/eigen/pencil.hpp"

namespace tavo::analysis::eigen_detail {

// y -= u (u^T x) for `count` columns of x and y (n x count).
void less_outer(const SparseMatrix& u, const double* x, double* y, std::size_t count) {
  for (std::size_t j = 0; j < count; ++j) add_outer_times(u, -1.0, x + j * u.rows, y + j * u.rows);
}

// y = C x.
void c_times(const CMatrix& c, const double* x, double* y) {
  mat_vec(c.s, x, y);
  if (c.u) less_outer(*c.u, x, y, 1);
}

// C as a dense matrix, and F = A - sigma C from the dense A - sigma s.
DenseMatrix dense_of(const CMatrix& c) {
  DenseMatrix d = to_dense(c.s);
  if (c.u) {
    const DenseMatrix u = to_dense(*c.u);
    for (std::size_t j = 0; j < d.cols; ++j)
      for (std::size_t i = 0; i < d.rows; ++i)
        for (std::size_t q = 0; q < u.cols; ++q) d(i, j) -= u(i, q) * u(j, q);
  }
  return d;
}

DenseMatrix dense_shifted(const SparseMatrix& shifted, const CMatrix& c, double sigma) {
  DenseMatrix d = to_dense(shifted);
  if (c.u && sigma != 0.0) {
    const DenseMatrix u = to_dense(*c.u);
    for (std::size_t j = 0; j < d.cols; ++j)
      for (std::size_t i = 0; i < d.rows; ++i)
        for (std::size_t q = 0; q < u.cols; ++q) d(i, j) += sigma * u(i, q) * u(j, q);
  }
  return d;
}

void solve_pencil(const PencilFactor& pf, DenseMatrix& x) {
  solve_ldlt_in_place(pf.f, x);
  if (pf.low) add_less_outer_term(pf.low->solve, x);
}

std::size_t pencil_negatives(const PencilFactor& pf) {
  const auto neg = static_cast<std::ptrdiff_t>(ldlt_inertia(pf.f).negative);
  return static_cast<std::size_t>(neg + (pf.low ? pf.low->negatives : 0));
}

// The factor of A - sigma B from that of A - sigma b (`shifted`), with the
// correction of B's low-rank term; nothing when the correction finds A -
// sigma B singular (sigma on an eigenvalue).
std::optional<PencilFactor> pencil_factor(const ShiftInvertPencil& p, double sigma, LdltFactor f) {
  PencilFactor out{std::move(f), nullptr};
  if (!p.low || sigma == 0.0) return out;
  const SparseMatrix& u = *p.low;
  const std::size_t r = u.cols;
  auto low = std::make_shared<PencilFactor::Woodbury>();
  low->solve.u = &u;
  low->solve.w = to_dense(u);
  solve_ldlt_in_place(out.f, low->solve.w);
  Eigen::MatrixXd s = Eigen::MatrixXd::Identity(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(r)) / sigma;
  for (std::size_t c = 0; c < r; ++c)
    for (std::size_t k = 0; k < r; ++k) {
      double sum = 0.0;
      for (std::size_t q = u.col_ptr[c]; q < u.col_ptr[c + 1]; ++q) sum += u.values[q] * low->solve.w(u.row_idx[q], k);
      s(static_cast<Eigen::Index>(c), static_cast<Eigen::Index>(k)) += sum;
    }
  const Eigen::MatrixXd sym = 0.5 * (s + s.transpose());
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(sym);
  if (es.info() != Eigen::Success) return std::nullopt;
  const double top = es.eigenvalues().cwiseAbs().maxCoeff();
  std::ptrdiff_t positives = 0;
  for (Eigen::Index i = 0; i < es.eigenvalues().size(); ++i) {
    if (!(std::abs(es.eigenvalues()(i)) > 1e-14 * top)) return std::nullopt;
    if (es.eigenvalues()(i) > 0.0) ++positives;
  }
  const Eigen::MatrixXd s_inverse =
      es.eigenvectors() * es.eigenvalues().cwiseInverse().asDiagonal() * es.eigenvectors().transpose();
  low->solve.t_inverse = DenseMatrix::zeros(r, r);
  Eigen::Map<Eigen::MatrixXd>(low->solve.t_inverse.data.data(), static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(r)) =
      -s_inverse;
  low->negatives = positives - (sigma > 0.0 ? static_cast<std::ptrdiff_t>(r) : 0);
  out.low = std::move(low);
  return out;
}

}  // namespace tavo::analysis::eigen_detail

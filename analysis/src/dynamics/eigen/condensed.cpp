// A modal pencil whose mass sits on few equations, condensed onto them and
// solved outright: a Krylov basis could hold no more directions than the
// mass has.
#include <Eigen/Core>
#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>

#include "dynamics/eigen/pencil.hpp"
#include "tavo/model/services/interrupt.hpp"

namespace tavo::analysis::eigen_detail {

// The equations that carry mass: those whose column of B holds a value.
std::vector<std::size_t> massive_equations(const SparseMatrix& b) {
  std::vector<std::size_t> s;
  for (std::size_t c = 0; c < b.cols; ++c)
    for (std::size_t q = b.col_ptr[c]; q < b.col_ptr[c + 1]; ++q)
      if (b.values[q] != 0.0) {
        s.push_back(c);
        break;
      }
  return s;
}

// Right-hand sides solved at once when the flexibility at the massive
// equations is formed: a product with several columns, memory n x this.
constexpr std::size_t kCondensedSlice = 64;

// Every finite pair of a modal pencil whose mass sits on few equations S, by
// condensing it onto them (exact for massless equations, as a Guyan
// condensation is): with F = (A - sigma B)^-1 and B_SS = L L^T over the
// directions that carry mass, theta v = L^T F_SS L v, mu = sigma + 1 / theta,
// and phi = F (L v)_S / theta. A Krylov basis could hold no more directions
// than B has (a rank-1 nodal block gives one), so block Lanczos on such a
// pencil runs out of fresh vectors long before the basis it needs; the
// condensed pencil is small and solved outright, the lowest values to the
// rounding of their own size. Massless directions are told from finite ones
// by the rule of every other path (finite_edge).
Result<GeneralizedEigen, SparseEigenFailure> condensed_modes(ShiftInvertPencil& p, std::span<const std::size_t> s,
                                                             const Wanted& want) {
  using K = SparseEigenFailure::Kind;
  const SparseMatrix& b = p.b;
  const std::size_t n = b.rows, m = s.size();
  GeneralizedEigen out;
  if (m == 0) return out;
  const auto unsolved = [&] {
    return failure(K::NotConverged, "the pencil condensed on " + std::to_string(m) + " equations with mass failed");
  };
  // F_SS, a slice of unit loads at a time.
  EMat g(static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(m));
  for (std::size_t j0 = 0; j0 < m; j0 += kCondensedSlice) {
    poll_interrupt();
    const std::size_t w = std::min(kCondensedSlice, m - j0);
    DenseMatrix x = DenseMatrix::zeros(n, w);
    for (std::size_t j = 0; j < w; ++j) x(s[j0 + j], j) = 1.0;
    solve_pencil(*p.factor, x);
    for (std::size_t j = 0; j < w; ++j)
      for (std::size_t i = 0; i < m; ++i) g(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j0 + j)) = x(s[i], j);
  }
  g = (0.5 * (g + g.transpose())).eval();
  // B_SS and its root over the directions that carry mass; directions below
  // the hair of check_semi_definite are the rounding of a massless one.
  std::vector<std::ptrdiff_t> at(n, -1);
  for (std::size_t i = 0; i < m; ++i) at[s[i]] = static_cast<std::ptrdiff_t>(i);
  EMat bs = EMat::Zero(static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(m));
  bool diagonal = true;
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t q = b.col_ptr[s[i]]; q < b.col_ptr[s[i] + 1]; ++q)
      if (at[b.row_idx[q]] >= 0) {
        bs(at[b.row_idx[q]], static_cast<Eigen::Index>(i)) = b.values[q];
        if (b.row_idx[q] != s[i] && b.values[q] != 0.0) diagonal = false;
      }
  EMat l;
  if (diagonal) {
    // Lumped masses: their roots, with nothing lost to a decomposition.
    l = EMat::Zero(static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(m));
    for (Eigen::Index i = 0; i < l.rows(); ++i) l(i, i) = std::sqrt(std::max(0.0, bs(i, i)));
  } else {
    Eigen::SelfAdjointEigenSolver<EMat> eb(bs);
    if (eb.info() != Eigen::Success) return fail(unsolved());
    const double top = eb.eigenvalues().maxCoeff();
    std::vector<Eigen::Index> held;
    for (Eigen::Index i = 0; i < eb.eigenvalues().size(); ++i)
      if (eb.eigenvalues()(i) > kSemiDefiniteSlack * top) held.push_back(i);
    l.resize(static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(held.size()));
    for (std::size_t c = 0; c < held.size(); ++c)
      l.col(static_cast<Eigen::Index>(c)) = eb.eigenvectors().col(held[c]) * std::sqrt(eb.eigenvalues()(held[c]));
  }
  if (l.cols() == 0) return out;
  const EMat c = l.transpose() * g * l;
  Eigen::SelfAdjointEigenSolver<EMat> ec(0.5 * (c + c.transpose()));
  if (ec.info() != Eigen::Success) return fail(unsolved());
  // Largest theta (lowest mu) first.
  const Eigen::Index r = ec.eigenvalues().size();
  const double edge = finite_edge(Transform::Modes, ec.eigenvalues()(r - 1));
  std::vector<double> values;
  for (Eigen::Index i = r - 1; i >= 0 && ec.eigenvalues()(i) > edge; --i)
    values.push_back(value_of(Transform::Modes, p.sigma, ec.eigenvalues()(i)));
  const std::size_t finite = values.size();
  if (finite == 0) return out;
  // The modes of the lowest `top` values, B-normalised and oriented.
  const std::size_t top = want.rule ? std::min(finite, want.cap) : std::min(finite, want.first);
  DenseMatrix phi = DenseMatrix::zeros(n, top);
  for (std::size_t j = 0; j < top; ++j) {
    const Eigen::VectorXd load = l * ec.eigenvectors().col(r - 1 - static_cast<Eigen::Index>(j));
    for (std::size_t i = 0; i < m; ++i) phi(s[i], j) = load(static_cast<Eigen::Index>(i));
  }
  solve_pencil(*p.factor, phi);
  std::vector<std::vector<double>> modes(top);
  std::vector<double> cx(n);
  for (std::size_t j = 0; j < top; ++j) {
    modes[j].assign(phi.column(j), phi.column(j) + n);
    c_normalise(b, modes[j], cx);
    orient(modes[j].data(), n);
  }
  std::size_t keep = top;
  if (want.rule) {
    const DenseMatrix prods = mode_products(b, modes, top, want.rule->probes);
    if (const auto c_rule = want.rule->count(std::span<const double>(values.data(), top), prods))
      keep = std::min(std::max(want.first, *c_rule), top);
  }
  out.eigenvalues.assign(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(keep));
  modes.resize(keep);
  out.modes = std::move(modes);
  return out;
}

}  // namespace tavo::analysis::eigen_detail

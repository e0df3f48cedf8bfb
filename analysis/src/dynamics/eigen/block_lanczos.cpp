// The block Krylov basis of a shift-invert operator: its transforms, the
// products with its tall basis in fixed slices, its growth block by block
// with full reorthogonalisation, and its Ritz pairs.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>

#include "dynamics/eigen/pencil.hpp"
#include "tavo/model/services/interrupt.hpp"
#include "tavo/solver/dense_kernels.hpp"
#include "tavo/solver/workers.hpp"

namespace tavo::analysis::eigen_detail {

namespace {

// The interval of `value` (= to_value(theta), decreasing in theta above
// `pole`): the transform of theta's own interval, no narrower than what an
// inertia count resolves.
template <class ToValue>
Bracketed bracket(double value, double theta, double pole, double scale, ToValue&& to_value) {
  const double eps = std::numeric_limits<double>::epsilon();
  const double r = kLanczosTol * std::max(std::cbrt(eps * eps), std::abs(theta));
  const double lo = to_value(theta + r);
  const double hi = theta - r > pole ? to_value(theta - r) : std::numeric_limits<double>::infinity();
  const double window = kInertiaWindow * scale;
  return {value, std::min(lo, value - window), std::max(hi, value + window)};
}

// Products with a tall basis (n rows) cut into slices of a fixed number of
// rows: the slices run in parallel, each on one BLAS thread, and every sum
// keeps one order whatever the number of threads.
constexpr std::size_t kRowSlice = 2048;

// Deterministic start vectors: the same basis, hence bit for bit the same
// modes, in every run.
void fill_random(std::mt19937_64& gen, double* x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<double>(gen() >> 11) * 0x1.0p-53 * 2.0 - 1.0;
}

}  // namespace

double pole_of(Transform t) { return t == Transform::Modes ? 0.0 : 1.0; }

double value_of(Transform t, double sigma, double theta) {
  return t == Transform::Modes ? sigma + 1.0 / theta : sigma * theta / (theta - 1.0);
}

Bracketed bracket_of(Transform t, double sigma, double theta) {
  const double value = value_of(t, sigma, theta);
  const auto to_value = [t, sigma](double th) { return value_of(t, sigma, th); };
  // Multipliers far above the shift crowd towards theta = 1, where the
  // tolerance of theta is a wide interval of lambda.
  const double scale = t == Transform::Modes ? std::max(std::abs(value), std::abs(value - sigma)) : std::abs(value);
  return bracket(value, theta, pole_of(t), scale, to_value);
}

double finite_edge(Transform t, double theta_max) {
  return t == Transform::Modes ? std::max(0.0, kFiniteSpread * theta_max) : pole_of(t);
}

bool converged(double theta, double residual) {
  const double eps = std::numeric_limits<double>::epsilon();
  return residual <= kLanczosTol * std::max(std::cbrt(eps * eps), std::abs(theta));
}

void tall_tn(std::size_t n, std::size_t m, std::size_t k, const double* v, const double* y, double* h) {
  const std::size_t slices = (n + kRowSlice - 1) / kRowSlice;
  if (slices <= 1) {
    blas::gemm(true, false, m, k, n, 1.0, v, n, y, n, 0.0, h, m);
    return;
  }
  std::vector<double> part(slices * m * k);
  within_address_space([&] {
    tbb::parallel_for(std::size_t{0}, slices, [&](std::size_t sl) {
      const std::size_t r0 = sl * kRowSlice, rows = std::min(kRowSlice, n - r0);
      blas::gemm(true, false, m, k, rows, 1.0, v + r0, n, y + r0, n, 0.0, part.data() + sl * m * k, m);
    });
  });
  std::copy(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(m * k), h);
  for (std::size_t sl = 1; sl < slices; ++sl)
    for (std::size_t e = 0; e < m * k; ++e) h[e] += part[sl * m * k + e];
}

void tall_nn(std::size_t n, std::size_t m, std::size_t k, double alpha, const double* v, const double* h, double beta,
             double* y) {
  const std::size_t slices = (n + kRowSlice - 1) / kRowSlice;
  within_address_space([&] {
    tbb::parallel_for(std::size_t{0}, slices, [&](std::size_t sl) {
      const std::size_t r0 = sl * kRowSlice, rows = std::min(kRowSlice, n - r0);
      blas::gemm(false, false, rows, k, m, alpha, v + r0, n, h, m, beta, y + r0, n);
    });
  });
}

BlockLanczos::BlockLanczos(const PencilFactor& f, const CMatrix& c, std::size_t block, std::size_t max_basis,
                           std::uint64_t seed, const DenseMatrix* locked)
    : f_(f), c_(c), n_(c.rows()), b_(block), max_(max_basis), gen_(seed), t_(max_basis * max_basis, 0.0),
      r_(block * block, 0.0), locked_(locked && locked->cols > 0 ? locked : nullptr) {
  blas::single_threaded();
  v_.resize(n_ * b_);
  for (std::size_t i = 0; i < b_; ++i) fill_random(gen_, v_.data() + i * n_, n_);
  std::vector<double> r(b_ * b_);
  ok_ = orthonormalise(0, r.data());
}

// One block more in the projection; false when the basis can grow no
// further (its cap, or the whole space spanned).
bool BlockLanczos::extend() {
  if (!ok_ || m_ + 2 * b_ > max_) return false;
  poll_interrupt();  // one Lanczos step: the caller may stop here
  const std::size_t s = m_;
  DenseMatrix w = DenseMatrix::zeros(n_, b_);
  c_block(column(s), b_, w.data.data());
  const std::vector<double> cv = w.data;
  solve_pencil(f_, w);
  // A_j = V_j^T C W, made symmetric (it is, up to rounding).
  std::vector<double> a(b_ * b_);
  tall_tn(n_, b_, b_, cv.data(), w.data.data(), a.data());
  v_.resize(n_ * (s + 2 * b_));
  std::copy(w.data.begin(), w.data.end(), v_.begin() + static_cast<std::ptrdiff_t>(n_ * (s + b_)));
  std::vector<double> r(b_ * b_, 0.0);
  ok_ = orthonormalise(s + b_, r.data());
  for (std::size_t i = 0; i < b_; ++i)
    for (std::size_t j = 0; j < b_; ++j) {
      t(s + i, s + j) = 0.5 * (a[i + j * b_] + a[j + i * b_]);
      t(s + b_ + i, s + j) = r[i + j * b_];  // W = V_{j+1} R
      t(s + j, s + b_ + i) = r[i + j * b_];
    }
  r_ = r;
  m_ = s + b_;
  return ok_;
}

RitzPairs BlockLanczos::ritz() const {
  const std::size_t m = m_;
  auto s = std::make_shared<std::vector<double>>(m * m);
  for (std::size_t j = 0; j < m; ++j)
    for (std::size_t i = j; i < m; ++i) (*s)[i + j * m] = t_[i + j * max_];
  std::vector<double> w(m);
  if (!blas::syevd(m, s->data(), m, w.data())) return {};
  // Largest theta first: reverse the columns.
  for (std::size_t j = 0; j < m / 2; ++j)
    std::swap_ranges(s->begin() + static_cast<std::ptrdiff_t>(j * m),
                     s->begin() + static_cast<std::ptrdiff_t>((j + 1) * m),
                     s->begin() + static_cast<std::ptrdiff_t>((m - 1 - j) * m));
  std::reverse(w.begin(), w.end());
  RitzPairs out;
  out.theta = w;
  out.residual.resize(m);
  // The residual of pair i is V_{j+1} R s_i(last block): its C-norm is
  // that of R times the last block of s_i.
  for (std::size_t i = 0; i < m; ++i) {
    double sum = 0.0;
    for (std::size_t r = 0; r < b_; ++r) {
      double x = 0.0;
      for (std::size_t q = 0; q < b_; ++q) x += r_[r + q * b_] * (*s)[(m - b_ + q) + i * m];
      sum += x * x;
    }
    out.residual[i] = std::sqrt(sum);
  }
  out.vectors = [this, s, m](std::size_t k) {
    DenseMatrix y = DenseMatrix::zeros(n_, k);
    tall_nn(n_, m, k, 1.0, v_.data(), s->data(), 0.0, y.data.data());
    return y;
  };
  out.vectors_of = [this, s, m](std::span<const std::size_t> which) {
    std::vector<double> picked(m * which.size());
    for (std::size_t j = 0; j < which.size(); ++j)
      std::copy_n(s->begin() + static_cast<std::ptrdiff_t>(which[j] * m), m, picked.begin() + static_cast<std::ptrdiff_t>(j * m));
    DenseMatrix y = DenseMatrix::zeros(n_, which.size());
    tall_nn(n_, m, which.size(), 1.0, v_.data(), picked.data(), 0.0, y.data.data());
    return y;
  };
  out.products_of = [this, s, m](std::span<const std::size_t> which, const double* c_probes, std::size_t d) {
    // (V s)^T C r = s^T (V^T C r), as products does.
    std::vector<double> vcr(m * d);
    tall_tn(n_, m, d, v_.data(), c_probes, vcr.data());
    DenseMatrix p = DenseMatrix::zeros(which.size(), d);
    for (std::size_t i = 0; i < which.size(); ++i)
      for (std::size_t j = 0; j < d; ++j) {
        double sum = 0.0;
        for (std::size_t q = 0; q < m; ++q) sum += (*s)[which[i] * m + q] * vcr[j * m + q];
        p(i, j) = sum;
      }
    return p;
  };
  out.products = [this, s, m](std::size_t k, const std::vector<std::vector<double>>& probes) {
    // (V s)^T C r = s^T (V^T C r): products with the basis, then with s.
    const std::size_t d = probes.size();
    std::vector<double> cr(n_ * d), vcr(m * d);
    for (std::size_t j = 0; j < d; ++j) c_times(c_, probes[j].data(), cr.data() + j * n_);
    tall_tn(n_, m, d, v_.data(), cr.data(), vcr.data());
    DenseMatrix p = DenseMatrix::zeros(k, d);
    blas::gemm(true, false, k, d, m, 1.0, s->data(), m, vcr.data(), m, 0.0, p.data.data(), k);
    return p;
  };
  return out;
}

// C-orthonormalises the block at columns [s, s + b) against the first s
// columns and within itself: W = V_new R (R upper triangular into r). A
// column that the basis and the block's earlier columns already hold (to
// 12 digits) is replaced by a fresh vector, which W does not use (a zero on
// the diagonal of R). Where no fresh vector is left the column stays zero:
// the basis spans every direction C can measure (the whole space, or with
// a semi-definite C every direction that carries mass). False when the
// whole block is zero: the basis is an invariant subspace, its Ritz pairs
// exact.
bool BlockLanczos::orthonormalise(std::size_t s, double* r) {
  std::vector<double> before(b_);
  {
    std::vector<double> cw(n_ * b_);
    c_block(column(s), b_, cw.data());
    for (std::size_t i = 0; i < b_; ++i) before[i] = std::sqrt(std::max(0.0, dot(column(s + i), cw.data() + i * n_)));
    against_basis(s, s, b_, cw.data());
  }
  std::vector<double> cq(n_ * b_);
  std::size_t spent = 0;
  for (std::size_t i = 0; i < b_; ++i) {
    double* w = column(s + i);
    bool fresh = false;
    for (int tries = 0;; ++tries) {
      for (int pass = 0; pass < 2; ++pass)
        for (std::size_t k = 0; k < i; ++k) {
          const double h = dot(cq.data() + k * n_, w);
          if (!fresh) r[k + i * b_] += h;
          const double* q = column(s + k);
          for (std::size_t e = 0; e < n_; ++e) w[e] -= h * q[e];
        }
      double* cwi = cq.data() + i * n_;
      c_block(w, 1, cwi);
      const double norm = std::sqrt(std::max(0.0, dot(w, cwi)));
      if (norm > 1e-12 * before[i] && norm > 0.0) {
        if (!fresh) r[i + i * b_] = norm;
        for (std::size_t e = 0; e < n_; ++e) {
          w[e] /= norm;
          cwi[e] /= norm;
        }
        break;
      }
      if (tries == 3) {
        std::fill(w, w + n_, 0.0);
        std::fill(cwi, cwi + n_, 0.0);
        ++spent;
        break;
      }
      // Already held by the basis and the block's earlier columns (whose
      // coefficients stay in R): a fresh direction, out of both.
      fresh = true;
      fill_random(gen_, w, n_);
      c_block(w, 1, cwi);
      before[i] = std::sqrt(std::max(0.0, dot(w, cwi)));
      against_basis(s, s + i, 1, cwi);  // cwi is C w again at the next try
    }
  }
  return spent < b_;
}

// Classical Gram-Schmidt twice of columns [col, col + count) against the
// first s columns, as products with the basis. `cw` holds C times those
// columns on entry (the caller has just formed it to measure them) and is
// overwritten.
void BlockLanczos::against_basis(std::size_t s, std::size_t col, std::size_t count, double* cw) {
  const std::size_t l = locked_ ? locked_->cols : 0;
  if (s == 0 && l == 0) return;
  std::vector<double> h(s * count), hl(l * count);
  for (int pass = 0; pass < 2; ++pass) {
    if (pass > 0) c_block(column(col), count, cw);
    if (s > 0) tall_tn(n_, s, count, v_.data(), cw, h.data());
    if (l > 0) tall_tn(n_, l, count, locked_->data.data(), cw, hl.data());
    if (s > 0) tall_nn(n_, s, count, -1.0, v_.data(), h.data(), 1.0, column(col));
    if (l > 0) tall_nn(n_, l, count, -1.0, locked_->data.data(), hl.data(), 1.0, column(col));
  }
}
// Y = C X for `count` columns (n x count), reading C once for them all:
// each entry is the sum down its column of C (symmetric, both triangles
// stored) in storage order, whichever thread computes it.
void BlockLanczos::c_block(const double* x, std::size_t count, double* y) const {
  // The columns interleaved (row i holds the count values of equation i)
  // so that each stored entry of C reads one contiguous run.
  std::vector<double> xt(n_ * count), yt(n_ * count);
  for (std::size_t j = 0; j < count; ++j)
    for (std::size_t i = 0; i < n_; ++i) xt[i * count + j] = x[i + j * n_];
  within_address_space([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n_, 1024), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t col = r.begin(); col < r.end(); ++col) {
        double* acc = yt.data() + col * count;
        for (std::size_t p = c_.s.col_ptr[col]; p < c_.s.col_ptr[col + 1]; ++p) {
          const double v = c_.s.values[p];
          const double* xr = xt.data() + c_.s.row_idx[p] * count;
          for (std::size_t j = 0; j < count; ++j) acc[j] += v * xr[j];
        }
      }
    });
  });
  for (std::size_t j = 0; j < count; ++j)
    for (std::size_t i = 0; i < n_; ++i) y[i + j * n_] = yt[i * count + j];
  if (c_.u) less_outer(*c_.u, x, y, count);
}

// The products probe^T C mode of the first k modes with every probe: the
// (k x probes) table a stopping rule reads.
DenseMatrix mode_products(const CMatrix& c, const std::vector<std::vector<double>>& modes, std::size_t k,
                          const std::vector<std::vector<double>>& probes) {
  DenseMatrix p = DenseMatrix::zeros(k, probes.size());
  std::vector<double> cr(c.rows());
  for (std::size_t d = 0; d < probes.size(); ++d) {
    c_times(c, probes[d].data(), cr.data());
    for (std::size_t j = 0; j < k; ++j) p(j, d) = std::inner_product(cr.begin(), cr.end(), modes[j].begin(), 0.0);
  }
  return p;
}

// Pairs given by their vectors (C-orthonormal), largest theta first, all
// converged.
RitzPairs explicit_pairs(std::vector<double> theta, std::vector<std::vector<double>> vectors, const CMatrix& c) {
  const std::size_t n = c.rows();
  auto modes = std::make_shared<std::vector<std::vector<double>>>(std::move(vectors));
  RitzPairs out;
  out.theta = std::move(theta);
  out.residual.assign(out.theta.size(), 0.0);
  out.vectors = [modes, n](std::size_t k) {
    DenseMatrix y = DenseMatrix::zeros(n, k);
    for (std::size_t j = 0; j < k; ++j) std::copy((*modes)[j].begin(), (*modes)[j].end(), y.column(j));
    return y;
  };
  out.products = [modes, c](std::size_t k, const std::vector<std::vector<double>>& probes) {
    return mode_products(c, *modes, k, probes);
  };
  return out;
}

// x scaled to unit C-norm (cx: scratch of n entries).
void c_normalise(const CMatrix& c, std::vector<double>& x, std::vector<double>& cx) {
  c_times(c, x.data(), cx.data());
  const double norm = std::sqrt(std::inner_product(x.begin(), x.end(), cx.begin(), 0.0));
  if (!(norm > 0.0)) return;  // a massless direction: no mode, never kept
  for (double& v : x) v /= norm;
}

}  // namespace tavo::analysis::eigen_detail

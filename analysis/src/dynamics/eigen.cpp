#include "tavo/analysis/dynamics/eigen.hpp"

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <Spectra/SymGEigsShiftSolver.h>
#include <Spectra/SymGEigsSolver.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>

#include "tavo/analysis/dynamics/system.hpp"
#include "tavo/analysis/nonlinear/second_order.hpp"
#include "tavo/analysis/statics/statics.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/services/interrupt.hpp"
#include "tavo/solver/dense_kernels.hpp"
#include "tavo/solver/factor.hpp"
#include "tavo/solver/twice_precise.hpp"
#include "tavo/solver/workers.hpp"

namespace tavo::analysis {

namespace {

using EMat = Eigen::MatrixXd;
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

// ---------------------------------------------------------------- sparse

// The union of the patterns of two matrices, with the position of each
// input entry in it, so that a - s b is refilled without searching.
struct UnionPattern {
  SparseMatrix shape;  // values zero
  std::vector<std::size_t> from_a, from_b;
};

UnionPattern union_pattern(const SparseMatrix& a, const SparseMatrix& b) {
  UnionPattern u;
  const std::size_t n = a.cols;
  u.shape.rows = a.rows;
  u.shape.cols = n;
  u.shape.col_ptr.assign(n + 1, 0);
  u.from_a.resize(a.nnz());
  u.from_b.resize(b.nnz());
  u.shape.row_idx.reserve(std::max(a.nnz(), b.nnz()));
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = a.col_ptr[c], pe = a.col_ptr[c + 1];
    std::size_t q = b.col_ptr[c], qe = b.col_ptr[c + 1];
    while (p < pe || q < qe) {
      const std::size_t ra = p < pe ? a.row_idx[p] : static_cast<std::size_t>(-1);
      const std::size_t rb = q < qe ? b.row_idx[q] : static_cast<std::size_t>(-1);
      const std::size_t r = std::min(ra, rb);
      const std::size_t slot = u.shape.row_idx.size();
      u.shape.row_idx.push_back(r);
      if (ra == r) u.from_a[p++] = slot;
      if (rb == r) u.from_b[q++] = slot;
    }
    u.shape.col_ptr[c + 1] = u.shape.row_idx.size();
  }
  u.shape.values.assign(u.shape.row_idx.size(), 0.0);
  u.shape.node_ptr = a.node_ptr;  // the same equations, so the same nodes
  return u;
}

// a - s b on the union pattern.
void fill_shifted(const UnionPattern& u, const SparseMatrix& a, const SparseMatrix& b, double s, SparseMatrix& out) {
  std::fill(out.values.begin(), out.values.end(), 0.0);
  for (std::size_t p = 0; p < a.nnz(); ++p) out.values[u.from_a[p]] += a.values[p];
  if (s != 0.0)
    for (std::size_t q = 0; q < b.nnz(); ++q) out.values[u.from_b[q]] -= s * b.values[q];
}

// The C of a spectral transform: a sparse matrix, less a low-rank term
// u u^T where a modal mass sets apart turns that carry mass at no frequency
// (u: n x r, sparse columns; none otherwise).
struct CMatrix {
  CMatrix(const SparseMatrix& sparse, const SparseMatrix* low = nullptr) : s(sparse), u(low_rank_term(low)) {}
  const SparseMatrix& s;
  const SparseMatrix* u;
  std::size_t rows() const { return s.rows; }
};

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

// The factor of A - sigma C. Where C carries a low-rank term, A - sigma C is
// the factored A - sigma s plus sigma u u^T: F0 - s u u^T with s = -sigma,
// whose solves take the Woodbury term (LessOuterSolve) with W = F0^-1 u and
// T = -S, S = I / sigma + u^T W; its inertia is that of F0 and S
// (Haynsworth): negatives(F) = negatives(F0) + positives(S) - (r where
// sigma > 0).
struct PencilFactor {
  LdltFactor f;
  struct Woodbury {
    LessOuterSolve solve;
    std::ptrdiff_t negatives = 0;
  };
  std::shared_ptr<const Woodbury> low;
};

void solve_pencil(const PencilFactor& pf, DenseMatrix& x) {
  solve_ldlt_in_place(pf.f, x);
  if (pf.low) add_less_outer_term(pf.low->solve, x);
}

std::size_t pencil_negatives(const PencilFactor& pf) {
  const auto neg = static_cast<std::ptrdiff_t>(ldlt_inertia(pf.f).negative);
  return static_cast<std::size_t>(neg + (pf.low ? pf.low->negatives : 0));
}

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

SparseEigenFailure failure(SparseEigenFailure::Kind k, std::string detail) { return {k, std::move(detail)}; }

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

// A failure of the factorisation itself, exhausted memory kept apart.
SparseEigenFailure backend_failure(const SolverError& e) {
  using K = SparseEigenFailure::Kind;
  return failure(e.kind == SolverError::Kind::OutOfMemory ? K::OutOfMemory : K::Backend, to_string(e));
}

}  // namespace

// ---------------------------------------------------------------- dense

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

// ---------------------------------------------------------------- sparse

// The pencil (A, B) with the one symbolic analysis that every shift and
// every inertia count reuse, and the factor at the shift the Lanczos runs.
struct ShiftInvertPencil {
  const SparseMatrix& a;
  const SparseMatrix& b;
  UnionPattern u;
  SparseMatrix shifted;
  std::shared_ptr<const LdltSymbolic> sym;
  std::optional<PencilFactor> factor;
  double sigma = 0.0;
  bool definite = true;  // B positive-definite; false when only semi-definite
  const SparseMatrix* low = nullptr;  // B's low-rank term (B = b - low low^T), if any
  CMatrix c() const { return CMatrix(b, low); }
};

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

// The pencil with the symbolic analysis of A - mu B, shared by every shift.
Result<std::unique_ptr<ShiftInvertPencil>, SparseEigenFailure> analyse_pencil(const SparseMatrix& a,
                                                                              const SparseMatrix& b,
                                                                              const SparseMatrix* low = nullptr) {
  auto p = std::unique_ptr<ShiftInvertPencil>(new ShiftInvertPencil{a, b, union_pattern(a, b), {}, {}, {}, 0.0});
  p->low = low_rank_term(low);
  p->shifted = p->u.shape;
  auto sym = ldlt_symbolic(p->shifted);
  if (!sym) return fail(backend_failure(sym.error()));
  p->sym = std::move(sym).value();
  return p;
}

// B positive semi-definite, to the rounding of its assembly: B plus a hair
// of its largest diagonal term on the diagonal factors. Mass is never
// negative, so a direction of B below that hair is a fault of the input
// (a negative nodal mass), not a massless direction.
constexpr double kSemiDefiniteSlack = 1e-12;

const char* const kNoMassDetail = "no mass on any free equation";
const char* const kNegativeMassDetail = "a direction of negative mass";

Status<SparseEigenFailure> check_semi_definite(const SparseMatrix& b) {
  using K = SparseEigenFailure::Kind;
  double top = 0.0;
  for (std::size_t c = 0; c < b.cols; ++c)
    for (std::size_t q = b.col_ptr[c]; q < b.col_ptr[c + 1]; ++q)
      if (b.row_idx[q] == c) top = std::max(top, b.values[q]);
  if (!(top > 0.0)) return fail(failure(K::NotPositiveDefinite, kNoMassDetail));
  std::vector<Triplet> t = scaled_triplets(b, 1.0);
  for (std::size_t i = 0; i < b.rows; ++i) t.push_back({i, i, kSemiDefiniteSlack * top});
  auto lifted = build_csc(b.rows, b.cols, t);
  if (!lifted) return fail(failure(K::Backend, "the mass matrix could not be rebuilt"));
  if (auto f = factor_llt(*lifted); !f) {
    if (is_backend_failure(f.error())) return fail(backend_failure(f.error()));
    return fail(failure(K::NotPositiveDefinite, kNegativeMassDetail));
  }
  return Unit{};
}

// The pencil with the factor of a structure's stiffness A at the zero shift,
// or the Mechanism failure when a pivot is zero, negative or the round-off
// of zero (the rule of check_no_mechanism, on this factor's own order;
// `released` the released_diagonal of A's first equations).
Result<std::unique_ptr<ShiftInvertPencil>, SparseEigenFailure> factor_structure_stiffness(
    const SparseMatrix& a, const SparseMatrix& b, std::span<const double> released, const SparseMatrix* low) {
  using K = SparseEigenFailure::Kind;
  TAVO_TRY(std::unique_ptr<ShiftInvertPencil> p, analyse_pencil(a, b, low));
  fill_shifted(p->u, a, b, 0.0, p->shifted);
  auto f = ldlt_numeric(p->sym, p->shifted);
  if (!f) {
    if (is_backend_failure(f.error())) return fail(backend_failure(f.error()));
    return fail(failure(K::Mechanism, to_string(f.error())));
  }
  const auto [eq, fraction] = ldlt_weakest_pivot(f.value(), p->shifted, released);
  if (!(fraction >= kMechanismPivotFraction))
    return fail(failure(K::Mechanism, to_string(round_off_pivot_error(eq, fraction))));
  p->sigma = 0.0;
  p->factor = PencilFactor{std::move(f).value(), nullptr};
  return p;
}

Result<std::unique_ptr<ShiftInvertPencil>, SparseEigenFailure> shift_below_spectrum(
    const SparseMatrix& a, const SparseMatrix& b, PencilStiffness stiffness = PencilStiffness::State,
    std::span<const double> released = {}, const SparseMatrix* low = nullptr) {
  using K = SparseEigenFailure::Kind;
  std::unique_ptr<ShiftInvertPencil> p;
  if (stiffness == PencilStiffness::Structure) {
    TAVO_TRY(p, factor_structure_stiffness(a, b, released, low));
  }
  // A B that is only semi-definite (equations without mass) is an ordinary
  // pencil: its massless directions have no finite eigenvalue, and the
  // modes stay B-orthonormal in the directions that carry mass. A B without
  // any mass, or with a negative direction, is refused.
  bool definite = true;
  if (auto fb = factor_llt(b); !fb) {
    const auto& e = fb.error();
    if (is_backend_failure(e)) return fail(backend_failure(e));
    TAVO_TRY([[maybe_unused]] Unit semi, check_semi_definite(b));
    definite = false;
  } else if (low_rank_term(low)) {
    // The low-rank term sets apart mass that turns at no frequency: B less
    // it keeps the rest, semi-definite where it leaves a direction none.
    definite = less_outer_solve(fb.value(), *low, 1.0).has_value();
  }
  if (!p) {
    TAVO_TRY(p, analyse_pencil(a, b, low));
  }
  p->definite = definite;

  // A shift below the whole spectrum: A - sigma B must have no negative
  // pivot (Sylvester). Zero first (a supported structure), then ever lower
  // for mechanisms and for states past their buckling load.
  for (int attempt = 0; attempt < 10 && !p->factor; ++attempt) {
    p->sigma = attempt == 0 ? 0.0 : -std::pow(1e3, attempt - 1);
    fill_shifted(p->u, a, b, p->sigma, p->shifted);
    auto f = ldlt_numeric(p->sym, p->shifted);
    if (!f) {
      if (is_backend_failure(f.error())) return fail(backend_failure(f.error()));
      continue;
    }
    if (auto pf = pencil_factor(*p, p->sigma, std::move(f).value()); pf && pencil_negatives(*pf) == 0)
      p->factor = std::move(*pf);
  }
  // With B singular, a direction that neither A nor B holds leaves every
  // A - sigma B singular: the pencil itself is singular there (a mechanism
  // without mass), which only mass on it can mend.
  if (!p->factor && !definite)
    return fail(failure(K::NotPositiveDefinite, "a direction without stiffness carries no mass either"));
  if (!p->factor) return fail(failure(K::NoShift, "no shift down to -1e24 leaves A - sigma B positive-definite"));
  return p;
}

// Eigenvalues of the pencil below mu, by the inertia of A - mu B; nullopt
// when mu lands on an eigenvalue (a zero pivot). `keep`, when given, takes
// the factor of A - mu B.
Result<std::optional<std::size_t>, SparseEigenFailure> count_below(ShiftInvertPencil& p, double mu,
                                                                   std::optional<PencilFactor>* keep = nullptr) {
  fill_shifted(p.u, p.a, p.b, mu, p.shifted);
  auto fc = ldlt_numeric(p.sym, p.shifted);
  if (!fc) {
    if (is_backend_failure(fc.error())) return fail(backend_failure(fc.error()));
    return std::optional<std::size_t>{};
  }
  std::optional<PencilFactor> pf = pencil_factor(p, mu, std::move(fc).value());
  if (!pf) return std::optional<std::size_t>{};
  const std::size_t neg = pencil_negatives(*pf);
  if (keep) *keep = std::move(pf);
  return std::optional<std::size_t>{neg};
}

// The inertia count at a point: `below` eigenvalues lie below `at`.
struct CountAt {
  double at;
  std::size_t below;
};

// The inertia count below mu, moved up by a hair while mu lands on an
// eigenvalue (a zero pivot), with the point it was made at; nothing when
// `tries` points in a row land on eigenvalues.
Result<std::optional<CountAt>, SparseEigenFailure> count_off_eigenvalues(
    ShiftInvertPencil& p, double mu, std::optional<PencilFactor>* keep = nullptr,
    std::size_t tries = std::numeric_limits<std::size_t>::max()) {
  for (std::size_t t = 0; t < tries; ++t) {
    TAVO_TRY(const std::optional<std::size_t> c, count_below(p, mu, keep));
    if (c) return std::optional<CountAt>{CountAt{mu, *c}};
    mu += 1e-9 * std::max(std::abs(mu), std::abs(mu - p.sigma));
  }
  return std::optional<CountAt>{};
}

// The count alone, however many hairs it takes.
Result<std::size_t, SparseEigenFailure> eigenvalues_below(ShiftInvertPencil& p, double mu) {
  TAVO_TRY(const std::optional<CountAt> c, count_off_eigenvalues(p, mu));
  return c->below;
}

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

// A value Lanczos found, in the pencil's own variable, and the interval that
// holds its eigenvalue.
struct Bracketed {
  double value, lo, hi;
};

// The Lanczos runs converge each Ritz value theta of the shift-invert
// operator to a residual below kLanczosTol * max(eps^(2/3), |theta|), so an
// eigenvalue of the operator lies that close to theta; an inertia count
// resolves the pencil's variable to about kInertiaWindow of its scale.
constexpr double kLanczosTol = 1e-10;
constexpr double kInertiaWindow = 1e-9;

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

// ---------------------------------------------------------------- block Lanczos

namespace {

// The two spectral transforms of a positive-definite factor F of the shifted
// pencil, with the matrix C that makes OP = F^-1 C symmetric in the C inner
// product:
// - Modes: pencil (A, B), F = A - sigma B, C = B, theta = 1 / (mu - sigma);
// - Buckling: pencil (K, KG), F = K - sigma KG, C = K,
//   theta = lambda / (lambda - sigma), above 1 for every lambda > sigma.
// In both the lowest wanted values are the largest theta.
enum class Transform { Modes, Buckling };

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

// The massless directions of a modal pencil (B only semi-definite) are
// infinite eigenvalues, theta = 0 in the shift-invert operator; computed,
// they scatter about zero at the rounding of the largest theta, a few eps
// times it per equation. A theta at or below this fraction of the largest
// is taken for one of them: the modes kept span ten decades of omega^2 above
// the lowest, with every value resolved to a few parts in a million at
// worst. The buckling transform gathers its infinite multipliers at the
// pole instead.
constexpr double kFiniteSpread = 1e-10;

double finite_edge(Transform t, double theta_max) {
  return t == Transform::Modes ? std::max(0.0, kFiniteSpread * theta_max) : pole_of(t);
}

bool converged(double theta, double residual) {
  const double eps = std::numeric_limits<double>::epsilon();
  return residual <= kLanczosTol * std::max(std::cbrt(eps * eps), std::abs(theta));
}

// Columns per Lanczos block: the factor's solve and the orthogonalisation
// then run as products with several right-hand sides at once (cache and
// vector units), and an eigenvalue repeated up to this many times (the
// symmetric spans of a deck) is found in one run.
constexpr std::size_t kLanczosBlock = 8;
// The largest pencil solved densely when every Lanczos run has failed.
constexpr std::size_t kDensePencilLimit = 4000;

// Products with a tall basis (n rows) cut into slices of a fixed number of
// rows: the slices run in parallel, each on one BLAS thread, and every sum
// keeps one order whatever the number of threads.
constexpr std::size_t kRowSlice = 2048;

// H = V^T Y, V n x m and Y n x k (leading dimension n): each slice's
// product, then the slices summed in order.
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

// Y = beta Y + alpha V H, V n x m, H m x k: slice by slice (no sum across
// slices).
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

// Pairs of OP, largest theta first: the Ritz pairs of a Krylov basis, or
// every pair of a small pencil solved outright (residual 0).
struct RitzPairs {
  std::vector<double> theta;
  std::vector<double> residual;
  // Vectors of the first k pairs, C-orthonormal up to rounding (n x k).
  std::function<DenseMatrix(std::size_t k)> vectors;
  // Vectors of the pairs at the given positions, one column each, and their
  // C-products with probe vectors (one row each), given the probes' C
  // times (n x d, held by the caller across runs): a Krylov basis's pairs
  // only.
  std::function<DenseMatrix(std::span<const std::size_t> which)> vectors_of;
  std::function<DenseMatrix(std::span<const std::size_t> which, const double* c_probes, std::size_t d)> products_of;
  // C-products of the first k pairs with probe vectors (k x probes).
  std::function<DenseMatrix(std::size_t k, const std::vector<std::vector<double>>& probes)> products;
};

// Deterministic start vectors: the same basis, hence bit for bit the same
// modes, in every run.
void fill_random(std::mt19937_64& gen, double* x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<double>(gen() >> 11) * 0x1.0p-53 * 2.0 - 1.0;
}

// Block Lanczos on OP = F^-1 C with full reorthogonalisation, without
// restart: the basis V (C-orthonormal) and the block tridiagonal projection
// T = V^T C OP V grow one block per step until the caller has the pairs it
// needs or the basis its cap. The orthogonalisation against the whole basis
// is classical Gram-Schmidt done twice, as block products (BLAS 3) with the
// basis: the cost of keeping the basis orthogonal, not of forming it.
class BlockLanczos {
 public:
  // `locked` (n x l, C-orthonormal), when given, holds pairs found before:
  // the basis is kept C-orthogonal to them, so that it converges others.
  BlockLanczos(const PencilFactor& f, const CMatrix& c, std::size_t block, std::size_t max_basis,
               std::uint64_t seed, const DenseMatrix* locked = nullptr)
      : f_(f), c_(c), n_(c.rows()), b_(block), max_(max_basis), gen_(seed), t_(max_basis * max_basis, 0.0),
        r_(block * block, 0.0), locked_(locked && locked->cols > 0 ? locked : nullptr) {
    blas::single_threaded();
    v_.resize(n_ * b_);
    for (std::size_t i = 0; i < b_; ++i) fill_random(gen_, v_.data() + i * n_, n_);
    std::vector<double> r(b_ * b_);
    ok_ = orthonormalise(0, r.data());
  }

  std::size_t size() const { return m_; }
  // The basis has stopped growing on an invariant subspace: every finite
  // pair of OP is among its Ritz pairs.
  bool exhausted() const { return !ok_; }

  // One block more in the projection; false when the basis can grow no
  // further (its cap, or the whole space spanned).
  bool extend() {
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

  RitzPairs ritz() const {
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

 private:
  double* column(std::size_t j) { return v_.data() + j * n_; }
  double& t(std::size_t i, std::size_t j) { return t_[i + j * max_]; }

  // C-orthonormalises the block at columns [s, s + b) against the first s
  // columns and within itself: W = V_new R (R upper triangular into r). A
  // column that the basis and the block's earlier columns already hold (to
  // 12 digits) is replaced by a fresh vector, which W does not use (a zero on
  // the diagonal of R). Where no fresh vector is left the column stays zero:
  // the basis spans every direction C can measure (the whole space, or with
  // a semi-definite C every direction that carries mass). False when the
  // whole block is zero: the basis is an invariant subspace, its Ritz pairs
  // exact.
  bool orthonormalise(std::size_t s, double* r) {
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
  void against_basis(std::size_t s, std::size_t col, std::size_t count, double* cw) {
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
  void c_block(const double* x, std::size_t count, double* y) const {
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
  double dot(const double* x, const double* y) const {
    double s = 0.0;
    for (std::size_t i = 0; i < n_; ++i) s += x[i] * y[i];
    return s;
  }

  const PencilFactor& f_;
  const CMatrix c_;
  std::size_t n_, b_, max_;
  std::mt19937_64 gen_;
  std::vector<double> v_;  // basis, n x (m + b), column-major
  std::vector<double> t_;  // projection, max x max
  std::vector<double> r_;  // coupling of the last block to the next
  std::size_t m_ = 0;
  bool ok_ = true;
  const DenseMatrix* locked_ = nullptr;
};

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

// Every pair of OP at once, for a space that a Krylov basis would fill
// anyway: C x = theta F x solved densely (F positive-definite).
std::optional<RitzPairs> dense_pairs(const DenseMatrix& f, const CMatrix& c,
                                      DenseEigenRoute route = DenseEigenRoute::Sweeps) {
  auto ge = generalized_symmetric_eigen(dense_of(c), f, route);
  if (!ge) return std::nullopt;
  const std::size_t n = c.rows();
  std::vector<std::vector<double>> modes(ge->modes.rbegin(), ge->modes.rend());
  // F-orthonormal as they come: C-orthonormal like a Krylov basis's pairs.
  std::vector<double> cx(n);
  for (std::vector<double>& x : modes) c_normalise(c, x, cx);
  return explicit_pairs(std::vector<double>(ge->eigenvalues.rbegin(), ge->eigenvalues.rend()), std::move(modes), c);
}

// The `nev` largest pairs of OP by implicitly restarted Lanczos on a basis
// of `ncv` vectors: slower than the block basis, whose single growing basis
// it backs up when that basis would have to grow past its cap (values far
// above the shift, crowded against the pole, that only many restarts sort
// out). Nothing when it does not converge.
template <Spectra::GEigsMode Mode>
std::optional<RitzPairs> restarted_pairs(const PencilFactor& f, const CMatrix& c, std::size_t nev, std::size_t ncv,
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

// What the caller wants of the lowest values: exactly `first` of them
// without a rule; with one, at least `first` and at most `cap`, as many as
// the rule asks once it sees them. `ceiling` closes the range when every
// value below it is found.
struct Wanted {
  std::size_t first = 0;
  std::size_t cap = 0;
  double ceiling = std::numeric_limits<double>::infinity();
  const StopRule* rule = nullptr;
};

// ---------------------------------------------------------------- buckling refinement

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

struct RefinedPairs {
  std::vector<double> lambda;  // ascending
  std::vector<double> change;  // relative, at the last step, per pair
  DenseMatrix phi;             // one column per pair
};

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
GeneralizedEigen refined_modes(const RefinedPairs& r, std::size_t keep, const SparseMatrix& k,
                               const SparseMatrix& kg, const ModeEnergies& energies) {
  const std::size_t n = k.rows;
  std::vector<std::vector<double>> modes(keep);
  std::vector<double> kx(n);
  for (std::size_t j = 0; j < keep; ++j) {
    std::vector<double> v(r.phi.column(j), r.phi.column(j) + n);
    c_normalise(k, v, kx);
    orient(v.data(), n);
    modes[j] = std::move(v);
  }
  return by_quotients(std::move(modes), std::span<const double>(r.lambda.data(), keep), k, kg, energies);
}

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

// ---------------------------------------------------------------- spectrum slices

// A modal range that runs into clusters of near-equal eigenvalues (the
// bending modes of the many like members of a truss: hundreds within parts
// in 1e4 of one another, dozens within parts in 1e7) converges slowly about
// a shift below the spectrum: from there a cluster looks like one eigenvalue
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

// Three unconverged values within this share of their size mark a cluster.
constexpr double kClusterWidth = 1e-3;

// The looks of one basis: its size and its converged values at each.
using LookHistory = std::vector<std::pair<std::size_t, std::size_t>>;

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

// The interval of a modal value mu = sigma + 1 / theta that a slice
// converged, on either side of its shift: bracket_of's, for a theta of
// either sign.
Bracketed slice_bracket(double sigma, double theta) {
  const double eps = std::numeric_limits<double>::epsilon();
  const double r = kLanczosTol * std::max(std::cbrt(eps * eps), std::abs(theta));
  const double value = sigma + 1.0 / theta;
  const double a = theta - r, b = theta + r;
  const bool one_side = (a > 0.0 && b > 0.0) || (a < 0.0 && b < 0.0);
  const double lo = one_side ? sigma + 1.0 / b : -std::numeric_limits<double>::infinity();
  const double hi = one_side ? sigma + 1.0 / a : std::numeric_limits<double>::infinity();
  const double window = kInertiaWindow * std::max(std::abs(value), std::abs(value - sigma));
  return {value, std::min(lo, value - window), std::max(hi, value + window)};
}

// A converged pair with its interval, its vector (C-normalised) and its
// C-products with the stop rule's probes.
struct SlicePair {
  Bracketed v;
  std::vector<double> x;
  std::vector<double> products;
};

// The lowest modal pairs past the `k` leading ones that the single basis
// about the shift below the spectrum converged (`rp`, its Ritz pairs), by
// slices; nothing when the slices do not close the range (the caller's
// restarted solver then takes it).
Result<std::optional<GeneralizedEigen>, SparseEigenFailure> sliced_modes(ShiftInvertPencil& p, const PencilFactor& f0,
                                                                         const CMatrix& c, const Wanted& want,
                                                                         const RitzPairs& rp, std::size_t k) {
  using Out = std::optional<GeneralizedEigen>;
  const std::size_t n = c.rows();
  const std::size_t block = kLanczosBlock;
  const double sigma0 = p.sigma;
  const std::size_t goal = want.rule ? want.cap : want.first;
  const std::size_t d = want.rule ? want.rule->probes.size() : 0;
  // C times the probes, one column each, made once for every run.
  std::vector<double> c_probes(n * d);
  for (std::size_t q = 0; q < d; ++q) c_times(c, want.rule->probes[q].data(), c_probes.data() + q * n);

  std::vector<SlicePair> found;
  std::vector<CountAt> counts{{sigma0, 0}};
  std::vector<double> estimates;  // values of the last run not converged, ascending
  const auto take = [&](const RitzPairs& r, double sigma, const std::vector<std::size_t>& which) {
    const DenseMatrix y = r.vectors_of(which);
    for (std::size_t j = 0; j < which.size(); ++j) {
      SlicePair sp{slice_bracket(sigma, r.theta[which[j]]), {y.column(j), y.column(j) + n}, {}};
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
    std::vector<std::size_t> which(k);
    std::iota(which.begin(), which.end(), std::size_t{0});
    take(rp, sigma0, which);
    for (std::size_t i = k; i < rp.theta.size(); ++i)
      if (rp.theta[i] > finite_edge(Transform::Modes, rp.theta.front()))
        estimates.push_back(value_of(Transform::Modes, sigma0, rp.theta[i]));
    std::sort(estimates.begin(), estimates.end());
    if (k > 0) {
      TAVO_TRY([[maybe_unused]] auto closing, count_at(past(found.back().v)));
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
      DenseMatrix y = DenseMatrix::zeros(n, *keep);
      std::vector<double> values(*keep);
      for (std::size_t i = 0; i < *keep; ++i) {
        std::copy(found[i].x.begin(), found[i].x.end(), y.column(i));
        values[i] = found[i].v.value;
      }
      return Out{polished_modes(y, values, f0, c)};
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
    // Estimates apart from the values found and from one another (a value
    // estimated twice, or all but converged, would put the shift on an
    // eigenvalue).
    std::vector<double> inside;
    for (const double e : estimates) {
      if (!(e > cert_at && e < hi) || inside.size() >= goal - certified) continue;
      if (!inside.empty() && e - inside.back() < kEstimateGap * std::abs(e)) continue;
      if (std::any_of(found.begin(), found.end(), [&](const SlicePair& sp) {
            return std::abs(sp.v.value - e) < kEstimateGap * std::abs(e);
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
    // At most the values missing below the shift and those still wanted.
    const std::size_t span = below_sigma - found_below + (goal - certified);
    const std::size_t max_basis = block * std::min((n - found.size()) / 2 / block, (4 * std::min(span, goal)) / block + 8);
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
      while (na < m && r.theta[na] > edge && converged(r.theta[na], r.residual[na])) ++na;
      std::size_t nb = 0;
      while (nb < m - na && r.theta[m - 1 - nb] < -edge && converged(r.theta[m - 1 - nb], r.residual[m - 1 - nb]) &&
             value_of(Transform::Modes, sigma, r.theta[m - 1 - nb]) > cert_at)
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
          values.push_back(value_of(Transform::Modes, sigma, r.theta[fresh[j]]));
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
          if (std::abs(r.theta[i]) > edge && converged(r.theta[i], r.residual[i]) &&
              value_of(Transform::Modes, sigma, r.theta[i]) > cert_at)
            take_now.push_back(i);
        if (na > 0) top_above = slice_bracket(sigma, r.theta[na - 1]);
        // The run's unconverged values replace the older ones within the
        // stretch it converged.
        double win_lo = sigma, win_hi = sigma;
        for (const std::size_t i : take_now) {
          win_lo = std::min(win_lo, value_of(Transform::Modes, sigma, r.theta[i]));
          win_hi = std::max(win_hi, value_of(Transform::Modes, sigma, r.theta[i]));
        }
        std::erase_if(estimates, [&](double e) { return e >= win_lo && e <= win_hi; });
        for (std::size_t i = 0; i < m; ++i)
          if (std::abs(r.theta[i]) > edge && !converged(r.theta[i], r.residual[i]))
            estimates.push_back(value_of(Transform::Modes, sigma, r.theta[i]));
        std::sort(estimates.begin(), estimates.end());
        last = std::move(r);
        break;
      }
      next = lz.size() + std::max(block, lz.size() / 8);
    }
    if (!last) return Out{};
    if (swamped) std::erase_if(counts, [&](const CountAt& ca) { return ca.at == sigma; });
    take(*last, sigma, take_now);
    // A count past the values the run converged above its shift closes them.
    if (top_above) {
      TAVO_TRY([[maybe_unused]] auto closing, count_at(past(*top_above)));
    }
  }
  return Out{};
}

// The lowest values of the pencil and their modes (C-normalised, oriented),
// as `want` asks: shift-invert block Lanczos on F, a single growing basis
// checked now and then, until the rule is met by converged pairs and the
// inertia (`count`) confirms that no value of the range is missing. A range
// the inertia does not close asks for more converged values from the same
// basis; a basis that cannot grow is begun again with wider blocks.
template <class Count>
Result<GeneralizedEigen, SparseEigenFailure> lowest_pairs(ShiftInvertPencil& p, const PencilFactor& f,
                                                          const CMatrix& c, Transform tr, const Wanted& want,
                                                          Count&& count, const ModeEnergies& energies = {}) {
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
      fixed = tr == Transform::Modes
                  ? restarted_pairs<Spectra::GEigsMode::ShiftInvert>(*op, c, nev, ncv, sigma, tr)
                  : restarted_pairs<Spectra::GEigsMode::Buckling>(*op, c, nev, ncv, sigma, tr);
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
        TAVO_TRY(closer, move_shift(rp.theta.front(), rp.residual.front()));
        if (closer) break;
      }
      // A modal basis that has stalled on a cluster, or reached its cap,
      // hands the rest of the range to slices.
      if (lz) looks.emplace_back(lz->size(), k);
      const auto slices_due = [&] {
        return tr == Transform::Modes && lz && !sliced &&
               ((k >= want.first && stalled(looks, 8 * block)) || !grown);
      };
      first_look = false;
      if (lz) next = lz->size() + std::max(block, lz->size() / 8);
      if (k < need && !complete) {
        if (slices_due()) {
          sliced = true;
          TAVO_TRY(std::optional<GeneralizedEigen> by_slices, sliced_modes(p, *op, c, want, rp, k));
          if (by_slices) return std::move(*by_slices);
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
            sliced = true;
            TAVO_TRY(std::optional<GeneralizedEigen> by_slices, sliced_modes(p, *op, c, want, rp, k));
            if (by_slices) return std::move(*by_slices);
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

}  // namespace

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
  return lowest_modes(*p, Wanted{count0, cap, std::numeric_limits<double>::infinity(), &rule});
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
  const DenseMatrix ad = to_dense(a), bd = dense_of(c);
  if (with_vectors) {
    if (auto ge = generalized_symmetric_eigen(ad, bd, route); ge && resolved_through_b(ge->eigenvalues)) return *ge;
  } else if (auto mu = generalized_symmetric_eigenvalues(ad, bd, route); mu && resolved_through_b(*mu)) {
    return GeneralizedEigen{std::move(*mu), {}};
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

// ---------------------------------------------------------------- buckling helpers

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

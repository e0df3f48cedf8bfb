#include "tavo/analysis/dynamics/eigen.hpp"

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <Spectra/SymGEigsShiftSolver.h>
#include <Spectra/SymGEigsSolver.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <cmath>
#include <limits>
#include <numeric>

#include "tavo/analysis/dynamics/system.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/services/interrupt.hpp"
#include "tavo/solver/factor.hpp"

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

// C = L^-1 A L^-T, whose eigenpairs are those of (A, B) with phi = L^-T u.
EMat reduce(const EMat& l, const DenseMatrix& a) {
  const auto lo = l.triangularView<Eigen::Lower>();
  EMat w = lo.solve(view(a));
  return lo.solve(w.transpose());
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

// y = (A - sigma B)^-1 x through a kept LDLT factor.
class ShiftInvertOp {
 public:
  using Scalar = double;
  explicit ShiftInvertOp(const LdltFactor& f, std::size_t n) : f_(f), buf_(DenseMatrix::zeros(n, 1)) {}
  Eigen::Index rows() const { return static_cast<Eigen::Index>(buf_.rows); }
  Eigen::Index cols() const { return rows(); }
  void set_shift(double) {}  // the factor was made for the solver's shift
  void perform_op(const double* x, double* y) const {
    poll_interrupt();  // one Lanczos step: the caller may stop here
    std::copy(x, x + buf_.rows, buf_.data.begin());
    solve_ldlt_in_place(f_, buf_);
    std::copy(buf_.data.begin(), buf_.data.end(), y);
  }

 private:
  const LdltFactor& f_;
  mutable DenseMatrix buf_;
};

// y = B x, and for the regular-inverse mode also x = B^-1 y.
class SparseProductOp {
 public:
  using Scalar = double;
  SparseProductOp(const SparseMatrix& b, const LltFactor* f) : b_(b), f_(f), buf_(DenseMatrix::zeros(b.rows, 1)) {}
  Eigen::Index rows() const { return static_cast<Eigen::Index>(b_.rows); }
  Eigen::Index cols() const { return rows(); }
  void perform_op(const double* x, double* y) const { mat_vec(b_, x, y); }
  void solve(const double* x, double* y) const {
    std::copy(x, x + buf_.rows, buf_.data.begin());
    solve_llt_in_place(*f_, buf_);
    std::copy(buf_.data.begin(), buf_.data.end(), y);
  }

 private:
  const SparseMatrix& b_;
  const LltFactor* f_;
  mutable DenseMatrix buf_;
};

SparseEigenFailure failure(SparseEigenFailure::Kind k, std::string detail) { return {k, std::move(detail)}; }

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

std::optional<GeneralizedEigen> generalized_symmetric_eigen(const DenseMatrix& a, const DenseMatrix& b) {
  const std::size_t n = a.rows;
  GeneralizedEigen out;
  if (n == 0) return out;
  auto l = cholesky_lower(b);
  if (!l) return std::nullopt;
  Eigen::SelfAdjointEigenSolver<EMat> es(reduce(*l, a), Eigen::ComputeEigenvectors);
  if (es.info() != Eigen::Success) return std::nullopt;
  const EMat phi = l->transpose().triangularView<Eigen::Upper>().solve(es.eigenvectors());
  out.eigenvalues.assign(es.eigenvalues().data(), es.eigenvalues().data() + n);
  out.modes.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    out.modes[i].assign(phi.col(static_cast<Eigen::Index>(i)).data(), phi.col(static_cast<Eigen::Index>(i)).data() + n);
    orient(out.modes[i].data(), n);
  }
  return out;
}

std::optional<std::vector<double>> generalized_symmetric_eigenvalues(const DenseMatrix& a, const DenseMatrix& b) {
  const std::size_t n = a.rows;
  if (n == 0) return std::vector<double>{};
  auto l = cholesky_lower(b);
  if (!l) return std::nullopt;
  Eigen::SelfAdjointEigenSolver<EMat> es(reduce(*l, a), Eigen::EigenvaluesOnly);
  if (es.info() != Eigen::Success) return std::nullopt;
  return std::vector<double>(es.eigenvalues().data(), es.eigenvalues().data() + n);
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
  std::optional<LdltFactor> factor;
  double sigma = 0.0;
};

// The pencil with the symbolic analysis of A - mu B, shared by every shift.
Result<std::unique_ptr<ShiftInvertPencil>, SparseEigenFailure> analyse_pencil(const SparseMatrix& a,
                                                                              const SparseMatrix& b) {
  auto p = std::unique_ptr<ShiftInvertPencil>(new ShiftInvertPencil{a, b, union_pattern(a, b), {}, {}, {}, 0.0});
  p->shifted = p->u.shape;
  auto sym = ldlt_symbolic(p->shifted);
  if (!sym) return fail(failure(SparseEigenFailure::Kind::Backend, to_string(sym.error())));
  p->sym = std::move(sym).value();
  return p;
}

Result<std::unique_ptr<ShiftInvertPencil>, SparseEigenFailure> shift_below_spectrum(const SparseMatrix& a,
                                                                                    const SparseMatrix& b) {
  using K = SparseEigenFailure::Kind;
  // B must be positive-definite for the modes to be B-orthonormal.
  if (auto fb = factor_llt(b); !fb) {
    const auto& e = fb.error();
    return fail(failure(is_backend_failure(e) ? K::Backend : K::NotPositiveDefinite, to_string(e)));
  }
  TAVO_TRY(std::unique_ptr<ShiftInvertPencil> p, analyse_pencil(a, b));

  // A shift below the whole spectrum: A - sigma B must have no negative
  // pivot (Sylvester). Zero first (a supported structure), then ever lower
  // for mechanisms and for states past their buckling load.
  for (int attempt = 0; attempt < 10 && !p->factor; ++attempt) {
    p->sigma = attempt == 0 ? 0.0 : -std::pow(1e3, attempt - 1);
    fill_shifted(p->u, a, b, p->sigma, p->shifted);
    auto f = ldlt_numeric(p->sym, p->shifted);
    if (!f) {
      if (is_backend_failure(f.error())) return fail(failure(K::Backend, to_string(f.error())));
      continue;
    }
    if (ldlt_inertia(f.value()).negative == 0) p->factor = std::move(f).value();
  }
  if (!p->factor) return fail(failure(K::NoShift, "no shift down to -1e24 leaves A - sigma B positive-definite"));
  return p;
}

// Eigenvalues of the pencil below mu, by the inertia of A - mu B; nullopt
// when mu lands on an eigenvalue (a zero pivot). `keep`, when given, takes
// the factor of A - mu B.
Result<std::optional<std::size_t>, SparseEigenFailure> count_below(ShiftInvertPencil& p, double mu,
                                                                   std::optional<LdltFactor>* keep = nullptr) {
  fill_shifted(p.u, p.a, p.b, mu, p.shifted);
  auto fc = ldlt_numeric(p.sym, p.shifted);
  if (!fc) {
    if (is_backend_failure(fc.error()))
      return fail(failure(SparseEigenFailure::Kind::Backend, to_string(fc.error())));
    return std::optional<std::size_t>{};
  }
  const auto neg = static_cast<std::size_t>(ldlt_inertia(fc.value()).negative);
  if (keep) *keep = std::move(fc).value();
  return std::optional<std::size_t>{neg};
}

// The inertia count below mu, moved up by a hair while mu lands on an
// eigenvalue (a zero pivot).
Result<std::size_t, SparseEigenFailure> count_off_eigenvalues(ShiftInvertPencil& p, double mu,
                                                               std::optional<LdltFactor>* keep = nullptr) {
  for (;;) {
    TAVO_TRY(const std::optional<std::size_t> c, count_below(p, mu, keep));
    if (c) return *c;
    mu += 1e-9 * std::max(std::abs(mu), std::abs(mu - p.sigma));
  }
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

Result<GeneralizedEigen, SparseEigenFailure> lowest_modes(ShiftInvertPencil& p, std::size_t count) {
  using K = SparseEigenFailure::Kind;
  const std::size_t n = p.a.rows;
  if (count == 0 || count >= n) throw std::logic_error("lowest_generalized_modes: count must lie in 1..n-1");
  std::size_t nev = count;
  std::size_t widen = 1;
  int fewer = 0;
  std::vector<double> bx(n);
  for (int attempt = 0; attempt < kLanczosAttempts; ++attempt) {
    const std::size_t ncv = std::min(n, widen * std::max(2 * nev + 1, nev + 20));
    ShiftInvertOp op(*p.factor, n);
    SparseProductOp bop(p.b, nullptr);
    Spectra::SymGEigsShiftSolver<ShiftInvertOp, SparseProductOp, Spectra::GEigsMode::ShiftInvert> eigs(
        op, bop, static_cast<Eigen::Index>(nev), static_cast<Eigen::Index>(ncv), p.sigma);
    eigs.init();
    eigs.compute(Spectra::SortRule::LargestAlge, 1000, kLanczosTol, Spectra::SortRule::LargestAlge);
    if (eigs.info() != Spectra::CompInfo::Successful) {
      // A longer Krylov basis before giving up.
      if (ncv == n || attempt + 1 == kLanczosAttempts)
        return fail(failure(K::NotConverged, "Lanczos did not converge for " + std::to_string(nev) + " modes"));
      widen *= 2;
      continue;
    }
    const Eigen::VectorXd lam = eigs.eigenvalues();
    const EMat vec = eigs.eigenvectors();

    std::vector<std::size_t> order(static_cast<std::size_t>(lam.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t i, std::size_t j) { return lam(Eigen::Index(i)) < lam(Eigen::Index(j)); });
    GeneralizedEigen out;
    std::vector<Bracketed> found;
    for (std::size_t i : order) {
      std::vector<double> v(vec.col(Eigen::Index(i)).data(), vec.col(Eigen::Index(i)).data() + n);
      // theta = 1 / (omega^2 - sigma), decreasing in omega^2 above the shift.
      const double value = lam(Eigen::Index(i));
      const double sigma = p.sigma;
      found.push_back(bracket(value, 1.0 / (value - sigma), 0.0,
                              std::max(std::abs(value), std::abs(value - sigma)),
                              [sigma](double theta) { return sigma + 1.0 / theta; }));
      mat_vec(p.b, v.data(), bx.data());
      const double norm = std::sqrt(std::inner_product(v.begin(), v.end(), bx.begin(), 0.0));
      for (double& x : v) x /= norm;
      orient(v.data(), n);
      out.eigenvalues.push_back(value);
      out.modes.push_back(std::move(v));
    }

    // Every eigenvalue up to the top of the range must be among those found:
    // the inertia past it counts them.
    TAVO_TRY(const RangeVerdict verdict,
             check_range(found, std::min(count, found.size()), std::numeric_limits<double>::infinity(),
                         [&](double mu) { return count_off_eigenvalues(p, mu); }));
    if (verdict.certified >= count) {
      out.eigenvalues.resize(count);
      out.modes.resize(count);
      return out;
    }
    // Fewer eigenvalues than values twice over: the values are converged and
    // rounding, not the basis, sets them apart from the count.
    if (verdict.fewer && fewer++) break;
    const std::size_t next = std::min(n - 1, std::max(verdict.need, nev + kSpareValues));
    if (next == nev) widen *= 2;
    nev = next;
  }
  return fail(failure(K::MissedModes, "the Lanczos modes disagree with the inertia count of the range"));
}

Result<GeneralizedEigen, SparseEigenFailure> lowest_generalized_modes(const SparseMatrix& a, const SparseMatrix& b,
                                                                      std::size_t count) {
  if (count == 0 || count >= a.rows) throw std::logic_error("lowest_generalized_modes: count must lie in 1..n-1");
  TAVO_TRY(std::unique_ptr<ShiftInvertPencil> p, shift_below_spectrum(a, b));
  return lowest_modes(*p, count);
}

Result<GeneralizedEigen, SparseEigenFailure> lowest_modes_by_rule(
    const SparseMatrix& a, const SparseMatrix& b, std::size_t first, std::size_t cap, double cutoff,
    const std::function<bool(const GeneralizedEigen&)>& enough) {
  TAVO_TRY(std::unique_ptr<ShiftInvertPencil> p, shift_below_spectrum(a, b));
  const std::size_t count0 = std::min(std::max<std::size_t>(first, 1), cap);
  TAVO_TRY(GeneralizedEigen ge, lowest_modes(*p, count0));
  if (ge.eigenvalues.size() >= cap || enough(ge) || ge.eigenvalues.back() >= cutoff) return ge;
  // Doubling from count0 stops at the first count whose last mode reaches
  // the cut-off: the inertia at the cut-off says which count that is, so
  // one Lanczos run of that many modes holds every count the doubling would
  // have tried, each the prefix of the lowest modes.
  std::size_t below = cap;
  double mu = cutoff;
  for (int tries = 0; tries < 4; ++tries) {
    TAVO_TRY(const std::optional<std::size_t> c, count_below(*p, mu));
    if (c) {
      below = *c;
      break;
    }
    mu = std::nextafter(mu, 0.0) * (1.0 - 1e-12);  // on an eigenvalue: count just under it
  }
  std::size_t last = count0;
  while (last < cap && last < below + 1) last = std::min(2 * last, cap);
  TAVO_TRY(GeneralizedEigen all, lowest_modes(*p, std::min(last, p->a.rows - 1)));
  for (std::size_t k = std::min(2 * count0, cap);; k = std::min(2 * k, cap)) {
    GeneralizedEigen prefix;
    const std::size_t m = std::min(k, all.eigenvalues.size());
    prefix.eigenvalues.assign(all.eigenvalues.begin(), all.eigenvalues.begin() + static_cast<std::ptrdiff_t>(m));
    prefix.modes.assign(all.modes.begin(), all.modes.begin() + static_cast<std::ptrdiff_t>(m));
    if (m == all.eigenvalues.size() || m >= cap || enough(prefix) || prefix.eigenvalues.back() >= cutoff)
      return prefix;
  }
}

Result<GeneralizedEigen, SparseEigenFailure> lowest_buckling_modes(const SparseMatrix& k, const SparseMatrix& kg,
                                                                   std::size_t count, double lambda_cap) {
  using K = SparseEigenFailure::Kind;
  const std::size_t n = k.rows;
  GeneralizedEigen out;
  if (n < 2 || count == 0) return out;
  TAVO_TRY(std::unique_ptr<ShiftInvertPencil> p, analyse_pencil(k, kg));
  // Negative pivots of K - lambda KG: the number of multipliers in (0, lambda)
  // (Sylvester; K is positive-definite). Nothing when lambda is one of them.
  // Each count keeps its factor: the last one made is the one Lanczos uses.
  std::optional<LdltFactor>& factor = p->factor;
  auto below = [&](double lambda) { return count_below(*p, lambda, &factor); };
  auto none_below = [&](double lambda) -> Result<bool, SparseEigenFailure> {
    TAVO_TRY(const auto c, below(lambda));
    return c && *c == 0;
  };
  auto multipliers_below = [&](double lambda) { return count_off_eigenvalues(*p, lambda, &factor); };

  TAVO_TRY(const bool stable, none_below(0.0));
  if (!stable) return fail(failure(K::NotPositiveDefinite, "K is not positive-definite"));
  TAVO_TRY(const std::size_t available, multipliers_below(lambda_cap));
  if (available == 0) return out;
  // A shift within a factor two below the first multiplier, found by doubling
  // or halving from 1: the transformed eigenvalues lambda / (lambda - sigma)
  // of the lowest multipliers then stand well apart from the rest, near 1.
  double sigma = 1.0;
  TAVO_TRY(bool clear, none_below(sigma));
  if (clear) {
    for (;;) {
      TAVO_TRY(const bool next_clear, none_below(2.0 * sigma));
      if (!next_clear) break;
      sigma *= 2.0;
    }
  } else {
    while (!clear) {
      sigma *= 0.5;
      if (!(sigma > 0.0)) return fail(failure(K::NoShift, "no positive shift below the first multiplier"));
      TAVO_TRY(clear, none_below(sigma));
    }
  }
  TAVO_TRY([[maybe_unused]] const bool at_sigma, none_below(sigma));  // the factor used by the solve

  const std::size_t wanted = std::min({count, available, n - 1});
  std::size_t nev = wanted;
  std::size_t widen = 1;
  int fewer = 0;
  for (int attempt = 0; attempt < kLanczosAttempts; ++attempt) {
    const std::size_t ncv = std::min(n, widen * std::max(2 * nev + 1, nev + 20));
    ShiftInvertOp op(*factor, n);
    SparseProductOp kop(k, nullptr);
    Spectra::SymGEigsShiftSolver<ShiftInvertOp, SparseProductOp, Spectra::GEigsMode::Buckling> eigs(
        op, kop, static_cast<Eigen::Index>(nev), static_cast<Eigen::Index>(ncv), sigma);
    eigs.init();
    eigs.compute(Spectra::SortRule::LargestAlge, 1000, kLanczosTol, Spectra::SortRule::SmallestAlge);
    if (eigs.info() != Spectra::CompInfo::Successful) {
      if (ncv == n || attempt + 1 == kLanczosAttempts)  // as for the modes
        return fail(failure(K::NotConverged, "Lanczos did not converge for " + std::to_string(nev) + " multipliers"));
      widen *= 2;
      continue;
    }
    const Eigen::VectorXd lam = eigs.eigenvalues();
    const EMat vec = eigs.eigenvectors();
    out = GeneralizedEigen{};
    std::vector<Bracketed> found;
    for (Eigen::Index i = 0; i < lam.size(); ++i) {
      std::vector<double> v(vec.col(i).data(), vec.col(i).data() + n);
      // theta = lambda / (lambda - sigma): multipliers far above the shift
      // crowd towards 1, where the tolerance of theta is a wide interval of
      // lambda.
      const double value = lam(i);
      found.push_back(bracket(value, value / (value - sigma), 1.0, std::abs(value),
                              [sigma](double theta) { return sigma * theta / (theta - 1.0); }));
      orient(v.data(), n);
      out.eigenvalues.push_back(value);
      out.modes.push_back(std::move(v));
    }
    // Every multiplier up to the top of the range must be among those found.
    const double ceiling = nev == available ? lambda_cap : std::numeric_limits<double>::infinity();
    TAVO_TRY(const RangeVerdict verdict, check_range(found, std::min(wanted, found.size()), ceiling,
                                                     [&](double mu) { return multipliers_below(mu); }));
    if (verdict.certified >= wanted) {
      out.eigenvalues.resize(wanted);
      out.modes.resize(wanted);
      return out;
    }
    if (verdict.fewer && fewer++) break;  // as for the modes
    const std::size_t next = std::min({std::max(verdict.need, nev + kSpareValues), available, n - 1});
    if (next == nev) widen *= 2;
    nev = next;
    TAVO_TRY([[maybe_unused]] const bool again, none_below(sigma));  // the factor the next run uses
  }
  return fail(failure(K::MissedModes, "the Lanczos multipliers disagree with the inertia count of the range"));
}

Result<double, SparseEigenFailure> largest_generalized_eigenvalue(const SparseMatrix& a, const SparseMatrix& b,
                                                                  const LltFactor& b_factor) {
  using K = SparseEigenFailure::Kind;
  const std::size_t n = a.rows;
  if (n == 1) return a.coeff(0, 0) / b.coeff(0, 0);
  SparseProductOp aop(a, nullptr);
  SparseProductOp bop(b, &b_factor);
  const std::size_t ncv = std::min<std::size_t>(n, 20);
  Spectra::SymGEigsSolver<SparseProductOp, SparseProductOp, Spectra::GEigsMode::RegularInverse> eigs(
      aop, bop, 1, static_cast<Eigen::Index>(ncv));
  eigs.init();
  eigs.compute(Spectra::SortRule::LargestAlge, 1000, 1e-8);
  if (eigs.info() != Spectra::CompInfo::Successful)
    return fail(failure(K::NotConverged, "Lanczos did not converge for the highest mode"));
  return eigs.eigenvalues()(0);
}

// ---------------------------------------------------------------- buckling helpers

std::vector<double> collect_buckling_multipliers(std::span<const double> mu) {
  std::vector<double> out;
  for (double m : mu)
    if (m > 1e-9) out.push_back(1.0 / m);
  return out;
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

std::vector<std::pair<std::vector<double>, double>> collect_staged_buckling_modes(
    std::span<const double> mu, const std::vector<std::vector<double>>& modes, const DofMap& map) {
  std::vector<std::pair<std::vector<double>, double>> out;
  const std::size_t k = std::min(mu.size(), modes.size());
  for (std::size_t i = 0; i < k; ++i)
    if (mu[i] > 1e-9) out.emplace_back(expand_buckling_mode(modes[i], map), 1.0 / mu[i]);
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

// The sparse shift-invert pencil: A - sigma B on the union of the two
// patterns with one symbolic analysis for every shift, the shift below the
// whole spectrum, the structure's own factor that shows a mechanism, the
// inertia counts that close every range, and the check that B is a mass.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "dynamics/eigen/pencil.hpp"
#include "tavo/analysis/nonlinear/second_order.hpp"
#include "tavo/analysis/statics/statics.hpp"

namespace tavo::analysis::eigen_detail {

SparseEigenFailure failure(SparseEigenFailure::Kind k, std::string detail) { return {k, std::move(detail)}; }

// A failure of the factorisation itself, exhausted memory kept apart.
SparseEigenFailure backend_failure(const SolverError& e) {
  using K = SparseEigenFailure::Kind;
  return failure(e.kind == SolverError::Kind::OutOfMemory ? K::OutOfMemory : K::Backend, to_string(e));
}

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

// The pencil with the symbolic analysis of A - mu B, shared by every shift.
Result<std::unique_ptr<ShiftInvertPencil>, SparseEigenFailure> analyse_pencil(const SparseMatrix& a,
                                                                              const SparseMatrix& b,
                                                                              const SparseMatrix* low) {
  auto p = std::unique_ptr<ShiftInvertPencil>(new ShiftInvertPencil{a, b, union_pattern(a, b), {}, {}, {}, 0.0});
  p->low = low_rank_term(low);
  p->shifted = p->u.shape;
  auto sym = ldlt_symbolic(p->shifted);
  if (!sym) return fail(backend_failure(sym.error()));
  p->sym = std::move(sym).value();
  return p;
}

}  // namespace tavo::analysis::eigen_detail

namespace tavo::analysis {

using namespace eigen_detail;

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

}  // namespace tavo::analysis

namespace tavo::analysis::eigen_detail {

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
    const SparseMatrix& a, const SparseMatrix& b, PencilStiffness stiffness,
    std::span<const double> released, const SparseMatrix* low) {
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
                                                                   std::optional<PencilFactor>* keep) {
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

// The inertia count below mu, moved up by a hair while mu lands on an
// eigenvalue (a zero pivot), with the point it was made at; nothing when
// `tries` points in a row land on eigenvalues.
Result<std::optional<CountAt>, SparseEigenFailure> count_off_eigenvalues(
    ShiftInvertPencil& p, double mu, std::optional<PencilFactor>* keep,
    std::size_t tries) {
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

}  // namespace tavo::analysis::eigen_detail

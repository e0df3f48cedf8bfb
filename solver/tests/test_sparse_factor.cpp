#include <gtest/gtest.h>

#include <cstring>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <Eigen/Dense>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "partitioner_random.hpp"
#include "symbolic.hpp"
#include "tavo/model/services/interrupt.hpp"
#include "tavo/solver/factor.hpp"
#include "tavo/solver/sparse.hpp"

namespace tavo {
namespace {

SparseMatrix from_dense(const Eigen::MatrixXd& a, bool keep_zeros_on_pattern = false) {
  std::vector<Triplet> t;
  for (Eigen::Index j = 0; j < a.cols(); ++j)
    for (Eigen::Index i = 0; i < a.rows(); ++i)
      if (a(i, j) != 0.0 || (keep_zeros_on_pattern && i == j))
        t.push_back({static_cast<std::size_t>(i), static_cast<std::size_t>(j), a(i, j)});
  return build_csc(static_cast<std::size_t>(a.rows()), static_cast<std::size_t>(a.cols()), t).value();
}

// A sparse symmetric positive-definite matrix shaped like a stiffness: a
// banded chain with a few long-range couplings, strongly diagonal.
Eigen::MatrixXd random_spd(int n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::uniform_int_distribution<int> pick(0, n - 1);
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(n, n);
  for (int i = 0; i + 1 < n; ++i) a(i, i + 1) = a(i + 1, i) = u(rng);
  for (int k = 0; k < n; ++k) {
    const int i = pick(rng), j = pick(rng);
    if (i != j) a(i, j) = a(j, i) = u(rng);
  }
  for (int i = 0; i < n; ++i) a(i, i) = a.row(i).cwiseAbs().sum() + 0.5 + std::fabs(u(rng));
  return a;
}

// A stiffness-like matrix of a 3D grid of nodes with six DOFs each, every
// node coupled to its neighbours by dense 6 x 6 blocks: dense enough that the
// factor is stored by supernodes.
Eigen::MatrixXd grid_spd(int nx, int ny, int nz, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  const int nodes = nx * ny * nz, n = 6 * nodes;
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(n, n);
  auto id = [&](int i, int j, int k) { return (k * ny + j) * nx + i; };
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        const int p = id(i, j, k);
        const int nb[3] = {i + 1 < nx ? id(i + 1, j, k) : -1, j + 1 < ny ? id(i, j + 1, k) : -1,
                           k + 1 < nz ? id(i, j, k + 1) : -1};
        for (int q : nb) {
          if (q < 0) continue;
          for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 6; ++c) a(6 * p + r, 6 * q + c) = a(6 * q + c, 6 * p + r) = u(rng);
        }
      }
  for (int i = 0; i < n; ++i) a(i, i) = a.row(i).cwiseAbs().sum() + 1.0;
  return a;
}

// The same shape built directly in sparse form, for sizes whose dense copy
// would not fit.
SparseMatrix grid_spd_sparse(int nx, int ny, int nz, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  const int nodes = nx * ny * nz, n = 6 * nodes;
  std::vector<Triplet> t;
  std::vector<double> rowsum(static_cast<std::size_t>(n), 1.0);
  auto id = [&](int i, int j, int k) { return (k * ny + j) * nx + i; };
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        const int p = id(i, j, k);
        const int nb[3] = {i + 1 < nx ? id(i + 1, j, k) : -1, j + 1 < ny ? id(i, j + 1, k) : -1,
                           k + 1 < nz ? id(i, j, k + 1) : -1};
        for (int q : nb) {
          if (q < 0) continue;
          for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 6; ++c) {
              const double v = u(rng);
              const auto a = static_cast<std::size_t>(6 * p + r), b = static_cast<std::size_t>(6 * q + c);
              t.push_back({a, b, v});
              t.push_back({b, a, v});
              rowsum[a] += std::fabs(v);
              rowsum[b] += std::fabs(v);
            }
        }
      }
  for (std::size_t i = 0; i < rowsum.size(); ++i) t.push_back({i, i, rowsum[i]});
  return build_csc(static_cast<std::size_t>(n), static_cast<std::size_t>(n), t).value();
}

bool supernodal(const LltFactor& f) { return f.symbolic->supernodal; }
bool supernodal(const LdltFactor& f) { return f.symbolic->supernodal; }

DenseMatrix to_block(const Eigen::MatrixXd& b) {
  DenseMatrix d = DenseMatrix::zeros(static_cast<std::size_t>(b.rows()), static_cast<std::size_t>(b.cols()));
  for (Eigen::Index j = 0; j < b.cols(); ++j)
    for (Eigen::Index i = 0; i < b.rows(); ++i) d(static_cast<std::size_t>(i), static_cast<std::size_t>(j)) = b(i, j);
  return d;
}

double max_diff(const DenseMatrix& x, const Eigen::MatrixXd& ref) {
  double m = 0;
  for (Eigen::Index j = 0; j < ref.cols(); ++j)
    for (Eigen::Index i = 0; i < ref.rows(); ++i)
      m = std::max(m, std::fabs(x(static_cast<std::size_t>(i), static_cast<std::size_t>(j)) - ref(i, j)));
  return m;
}

// ------------------------------------------------------------------ build

TEST(BuildCsc, SumsDuplicatesInListOrderAndSortsRows) {
  // (1e16 + 1) - 1e16 = 0 but (1e16 - 1e16) + 1 = 1: the list order decides.
  const std::vector<Triplet> t{{2, 0, 1e16}, {0, 0, 4.0}, {2, 0, 1.0}, {1, 1, 3.0}, {2, 0, -1e16}, {0, 1, 7.0}};
  const SparseMatrix a = build_csc(3, 2, t).value();
  EXPECT_EQ(a.col_ptr, (std::vector<std::size_t>{0, 2, 4}));
  EXPECT_EQ(a.row_idx, (std::vector<std::size_t>{0, 2, 0, 1}));
  EXPECT_EQ(a.values[0], 4.0);
  EXPECT_EQ(a.values[1], (1e16 + 1.0) - 1e16);
  EXPECT_EQ(a.coeff(2, 0), 0.0);
  EXPECT_EQ(a.coeff(0, 1), 7.0);
  EXPECT_EQ(a.coeff(2, 1), 0.0);
  // Chunks joined in order give the same matrix as one list.
  const std::vector<std::vector<Triplet>> chunks{{t[0], t[1]}, {}, {t[2], t[3], t[4]}, {t[5]}};
  const SparseMatrix b = build_csc(3, 2, std::span<const std::vector<Triplet>>(chunks)).value();
  EXPECT_EQ(a.col_ptr, b.col_ptr);
  EXPECT_EQ(a.row_idx, b.row_idx);
  EXPECT_EQ(a.values, b.values);
  // Stored zeros stay in the pattern.
  const SparseMatrix z = build_csc(2, 2, std::vector<Triplet>{{1, 0, 0.0}}).value();
  EXPECT_EQ(z.nnz(), 1u);
  const DenseMatrix d = to_dense(a);
  EXPECT_EQ(d(0, 0), 4.0);
  EXPECT_EQ(d(1, 1), 3.0);
  EXPECT_EQ(d(0, 1), 7.0);
}

TEST(BuildCsc, RefusesOutOfRangeAndHandlesEmpty) {
  auto r = build_csc(3, 3, std::vector<Triplet>{{0, 0, 1.0}, {3, 1, 2.0}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, SparseBuildError::Kind::OutOfRange);
  EXPECT_EQ(r.error().text, "triplet (3, 1) outside a 3 x 3 matrix");
  const SparseMatrix e = build_csc(4, 4, std::vector<Triplet>{}).value();
  EXPECT_EQ(e.nnz(), 0u);
  EXPECT_EQ(e.col_ptr, (std::vector<std::size_t>(5, 0)));
}

// ------------------------------------------------------------------ errors

TEST(SolverErrorDisplay, AllKinds) {
  using K = SolverError::Kind;
  EXPECT_EQ(to_string(SolverError{K::NotPositiveDefinite, "x"}),
            "matrix not positive-definite (x); check for a mechanism / unrestrained DOF");
  EXPECT_EQ(to_string(SolverError{K::NonFinite, "case 3"}),
            "non-finite solution (case 3); the system is near-singular or an input is degenerate/infinite");
  EXPECT_EQ(to_string(SolverError{K::NearSingular, "r"}),
            "near-singular system (r); the model is under-restrained (a near-mechanism) and the solution is "
            "unreliable");
  EXPECT_EQ(to_string(SolverError{K::Singular, "p"}),
            "singular matrix (p); LDLT hit an exactly zero pivot \u2014 evaluate at a perturbed shift or fix the "
            "model");
  EXPECT_EQ(to_string(SolverError{K::Backend, "oom"}), "solver backend failure (oom)");
}

// ------------------------------------------------------------------ LLT

TEST(Llt, SolvesManyRightHandSidesAgainstDenseReference) {
  for (int n : {1, 2, 3, 17, 120}) {
    const Eigen::MatrixXd a = random_spd(n, static_cast<unsigned>(n));
    const auto f = factor_llt(from_dense(a));
    ASSERT_TRUE(f.ok()) << to_string(f.error());
    Eigen::MatrixXd b = Eigen::MatrixXd::Random(n, 4);
    DenseMatrix x = to_block(b);
    solve_llt_in_place(*f, x);
    const Eigen::MatrixXd ref = a.llt().solve(b);
    EXPECT_LT(max_diff(x, ref), 1e-12 * (1 + ref.cwiseAbs().maxCoeff())) << n;
  }
}

TEST(Llt, ReadsOnlyTheLowerTriangle) {
  Eigen::MatrixXd a = random_spd(30, 5);
  Eigen::MatrixXd garbled = a;
  for (int j = 1; j < 30; ++j)
    for (int i = 0; i < j; ++i)
      if (garbled(i, j) != 0.0) garbled(i, j) = 1e3 * (i + 1);
  const auto f1 = factor_llt(from_dense(a)).value();
  const auto f2 = factor_llt(from_dense(garbled)).value();
  EXPECT_EQ(f1.values, f2.values);
}

struct PivotCase {
  const char* name;
  double diag;  // value placed on the diagonal of equation 2
  bool drop_row;
  const char* value_text;
};

class LltRefusal : public ::testing::TestWithParam<PivotCase> {};

// Every pivot that is not strictly positive and finite stops the Cholesky
// factorisation and is reported with its position; NaN and infinity too.
TEST_P(LltRefusal, NotPositiveDefiniteNamesThePivot) {
  const PivotCase& c = GetParam();
  Eigen::MatrixXd a = Eigen::MatrixXd::Identity(4, 4) * 2.0;
  a(2, 2) = c.diag;
  SparseMatrix k = from_dense(a);
  if (c.drop_row) {  // equation 2 coupled to nothing and not even stored
    std::vector<Triplet> t{{0, 0, 2.0}, {1, 1, 2.0}, {3, 3, 2.0}};
    k = build_csc(4, 4, t).value();
  }
  const auto f = factor_llt(k);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().kind, SolverError::Kind::NotPositiveDefinite);
  const std::string text = to_string(f.error());
  EXPECT_NE(text.find("in elimination order (free equation 2) is " + std::string(c.value_text)), std::string::npos)
      << text;
  EXPECT_EQ(text.rfind("matrix not positive-definite (pivot ", 0), 0u) << text;
}

INSTANTIATE_TEST_SUITE_P(Pivots, LltRefusal,
                         ::testing::Values(PivotCase{"zero_unstored", 0.0, true, "0"},
                                           PivotCase{"negative", -3.0, false, "-3"},
                                           PivotCase{"nan", std::numeric_limits<double>::quiet_NaN(), false, "NaN"},
                                           PivotCase{"inf", std::numeric_limits<double>::infinity(), false, "inf"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Llt, ConcurrentSingleColumnSolvesMatchSequential) {
  const int n = 200;
  const Eigen::MatrixXd a = random_spd(n, 9);
  const LltFactor f = factor_llt(from_dense(a)).value();
  const int cols = 16;
  Eigen::MatrixXd b = Eigen::MatrixXd::Random(n, cols);
  DenseMatrix block = to_block(b);
  solve_llt_in_place(f, block);
  std::vector<DenseMatrix> single(cols);
  std::vector<std::thread> threads;
  for (int c = 0; c < cols; ++c) {
    single[c] = to_block(b.col(c));
    threads.emplace_back([&, c] { solve_llt_in_place(f, single[c]); });
  }
  for (auto& t : threads) t.join();
  for (int c = 0; c < cols; ++c)
    for (int i = 0; i < n; ++i) EXPECT_EQ(single[c](i, 0), block(i, c));
}

// ------------------------------------------------------------------ LDLT

TEST(Ldlt, DiagonalIndefinite) {
  Eigen::MatrixXd a = Eigen::Vector3d(2, -3, 5).asDiagonal();
  const auto f = factor_ldlt(from_dense(a));
  ASSERT_TRUE(f.ok());
  std::vector<double> piv = ldlt_pivots(*f);
  std::sort(piv.begin(), piv.end());
  EXPECT_EQ(piv, (std::vector<double>{-3, 2, 5}));
  const Inertia in = ldlt_inertia(*f);
  EXPECT_EQ(in.negative, 1u);
  EXPECT_EQ(in.zero, 0u);
  EXPECT_EQ(in.positive, 2u);
}

// Sylvester's law: the pivot signs of L D L^T count the eigenvalue signs.
TEST(Ldlt, InertiaOfShiftedMatrixMatchesEigenvalues) {
  const int n = 60;
  const Eigen::MatrixXd a = random_spd(n, 21);
  const Eigen::VectorXd ev = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(a).eigenvalues();
  const SparseMatrix k0 = from_dense(a, true);
  const auto sym = ldlt_symbolic(k0).value();
  for (double shift : {0.0, 0.5 * (ev[5] + ev[6]), 0.5 * (ev[30] + ev[31]), ev[n - 1] + 1.0}) {
    Eigen::MatrixXd shifted = a - shift * Eigen::MatrixXd::Identity(n, n);
    const SparseMatrix k = from_dense(shifted, true);
    const auto f = ldlt_numeric(sym, k);
    ASSERT_TRUE(f.ok());
    const Inertia in = ldlt_inertia(*f);
    const auto expect_neg = static_cast<std::uint64_t>((ev.array() < shift).count());
    EXPECT_EQ(in.negative, expect_neg) << shift;
    EXPECT_EQ(in.negative + in.positive, static_cast<std::uint64_t>(n));
    Eigen::MatrixXd b = Eigen::MatrixXd::Random(n, 3);
    DenseMatrix x = to_block(b);
    solve_ldlt_in_place(*f, x);
    const Eigen::MatrixXd ref = shifted.lu().solve(b);
    EXPECT_LT(max_diff(x, ref), 1e-9 * (1 + ref.cwiseAbs().maxCoeff()));
  }
}

struct SingularCase {
  const char* name;
  double diag;
  bool accepted;
};

class LdltPivot : public ::testing::TestWithParam<SingularCase> {};

TEST_P(LdltPivot, ZeroAndNonFiniteRefusedSubnormalAccepted) {
  const SingularCase& c = GetParam();
  Eigen::MatrixXd a = Eigen::Vector3d(4, 1, 1).asDiagonal();
  a(1, 1) = c.diag;
  const auto f = factor_ldlt(from_dense(a, true));
  if (c.accepted) {
    ASSERT_TRUE(f.ok());
    const Inertia in = ldlt_inertia(*f);
    EXPECT_EQ(in.negative, c.diag < 0 ? 1u : 0u);
    EXPECT_EQ(in.zero, 0u);
    return;
  }
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().kind, SolverError::Kind::Singular);
  const std::string text = to_string(f.error());
  EXPECT_EQ(text.rfind("singular matrix (LDLT pivot exactly zero or non-finite: pivot ", 0), 0u) << text;
  EXPECT_NE(text.find("(free equation 1)"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Pivots, LdltPivot,
    ::testing::Values(SingularCase{"plus_zero", 0.0, false}, SingularCase{"minus_zero", -0.0, false},
                      SingularCase{"nan", std::numeric_limits<double>::quiet_NaN(), false},
                      SingularCase{"inf", -std::numeric_limits<double>::infinity(), false},
                      SingularCase{"subnormal", std::numeric_limits<double>::denorm_min(), true},
                      SingularCase{"negative_subnormal", -std::numeric_limits<double>::denorm_min(), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Ldlt, AllZeroRowAndColumnIsSingular) {
  const std::vector<Triplet> t{{0, 0, 1.0}, {2, 2, 1.0}, {2, 0, 0.5}, {0, 2, 0.5}};
  const auto f = factor_ldlt(build_csc(3, 3, t).value());
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().kind, SolverError::Kind::Singular);
  EXPECT_NE(to_string(f.error()).find("(free equation 1) is 0"), std::string::npos);
}

// A refactorisation on the kept analysis equals a fresh factorisation, value
// for value, even when entries that were stored zeros become non-zero.
TEST(Ldlt, RefactorEqualsFreshFactorOnKeptPattern) {
  const int n = 80;
  Eigen::MatrixXd a = random_spd(n, 33);
  // Pattern with stored zeros at (i, i+3): first values zero, then not.
  std::vector<Triplet> t0, t1;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const bool extra = std::abs(i - j) == 3;
      if (a(i, j) != 0.0 || extra) {
        t0.push_back({std::size_t(i), std::size_t(j), extra && a(i, j) == 0.0 ? 0.0 : a(i, j)});
        t1.push_back({std::size_t(i), std::size_t(j), (extra && a(i, j) == 0.0 ? 0.25 : a(i, j)) - (i == j ? 30 : 0)});
      }
    }
  const SparseMatrix k0 = build_csc(n, n, t0).value(), k1 = build_csc(n, n, t1).value();
  const auto sym = ldlt_symbolic(k0).value();
  ASSERT_FALSE(sym->supernodal);  // the column-by-column form
  LdltFactor f = ldlt_numeric(sym, k0).value();
  ASSERT_TRUE(ldlt_refactor(sym, f, k1).ok());
  const LdltFactor fresh = ldlt_numeric(sym, k1).value();
  EXPECT_EQ(f.values, fresh.values);
  EXPECT_EQ(ldlt_pivots(f), ldlt_pivots(fresh));
  const Inertia i1 = ldlt_inertia(f), i2 = ldlt_inertia(fresh);
  EXPECT_EQ(i1.negative, i2.negative);
  EXPECT_GT(i1.negative, 0u);
  // And it solves the new matrix.
  const Eigen::MatrixXd dense1 = [&] {
    Eigen::MatrixXd d(n, n);
    const DenseMatrix dd = to_dense(k1);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) d(i, j) = dd(i, j);
    return d;
  }();
  Eigen::MatrixXd b = Eigen::MatrixXd::Random(n, 2);
  DenseMatrix x = to_block(b);
  solve_ldlt_in_place(f, x);
  EXPECT_LT(max_diff(x, dense1.lu().solve(b)), 1e-9);
  // A different structure needs a new analysis: using the old one is a
  // broken invariant of the caller.
  EXPECT_THROW((void)ldlt_refactor(sym, f, from_dense(a)), std::logic_error);
}

// Exhausted memory is a failure of the backend, not a property of the
// matrix: it must never read as "not positive-definite", and its kind says
// memory ran out so the caller can report it as such. The child process
// caps its address space just above what it already uses, then factors a
// matrix whose factor cannot fit.
void factor_under_memory_cap(const SparseMatrix& k) {
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
  const rlimit cap{used + (8u << 20), used + (8u << 20)};
  setrlimit(RLIMIT_AS, &cap);
  const auto f = factor_llt(k);
  const auto g = factor_ldlt(k);
  std::fprintf(stderr, "%s|%s\n", f.ok() ? "ok" : to_string(f.error()).c_str(),
               g.ok() ? "ok" : to_string(g.error()).c_str());
  const bool backend = !f.ok() && !g.ok() && f.error().kind == SolverError::Kind::OutOfMemory &&
                       g.error().kind == SolverError::Kind::OutOfMemory && is_backend_failure(f.error());
  // Straight out, without the teardown of the thread pools (the BLAS
  // server threads, the task scheduler), which may need memory the cap
  // no longer leaves.
  std::_Exit(backend ? 0 : 1);
}

TEST(FactorDeathTest, ExhaustedMemoryIsABackendFailure) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's shadow mapping fills the address space that the cap
  // is measured against, and its allocator cannot fail softly under it.
  GTEST_SKIP() << "address-space cap cannot apply under AddressSanitizer";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const SparseMatrix k = grid_spd_sparse(10, 10, 10, 4);
  EXPECT_EXIT(factor_under_memory_cap(k), ::testing::ExitedWithCode(0), "solver backend failure \\(out of memory");
}

// The same for the compression of the triplets: memory, not the caller's
// indices, is what failed, and the kind says so.
void compress_under_memory_cap(const std::vector<Triplet>& t, std::size_t n) {
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
  const rlimit cap{used + (8u << 20), used + (8u << 20)};
  setrlimit(RLIMIT_AS, &cap);
  const auto a = build_csc(n, n, t);
  std::fprintf(stderr, "%s\n", a.ok() ? "ok" : a.error().text.c_str());
  std::_Exit(!a.ok() && a.error().kind == SparseBuildError::Kind::OutOfMemory ? 0 : 1);
}

TEST(FactorDeathTest, ExhaustedMemoryInTheCompressionIsSaidSo) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address-space cap cannot apply under AddressSanitizer";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 4e6 entries: the compressed copy alone needs some 50 MB.
  const std::size_t n = 2000;
  std::vector<Triplet> t;
  t.reserve(n * n);
  for (std::size_t c = 0; c < n; ++c)
    for (std::size_t r = 0; r < n; ++r) t.push_back({r, c, 1.0});
  EXPECT_EXIT(compress_under_memory_cap(t, n), ::testing::ExitedWithCode(0), "out of memory while compressing the triplets");
}

// ------------------------------------------------------------------ supernodes

// Making the pages of the factor's storage ahead of its writes changes no
// value, inside the range or around it: written values keep what they hold,
// and in storage mapped fresh pages never written still read zero, whether
// the range starts and ends on page boundaries or not (storage from the
// heap is handed out uncleared: only what was written is read back).
TEST(FactorStorage, PagesMadeAheadKeepEveryValue) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) / sizeof(double);
  const std::size_t mapped = (std::size_t{64} << 20) / sizeof(double);
  struct Case {
    std::size_t count;  // values of the storage
    bool written;       // every third page written before
    std::size_t from, length;
  };
  const Case cases[] = {
      {mapped, false, 0, mapped},                   // all of fresh storage
      {mapped, false, 3, 40 * page + 5},            // ends inside pages
      {mapped, true, page / 2, 100 * page},         // some pages written, ends inside pages
      {mapped, true, page, 8 * page},               // too few pages to be worth a call
      {std::size_t{1} << 16, true, 7, (std::size_t{1} << 16) - 9},  // from the heap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " values, " << c.from << " + " << c.length);
    const std::size_t bytes = c.count * sizeof(double);
    EXPECT_EQ(factor_storage_mapped(bytes), c.count >= mapped);
    auto* p = static_cast<double*>(factor_storage_allocate(bytes));
    auto written = [&](std::size_t i) { return c.written && (i / page) % 3 == 0; };
    for (std::size_t i = 0; i < c.count; ++i)
      if (written(i)) p[i] = 1.0 + static_cast<double>(i);
    factor_storage_map_ahead(p + c.from, c.length * sizeof(double));
    std::size_t changed = 0;
    for (std::size_t i = 0; i < c.count; ++i)
      if (written(i)) changed += p[i] != 1.0 + static_cast<double>(i);
      else if (factor_storage_mapped(bytes)) changed += p[i] != 0.0;
    EXPECT_EQ(changed, 0u);
    factor_storage_free(p, bytes);
  }
}

// The numeric step writes every value of the factor before it reads one, as
// its storage is not cleared for it: factored into storage full of NaN,
// each form (by columns, by supernodes, one supernode of tasks on several
// threads) gives the factor made in fresh storage, bit for bit, LDLT and
// LLT alike.
TEST(FactorStorage, NumericStepWritesEveryValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto same = [](const FactorValues& a, const FactorValues& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
  };
  struct Case {
    const char* name;
    SparseMatrix k;
    bool supernodal;
  };
  const Case cases[] = {{"banded chain", from_dense(random_spd(80, 33)), false},
                        {"grid", from_dense(grid_spd(4, 4, 3, 8)), true},
                        {"one supernode of ten panels", from_dense(random_spd(640, 3)), true}};
  const auto all = std::max<std::size_t>(static_cast<std::size_t>(tbb::info::default_concurrency()), 3);
  for (const Case& c : cases)
    for (std::size_t threads : {std::size_t{1}, all}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
      tbb::global_control gc(tbb::global_control::max_allowed_parallelism, threads);
      const auto sym = ldlt_symbolic(c.k).value();
      ASSERT_EQ(sym->supernodal, c.supernodal);
      const LdltFactor fresh = ldlt_numeric(sym, c.k).value();
      LdltFactor poisoned = fresh;
      std::fill(poisoned.values.begin(), poisoned.values.end(), nan);
      ASSERT_TRUE(ldlt_refactor(sym, poisoned, c.k).ok());
      EXPECT_TRUE(same(poisoned.values, fresh.values));
      if (!c.supernodal) continue;
      const LltFactor llt = factor_llt(c.k).value();
      FactorValues values(llt.values.size(), nan);
      ASSERT_FALSE(supernodal_numeric<true>(*llt.symbolic, c.k, values).has_value());
      EXPECT_TRUE(same(values, llt.values));
    }
}

TEST(Supernodal, LltAndLdltSolveAgainstDenseReference) {
  const Eigen::MatrixXd a = grid_spd(5, 4, 4, 3);
  const int n = static_cast<int>(a.rows());
  const SparseMatrix k = from_dense(a);
  const LltFactor f = factor_llt(k).value();
  ASSERT_TRUE(supernodal(f));
  // 37 columns: a full panel of 32 and a short one, each solved in place in
  // groups of four and a remainder, through narrow and wide supernodes.
  Eigen::MatrixXd b = Eigen::MatrixXd::Random(n, 37);
  DenseMatrix x = to_block(b);
  solve_llt_in_place(f, x);
  const Eigen::MatrixXd ref = a.llt().solve(b);
  EXPECT_LT(max_diff(x, ref), 1e-11 * (1 + ref.cwiseAbs().maxCoeff()));

  // Indefinite shift: inertia from the eigenvalues, solve from dense LU.
  const Eigen::VectorXd ev = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(a).eigenvalues();
  const double shift = 0.5 * (ev[100] + ev[101]);
  const Eigen::MatrixXd shifted = a - shift * Eigen::MatrixXd::Identity(n, n);
  const LdltFactor g = factor_ldlt(from_dense(shifted)).value();
  ASSERT_TRUE(supernodal(g));
  EXPECT_EQ(ldlt_inertia(g).negative, 101u);
  DenseMatrix y = to_block(b);
  solve_ldlt_in_place(g, y);
  const Eigen::MatrixXd ref2 = shifted.lu().solve(b);
  EXPECT_LT(max_diff(y, ref2), 1e-8 * (1 + ref2.cwiseAbs().maxCoeff()));
  // Pivots in elimination order: their product is the determinant.
  double logdet = 0;
  for (double d : ldlt_pivots(g)) logdet += std::log(std::fabs(d));
  double ref_logdet = 0;
  for (int i = 0; i < n; ++i) ref_logdet += std::log(std::fabs(ev[i] - shift));
  EXPECT_NEAR(logdet, ref_logdet, 1e-8 * std::fabs(ref_logdet));
}

// A caller that lays its own blocks out by rows in the factor's order (the
// static driver, straight from each case's loads) gets the bits of the
// column-major solve, block by block, a short last block included.
// The caller's poll, counting the times it is asked; it asks to stop at
// the stop_at-th (never when 0).
std::atomic<int> polls_made{0};
int polls_stop_at = 0;
bool counting_poll() { return ++polls_made == polls_stop_at; }

// A Ctrl-C during the factor of one large dense block on one thread is
// answered within the block, not after it: its steps poll panel by panel
// (seconds at the top of a large structure's tree). Not stopped, the factor
// is the same with the poll as without.
TEST(Supernodal, OneLargeBlockOnOneThreadPollsPanelByPanel) {
  constexpr int n = 640;  // one supernode, ten panels
  const SparseMatrix k = from_dense(random_spd(n, 3));
  tbb::task_arena(1).execute([&] {
    const auto s = ldlt_symbolic(k);
    ASSERT_TRUE(s.ok());
    const auto plain = ldlt_numeric(*s, k);
    ASSERT_TRUE(plain.ok());
    polls_made = 0;
    polls_stop_at = 0;
    const InterruptPoll previous = set_interrupt_poll(&counting_poll);
    const auto polled = ldlt_numeric(*s, k);
    const int made = polls_made;
    polls_made = 0;
    polls_stop_at = made / 2;
    bool stopped = false;
    try {
      (void)ldlt_numeric(*s, k);
    } catch (const Interrupted&) {
      stopped = true;
    }
    set_interrupt_poll(previous);
    ASSERT_TRUE(polled.ok());
    EXPECT_GE(made, n / 64);
    EXPECT_TRUE(stopped) << "asked to stop at poll " << made / 2 << " of " << made;
    EXPECT_EQ(std::memcmp(plain->values.data(), polled->values.data(), plain->values.size() * sizeof(double)), 0);
  });
}

TEST(Supernodal, BlocksLaidOutByTheCallerSolveAsTheColumns) {
  const SparseMatrix k = grid_spd_sparse(6, 5, 4, 9);
  const LltFactor f = factor_llt(k).value();
  ASSERT_TRUE(supernodal(f));
  const std::size_t n = k.rows, nr = 2 * kSolveBlockWidth + 5;
  Eigen::MatrixXd b = Eigen::MatrixXd::Random(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(nr));
  b.col(3).setZero();
  b(7, 3) = 1.0;  // a lone point load
  DenseMatrix x = to_block(b);
  solve_llt_in_place(f, x);
  const auto order = llt_row_order(f);
  ASSERT_EQ(order.size(), n);
  for (std::size_t c0 = 0; c0 < nr; c0 += kSolveBlockWidth) {
    const std::size_t w = std::min(nr, c0 + kSolveBlockWidth) - c0;
    std::vector<double> rows(n * w);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t c = 0; c < w; ++c)
        rows[i * w + c] = b(order[i], static_cast<Eigen::Index>(c0 + c));
    solve_llt_rows(f, rows.data(), w, false);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t c = 0; c < w; ++c)
        ASSERT_EQ(std::memcmp(&rows[i * w + c], &x(static_cast<std::size_t>(order[i]), c0 + c), sizeof(double)), 0)
            << "row " << i << ", column " << c0 + c;
  }
}

TEST(Supernodal, RefactorEqualsFreshAndFailuresNameThePivot) {
  const Eigen::MatrixXd a = grid_spd(4, 4, 3, 8);
  const int n = static_cast<int>(a.rows());
  const SparseMatrix k0 = from_dense(a);
  const auto sym = ldlt_symbolic(k0).value();
  ASSERT_TRUE(sym->supernodal);
  Eigen::MatrixXd a1 = a - 3.0 * Eigen::MatrixXd::Identity(n, n);
  const SparseMatrix k1 = from_dense(a1);
  LdltFactor f = ldlt_numeric(sym, k0).value();
  ASSERT_TRUE(ldlt_refactor(sym, f, k1).ok());
  EXPECT_EQ(f.values, ldlt_numeric(sym, k1).value().values);

  // A NaN, a zero pivot and a negative one, each at a known free equation.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), 0.0, -5.0}) {
    Eigen::MatrixXd c = a;
    const int eq = 37;
    c.row(eq).setZero();
    c.col(eq).setZero();
    c(eq, eq) = bad;
    const SparseMatrix kc = from_dense(c, true);
    const auto llt = factor_llt(kc);
    ASSERT_FALSE(llt.ok());
    EXPECT_EQ(llt.error().kind, SolverError::Kind::NotPositiveDefinite);
    EXPECT_NE(llt.error().detail.find("(free equation 37) is " + std::string(bad == 0.0 ? "0" : std::isnan(bad) ? "NaN" : "-5")),
              std::string::npos)
        << llt.error().detail;
    const auto ldlt = factor_ldlt(kc);
    if (bad < 0.0) {
      ASSERT_TRUE(ldlt.ok());
      EXPECT_EQ(ldlt_inertia(*ldlt).negative, 1u);
    } else {
      ASSERT_FALSE(ldlt.ok());
      EXPECT_EQ(ldlt.error().kind, SolverError::Kind::Singular);
    }
  }
}

// A dense block wide enough to be factored as a graph of panel and update
// tasks. Shifted indefinite, LLT refuses the first non-positive pivot of the
// unpivoted dense elimination in the same order (the oracle), whatever the
// thread count and however far the updates of later panels have run; LDLT
// counts the negative eigenvalues and solves.
TEST(Supernodal, WideBlockRefusesTheFirstPivotAndFactorsIndefinite) {
  const int n = 420;  // seven panels, update tiles of full and partial width
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-1, 1);
  Eigen::MatrixXd b(n, n);
  for (Eigen::Index j = 0; j < n; ++j)
    for (Eigen::Index i = 0; i < n; ++i) b(i, j) = u(rng);
  const Eigen::MatrixXd spd = b * b.transpose() / n + 0.05 * Eigen::MatrixXd::Identity(n, n);
  const Eigen::VectorXd ev = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(spd).eigenvalues();
  const auto s = factor_llt(from_dense(spd)).value().symbolic;
  ASSERT_TRUE(s->supernodal);
  const Eigen::MatrixXd rhs = Eigen::MatrixXd::Random(n, 3);
  const auto all = std::max<std::size_t>(static_cast<std::size_t>(tbb::info::default_concurrency()), 3);
  for (int negatives : {1, 9, 60}) {
    const double shift = 0.5 * (ev[negatives - 1] + ev[negatives]);
    const Eigen::MatrixXd a = spd - shift * Eigen::MatrixXd::Identity(n, n);
    Eigen::MatrixXd l(n, n);
    for (Eigen::Index j = 0; j < n; ++j)
      for (Eigen::Index i = 0; i < n; ++i) l(i, j) = a(s->perm[static_cast<std::size_t>(i)], s->perm[static_cast<std::size_t>(j)]);
    int first = -1;
    for (Eigen::Index j = 0; j < n && first < 0; ++j) {
      const double d = l(j, j) - l.row(j).head(j).squaredNorm();
      if (!(d > 0.0)) first = static_cast<int>(j);
      l(j, j) = std::sqrt(d);
      for (Eigen::Index i = j + 1; i < n; ++i) l(i, j) = (l(i, j) - l.row(i).head(j).dot(l.row(j).head(j))) / l(j, j);
    }
    ASSERT_GE(first, 0) << negatives;
    const SparseMatrix k = from_dense(a);
    std::string refused[2];
    for (int r = 0; r < 2; ++r) {
      tbb::global_control gc(tbb::global_control::max_allowed_parallelism, r == 0 ? 1 : all);
      const auto f = factor_llt(k);
      ASSERT_FALSE(f.ok());
      EXPECT_EQ(f.error().kind, SolverError::Kind::NotPositiveDefinite);
      refused[r] = f.error().detail;
    }
    EXPECT_EQ(refused[0], refused[1]);
    EXPECT_NE(refused[0].find("pivot " + std::to_string(first) + " of " + std::to_string(n) + " in elimination order (free equation " +
                              std::to_string(s->perm[static_cast<std::size_t>(first)]) + ") is -"),
              std::string::npos)
        << refused[0];

    const LdltFactor g = factor_ldlt(k).value();
    EXPECT_EQ(ldlt_inertia(g).negative, static_cast<std::size_t>(negatives));
    DenseMatrix x = to_block(rhs);
    solve_ldlt_in_place(g, x);
    const Eigen::MatrixXd ref = a.lu().solve(rhs);
    EXPECT_LT(max_diff(x, ref), 1e-8 * (1 + ref.cwiseAbs().maxCoeff())) << negatives;
  }
}


// ------------------------------------------------------------------ ordering and schedule

// The grid with its node runs (six equations each) and, when asked, every
// coupling between the actions of a grillage's plane and those across it
// (equations 0, 1, 5 against 2, 3, 4) stored as an exact zero.
SparseMatrix grid_with_nodes(int nx, int ny, int nz, unsigned seed, bool stored_zeros) {
  SparseMatrix k = grid_spd_sparse(nx, ny, nz, seed);
  auto in_plane = [](std::size_t e) { const std::size_t c = e % 6; return c == 0 || c == 1 || c == 5; };
  std::vector<Triplet> t;
  for (std::size_t c = 0; c < k.cols; ++c)
    for (std::size_t p = k.col_ptr[c]; p < k.col_ptr[c + 1]; ++p) {
      const std::size_t r = k.row_idx[p];
      const bool coupling = in_plane(r) != in_plane(c);
      if (coupling && !stored_zeros) continue;
      t.push_back({r, c, coupling ? 0.0 : k.values[p]});
    }
  SparseMatrix out = build_csc(k.rows, k.cols, t).value();
  for (std::size_t e = 0; e <= k.cols; e += 6) out.node_ptr.push_back(e);
  return out;
}

// Exact zeros cost no fill in a one-shot factor: the grillage whose two
// families of actions are uncoupled by stored zeros factors like the same
// matrix without them, and as two independent systems it fills far less
// than the kept pattern that a reusable analysis must hold.
TEST(Ordering, ExactZerosOfAOneShotFactorCostNoFill) {
  const SparseMatrix with_zeros = grid_with_nodes(14, 14, 1, 5, true);
  const SparseMatrix without = grid_with_nodes(14, 14, 1, 5, false);
  const LltFactor a = factor_llt(with_zeros).value(), b = factor_llt(without).value();
  EXPECT_EQ(symbolic_factor_entries(*a.symbolic), symbolic_factor_entries(*b.symbolic));
  const auto kept = ldlt_symbolic(with_zeros).value();
  EXPECT_LT(1.5 * static_cast<double>(symbolic_factor_entries(*a.symbolic)),
            static_cast<double>(symbolic_factor_entries(*kept)));
  Eigen::MatrixXd rhs = Eigen::MatrixXd::Random(static_cast<Eigen::Index>(with_zeros.rows), 3);
  DenseMatrix x = to_block(rhs), y = to_block(rhs);
  solve_llt_in_place(a, x);
  solve_ldlt_in_place(ldlt_numeric(kept, with_zeros).value(), y);
  double m = 0;
  for (std::size_t i = 0; i < x.data.size(); ++i) m = std::max(m, std::fabs(x.data[i] - y.data[i]));
  EXPECT_LT(m, 1e-12);

  // An analysis made without a matrix's zeros refuses values there.
  const LdltFactor f = factor_ldlt(with_zeros).value();
  SparseMatrix filled = with_zeros;
  for (std::size_t c = 0; c < filled.cols; ++c)
    for (std::size_t p = filled.col_ptr[c]; p < filled.col_ptr[c + 1]; ++p)
      if (filled.row_idx[p] > c && filled.values[p] == 0.0) filled.values[p] = 1e-3;
  LdltFactor g = f;
  EXPECT_THROW((void)ldlt_refactor(f.symbolic, g, filled), std::logic_error);
  EXPECT_TRUE(ldlt_refactor(f.symbolic, g, with_zeros).ok());
  EXPECT_EQ(g.values, f.values);
}

// Node runs only steer the ordering: valid or not, with dissection (a large
// grid) or minimum degree (a small one), the solution is the same.
TEST(Ordering, NodeRunsSteerTheOrderingNotTheSolution) {
  for (const auto& [nx, ny, nz] : {std::tuple{3, 3, 2}, std::tuple{8, 8, 6}}) {
    SparseMatrix k = grid_with_nodes(nx, ny, nz, 11, false);
    const Eigen::Index n = static_cast<Eigen::Index>(k.rows);
    const Eigen::MatrixXd rhs = Eigen::MatrixXd::Random(n, 2);
    DenseMatrix ref = to_block(rhs);
    {
      SparseMatrix plain = k;
      plain.node_ptr.clear();
      solve_llt_in_place(factor_llt(plain).value(), ref);
    }
    for (std::vector<std::size_t> runs : {k.node_ptr, std::vector<std::size_t>{0, 5, 3, k.cols},
                                          std::vector<std::size_t>{0, k.cols - 1}}) {
      k.node_ptr = runs;
      DenseMatrix x = to_block(rhs);
      solve_llt_in_place(factor_llt(k).value(), x);
      double m = 0;
      for (std::size_t i = 0; i < x.data.size(); ++i) m = std::max(m, std::fabs(x.data[i] - ref.data[i]));
      EXPECT_LT(m, 1e-11) << nx << " nodes along x";
    }
  }
}

// The pairs of equations of two six-equation nodes that K couples, as the
// members of a structure name them.
std::vector<std::pair<std::size_t, std::size_t>> member_couples(const SparseMatrix& k) {
  std::vector<std::pair<std::size_t, std::size_t>> couples;
  for (std::size_t c = 0; c < k.cols; ++c)
    for (std::size_t p = k.col_ptr[c]; p < k.col_ptr[c + 1]; ++p)
      if (k.row_idx[p] / 6 != c / 6) couples.emplace_back(k.row_idx[p], c);
  return couples;
}

// An ordering made ahead from the node pairs the members join serves the
// factor only when K's node graph is that one, and is then the ordering
// made from K: the same permutation and the same factor, bit for bit. A
// prediction that misses a coupling or adds one is set aside, not used.
TEST(Ordering, MadeAheadServesOnlyTheGraphItWasMadeFor) {
  const SparseMatrix k = grid_with_nodes(7, 6, 5, 13, false);
  const auto couples = member_couples(k);
  const LltFactor own = factor_llt(k).value();
  auto missing = couples, extra = couples;
  missing.erase(missing.begin() + static_cast<std::ptrdiff_t>(missing.size() / 2));
  extra.emplace_back(0, k.cols - 1);  // the two far corners of the grid
  for (const auto& [name, pairs] : {std::pair{"as assembled", couples}, std::pair{"one coupling missed", missing},
                                    std::pair{"one coupling added", extra}}) {
    const auto ahead = order_ahead(k.node_ptr, k.cols, pairs);
    ASSERT_TRUE(ahead) << name;
    const LltFactor f = factor_llt(k, ahead.get()).value();
    EXPECT_TRUE(f.symbolic->perm == own.symbolic->perm) << name;
    EXPECT_TRUE(f.values == own.values) << name;
  }
  EXPECT_THROW((void)order_ahead(k.node_ptr, k.cols, {{0, k.cols}}), std::logic_error);
}

// The structure of L against an elimination done entry by entry on the
// pattern of P K P^T (the ordering the analysis chose): eliminating column
// j joins every pair of its rows below the diagonal. The column form stores
// exactly these rows; a supernode stores them among its own (amalgamation
// may add rows). Patterns: sparse chains with long-range couplings,
// disconnected parts with an uncoupled equation (a forest of elimination
// trees), and grids of six-equation nodes with and without stored zeros.
TEST(Symbolic, StructureOfLMatchesAnEliminationOnThePattern) {
  std::vector<std::pair<std::string, SparseMatrix>> cases;
  for (unsigned seed : {1u, 2u, 3u})
    cases.push_back({"chain " + std::to_string(seed), from_dense(random_spd(60, seed))});
  {
    Eigen::MatrixXd a = Eigen::MatrixXd::Zero(46, 46);
    a.block(0, 0, 25, 25) = random_spd(25, 7);
    a.block(25, 25, 20, 20) = random_spd(20, 8);
    a(45, 45) = 3.0;
    cases.push_back({"forest", from_dense(a)});
  }
  cases.push_back({"grid", grid_with_nodes(5, 5, 4, 5, false)});
  cases.push_back({"grid with stored zeros", grid_with_nodes(4, 3, 2, 6, true)});
  bool column_seen = false, supernodal_seen = false;
  for (const auto& [name, k] : cases) {
    const auto s = ldlt_symbolic(k).value();
    const std::size_t n = s->n;
    (s->supernodal ? supernodal_seen : column_seen) = true;
    std::vector<std::vector<char>> nz(n, std::vector<char>(n, 0));  // nz[j][i], i >= j
    for (std::size_t c = 0; c < n; ++c)
      for (std::size_t p = k.col_ptr[c]; p < k.col_ptr[c + 1]; ++p) {
        const auto a = static_cast<std::size_t>(s->iperm[k.row_idx[p]]), b = static_cast<std::size_t>(s->iperm[c]);
        nz[std::min(a, b)][std::max(a, b)] = 1;
      }
    std::size_t entries = 0;
    for (std::size_t j = 0; j < n; ++j) {
      std::vector<std::size_t> rows;
      for (std::size_t i = j + 1; i < n; ++i)
        if (nz[j][i]) rows.push_back(i);
      for (std::size_t x = 0; x < rows.size(); ++x)
        for (std::size_t y = x + 1; y < rows.size(); ++y) nz[rows[x]][rows[y]] = 1;
      entries += rows.size() + 1;
      std::vector<std::size_t> stored;
      if (!s->supernodal) {
        for (std::size_t p = s->lp[j] + 1; p < s->lp[j + 1]; ++p) stored.push_back(static_cast<std::size_t>(s->li[p]));
        EXPECT_EQ(stored, rows) << name << ", column " << j;
      } else {
        const auto t = static_cast<std::size_t>(s->sn.col_super[j]);
        for (std::size_t p = s->sn.row_ptr[t]; p < s->sn.row_ptr[t + 1]; ++p)
          if (static_cast<std::size_t>(s->sn.rows[p]) > j) stored.push_back(static_cast<std::size_t>(s->sn.rows[p]));
        EXPECT_TRUE(std::includes(stored.begin(), stored.end(), rows.begin(), rows.end())) << name << ", column " << j;
      }
    }
    if (s->supernodal) EXPECT_LE(entries, symbolic_factor_entries(*s)) << name;
    else EXPECT_EQ(entries, symbolic_factor_entries(*s)) << name;
  }
  EXPECT_TRUE(column_seen && supernodal_seen) << "both storage forms of L are checked";
}

// On a structure whose factor is dear enough for several dissections to be
// weighed side by side (an 18 x 16 x 16 grid of six-equation nodes), the
// ordering chosen is the same on 1, 2 and every thread, made from K or
// ahead of it.
TEST(Schedule, OrderingDoesNotDependOnTheThreadCount) {
  const SparseMatrix k = grid_with_nodes(18, 16, 16, 3, false);
  const auto couples = member_couples(k);
  auto perm = [&](std::size_t threads, bool ahead) {
    tbb::global_control gc(tbb::global_control::max_allowed_parallelism, threads);
    if (!ahead) return ldlt_symbolic(k).value()->perm;
    return order_ahead(k.node_ptr, k.cols, couples)->perm;
  };
  const std::vector<Idx> one = perm(1, false);
  const auto all = static_cast<std::size_t>(tbb::info::default_concurrency());
  for (std::size_t threads : {std::size_t{2}, std::max<std::size_t>(all, 3)})
    EXPECT_TRUE(perm(threads, false) == one) << threads << " threads";
  // Made ahead, before the postorder of the analysis: the same again on
  // any number of threads.
  const std::vector<Idx> ahead_one = perm(1, true);
  EXPECT_TRUE(perm(std::max<std::size_t>(all, 3), true) == ahead_one);
}

// The partitioner's draws come from a per-thread copy of the C library's
// own sequence: number for number what srand and rand give, whatever the
// seed (zero and seeds above 2^31 included).
TEST(Ordering, PartitionerDrawsAreTheCLibrarysSequence) {
  ASSERT_TRUE(partitioner_draws_per_thread()) << "the partitioner does not draw through the solver's hooks";
  for (unsigned seed : {0u, 1u, 4321u, 2147483655u, 4294967295u}) {
    std::srand(seed);
    CRandomSequence own(seed);
    int differ = 0;
    for (int i = 0; i < 5000; ++i) differ += own.next() != std::rand();
    EXPECT_EQ(differ, 0) << "seed " << seed;
  }
}

// Orderings made on several threads at once, while another thread draws
// from the C library's sequence, are the ordering made alone (the three
// dissections of this grid are made side by side within each), and the
// process's abort and termination handlers are left as they were.
TEST(Schedule, DissectionsAtOnceAreTheDissectionAlone) {
  const SparseMatrix k = grid_with_nodes(18, 16, 16, 3, false);
  const std::vector<Idx> alone = ldlt_symbolic(k).value()->perm;
  struct sigaction mine {}, before {}, after {};
  mine.sa_handler = +[](int) {};
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGTERM, &mine, &before), 0);
  std::atomic<bool> done{false};
  std::thread noise([&] {
    while (!done) std::rand();
  });
  std::vector<std::vector<Idx>> at_once(4);
  {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < at_once.size(); ++i)
      threads.emplace_back([&, i] { at_once[i] = ldlt_symbolic(k).value()->perm; });
    for (std::thread& t : threads) t.join();
  }
  done = true;
  noise.join();
  for (const std::vector<Idx>& p : at_once) EXPECT_TRUE(p == alone);
  ASSERT_EQ(sigaction(SIGTERM, &before, &after), 0);
  EXPECT_EQ(after.sa_handler, mine.sa_handler);
}

// The factor, the solves of many right-hand sides, the pivots and the first
// refused pivot are bit for bit the same on 1, 2 and every thread: large
// supernodes are cut in fixed tiles and every sum has one order.
// A frame large enough that supernodes narrower than one column tile take
// the products of their descendants side by side while other branches of
// the tree are factored: every factor on all threads is the one-thread
// factor, bit for bit, time after time (a thread that took up another
// supernode while it waited would remap this one's rows).
TEST(Schedule, LargeSupernodesGatherSideBySideAsAlone) {
  const SparseMatrix k = grid_with_nodes(16, 16, 16, 3, false);
  auto values = [&](std::size_t threads) {
    tbb::global_control gc(tbb::global_control::max_allowed_parallelism, threads);
    const LltFactor f = factor_llt(k).value();
    return std::vector<double>(f.values.begin(), f.values.end());
  };
  const std::vector<double> one = values(1);
  const auto all = std::max<std::size_t>(static_cast<std::size_t>(tbb::info::default_concurrency()), 4);
  for (int run = 0; run < 4; ++run) EXPECT_TRUE(values(all) == one) << "run " << run;
}

// A grillage's tree holds many short units of work, some done while those
// ready at the start are still being handed out: each runs once, so every
// factor and every lone solve (whose sweeps go by the same units) on all
// threads is the one-thread one, bit for bit, time after time.
TEST(Schedule, ManyShortUnitsRunOnceEach) {
  const SparseMatrix k = grid_with_nodes(60, 60, 1, 7, false);
  const Eigen::MatrixXd rhs = Eigen::MatrixXd::Random(static_cast<Eigen::Index>(k.rows), 1);
  auto run = [&](std::size_t threads, int times) {
    tbb::global_control gc(tbb::global_control::max_allowed_parallelism, threads);
    std::vector<std::vector<double>> out;
    for (int i = 0; i < times; ++i) {
      const LdltFactor f = factor_ldlt(k).value();
      DenseMatrix x = to_block(rhs);
      solve_ldlt_in_place(f, x);
      out.emplace_back(f.values.begin(), f.values.end());
      out.push_back(x.data);
    }
    return out;
  };
  const auto one = run(1, 1);
  ASSERT_TRUE(factor_ldlt(k).value().symbolic->supernodal);
  const auto all = std::max<std::size_t>(static_cast<std::size_t>(tbb::info::default_concurrency()), 4);
  const auto many = run(all, 20);
  for (std::size_t i = 0; i < many.size(); i += 2) {
    EXPECT_TRUE(many[i] == one[0]) << "factor " << i / 2;
    EXPECT_TRUE(many[i + 1] == one[1]) << "solve " << i / 2;
  }
}

TEST(Schedule, FactorsAndSolvesDoNotDependOnTheThreadCount) {
  const SparseMatrix k = grid_with_nodes(9, 9, 9, 21, false);
  const Eigen::Index n = static_cast<Eigen::Index>(k.rows);
  const Eigen::MatrixXd rhs = Eigen::MatrixXd::Random(n, 70);
  SparseMatrix shifted = k, broken = k;
  for (std::size_t c = 0; c < k.cols; ++c)
    for (std::size_t p = k.col_ptr[c]; p < k.col_ptr[c + 1]; ++p)
      if (k.row_idx[p] == c) {
        shifted.values[p] -= 8.0;
        if (c == 17 || c == 3000) broken.values[p] = -1.0;  // two failures in far apart subtrees
      }
  struct Run {
    std::vector<double> llt, ldlt, x, y, z, zl;
    std::string refused;
  };
  // A block of columns alone sweeps back down the tree on the worker pool.
  const Eigen::MatrixXd few = rhs.leftCols(32);
  auto run = [&](std::size_t threads) {
    tbb::global_control gc(tbb::global_control::max_allowed_parallelism, threads);
    Run r;
    const LltFactor f = factor_llt(k).value();
    const LdltFactor g = factor_ldlt(shifted).value();
    DenseMatrix x = to_block(rhs), y = to_block(rhs);
    solve_llt_in_place(f, x);
    solve_ldlt_in_place(g, y);
    DenseMatrix z = to_block(few), zl = to_block(few);
    solve_llt_in_place(f, z);
    solve_ldlt_in_place(g, zl);
    r.z = z.data;
    r.zl = zl.data;
    r.llt.assign(f.values.begin(), f.values.end());
    r.ldlt.assign(g.values.begin(), g.values.end());
    r.x = x.data;
    r.y = y.data;
    r.refused = factor_llt(broken).error().detail;
    return r;
  };
  const Run one = run(1);
  ASSERT_TRUE(factor_llt(k).value().symbolic->supernodal);
  const auto all = static_cast<std::size_t>(tbb::info::default_concurrency());
  for (std::size_t threads : {std::size_t{2}, std::max<std::size_t>(all, 3)}) {
    const Run other = run(threads);
    EXPECT_TRUE(other.llt == one.llt) << threads << " threads";
    EXPECT_TRUE(other.ldlt == one.ldlt) << threads << " threads";
    EXPECT_TRUE(other.x == one.x) << threads << " threads";
    EXPECT_TRUE(other.y == one.y) << threads << " threads";
    EXPECT_TRUE(other.z == one.z) << threads << " threads";
    EXPECT_TRUE(other.zl == one.zl) << threads << " threads";
    EXPECT_EQ(other.refused, one.refused);
  }
  // The refusal named is the first pivot in elimination order.
  const auto s = factor_llt(k).value().symbolic;
  const std::size_t first = std::min(s->iperm[17], s->iperm[3000]);
  EXPECT_NE(one.refused.find("pivot " + std::to_string(first) + " of "), std::string::npos) << one.refused;
  // Every solved column is right, whichever block of columns it was solved in.
  Eigen::MatrixXd dense(n, n);
  dense.setZero();
  for (std::size_t c = 0; c < k.cols; ++c)
    for (std::size_t p = k.col_ptr[c]; p < k.col_ptr[c + 1]; ++p) dense(static_cast<Eigen::Index>(k.row_idx[p]), static_cast<Eigen::Index>(c)) = k.values[p];
  DenseMatrix x{k.rows, 70, one.x};
  EXPECT_LT(max_diff(x, dense.llt().solve(rhs)), 1e-11);
  DenseMatrix z{k.rows, 32, one.z};
  EXPECT_LT(max_diff(z, dense.llt().solve(few)), 1e-11);
}

// Fields in which two analyses differ, by name.
std::vector<std::string> differing_fields(const SymbolicAnalysis& a, const SymbolicAnalysis& b) {
  std::vector<std::string> out;
  auto check = [&](const char* name, bool same) {
    if (!same) out.push_back(name);
  };
  check("n", a.n == b.n);
  check("perm", a.perm == b.perm);
  check("iperm", a.iperm == b.iperm);
  check("cp", a.cp == b.cp);
  check("ci", a.ci == b.ci);
  check("kpos", a.kpos == b.kpos);
  check("zeros_dropped", a.zeros_dropped == b.zeros_dropped);
  check("parent", a.parent == b.parent);
  check("supernodal", a.supernodal == b.supernodal);
  check("lp", a.lp == b.lp);
  check("li", a.li == b.li);
  check("sn.start", a.sn.start == b.sn.start);
  check("sn.row_ptr", a.sn.row_ptr == b.sn.row_ptr);
  check("sn.rows", a.sn.rows == b.sn.rows);
  check("sn.value_ptr", a.sn.value_ptr == b.sn.value_ptr);
  check("sn.col_super", a.sn.col_super == b.sn.col_super);
  check("sn.max_rows", a.sn.max_rows == b.sn.max_rows);
  check("sn.max_cols", a.sn.max_cols == b.sn.max_cols);
  check("sn.parent", a.sn.parent == b.sn.parent);
  check("sn.upd_ptr", a.sn.upd_ptr == b.sn.upd_ptr);
  check("sn.upd_src", a.sn.upd_src == b.sn.upd_src);
  check("sn.upd_row", a.sn.upd_row == b.sn.upd_row);
  check("sn.first", a.sn.first == b.sn.first);
  check("sn.work", a.sn.work == b.sn.work);  // bit for bit: it sets the units of work
  check("value_length", a.value_length == b.value_length);
  check("factor_entries", a.factor_entries == b.factor_entries);
  check("lower_nnz", a.lower_nnz == b.lower_nnz);
  check("pattern_hash", a.pattern_hash == b.pattern_hash);
  return out;
}

// The symbolic analysis, whose stages run side by side on the pool, is the
// same field by field in an arena of 1, 2 and every thread: a 3D grid of
// six-equation nodes with stored zeros (supernodes; analysed with its zeros
// and, for a one-shot factor, without) and a long strip of nodes (columns).
TEST(Schedule, SymbolicAnalysisDoesNotDependOnTheThreadCount) {
  const SparseMatrix grid = grid_with_nodes(9, 9, 9, 4, true), strip = grid_with_nodes(700, 2, 1, 9, true);
  using Analyse = std::function<std::shared_ptr<const SymbolicAnalysis>(const SparseMatrix&)>;
  const std::vector<std::tuple<std::string, const SparseMatrix*, Analyse, bool>> cases = {
      {"grid, zeros kept", &grid, [](const SparseMatrix& k) { return ldlt_symbolic(k).value(); }, true},
      {"grid, zeros dropped", &grid, [](const SparseMatrix& k) { return factor_llt(k).value().symbolic; }, true},
      {"strip", &strip, [](const SparseMatrix& k) { return ldlt_symbolic(k).value(); }, false},
  };
  const int all = std::max(tbb::info::default_concurrency(), 3);
  for (const auto& [name, k, analyse, supernodal] : cases) {
    auto in_arena = [&, &k = k, &analyse = analyse](int threads) {
      std::shared_ptr<const SymbolicAnalysis> s;
      tbb::task_arena(threads).execute([&] { s = analyse(*k); });
      return s;
    };
    const auto one = in_arena(1);
    EXPECT_EQ(one->supernodal, supernodal) << name;
    for (int threads : {2, all}) {
      const auto other = in_arena(threads);
      EXPECT_TRUE(differing_fields(*one, *other).empty())
          << name << " on " << threads << " threads differs in " << ::testing::PrintToString(differing_fields(*one, *other));
    }
  }
}

}  // namespace
}  // namespace tavo

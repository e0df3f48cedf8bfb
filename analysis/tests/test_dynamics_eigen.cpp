// Generalized symmetric eigen solves: dense against closed forms, sparse
// against dense, and the helpers of the buckling engines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tavo/analysis/dynamics/eigen.hpp"
#include "tavo/analysis/dynamics/system.hpp"

namespace tavo::analysis {
namespace {

DenseMatrix dense(std::size_t n, std::initializer_list<double> row_major) {
  DenseMatrix a = DenseMatrix::zeros(n, n);
  std::size_t k = 0;
  for (double v : row_major) {
    a(k / n, k % n) = v;
    ++k;
  }
  return a;
}

double b_product(const DenseMatrix& b, const std::vector<double>& x, const std::vector<double>& y) {
  double s = 0;
  for (std::size_t i = 0; i < b.rows; ++i)
    for (std::size_t j = 0; j < b.cols; ++j) s += x[i] * b(i, j) * y[j];
  return s;
}

SparseMatrix sparse_of(const DenseMatrix& a) {
  std::vector<Triplet> t;
  for (std::size_t j = 0; j < a.cols; ++j)
    for (std::size_t i = 0; i < a.rows; ++i)
      if (a(i, j) != 0.0) t.push_back({i, j, a(i, j)});
  return build_csc(a.rows, a.cols, t).value();
}

constexpr DenseEigenRoute kRoutes[] = {DenseEigenRoute::Sweeps, DenseEigenRoute::Blocked};

TEST(DenseEigen, TwoStoreyShearFrameClosedForm) {
  // Two equal storeys: k = 1000, m = 2 gives omega^2 = (k/m)(3 -+ sqrt 5)/2.
  const double k = 1000, m = 2;
  const DenseMatrix kk = dense(2, {2 * k, -k, -k, k});
  const DenseMatrix mm = dense(2, {m, 0, 0, m});
  for (const DenseEigenRoute route : kRoutes) {
    SCOPED_TRACE(static_cast<int>(route));
    auto r = generalized_symmetric_eigen(kk, mm, route);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->eigenvalues[0], k / m * (3 - std::sqrt(5.0)) / 2, 1e-10);
    EXPECT_NEAR(r->eigenvalues[1], k / m * (3 + std::sqrt(5.0)) / 2, 1e-10);
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) EXPECT_NEAR(b_product(mm, r->modes[i], r->modes[j]), i == j ? 1.0 : 0.0, 1e-12);
    auto only = generalized_symmetric_eigenvalues(kk, mm, route);
    ASSERT_TRUE(only);
    EXPECT_NEAR((*only)[0], r->eigenvalues[0], 1e-10);
    EXPECT_NEAR((*only)[1], r->eigenvalues[1], 1e-10);
  }
}

TEST(DenseEigen, BothRoutesGiveAChainOfConsistentMassesItsClosedForm) {
  // n bars in a row held at both ends, K = k tridiag(-1, 2, -1) and the
  // consistent mass M = m/6 tridiag(1, 4, 1): both share the sine modes, so
  // mu_j = 6 (k/m) (1 - cos t) / (2 + cos t), t = j pi / (n + 1); each mode
  // the sine j, M-normalised, with its sign chosen by its largest entry.
  const std::size_t n = 300;
  const double k = 2.0e7, m = 3.0;
  DenseMatrix kk = DenseMatrix::zeros(n, n), mm = DenseMatrix::zeros(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    kk(i, i) = 2 * k;
    mm(i, i) = 4 * m / 6;
    if (i + 1 < n) {
      kk(i, i + 1) = kk(i + 1, i) = -k;
      mm(i, i + 1) = mm(i + 1, i) = m / 6;
    }
  }
  const double pi = std::acos(-1.0), top = 12 * k / m;
  for (const DenseEigenRoute route : kRoutes) {
    SCOPED_TRACE(static_cast<int>(route));
    const auto r = generalized_symmetric_eigen(kk, mm, route);
    ASSERT_TRUE(r);
    for (std::size_t j = 1; j <= n; j += 37) {
      const double t = static_cast<double>(j) * pi / static_cast<double>(n + 1);
      EXPECT_NEAR(r->eigenvalues[j - 1], 6 * k / m * (1 - std::cos(t)) / (2 + std::cos(t)), 1e-13 * top);
      const std::vector<double>& phi = r->modes[j - 1];
      EXPECT_NEAR(b_product(mm, phi, phi), 1.0, 1e-12);
      // The sine j up to its scale, positive at its first peak (peaks
      // within 1e-6 of the largest count as equal).
      double largest = 0.0;
      for (double x : phi) largest = std::max(largest, std::abs(x));
      std::size_t peak = 0;
      while (std::abs(phi[peak]) < (1 - 1e-6) * largest) ++peak;
      EXPECT_GT(phi[peak], 0.0);
      const double scale = phi[peak] / std::sin(static_cast<double>(peak + 1) * t);
      for (std::size_t i = 0; i < n; i += 29) EXPECT_NEAR(phi[i], scale * std::sin(static_cast<double>(i + 1) * t), 1e-9);
    }
    // Frequencies asked for alone are those of the modes: on the blocked
    // route the same pairs, digit for digit.
    const auto only = generalized_symmetric_eigenvalues(kk, mm, route);
    ASSERT_TRUE(only);
    for (std::size_t i = 0; i < n; ++i) {
      if (route == DenseEigenRoute::Blocked)
        EXPECT_EQ((*only)[i], r->eigenvalues[i]);
      else
        EXPECT_NEAR((*only)[i], r->eigenvalues[i], 1e-13 * top);
    }
  }
}

TEST(DenseEigen, CoupledMassMatrixIsMassNormalised) {
  const DenseMatrix kk = dense(3, {4, -1, 0, -1, 4, -1, 0, -1, 4});
  const DenseMatrix mm = dense(3, {2, 0.5, 0, 0.5, 2, 0.5, 0, 0.5, 2});
  auto r = generalized_symmetric_eigen(kk, mm);
  ASSERT_TRUE(r);
  for (std::size_t i = 0; i < 3; ++i) {
    if (i) EXPECT_LT(r->eigenvalues[i - 1], r->eigenvalues[i]);
    EXPECT_NEAR(b_product(mm, r->modes[i], r->modes[i]), 1.0, 1e-12);
    // K phi = mu M phi
    for (std::size_t row = 0; row < 3; ++row) {
      double kp = 0, mp = 0;
      for (std::size_t c = 0; c < 3; ++c) {
        kp += kk(row, c) * r->modes[i][c];
        mp += mm(row, c) * r->modes[i][c];
      }
      EXPECT_NEAR(kp, r->eigenvalues[i] * mp, 1e-12);
    }
  }
}

TEST(DenseEigen, EmptyProblemAndNonPositiveMass) {
  auto e = generalized_symmetric_eigen(DenseMatrix::zeros(0, 0), DenseMatrix::zeros(0, 0));
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->eigenvalues.empty());
  EXPECT_TRUE(generalized_symmetric_eigenvalues(DenseMatrix::zeros(0, 0), DenseMatrix::zeros(0, 0))->empty());
  const DenseMatrix kk = dense(2, {2, -1, -1, 2});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const DenseMatrix& mm : {dense(2, {1, 0, 0, 0}), dense(2, {1, 0, 0, -1}), dense(2, {nan, 0, 0, 1})}) {
    for (const DenseEigenRoute route : kRoutes) {
      EXPECT_FALSE(generalized_symmetric_eigen(kk, mm, route));
      EXPECT_FALSE(generalized_symmetric_eigenvalues(kk, mm, route));
    }
    EXPECT_FALSE(dense_cholesky(mm));
  }
}

TEST(DenseEigen, CholeskySolvesRoundTrip) {
  const DenseMatrix a = dense(3, {4, 2, 0.4, 2, 5, 1, 0.4, 1, 3});
  auto l = dense_cholesky(a);
  ASSERT_TRUE(l);
  EXPECT_EQ((*l)(0, 1), 0.0);
  const std::vector<double> b{1, -2, 3};
  const auto x = dense_cholesky_solve(*l, b);
  for (std::size_t i = 0; i < 3; ++i) {
    double s = 0;
    for (std::size_t j = 0; j < 3; ++j) s += a(i, j) * x[j];
    EXPECT_NEAR(s, b[i], 1e-12);
  }
}

// A chain of n springs and masses fixed at one end: a banded sparse problem
// whose eigenvalues are known in closed form,
// mu_j = 4 k/m sin^2((2j - 1) pi / (2 (2n + 1))).
TEST(SparseEigen, SpringChainMatchesClosedFormAndDense) {
  const std::size_t n = 400;
  const double k = 3.0e6, m = 12.0;
  DenseMatrix kk = DenseMatrix::zeros(n, n), mm = DenseMatrix::zeros(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    kk(i, i) = i + 1 < n ? 2 * k : k;
    if (i + 1 < n) kk(i, i + 1) = kk(i + 1, i) = -k;
    mm(i, i) = m;
  }
  auto r = lowest_generalized_modes(sparse_of(kk), sparse_of(mm), 12);
  ASSERT_TRUE(r.ok()) << r.error().detail;
  ASSERT_GE(r->eigenvalues.size(), 12u);
  const double pi = std::acos(-1.0);
  for (std::size_t j = 1; j <= 12; ++j) {
    const double s = std::sin((2.0 * j - 1.0) * pi / (2.0 * (2.0 * n + 1.0)));
    EXPECT_NEAR(r->eigenvalues[j - 1], 4 * k / m * s * s, 1e-9 * 4 * k / m * s * s);
  }
  auto d = generalized_symmetric_eigen(kk, mm);
  ASSERT_TRUE(d);
  for (std::size_t j = 0; j < 12; ++j)
    for (std::size_t i = 0; i < n; i += 37) EXPECT_NEAR(r->modes[j][i], d->modes[j][i], 1e-7);
}

// Two identical uncoupled chains: every eigenvalue is double. The inertia
// count must see both copies.
TEST(SparseEigen, RepeatedEigenvaluesAreAllFound) {
  const std::size_t half = 150, n = 2 * half;
  DenseMatrix kk = DenseMatrix::zeros(n, n), mm = DenseMatrix::zeros(n, n);
  for (std::size_t c = 0; c < 2; ++c)
    for (std::size_t i = 0; i < half; ++i) {
      const std::size_t g = c * half + i;
      kk(g, g) = i + 1 < half ? 2.0 : 1.0;
      if (i + 1 < half) kk(g, g + 1) = kk(g + 1, g) = -1.0;
      mm(g, g) = 1.0;
    }
  auto r = lowest_generalized_modes(sparse_of(kk), sparse_of(mm), 10);
  ASSERT_TRUE(r.ok()) << r.error().detail;
  auto d = generalized_symmetric_eigenvalues(kk, mm);
  for (std::size_t j = 0; j < 10; ++j) EXPECT_NEAR(r->eigenvalues[j], (*d)[j], 1e-12);
}

// A truss of like members in miniature: a chain of joints held at one end,
// and between each two joints a member of four masses on springs far softer
// than the chain's. Each mode of a member with its ends held repeats once a
// member, split only by the members' slight coupling through the joints:
// four clusters of 149 values, each within parts in 1e4, the lowest 120
// running into the first.
struct LikeMembers {
  DenseMatrix kk, mm;
};

LikeMembers like_members() {
  const std::size_t joints = 150, inner = 4, members = joints - 1;
  const std::size_t n = joints + members * inner;
  LikeMembers t{DenseMatrix::zeros(n, n), DenseMatrix::zeros(n, n)};
  const auto spring = [&](std::size_t a, std::size_t b, double k) {
    t.kk(a, a) += k;
    t.kk(b, b) += k;
    t.kk(a, b) -= k;
    t.kk(b, a) -= k;
  };
  const double chain = 200.0, soft = 1.0, joint_mass = 1.0, inner_mass = 0.01;
  t.kk(0, 0) += chain;  // the chain held at its first joint
  for (std::size_t j = 0; j < joints; ++j) t.mm(j, j) = joint_mass;
  for (std::size_t j = 0; j + 1 < joints; ++j) {
    spring(j, j + 1, chain);
    const std::size_t first = joints + j * inner;
    spring(j, first, soft);
    for (std::size_t i = 0; i + 1 < inner; ++i) spring(first + i, first + i + 1, soft);
    spring(first + inner - 1, j + 1, soft);
    for (std::size_t i = 0; i < inner; ++i) t.mm(first + i, first + i) = inner_mass;
  }
  return t;
}

StopRule never_met() {
  StopRule never;
  never.count = [](std::span<const double>, const DenseMatrix&) { return std::optional<std::size_t>{}; };
  return never;
}

// Every value of the range and its mode against the dense pencil.
TEST(SparseEigen, ClustersOfLikeMembersAreEveryValueOfTheRange) {
  const auto [kk, mm] = like_members();
  const std::size_t n = kk.rows;
  auto d = generalized_symmetric_eigen(kk, mm, DenseEigenRoute::Blocked);
  ASSERT_TRUE(d);
  const std::size_t wanted = 120;
  auto r = lowest_modes_by_rule(sparse_of(kk), sparse_of(mm), 24, wanted, never_met(), PencilStiffness::Structure, {});
  ASSERT_TRUE(r.ok()) << r.error().detail;
  ASSERT_EQ(r->eigenvalues.size(), wanted);
  // K phi = mu M phi, and M-orthonormal: a cluster's modes are any basis of
  // its space, so they are checked by their equation, not entry by entry.
  std::vector<std::vector<double>> mx(wanted, std::vector<double>(n, 0.0));
  for (std::size_t j = 0; j < wanted; ++j) {
    EXPECT_NEAR(r->eigenvalues[j], d->eigenvalues[j], 1e-10 * d->eigenvalues[j]) << j;
    std::vector<double> kx(n, 0.0);
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t b = 0; b < n; ++b) {
        kx[a] += kk(a, b) * r->modes[j][b];
        mx[j][a] += mm(a, b) * r->modes[j][b];
      }
    double res = 0.0, scale = 0.0;
    for (std::size_t a = 0; a < n; ++a) {
      res = std::max(res, std::abs(kx[a] - r->eigenvalues[j] * mx[j][a]));
      scale = std::max(scale, std::abs(kx[a]));
    }
    EXPECT_LT(res, 1e-8 * scale) << j;
    for (std::size_t i = 0; i <= j; ++i) {
      double p = 0.0;
      for (std::size_t a = 0; a < n; ++a) p += mx[i][a] * r->modes[j][a];
      EXPECT_NEAR(p, i == j ? 1.0 : 0.0, 1e-8) << i << " " << j;
    }
  }
}

// The same miniature truss as a buckling pencil, K the springs and KG the
// masses' matrix: its multipliers come in the clusters of its like members,
// which stall a single basis, and the range is taken in slices. With members
// in tension beside it (a strand bundle's bending, next to no stiffness
// against a tension: multipliers of about -1e-7, whose 1 / lambda dwarfs
// every wanted one in the refinement's span), the range is answered as well.
// Every multiplier against the dense pencil, each mode by its equation.
TEST(SparseEigen, BucklingClustersAndMembersInTensionAreEveryMultiplierOfTheRange) {
  const auto [truss_k, truss_g] = like_members();
  for (const std::size_t tension : {0u, 300u}) {
    SCOPED_TRACE(tension);
    const std::size_t m = truss_k.rows, n = m + tension;
    DenseMatrix kk = DenseMatrix::zeros(n, n), kg = DenseMatrix::zeros(n, n);
    for (std::size_t j = 0; j < m; ++j)
      for (std::size_t i = 0; i < m; ++i) {
        kk(i, j) = truss_k(i, j);
        kg(i, j) = truss_g(i, j);
      }
    for (std::size_t i = m; i < n; ++i) {
      kk(i, i) = 1e-7 * (1.0 + 1e-3 * static_cast<double>(i - m));
      kg(i, i) = -1.0;
      // Each tied to a joint of the truss, as a stay to the deck.
      const std::size_t joint = (i - m) % 150;
      kk(i, joint) = kk(joint, i) = 1e-9;
    }
    const std::size_t wanted = 24;
    auto r = lowest_buckling_modes(sparse_of(kk), sparse_of(kg), wanted, 1e9);
    ASSERT_TRUE(r.ok()) << r.error().detail;
    ASSERT_EQ(r->eigenvalues.size(), wanted);
    const auto every = every_buckling_mode(sparse_of(kk), sparse_of(kg), 1e9, {}, DenseEigenRoute::Blocked);
    ASSERT_TRUE(every);
    for (std::size_t j = 0; j < wanted; ++j) {
      const double want = every->eigenvalues[j];
      ASSERT_GT(want, 0.0);
      EXPECT_NEAR(r->eigenvalues[j], want, 1e-10 * want) << j;
      double res = 0.0, scale = 0.0;
      for (std::size_t a = 0; a < n; ++a) {
        double kx = 0.0, gx = 0.0;
        for (std::size_t b = 0; b < n; ++b) {
          kx += kk(a, b) * r->modes[j][b];
          gx += kg(a, b) * r->modes[j][b];
        }
        res = std::max(res, std::abs(kx - r->eigenvalues[j] * gx));
        scale = std::max(scale, std::abs(kx));
      }
      EXPECT_LT(res, 1e-8 * scale) << j;
    }
  }
}

// A mass given as a sparse matrix less a low-rank term (B = b - u u^T, the
// form a modal mass takes where it sets apart turns of joints tied only by
// torsion over many equations) solves as the same mass summed: the sliced
// sparse route, whose shifts inside the spectrum factor b and correct for
// the term (Woodbury, and the inertia by the capacitance's), the dense route
// and the highest eigenvalue a time history's stability limit takes.
TEST(SparseEigen, AMassLessALowRankTermIsThatMass) {
  const auto [kk, mm] = like_members();
  const std::size_t n = kk.rows, r = 3;
  std::vector<Triplet> ut;
  DenseMatrix b = mm;
  for (std::size_t c = 0; c < r; ++c)
    for (std::size_t i = c; i < n; i += 37) ut.push_back({i, c, 0.05 * (1.0 + 0.3 * static_cast<double>(c))});
  const SparseMatrix u = build_csc(n, r, ut).value();
  const DenseMatrix ud = to_dense(u);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t c = 0; c < r; ++c) b(i, j) += ud(i, c) * ud(j, c);
  const SparseMatrix k = sparse_of(kk), m = sparse_of(mm), bs = sparse_of(b);

  const std::size_t wanted = 120;
  auto whole = lowest_modes_by_rule(k, m, 24, wanted, never_met(), PencilStiffness::Structure, {});
  auto split = lowest_modes_by_rule(k, bs, 24, wanted, never_met(), PencilStiffness::Structure, {}, &u);
  ASSERT_TRUE(whole.ok() && split.ok());
  ASSERT_EQ(split->eigenvalues.size(), wanted);
  for (std::size_t j = 0; j < wanted; ++j)
    EXPECT_NEAR(split->eigenvalues[j], whole->eigenvalues[j], 1e-10 * whole->eigenvalues[j]) << j;
  // The modes are the summed mass's: mass-normalised in it, K phi = mu M phi.
  for (std::size_t j = 0; j < wanted; j += 7) {
    const std::vector<double>& phi = split->modes[j];
    EXPECT_NEAR(b_product(mm, phi, phi), 1.0, 1e-9) << j;
    double res = 0.0, scale = 0.0;
    for (std::size_t a = 0; a < n; ++a) {
      double kx = 0.0, mx = 0.0;
      for (std::size_t c = 0; c < n; ++c) {
        kx += kk(a, c) * phi[c];
        mx += mm(a, c) * phi[c];
      }
      res = std::max(res, std::abs(kx - split->eigenvalues[j] * mx));
      scale = std::max(scale, std::abs(kx));
    }
    EXPECT_LT(res, 1e-8 * scale) << j;
  }

  auto dense_whole = finite_generalized_modes(k, m, false, DenseEigenRoute::Blocked);
  auto dense_split = finite_generalized_modes(k, bs, false, DenseEigenRoute::Blocked, &u);
  ASSERT_TRUE(dense_whole.ok() && dense_split.ok());
  ASSERT_EQ(dense_split->eigenvalues.size(), n);
  for (std::size_t j = 0; j < n; j += 11)
    EXPECT_NEAR(dense_split->eigenvalues[j], dense_whole->eigenvalues[j], 1e-9 * dense_whole->eigenvalues[j]) << j;

  auto mf = factor_llt(m);
  auto bf = factor_llt(bs);
  ASSERT_TRUE(mf.ok() && bf.ok());
  const std::optional<LessOuterSolve> less = less_outer_solve(bf.value(), u, 1.0);
  ASSERT_TRUE(less);
  auto top_whole = largest_generalized_eigenvalue(k, m, mf.value());
  auto top_split = largest_generalized_eigenvalue(k, bs, bf.value(), &*less);
  ASSERT_TRUE(top_whole.ok() && top_split.ok());
  EXPECT_NEAR(top_split.value(), top_whole.value(), 1e-7 * top_whole.value());
  // Less more than it holds, the mass is not positive-definite.
  EXPECT_FALSE(less_outer_solve(bf.value(), u, 1e3));
}

// A pencil with four distinct eigenvalues: the Krylov space of a start block
// holds 17 directions at most (every direction of the three triple
// eigenvalues and the start block's share of the rest), so the basis runs
// out of new directions within a few blocks and must carry on with fresh
// ones to find each copy of a triple eigenvalue. B is diagonal with
// unequal masses, A = B diag(lambda): the eigenpairs are (lambda_i, e_i).
// Counts that end inside a triple value and the largest multiplicity (more
// copies than one block holds) are part of the table.
TEST(SparseEigen, KrylovSpaceExhaustedByFewDistinctEigenvalues) {
  struct Case {
    std::vector<std::pair<double, std::size_t>> values;  // eigenvalue, multiplicity
    std::size_t count;
  };
  const std::size_t n = 200;
  for (const Case& k : {Case{{{1.0, 3}, {2.0, 3}, {5.0, 3}, {10.0, n - 9}}, 6},
                        Case{{{1.0, 3}, {2.0, 3}, {5.0, 3}, {10.0, n - 9}}, 4},
                        Case{{{0.5, 11}, {3.0, 2}, {7.0, n - 13}}, 13}}) {
    DenseMatrix kk = DenseMatrix::zeros(n, n), mm = DenseMatrix::zeros(n, n);
    std::vector<double> lambda;
    for (const auto& [value, times] : k.values) lambda.insert(lambda.end(), times, value);
    for (std::size_t i = 0; i < n; ++i) {
      // Equations of a value spread over the matrix, not in blocks.
      const std::size_t g = (i * 37) % n;
      mm(g, g) = 1.0 + 0.01 * static_cast<double>(i % 7);
      kk(g, g) = lambda[i] * mm(g, g);
    }
    auto r = lowest_generalized_modes(sparse_of(kk), sparse_of(mm), k.count);
    ASSERT_TRUE(r.ok()) << r.error().detail;
    ASSERT_EQ(r->eigenvalues.size(), k.count);
    for (std::size_t j = 0; j < k.count; ++j) {
      EXPECT_NEAR(r->eigenvalues[j], lambda[j], 1e-10 * lambda[j]) << k.count << "/" << j;
      // M-normalised, and K phi = lambda M phi.
      double norm = 0.0, res = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        const double phi = r->modes[j][i];
        norm += phi * mm(i, i) * phi;
        res = std::max(res, std::abs(kk(i, i) * phi - r->eigenvalues[j] * mm(i, i) * phi));
      }
      EXPECT_NEAR(norm, 1.0, 1e-12);
      EXPECT_LT(res, 1e-9 * r->eigenvalues[j]);
    }
  }
}

// A free chain (no support) has a rigid-body mode at zero: the shift must go
// below it.
TEST(SparseEigen, FloatingStructureRigidModeAtZero) {
  const std::size_t n = 200;
  DenseMatrix kk = DenseMatrix::zeros(n, n), mm = DenseMatrix::zeros(n, n);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    kk(i, i) += 1.0;
    kk(i + 1, i + 1) += 1.0;
    kk(i, i + 1) = kk(i + 1, i) = -1.0;
  }
  for (std::size_t i = 0; i < n; ++i) mm(i, i) = 1.0;
  auto r = lowest_generalized_modes(sparse_of(kk), sparse_of(mm), 5);
  ASSERT_TRUE(r.ok()) << r.error().detail;
  auto d = generalized_symmetric_eigenvalues(kk, mm);
  EXPECT_NEAR(r->eigenvalues[0], 0.0, 1e-10);
  for (std::size_t j = 1; j < 5; ++j) EXPECT_NEAR(r->eigenvalues[j], (*d)[j], 1e-11);
}

// A mass only semi-definite (equations without mass) is an ordinary pencil:
// a massless equation has no finite eigenvalue and the others keep theirs,
// on the dense and the sparse path alike. K = diag(1 .. n), M = I but on the
// massless equations: the eigenvalues are the indices of the equations with
// mass, each mode the unit vector of its equation. Fewer finite eigenvalues
// than asked gives every one of them.
TEST(ModalPencil, SemiDefiniteMassKeepsTheFiniteEigenvalues) {
  struct Case {
    std::vector<std::size_t> massless;
    std::size_t count;  // asked of the sparse path
  };
  const std::size_t n = 60;
  std::vector<std::size_t> all_but_four;
  for (std::size_t i = 0; i < n; ++i)
    if (i != 3 && i != 20 && i != 40 && i != 59) all_but_four.push_back(i);
  for (const Case& c : {Case{{17}, 20}, Case{{0, 1, 2}, 10}, Case{all_but_four, 10}}) {
    DenseMatrix kk = DenseMatrix::zeros(n, n), mm = DenseMatrix::zeros(n, n);
    std::vector<double> finite;
    for (std::size_t i = 0; i < n; ++i) {
      kk(i, i) = static_cast<double>(i + 1);
      const bool massless = std::find(c.massless.begin(), c.massless.end(), i) != c.massless.end();
      mm(i, i) = massless ? 0.0 : 1.0;
      if (!massless) finite.push_back(static_cast<double>(i + 1));
    }
    auto dense = finite_generalized_modes(sparse_of(kk), sparse_of(mm));
    auto sparse = lowest_generalized_modes(sparse_of(kk), sparse_of(mm), c.count);
    ASSERT_TRUE(dense.ok()) << dense.error().detail;
    ASSERT_TRUE(sparse.ok()) << sparse.error().detail;
    ASSERT_EQ(dense->eigenvalues.size(), finite.size());
    ASSERT_EQ(sparse->eigenvalues.size(), std::min(c.count, finite.size()));
    for (const GeneralizedEigen* r : {&*dense, &*sparse})
      for (std::size_t j = 0; j < r->eigenvalues.size(); ++j) {
        EXPECT_NEAR(r->eigenvalues[j], finite[j], 1e-12 * finite[j]) << j;
        const std::size_t at = static_cast<std::size_t>(finite[j]) - 1;
        EXPECT_NEAR(b_product(mm, r->modes[j], r->modes[j]), 1.0, 1e-12);
        EXPECT_NEAR(r->modes[j][at], 1.0, 1e-12);  // oriented: its largest component positive
        for (std::size_t m : c.massless) EXPECT_LT(std::abs(r->modes[j][m]), 1e-12);
      }
  }
}

// Refused on both paths, as the model's fault: no mass at all, a negative
// mass, and an equation that neither matrix holds (a mechanism without mass,
// where the pencil itself is singular).
TEST(ModalPencil, MassWithoutAnyOrWithANegativeDirectionIsRefused) {
  const std::size_t n = 40;
  struct Case {
    const char* what;
    std::size_t at;
    double k, m;  // stiffness and mass of equation `at`; 1 and the rest 1 elsewhere
    bool no_mass;
  };
  for (const Case& c : {Case{"no mass", 0, 1.0, 0.0, true}, Case{"negative mass", 7, 8.0, -1.0, false},
                        Case{"massless mechanism", 11, 0.0, 0.0, false}}) {
    DenseMatrix kk = DenseMatrix::zeros(n, n), mm = DenseMatrix::zeros(n, n);
    for (std::size_t i = 0; i < n; ++i) {
      kk(i, i) = static_cast<double>(i + 1);
      mm(i, i) = c.no_mass ? 0.0 : 1.0;
    }
    kk(c.at, c.at) = c.k;
    mm(c.at, c.at) = c.m;
    auto dense = finite_generalized_modes(sparse_of(kk), sparse_of(mm));
    auto sparse = lowest_generalized_modes(sparse_of(kk), sparse_of(mm), 5);
    ASSERT_FALSE(dense.ok()) << c.what;
    ASSERT_FALSE(sparse.ok()) << c.what;
    EXPECT_EQ(dense.error().kind, SparseEigenFailure::Kind::NotPositiveDefinite) << c.what;
    EXPECT_EQ(sparse.error().kind, SparseEigenFailure::Kind::NotPositiveDefinite) << c.what;
  }
}

// A spring chain whose every other mass tends to zero: the low eigenvalues
// tend to those of the chain with those equations condensed out (Guyan
// condensation, exact for massless equations), to the size of the vanishing
// mass, and the nearly massless equations' own eigenvalues, ten decades and
// more above the lowest, are dropped once they cannot be resolved. Where the
// reduction through the mass's factor resolves the spectrum its result is
// kept bit for bit.
TEST(ModalPencil, VanishingMassesTendToTheCondensedPencil) {
  const std::size_t n = 40, half = n / 2;
  const double k = 2.0e8, m = 1.5e3;
  DenseMatrix kk = DenseMatrix::zeros(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    kk(i, i) = i + 1 < n ? 2 * k : k;
    if (i + 1 < n) kk(i, i + 1) = kk(i + 1, i) = -k;
  }
  // Condensed chain: equations 1, 3, 5, ... (odd) carry mass m; the even
  // ones are condensed out, K_c = K_aa - K_ab K_bb^-1 K_ba.
  DenseMatrix kbb = DenseMatrix::zeros(half, half), kc = DenseMatrix::zeros(half, half),
              mc = DenseMatrix::zeros(half, half);
  for (std::size_t i = 0; i < half; ++i)
    for (std::size_t j = 0; j < half; ++j) kbb(i, j) = kk(2 * i, 2 * j);
  const auto lbb = dense_cholesky(kbb);
  ASSERT_TRUE(lbb);
  for (std::size_t j = 0; j < half; ++j) {
    std::vector<double> kbj(half);
    for (std::size_t i = 0; i < half; ++i) kbj[i] = kk(2 * i, 2 * j + 1);
    const auto x = dense_cholesky_solve(*lbb, kbj);
    for (std::size_t i = 0; i < half; ++i) {
      double s = kk(2 * i + 1, 2 * j + 1);
      for (std::size_t q = 0; q < half; ++q) s -= kk(2 * i + 1, 2 * q) * x[q];
      kc(i, j) = s;
    }
    mc(j, j) = m;
  }
  const auto condensed = generalized_symmetric_eigenvalues(kc, mc);
  ASSERT_TRUE(condensed);
  for (double eps : {1e-3, 1e-9, 1e-14, 0.0}) {
    DenseMatrix mm = DenseMatrix::zeros(n, n);
    for (std::size_t i = 0; i < n; ++i) mm(i, i) = i % 2 == 1 ? m : eps * m;
    auto r = finite_generalized_modes(sparse_of(kk), sparse_of(mm));
    ASSERT_TRUE(r.ok()) << eps << ": " << r.error().detail;
    EXPECT_EQ(r->eigenvalues.size(), eps >= 1e-3 ? n : half) << eps;
    for (std::size_t j = 0; j < 10; ++j)
      EXPECT_NEAR(r->eigenvalues[j] / (*condensed)[j], 1.0, 10 * eps + 1e-12) << eps << "/" << j;
    if (eps >= 1e-3) {
      const auto through_mass = generalized_symmetric_eigen(kk, mm);
      ASSERT_TRUE(through_mass);
      EXPECT_EQ(r->eigenvalues, through_mass->eigenvalues);
      EXPECT_EQ(r->modes, through_mass->modes);
    }
  }
}

// The sparse buckling solve against the dense pencil: a chain whose
// geometric stiffness compresses one half and stretches the other, so the
// pencil has multipliers of both signs; the lowest positive ones must all be
// there, in order. A K with a negative pivot is refused as such.
TEST(SparseEigen, LowestBucklingMultipliersMatchTheDensePencil) {
  const std::size_t n = 240;
  DenseMatrix kk = DenseMatrix::zeros(n, n), kg = DenseMatrix::zeros(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    kk(i, i) = 2.0;
    if (i + 1 < n) kk(i, i + 1) = kk(i + 1, i) = -1.0;
    const double s = i < n / 2 ? 1e-3 * (1.0 + 0.01 * static_cast<double>(i)) : -0.3e-3;
    kg(i, i) = 2.0 * s;
    if (i + 1 < n) kg(i, i + 1) = kg(i + 1, i) = -s;
  }
  const auto every = every_buckling_mode(sparse_of(kk), sparse_of(kg), 1e9);
  ASSERT_TRUE(every);
  const std::vector<double>& dense = every->eigenvalues;
  auto r = lowest_buckling_modes(sparse_of(kk), sparse_of(kg), 10, 1e9);
  ASSERT_TRUE(r.ok()) << r.error().detail;
  ASSERT_EQ(r->eigenvalues.size(), 10u);
  for (std::size_t j = 0; j < 10; ++j) EXPECT_NEAR(r->eigenvalues[j], dense[j], 1e-9 * dense[j]);
  // Each mode satisfies K phi = lambda KG phi.
  for (std::size_t j = 0; j < 10; ++j) {
    double worst = 0, scale = 0;
    for (std::size_t i = 0; i < n; ++i) {
      double kp = 0, gp = 0;
      for (std::size_t c = 0; c < n; ++c) {
        kp += kk(i, c) * r->modes[j][c];
        gp += kg(i, c) * r->modes[j][c];
      }
      worst = std::max(worst, std::abs(kp - r->eigenvalues[j] * gp));
      scale = std::max(scale, std::abs(kp));
    }
    EXPECT_LT(worst, 1e-8 * scale);
  }
  // A cap below the first multiplier leaves nothing; a cap between the
  // third and the fourth leaves three.
  EXPECT_TRUE(lowest_buckling_modes(sparse_of(kk), sparse_of(kg), 10, 0.5 * dense[0])->eigenvalues.empty());
  EXPECT_EQ(lowest_buckling_modes(sparse_of(kk), sparse_of(kg), 10, 0.5 * (dense[2] + dense[3]))->eigenvalues.size(),
            3u);

  DenseMatrix indefinite = kk;
  indefinite(5, 5) = -1.0;
  auto bad = lowest_buckling_modes(sparse_of(indefinite), sparse_of(kg), 4, 1e9);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, SparseEigenFailure::Kind::NotPositiveDefinite);
}

// Multipliers spread over four decades, with an exact triple and a pair
// 1e-13 apart where the wanted range ends, and a geometric stiffness that
// leaves half the equations untouched (multipliers at infinity, which the
// buckling transform gathers next to the highest wanted ones): the range is
// closed by the inertia between the values found, clusters counted whole.
TEST(SparseEigen, BucklingRangeEndsBetweenClustersFarAboveTheShift) {
  const std::size_t n = 1200;
  std::vector<double> lambda;
  for (std::size_t k = 1; k <= 30; ++k) lambda.push_back(std::pow(static_cast<double>(k), 2.7));
  lambda[10] = lambda[11] = lambda[9];      // a triple across the 10th, 11th, 12th
  lambda[23] = lambda[22] * (1.0 + 1e-13);  // a pair across the 23rd and 24th
  std::vector<Triplet> kt, gt;
  for (std::size_t i = 0; i < n; ++i) {
    const double k = 1.0 + 0.001 * static_cast<double>(i % 7);
    kt.push_back({i, i, k});
    if (i % 2 == 0 && i / 2 < lambda.size()) gt.push_back({i, i, k / lambda[i / 2]});
    else if (i % 2 == 0) gt.push_back({i, i, k / (1e3 * lambda.back() + static_cast<double>(i))});
  }
  const SparseMatrix kk = build_csc(n, n, kt).value(), kg = build_csc(n, n, gt).value();
  std::vector<double> want(lambda);
  std::sort(want.begin(), want.end());
  for (std::size_t count : {10u, 11u, 23u, 24u}) {
    auto r = lowest_buckling_modes(kk, kg, count, 1e9);
    ASSERT_TRUE(r.ok()) << count << ": " << r.error().detail;
    ASSERT_EQ(r->eigenvalues.size(), count);
    for (std::size_t j = 0; j < count; ++j)
      EXPECT_NEAR(r->eigenvalues[j], want[j], 1e-7 * want[j]) << count << "/" << j;
  }
}

// The exact multiplier of mode k of a pinned column of `bars` equal cubic
// bars of length h under a unit compression (consistent geometric
// stiffness): its modes are w_j = sin(j phi), theta_j ~ cos(j phi) with
// phi = k pi / bars, and with s = sin(phi / 2) eliminating theta leaves
// 720 (1 + s^2) mu^2 - (1440 - 384 s^2) mu + 192 s^2 = 0 for mu = lambda
// h^2 / (30 EI), whose lower root is written without cancellation.
double pinned_column_multiplier(std::size_t bars, double h, double ei, std::size_t k) {
  const double s = std::sin(static_cast<double>(k) * std::acos(-1.0) / (2.0 * static_cast<double>(bars)));
  const double s2 = s * s, b = 1440.0 - 384.0 * s2;
  const double mu = 384.0 * s2 / (b + std::sqrt(b * b - 552960.0 * s2 * (1.0 + s2)));
  return 30.0 * mu * ei / (h * h);
}

// Pinned columns cut into 400, 1,000 and 2,000 equal cubic bars (1,200 to
// 6,000 equations), their K and the consistent geometric stiffness of a
// unit compression assembled here: K is conditioned like the fourth power
// of the cut, so every solve through a factor of the pencil carries a
// backward error that is large against a smooth mode's own energy, and the
// multipliers refined through K's factor alone lost parts in 1e8 to 1e6 of
// the first (as the shift-invert Lanczos of other solvers does). Each must
// be the exact multiplier of the mesh to the rounding of the matrices (the
// Rayleigh quotient of its mode on this pencil, whose equal bars round
// alike: parts in 1e11 at 400 bars, 1e9 at 2,000), with modes K-normalised
// whose quotient is their multiplier; at 400 bars, also the dense pencil's
// (reduced through K's Cholesky factor, it keeps its own rounding on smooth
// modes: 7e-8 on the first).
TEST(SparseEigen, BucklingMultipliersOfAFinelyCutColumnAreItsMeshsOwn) {
  for (const std::size_t bars : {400u, 1000u, 2000u}) {
    const double e = 210e9, area = 5.38e-3, inertia = 8.36e-6, h = 6.0 / static_cast<double>(bars);
    // Node DOFs (axial, transverse, rotation); the base holds the first two,
    // the head its transverse one: 3 * (bars + 1) - 3 free equations.
    auto eq = [bars](std::size_t node, std::size_t dof) -> std::ptrdiff_t {
      if ((node == 0 && dof < 2) || (node == bars && dof == 1)) return -1;
      std::ptrdiff_t at = static_cast<std::ptrdiff_t>(3 * node + dof) - 2;  // two held at the base
      if (node == bars && dof == 2) --at;                                   // one at the head
      return at;
    };
    const double ea = e * area / h, ei = e * inertia / (h * h * h), g = 1.0 / (30.0 * h);
    const double kb[4][4] = {{12, 6 * h, -12, 6 * h}, {6 * h, 4 * h * h, -6 * h, 2 * h * h},
                             {-12, -6 * h, 12, -6 * h}, {6 * h, 2 * h * h, -6 * h, 4 * h * h}};
    const double gb[4][4] = {{36, 3 * h, -36, 3 * h}, {3 * h, 4 * h * h, -3 * h, -h * h},
                             {-36, -3 * h, 36, -3 * h}, {3 * h, -h * h, -3 * h, 4 * h * h}};
    std::vector<Triplet> kt, gt;
    for (std::size_t b = 0; b < bars; ++b) {
      const std::ptrdiff_t ax[2] = {eq(b, 0), eq(b + 1, 0)};
      const std::ptrdiff_t be[4] = {eq(b, 1), eq(b, 2), eq(b + 1, 1), eq(b + 1, 2)};
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
          if (ax[i] >= 0 && ax[j] >= 0)
            kt.push_back({std::size_t(ax[i]), std::size_t(ax[j]), i == j ? ea : -ea});
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
          if (be[i] >= 0 && be[j] >= 0) {
            kt.push_back({std::size_t(be[i]), std::size_t(be[j]), ei * kb[i][j]});
            gt.push_back({std::size_t(be[i]), std::size_t(be[j]), g * gb[i][j]});
          }
    }
    const std::size_t n = 3 * (bars + 1) - 3;
    const SparseMatrix k = build_csc(n, n, kt).value(), kg = build_csc(n, n, gt).value();
    auto r = lowest_buckling_modes(k, kg, 24, 1e9);
    ASSERT_TRUE(r.ok()) << r.error().detail;
    ASSERT_EQ(r->eigenvalues.size(), 24u);
    std::vector<double> dense;
    if (bars == 400) {
      const auto every = every_buckling_mode(k, kg, 1e9);
      ASSERT_TRUE(every);
      dense = every->eigenvalues;
    }
    std::vector<double> kx(n), gx(n);
    for (std::size_t j = 0; j < 24; ++j) {
      const double exact = pinned_column_multiplier(bars, h, e * inertia, j + 1);
      EXPECT_NEAR(r->eigenvalues[j] / exact, 1.0, 3e-9) << bars << "/" << j;
      if (!dense.empty()) EXPECT_NEAR(r->eigenvalues[j] / dense[j], 1.0, 1e-7) << j;
      mat_vec(k, r->modes[j].data(), kx.data());
      mat_vec(kg, r->modes[j].data(), gx.data());
      double xk = 0, xg = 0;
      for (std::size_t i = 0; i < n; ++i) {
        xk += r->modes[j][i] * kx[i];
        xg += r->modes[j][i] * gx[i];
      }
      EXPECT_NEAR(xk, 1.0, 1e-5) << j;  // K-normalised, to the rounding of K x on a smooth mode
      EXPECT_NEAR(xk / xg / r->eigenvalues[j], 1.0, 1e-5) << j;
    }
  }
}

// Every multiplier of a small pencil: the positive ones below the cap,
// ascending, each paired with its own mode and taken as its mode's
// quotient when energies are given, the pencil's own where the quotient
// has no meaning.
TEST(BucklingHelpers, EveryMultiplierWithItsMode) {
  DenseMatrix kk = DenseMatrix::zeros(4, 4), kg = DenseMatrix::zeros(4, 4);
  const double k_diag[4] = {1.0, 4.0, 1.0, 2.0}, g_diag[4] = {-2.0, 1.0, 1e-10, 4.0};
  for (std::size_t i = 0; i < 4; ++i) {
    kk(i, i) = k_diag[i];
    kg(i, i) = g_diag[i];
  }
  const auto every = every_buckling_mode(sparse_of(kk), sparse_of(kg), 1e9);
  ASSERT_TRUE(every);
  ASSERT_EQ(every->eigenvalues.size(), 2u);  // -2 is tension, 1e-10 beyond the cap
  EXPECT_DOUBLE_EQ(every->eigenvalues[0], 0.5);
  EXPECT_DOUBLE_EQ(every->eigenvalues[1], 4.0);
  EXPECT_NE(every->modes[0][3], 0.0);
  EXPECT_NE(every->modes[1][1], 0.0);
  // Energies bar by bar: the quotient they give, ascending; none where the
  // work is not positive.
  const ModeEnergies energies = [](const std::vector<std::vector<double>>& modes) {
    std::vector<std::pair<double, double>> e;
    for (const auto& m : modes) e.emplace_back(1.0, m[3] != 0.0 ? 0.1 : -1.0);
    return e;
  };
  const auto quoted = every_buckling_mode(sparse_of(kk), sparse_of(kg), 1e9, energies);
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->eigenvalues, (std::vector<double>{4.0, 10.0}));
  EXPECT_NE(quoted->modes[1][3], 0.0);
  kk(0, 0) = -1.0;
  EXPECT_FALSE(every_buckling_mode(sparse_of(kk), sparse_of(kg), 1e9));

  DofMap map;
  map.n_nodes = 1;
  map.dofs = {0, std::nullopt, 1, std::nullopt, std::nullopt, 2};
  map.n_free = 3;
  const std::vector<double> mode{0.5, -2, 2};
  const auto full = expand_buckling_mode(mode, map);
  EXPECT_EQ(full, (std::vector<double>{-0.25, 0, 1, 0, 0, -1}));
}

TEST(BucklingHelpers, ErrorTexts) {
  EXPECT_EQ(to_string(buckling_not_positive_definite_error()),
            "assembly error: unsupported: buckling: stiffness matrix not positive-definite");
  EXPECT_EQ(to_string(buckling_on_state_not_positive_definite_error()),
            "assembly error: unsupported: buckling-on-state: K \xE2\x88\x92 KG(state) is not positive-definite "
            "\xE2\x80\x94 the structure is already unstable under the locked-in stage state alone");
}

}  // namespace
}  // namespace tavo::analysis

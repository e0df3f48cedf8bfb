#pragma once
// A buckling pencil A0 - lambda G whose bars' own unknowns (their released
// rotations, their members' interior modes) are eliminated bar by bar.
//
// Those unknowns couple only to their own bar's end DOFs, so A(lambda) is
// positive-definite exactly when each bar's own block M(lambda) is and the
// nodes' Schur complement N(lambda) - sum C' M^-1 C is (the inertia of a
// symmetric matrix is that of a block plus that of its complement). A trial
// multiplier then costs a small dense Cholesky factor per bar and one sparse
// factor over the nodes' equations, where the whole pencil's factor grows
// with every interior mode a member keeps.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tavo/solver/factor.hpp"
#include "tavo/solver/sparse.hpp"

namespace tavo {

class CondensedPencil {
 public:
  // The pencil over `nodes` equations, then each bar's unknowns
  // [first[e], first[e + 1]). None where some bar's unknowns couple to
  // another bar's, or a bar has none.
  static std::optional<CondensedPencil> of(const SparseMatrix& a0, const SparseMatrix& g,
                                           std::span<const std::size_t> first, std::size_t nodes);
  // Whether A(lambda) is not positive-definite (a zero or non-finite pivot
  // counts as not). When it is, its factors are kept for solve().
  Result<bool, SolverError> not_positive_definite(double lambda);
  // b <- A(lambda)^-1 b, lambda the last trial found positive-definite.
  void solve(std::span<double> b) const;

 private:
  struct Bar {
    std::size_t first = 0, m = 0;    // its unknowns [first, first + m)
    std::vector<std::size_t> rows;   // the nodes' equations they couple to (r of them)
    std::vector<double> a0, g;       // m x m, row-major
    std::vector<double> a0_c, g_c;   // m x r: unknown by node equation
    std::vector<std::size_t> slots;  // r x r: where its complement goes in N
    std::vector<double> l, w;        // the last trial: M = L L' (m x m), W = L^-1 C (m x r)
  };
  std::size_t nodes_ = 0;
  SparseMatrix n_;  // the nodes' equations, with each bar's r x r block
  std::vector<std::pair<std::size_t, double>> a0_nodes_, g_nodes_;  // slot in n_, value
  std::vector<Bar> bars_;
  std::shared_ptr<const LdltSymbolic> symbolic_;
  std::optional<LdltFactor> factor_;
};

}  // namespace tavo

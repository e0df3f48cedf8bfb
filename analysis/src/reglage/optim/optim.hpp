#pragma once
// The reglage optimiser: the linearised problem of one outer pass, solved
// under the L2 objective by a primal active-set QP and under L1 and
// L-infinity by a linear-program encoding and a two-phase dense simplex.
// Every candidate is proved by its KKT conditions before it is returned.
// Dense and deterministic: the same problem gives bit-identical answers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tavo/analysis/reglage.hpp"

namespace tavo::reglage {

// One linear constraint over the factors: coeffs . x = rhs (equality) or
// coeffs . x <= rhs (inequality).
struct Row {
  ReglageConstraintLabel label;
  std::vector<double> coeffs;
  double rhs = 0;
};

struct Problem {
  std::vector<double> weights;  // finite and > 0
  std::vector<Row> eq_rows;
  std::vector<Row> ineq_rows;
  std::size_t n = 0;
};

struct Solution {
  std::vector<double> factors;
  std::vector<double> eq_multipliers;    // per input equality row
  std::vector<double> ineq_multipliers;  // per input inequality row, 0 when inactive
  double objective = 0;
  std::array<double, 4> kkt{};           // stationarity, primal, dual, complementarity
};

Result<Solution, KktError> optimize(const Problem& p, ReglageObjective objective);

// ------------------------------------------------------------------ linear programs

// Standard form min c.z, A z = b, z >= 0 with b >= 0; dense rows.
struct LpEncoding {
  std::size_t nv = 0;                         // structural columns
  std::vector<double> a;                      // rows x nv, row-major
  std::vector<double> b;                      // one per row, >= 0
  std::vector<ReglageConstraintLabel> labels; // one per row
  std::vector<double> costs;                  // one per structural column
  std::size_t rows() const { return b.size(); }
};

struct LpSolution {
  std::vector<double> values;  // structural columns
  std::vector<double> duals;   // one per row, signs of the rows as encoded
  double objective = 0;
};

// Dense full-tableau two-phase simplex, one artificial per row, stable
// pivoting with an anti-cycling fallback, a pivot cap per phase. Infeasible
// programs report the rows left violated.
Result<LpSolution, KktError> simplex_two_phase(const LpEncoding& lp);

enum class LpObjectiveKind { Feasibility, WeightedL1, WeightedLinf };

// x = x+ - x-; for L-infinity a column t and two rows per unknown bound
// |w'_i x_i| by t; one slack per inequality row. Rows whose right-hand side is
// negative are negated.
LpEncoding encode_lp(const std::vector<Row>& eq, const std::vector<Row>& ineq, std::size_t n,
                     LpObjectiveKind kind, const std::vector<double>& w_norm);
std::vector<double> decode_split_factors(const LpSolution& s, std::size_t n);

// ------------------------------------------------------------------ proofs

inline constexpr double kKktTol = 1e-9;

// The four scaled KKT residuals of a candidate (x, lambda, mu) with gradient
// or subgradient g; the first above 1e-9 (or NaN) is InvariantViolated.
Result<std::array<double, 4>, KktError> kkt_verify(const std::vector<double>& x, const std::vector<double>& g,
                                                   const std::vector<Row>& eq, const std::vector<Row>& ineq,
                                                   const std::vector<double>& lambda,
                                                   const std::vector<double>& mu, double scale);

// s must lie in the subdifferential of sum w'_i |x_i|.
Status<KktError> check_l1_subgradient(const std::vector<double>& x, const std::vector<double>& s,
                                      const std::vector<double>& w);
// s must lie in the subdifferential of max w'_i |x_i|, nu being that maximum.
Status<KktError> check_linf_subgradient(const std::vector<double>& x, const std::vector<double>& s,
                                        const std::vector<double>& w, double nu);

}  // namespace tavo::reglage

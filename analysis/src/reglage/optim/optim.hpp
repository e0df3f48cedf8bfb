#pragma once
// The reglage optimiser: the linearised problem of one outer pass, solved
// under the L2 objective by a dual active-set QP and under L1 and
// L-infinity by a linear-program encoding and a two-phase dense simplex on
// the rows that bind (added as they are found violated). Every candidate is
// proved by its KKT conditions before it is returned; a candidate that
// fails, or a route that fails, hands the problem to the dense reference
// route (primal active set from a simplex start, and the simplex on every
// row), whose answer or error is final. Deterministic: the same problem
// gives bit-identical answers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tavo/analysis/reglage/reglage.hpp"

namespace tavo::reglage {

// The refusal of a constraint set no factors satisfy, naming the offending
// constraints as the caller words them (optimiser labels or the engineer's
// targets and unknowns).
std::string infeasible_text(const std::vector<std::string>& offending);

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

// Where the last pass of the outer loop ended, so that the next one starts
// there: the final basis of the simplex on the dual program (L1,
// L-infinity: its basic columns, and where each column rests, the internal
// status as a char), or the rows the dual active set held (L2: equality e,
// or the number of equalities plus inequality k, in the order they
// entered). A start that does not fit the next program is not taken.
struct WarmStart {
  std::vector<std::size_t> basis;
  std::vector<char> at;
  std::vector<std::size_t> active;
  bool used = false;  // the last solve started from it
};

// Which route answers: the fast one settled by the dense one on failure,
// or either alone (to compare them). The dense route is a primal
// active-set QP on the full KKT matrix from a simplex start (L2) and the
// simplex on every row (L1, L-inf).
enum class OptimRoute { Auto, Fast, Dense };

// `warm`, when given, is where the fast route starts and is left where it
// ended; the answer is proved the same way.
Result<Solution, KktError> optimize(const Problem& p, ReglageObjective objective,
                                    OptimRoute route = OptimRoute::Auto, WarmStart* warm = nullptr);

// The L2 answer on unit-scaled rows: factors and the multipliers of the
// rows (0 for an inactive inequality).
struct QpAnswer {
  std::vector<double> x, lambda, mu;
};

// min sum h_i x_i^2 / 2 by the Goldfarb-Idnani dual active-set method.
// An infeasible or dependent row set is reported as Infeasible without
// labels: the dense route names the rows.
// The rows `warm` names are taken first (those still violated), and `warm`
// is left naming the final active rows.
Result<QpAnswer, KktError> dual_active_set(const std::vector<Row>& eq, const std::vector<Row>& ineq,
                                           const std::vector<double>& h, WarmStart* warm = nullptr);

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

// The L1 or L-inf answer on unit-scaled rows, from the dual program: x, the
// rows' multipliers and the norm the dual proves (-b.y).
struct LpAnswer {
  std::vector<double> x, lambda, mu;
  double objective = 0;
};

// min sum w_i |x_i| (linf false) or max w_i |x_i| by a bounded simplex on
// the dual program (a basis of n or n + 1 rows), from `warm` when it fits,
// which is left holding the final basis. An infeasible row set is reported
// as Infeasible without labels: the dense route names the rows.
Result<LpAnswer, KktError> dual_norm_lp(const std::vector<Row>& eq, const std::vector<Row>& ineq,
                                        const std::vector<double>& w, bool linf, WarmStart* warm = nullptr);

}  // namespace tavo::reglage

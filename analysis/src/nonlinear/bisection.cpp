// The FLAMBEMENT critical multiplier by inertia bisection: the smallest
// lambda > 0 at which K_e - KG(N_cte) - lambda KG(N_var) loses positive
// definiteness, bracketed by doubling and bisected, each trial a numeric LDLT
// refactorisation on one symbolic analysis whose negative pivots count the
// negative eigenvalues (Sylvester's law of inertia).
#include <algorithm>
#include <memory>

#include "tavo/analysis/second_order.hpp"

namespace tavo {

namespace {

namespace soe = second_order_error;

AnalysisError model_failure(ModelError e) { return analysis_error::ModelFailure{std::move(e)}; }
AnalysisError assembly_failure(const AssemblyError& e) { return analysis_error::AssemblyFailure{to_string(e)}; }
AnalysisError solver_failure(const SolverError& e) { return analysis_error::SolverFailure{to_string(e)}; }
SecondOrderError analysis(AnalysisError e) { return soe::Analysis{std::move(e)}; }

// The pencil list, the stored KG(N_var) values and the factor kept over every
// trial of one search.
struct Pencil {
  std::vector<Triplet> list;
  std::size_t var_start = 0;
  std::vector<double> var_values;
  std::size_t n = 0;
  std::optional<FixedPatternMatrix> pattern;  // made at the first trial
  std::shared_ptr<const LdltSymbolic> symbolic;
  std::optional<LdltFactor> factor;
};

// T(lambda): whether the pencil at lambda is not positive-definite. A zero or
// non-finite pivot (Singular) counts as "not positive-definite".
Result<bool, SecondOrderError> pencil_not_positive_definite(Pencil& p, double lambda) {
  for (std::size_t k = 0; k < p.var_values.size(); ++k) p.list[p.var_start + k].value = -lambda * p.var_values[k];
  if (!p.pattern) {
    auto made = FixedPatternMatrix::of(p.n, p.list);
    if (!made) return fail(analysis(assembly_failure(assembly_error::SparseBuild{made.error()})));
    p.pattern = std::move(made).value();
  }
  const SparseMatrix& a = p.pattern->refill(p.list);
  if (!p.symbolic || !p.factor) {
    auto s = ldlt_symbolic(a);
    if (!s) return fail(analysis(solver_failure(s.error())));
    p.symbolic = std::move(*s);
    auto f = ldlt_numeric(p.symbolic, a);
    if (!f) {
      if (f.error().kind == SolverError::Kind::Singular) return true;
      return fail(analysis(solver_failure(f.error())));
    }
    p.factor = std::move(*f);
  } else if (auto st = ldlt_refactor(p.symbolic, *p.factor, a); !st) {
    // The next trial refactors the same storage, so a stopped factor is
    // never read.
    if (st.error().kind == SolverError::Kind::Singular) return true;
    return fail(analysis(solver_failure(st.error())));
  }
  const std::vector<double> d = ldlt_pivots(*p.factor);
  return std::any_of(d.begin(), d.end(), [](double x) { return x < 0.0; });
}

}  // namespace

Result<double, SecondOrderError> buckling_lambda_bisection(const Model& m, std::optional<std::uint64_t> cte_case,
                                                           std::uint64_t var_case, const SecondOrderOptions& opts) {
  if (auto fault = second_order_options_fault(opts)) return fail(SecondOrderError{soe::BadOptions{*fault}});
  if (!m.cables.empty())
    return fail(analysis(cable_model_rejected(
        "the FLAMBEMENT lambda-bisection (K, KG pencil)",
        "a cable-aware geometric stiffness on a converged solve_cable_static state (docs/21 s.5.4 rule 11)")));
  auto maps = validate_model(m);
  if (!maps) return fail(analysis(model_failure(maps.error())));
  auto sys = build_static_system(m, std::move(*maps));
  if (!sys) return fail(analysis(std::move(sys).error()));
  auto cases = solve_cases(*sys, m, m.load_cases);
  if (!cases) return fail(analysis(std::move(cases).error()));
  const std::uint64_t count = m.load_cases.size();
  if (var_case >= cases->size()) return fail(SecondOrderError{soe::CaseOutOfRange{var_case, count, "variable"}});
  const std::vector<double> n_var = case_axial_forces((*cases)[var_case]);
  if (all_exactly_zero(n_var)) return fail(SecondOrderError{soe::ZeroAxialVariable{var_case}});

  const auto kg_of = [&](std::span<const double> n) -> Result<SparseMatrix, SecondOrderError> {
    auto kg = assemble_geometric_stiffness(sys->elements, sys->dof_map, n, sys->support_transforms);
    if (!kg) return fail(analysis(assembly_failure(kg.error())));
    return std::move(kg).value();
  };
  Pencil p;
  p.n = sys->dof_map.n_free;
  p.list = scaled_triplets(sys->k, 1.0);
  if (cte_case) {
    if (*cte_case >= cases->size()) return fail(SecondOrderError{soe::CaseOutOfRange{*cte_case, count, "constant"}});
    TAVO_TRY(const SparseMatrix kg_cte, kg_of(case_axial_forces((*cases)[*cte_case])));
    const std::vector<Triplet> block = scaled_triplets(kg_cte, -1.0);
    p.list.insert(p.list.end(), block.begin(), block.end());
  }
  TAVO_TRY(const SparseMatrix kg_var, kg_of(n_var));
  p.var_start = p.list.size();
  for (Triplet t : scaled_triplets(kg_var, 1.0)) {
    p.var_values.push_back(t.value);
    t.value = 0.0;
    p.list.push_back(t);
  }

  TAVO_TRY(const bool unstable_at_zero, pencil_not_positive_definite(p, 0.0));
  if (unstable_at_zero) return fail(SecondOrderError{soe::NotPositiveDefiniteAtZero{cte_case}});
  double lo = 0.0, hi = 1.0;
  for (;;) {
    TAVO_TRY(const bool flipped, pencil_not_positive_definite(p, hi));
    if (flipped) break;
    lo = hi;
    hi = 2.0 * hi;
    if (hi > opts.lambda_max) return fail(SecondOrderError{soe::NoInertiaFlip{opts.lambda_max}});
  }
  for (;;) {
    const double mid = (hi + lo) * 0.5;
    if (!(hi - lo > opts.lambda_tol_rel * hi) || lo >= mid || mid >= hi) return mid;
    TAVO_TRY(const bool flipped, pencil_not_positive_definite(p, mid));
    (flipped ? hi : lo) = mid;
  }
}

}  // namespace tavo

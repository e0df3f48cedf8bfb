#pragma once
// Shared engine of the bounded-soil drivers: items (soil springs, capped
// Winkler beds) whose elastic response r must stay within [lo, hi]. Each item
// carries a correction J, applied as a load, equal to the admitted response
// minus the elastic one; a case has converged when the corrections reproduce
// themselves.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tavo/analysis/statics/statics.hpp"

namespace tavo::soil_detail {

using Prescribed = std::vector<std::pair<std::size_t, double>>;

// "rejected by design ..." note of every nonlinear driver composed on statics.
extern const char* const kNestedLoopsNote;

struct ClampedFamily {
  std::string subject;  // names the analysis in the non-convergence error
  std::vector<double> lo, hi;
  // Each item's own elastic stiffness D_i > 0: its response is -D_i times
  // the displacement work-conjugate to its correction (spring: k; Winkler
  // bed: modulus / length, on the integral of the deflection).
  std::vector<double> stiffness;
  // Appends item i's correction j to a working copy of a case.
  std::function<Status<AnalysisError>(std::size_t i, double j, LoadCase& copy)> add_correction;
  // Elastic response of every item for a free solution (support axes) and the
  // case's prescribed displacements.
  std::function<void(const double* solution, const Prescribed& prescribed, std::vector<double>& r)> responses;
  // The response of the items to the loads of a case inside them, beyond
  // what the displacements of their nodes give (a bed carries part of a load
  // on its bar even where the bar's ends are held), added to `r`; called for
  // each case with its corrections and for each unit correction. Empty when
  // the nodes' displacements say it all (springs).
  std::function<void(const LoadCase& loads, std::vector<double>& r)> load_responses;
  // Free right-hand side of a unit correction of item i (rhs is zeroed, n_free long).
  std::function<Status<AnalysisError>(std::size_t i, double* rhs)> unit_rhs;
  // The items are support springs: a correction is part of the force a
  // support gives, so the reactions take it back. A bed's correction acts
  // along its bar, where the bed carries it, and reaches no support.
  bool corrections_at_supports = false;
};

// Solves every load case of the model on the factored system with its items
// held within their bounds, and returns one CaseResults per case (flagged
// non-superposable). The corrections are part of the soil, not applied
// loads: a spring's shows in its support's reaction, a bed's in none.
Result<std::vector<CaseResults>, AnalysisError> solve_clamped_cases(const StaticSystem& sys, const Model& m,
                                                                    const ClampedFamily& family,
                                                                    std::uint64_t max_iterations,
                                                                    std::vector<std::uint64_t>* iterations);

// Results of a nonlinear run: the cases in load-case order over the model's
// nodes, all flagged non-superposable.
Results nonlinear_results(const Model& m, std::vector<CaseResults> cases);

AnalysisError not_converged(std::string subject, std::uint64_t cap);
AnalysisError model_failure(ModelError e);

}  // namespace tavo::soil_detail

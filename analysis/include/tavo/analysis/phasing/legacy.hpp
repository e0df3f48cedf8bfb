#pragma once
// The older phasing analyses: one load case held while the concrete creeps
// over a list of dates (whole model active), and staged construction by
// activation and deactivation of bars and supports with no time.
#include <cstdint>
#include <vector>

#include "tavo/analysis/phasing/phasing.hpp"

namespace tavo::phasing {

// One state per date: the held case (index `case_index` in model order)
// plus the creep and shrinkage increments up to that date.
Result<std::vector<CaseState>, AnalysisError> solve_creep_phasing(const Model& model,
                                                                  const TimeDependentConcrete& law, double t0,
                                                                  const std::vector<double>& dates,
                                                                  std::uint64_t case_index);

enum class DateScheme : std::uint8_t { Construction, Aging };
Result<std::vector<CaseState>, AnalysisError> solve_creep_phasing_auto(const Model& model,
                                                                       const TimeDependentConcrete& law, double t0,
                                                                       double t_end, DateScheme scheme, double d0,
                                                                       std::uint64_t case_index);

struct StageRecord {
  std::vector<Id> activate_bars, deactivate_bars, activate_supports, deactivate_supports;
  std::vector<Load> loads;
};

// One accumulated state per stage.
Result<std::vector<CaseState>, AnalysisError> solve_staged_construction(const Model& model,
                                                                        const std::vector<StageRecord>& stages);

}  // namespace tavo::phasing

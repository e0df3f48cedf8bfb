#pragma once
// Support and soil nonlinearity on top of the linear static pipeline:
// compression-only (lifting) bearings, soil springs whose reaction is bounded
// (no tension, bearing cap), and Winkler beds whose mean pressure along a bar
// yields. Each load case is resolved by itself, so every case of the returned
// Results is flagged non-superposable; a model with nothing nonlinear to
// resolve gets the plain linear result.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tavo/analysis/analysis_error.hpp"
#include "tavo/analysis/statics/results.hpp"
#include "tavo/model/model.hpp"

namespace tavo {

// Bounded soil springs. Each spring bounds the reaction of the first
// ElasticDiag support of its node that gives a stiffness on its DOF (support
// axes at a rotated support). Without an iteration cap a case may take 2000
// iterations. `iterations`, when given, receives the number of iterations
// each case took (diagnostics).
Result<Results, AnalysisError> plastic_soil_solve(const Model& m, const std::vector<SoilSpring>& springs,
                                                  std::optional<std::uint64_t> max_iterations = std::nullopt,
                                                  std::vector<std::uint64_t>* iterations = nullptr);

// Distributed plastic soil: the mean pressure of a bar's uniform Winkler bed
// on one local axis is held within [-p_lim, p_lim] (or one side of it).
Result<Results, AnalysisError> plastic_soil_bars_solve(const Model& m, const std::vector<BarSoilCap>& caps,
                                                       std::optional<std::uint64_t> max_iterations = std::nullopt,
                                                       std::vector<std::uint64_t>* iterations = nullptr);

// A rigid or one-way support DOF that slips once its reaction reaches f_y.
struct SupportYieldCap {
  Id node = 0;
  std::size_t dof = 0;
  double f_y = 0;
};

struct UpliftOutput {
  Results results;
  // Per yield cap, in input order: the displacement at which a slipped DOF
  // came to rest after the last load case (0 when it never slipped).
  std::vector<double> cap_offsets;
  // Per load case: the number of solves the contact state needed (diagnostics).
  std::vector<std::uint64_t> iterations;
};

// Unilateral ("DECOL") supports and support yield caps by an active set run
// for each load case. Without an iteration cap a case may take
// 10 + 2 x (number of tracked DOFs) iterations.
Result<UpliftOutput, AnalysisError> uplift_solve(const Model& m, const std::vector<SupportYieldCap>& caps,
                                                 std::optional<std::uint64_t> max_iterations = std::nullopt);

}  // namespace tavo

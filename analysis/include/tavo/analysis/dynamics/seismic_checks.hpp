#pragma once
// JRA Part V single-column seismic checks on a response series: ductility
// mu = delta_max / delta_y <= mu_a and residual displacement |delta_R| <=
// delta_Ra. The capacities are never held here and must come from the caller.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavo/analysis/present/report.hpp"
#include "tavo/model/services/result.hpp"

namespace tavo::analysis {

enum class ResponseQuantity { Displacement, Curvature };
// "displacement", "depla", "delta" or "curvature", "phi", any ASCII case.
Result<ResponseQuantity, std::string> parse_response_quantity(std::string_view word);
std::string_view quantity_word(ResponseQuantity q);

struct DuctilityCheck {
  double peak_abs;
  std::uint64_t peak_step;  // first step of the largest |response|
  double yield_value;
  double mu;
  double mu_capacity;
  double margin;  // 1 - mu / mu_capacity
  Verdict verdict;
};

struct ResidualCheck {
  double residual;  // signed final sample
  double allowable;
  double margin;  // 1 - |residual| / allowable
  Verdict verdict;
};

struct DuctilityDemand {
  double mu;
  double peak_abs;
  std::uint64_t peak_step;
};

struct EmptyHistory {
  std::string_view word;
};
struct NonPositiveYield {
  double value;
  std::string_view word;
};
struct CapacityNotPositive {
  double value;
  std::string_view name;
};
struct NonFiniteSample {
  std::uint64_t step;
  std::string_view word;
};
struct NotSettled {
  double ratio, tol;
};
struct LengthMismatch {
  std::uint64_t disp_len, vel_len;
};
using SeismicCheckError = std::variant<EmptyHistory, NonPositiveYield, CapacityNotPositive,
                                       NonFiniteSample, NotSettled, LengthMismatch>;
std::string to_string(const SeismicCheckError& e);

template <class T>
using CheckResult = Result<T, SeismicCheckError>;

CheckResult<DuctilityDemand> ductility_demand(std::span<const double> history, double yield_value,
                                              ResponseQuantity q);
CheckResult<DuctilityCheck> ductility_check(std::span<const double> history, double yield_value,
                                            double mu_capacity, ResponseQuantity q);
CheckResult<double> residual_displacement(std::span<const double> history);
CheckResult<ResidualCheck> residual_displacement_check(std::span<const double> history,
                                                       double delta_ra);
// The final displacement once the final speed is at most tol times the peak
// speed of the history.
CheckResult<double> residual_displacement_settled(std::span<const double> disp,
                                                  std::span<const double> vel, double tol);

// Provenance note carried by the capacity rows of both checks.
std::string_view jra_note();

std::vector<ReportRow> ductility_check_report_rows(const DuctilityCheck& c,
                                                   const std::string& entity);
std::vector<ReportRow> residual_check_report_rows(const ResidualCheck& c,
                                                  const std::string& entity,
                                                  const std::string& unit);

}  // namespace tavo::analysis

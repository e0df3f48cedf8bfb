#pragma once
// Modal combination rules (SRSS, CQC, Rosenblueth double sum, US NRC RG 1.92
// ten-percent rule) and directional rules (SRSS, Newmark 30 %).
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "tavo/model/services/result.hpp"

namespace tavo::analysis {

// CQC correlation matrix of n modes, row-major (row i, column j at i*n + j),
// rows and columns in the order of the frequencies given.
struct CqcRho {
  std::vector<double> rho;
  std::size_t n = 0;
};

// Der Kiureghian's correlation with one damping ratio for every mode.
CqcRho cqc_rho(std::span<const double> omegas, double xi);
// The same with one ratio per mode; as many ratios as frequencies.
Result<CqcRho, std::string> cqc_rho_unequal(std::span<const double> omegas,
                                            std::span<const double> xis);
// sqrt(sum_ij v_i rho_ij v_j), 0.0 for a non-positive form; exactly n values.
Result<double, std::string> cqc_combine(const CqcRho& rho, std::span<const double> vals);

// The rules as offered to scripts. Each refuses lists of mismatched length and
// values that would make the result not-a-number or silently drop a mode
// (non-finite values, negative or non-finite frequencies or damping ratios).
Result<double, std::string> combine_srss(std::span<const double> vals);
Result<double, std::string> combine_cqc(std::span<const double> vals,
                                        std::span<const double> omegas, double xi);
Result<double, std::string> combine_double_sum(std::span<const double> vals,
                                               std::span<const double> omegas,
                                               std::span<const double> xis, double t_d);
Result<double, std::string> combine_ten_percent(std::span<const double> vals,
                                                std::span<const double> omegas);
Result<double, std::string> combine_directional_srss(std::span<const double> per_direction);
Result<double, std::string> combine_directional_30pct(std::span<const double> per_direction);

}  // namespace tavo::analysis

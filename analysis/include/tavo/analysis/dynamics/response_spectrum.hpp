#pragma once
// Peak response of a modal result to a ground acceleration in one global
// direction described by an acceleration spectrum: modal base shears, the
// combined base shear and the combined peak displacement of every DOF, by
// SRSS or CQC. Only the retained modes take part; the residual-mass term
// (missing_mass times Sa at period 0) is the script's.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavo/analysis/dynamics/modal.hpp"
#include "tavo/analysis/dynamics/spectra.hpp"
#include "tavo/model/services/result.hpp"

namespace tavo::analysis {

enum class CombinationRule { Srss, Cqc };

// "srss" or "cqc" after ASCII lower-casing (nothing trimmed).
Result<CombinationRule, std::string> parse_combination_rule(std::string_view text);

struct ResponseSpectrumResult {
  double base_shear = 0;
  std::vector<double> modal_base_shears;            // one per mode
  std::vector<double> displacements;                // full layout, combined peaks
  std::vector<std::vector<double>> modal_displacements;  // one full-layout vector per mode
};

// One damping ratio for every mode (read by CQC only, where it must be finite
// and >= 0).
Result<ResponseSpectrumResult, std::string> response_spectrum(const ModalResult& r, std::size_t dir,
                                                              const Spectrum& spectrum, double xi,
                                                              CombinationRule rule);
// One damping ratio per mode; exactly as many ratios as modes. The ratios
// enter the CQC correlation only: the spectral ordinates are the spectrum's
// as given, not corrected for each mode's damping.
Result<ResponseSpectrumResult, std::string> response_spectrum_modal_damping(const ModalResult& r, std::size_t dir,
                                                                            const Spectrum& spectrum,
                                                                            std::span<const double> xis,
                                                                            CombinationRule rule);

}  // namespace tavo::analysis

#pragma once
// Acceleration response spectra: a user table, the EN 1998-1 elastic (3.2.2.2)
// and design (3.2.2.5) shapes, and the PS-92 normalized shapes (NF P06-013
// 5.22/5.23). Sa is returned in the unit of ag (of the table for a table).
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tavo/model/services/result.hpp"

namespace tavo::analysis {

struct SpectrumTable {
  std::vector<std::pair<double, double>> points;  // (T, Sa), periods ascending
};
struct Ec8Elastic {
  double ag, s, tb, tc, td, eta;
};
struct Ec8Design {
  double ag, s, tb, tc, td, q, beta;
};
struct Ps92 {
  bool design;
  double ag, tb, tc, td, ra, rm, q;
};

struct Spectrum {
  std::variant<SpectrumTable, Ec8Elastic, Ec8Design, Ps92> shape;
};

// Constructors refuse data that would make Sa undefined or silently zero
// (non-finite values, non-positive corner periods, factors or behaviour
// factor, unordered corner periods, an empty or unsorted table).
Result<Spectrum, std::string> spectrum_table(std::vector<std::pair<double, double>> points);
Result<Spectrum, std::string> spectrum_ec8_elastic(double ag, double s, double tb, double tc,
                                                   double td, double eta);
Result<Spectrum, std::string> spectrum_ec8_design(double ag, double s, double tb, double tc,
                                                  double td, double q, double beta);
// `site` is matched after trimming and upper-casing: S0, S1, S2 or S3.
Result<Spectrum, std::string> spectrum_ps92(double ag, std::string_view site, double q,
                                            bool design);

// Spectral acceleration at period t (s). A negative period reads the value at
// zero period; a non-finite period is refused.
Result<double, std::string> spectrum_sa(const Spectrum& sp, double t);

}  // namespace tavo::analysis

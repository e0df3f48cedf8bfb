#pragma once
// Mass data for the dynamic analyses (line masses lumped or consistent,
// eccentric point masses, nodal blocks from a lower half-matrix) and damping
// values (Rayleigh calibration, per-mode Rayleigh ratio, modal strain energy,
// EN 1998-2 4.1.3 strain-energy weighted damping).
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavo/model/services/result.hpp"

namespace tavo::analysis {

// A line density along a bar in terms of xi = x / l (xi = 0 at the origin).
struct LineMassLaw {
  enum class Kind { Uni, Lin, Parabol } kind;
  std::array<double, 3> p{};  // p0 (origin), then p1 / p2 as the kind needs
  double at(double xi) const;
};
// "uni" (1 value), "lin" (origin, extremity) or "parabol" (origin, mid,
// extremity), any ASCII case. Values must be finite and >= 0.
Result<LineMassLaw, std::string> parse_line_mass_law(std::string_view kind,
                                                     std::span<const double> values);

using Block12 = std::array<std::array<double, 12>, 12>;
using Block6 = std::array<std::array<double, 6>, 6>;

// Two end masses that keep the total mass and the centroid of the line mass.
Result<std::pair<double, double>, std::string> line_mass_lumped(const LineMassLaw& law, double l);
// Consistent 12x12 local mass of a bar: translational density mu, polar
// (torsion) density iota, rotary densities rho*Iy and rho*Iz.
Result<Block12, std::string> consistent_line_mass_block(const LineMassLaw& mu,
                                                        const LineMassLaw& iota,
                                                        const LineMassLaw& riy,
                                                        const LineMassLaw& riz, double l);
// 6x6 nodal block of a mass m at offset d from its node with its own
// centroidal inertia j (parallel-axis theorem).
Result<Block6, std::string> eccentric_point_mass(double m, const std::array<double, 3>& d,
                                                 const std::array<double, 3>& j);
// Lower triangle read row by row: 6 terms for a plane node (dx, dy, rz) or 21
// for a spatial node.
Result<Block6, std::string> nodal_mass_from_lower(std::span<const double> terms);

// A ratio of critical damping `field` outside [0, 1): at 1 a mode no longer
// oscillates, so a ratio of 1 or more is one in percent (5 for 0.05), which
// the correlations and calibrations would take as 100 times the damping.
// The refusal's text, after "<entry>: " when an entry is named.
std::optional<std::string> damping_ratio_refusal(std::string_view entry, std::string_view field, double xi);

// (alpha, beta) of C = alpha M + beta K with ratio z1 at w1 and z2 at w2.
Result<std::pair<double, double>, std::string> rayleigh_from_damping(double z1, double w1,
                                                                     double z2, double w2);
// pond * (alpha / (2 omega) + beta omega / 2).
Result<double, std::string> rayleigh_modal_ratio(double alpha, double beta, double omega,
                                                 double pond);
// 1/2 phi^T K phi over a square K of the size of phi.
Result<double, std::string> modal_strain_energy(std::span<const double> phi,
                                                const std::vector<std::vector<double>>& k_sub);
// sum(xi_k E_k) / sum(E_k).
Result<double, std::string> strain_energy_damping(
    std::span<const std::pair<double, double>> contributions);

}  // namespace tavo::analysis

#pragma once
// Tools built on the elastic catenary: the unstrained length that gives a
// cable a prescribed tension (tension control), and the equivalent-modulus
// chord stiffness of a sagging cable after Ernst (a linear surrogate).
#include <optional>
#include <string>
#include <utility>

#include "tavo/elements/catenary.hpp"

namespace tavo {

// What tension control aims at: H, the tension at end 1 or at end 2.
enum class TensionKind { H, T1, T2 };
struct TensionTarget {
  TensionKind kind = TensionKind::H;
  double value = 0;
};

// The controlled quantity of a solved state for a target kind.
double controlled_tension(const CableEndForces& s, TensionKind kind);

// The L0 (and the state at that L0) whose controlled tension equals the
// target, searched on the taut branch between chord/1.045 and slacker
// lengths by Brent's method.
Result<std::pair<double, CableEndForces>, CatenaryError> brent_tension_control(double dx, double dz,
                                                                              const TensionTarget& target,
                                                                              double ea, double w,
                                                                              const CatenaryOptions& opt);

struct SagNote {
  std::string text;
  double sag_parameter = 0;
  double threshold = 0.1;
  double error_bound = 0;  // sag_parameter^2 / 10
};

struct ErnstStiffness {
  std::optional<SagNote> note;
  double k_comb = 0;     // 1 / (1/k_elastic + 1/k_sag)
  double k_elastic = 0;  // EA / Lc
  double k_sag = 0;      // 12 H^3 / (w^2 Lc^3 cos^5), +inf when weightless
  double sag_parameter = 0;  // w Lc / H
  CableRegime regime = CableRegime::LinearSurrogate;
};

// Ernst's equivalent chord stiffness (N/m) of a cable of chord Lc under
// horizontal force H, the chord inclined at `inclination` (rad) from the
// horizontal: Ernst's sag term with the chord's horizontal projection
// Lc cos and the tension H / cos along it, 12 H^3 / (w^2 Lc^3 cos^5). A
// note flags a sag parameter above 0.1, where the surrogate's error bound
// exceeds 1e-3.
Result<ErnstStiffness, CatenaryError> ernst_k_comb(double ea, double lc, double w, double h,
                                                   double inclination = 0.0);

}  // namespace tavo

#pragma once
// The elastic catenary: one cable of unstrained length L0, axial rigidity EA
// and weight w per unit unstrained length, hanging in a vertical plane
// between two anchors. It is the only geometric nonlinearity of the cable
// analyses; every one of them reduces to the functions below.
//
// Plane conventions: x horizontal from end 1 towards end 2, z vertical and
// up-positive, the weight along -z, the unstrained coordinate s from 0 at
// end 1 to L0 at end 2. Forces are those the cable exerts on its anchors:
// (H, V1) on anchor 1 and (-H, -(V1 + w L0)) on anchor 2; H is constant
// along the cable, V(s) = V1 + w s and T(s) = hypot(H, V(s)).
//
// Everything here is pure and allocation-free (errors carry static texts),
// so it may run on any thread.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "tavo/model/services/result.hpp"

namespace tavo {

struct CatenaryOptions {
  std::uint64_t max_iterations = 100;  // Newton iteration cap
  double tol_rel = 1e-12;              // Newton tolerance relative to the chord's length scale
  std::uint64_t brent_max_iterations = 200;  // tension control only
  double brent_tol_rel = 1e-13;              // tension control only
};

// Provenance of a cable state: an exact catenary solve, or the Ernst
// equivalent-modulus surrogate.
enum class CableRegime { Exact, LinearSurrogate };
// "exact" / "linear_surrogate".
const char* cable_regime_name(CableRegime r);

// Chord projections of a cable for given end forces, with the symmetric 2x2
// flexibility d(lx, lz)/d(H, V1) and the sensitivities to L0 at fixed forces.
struct CatenaryProjection {
  double lx = 0;
  double lz = 0;
  double f11 = 0;  // dlx/dH
  double f12 = 0;  // dlx/dV1 = dlz/dH
  double f22 = 0;  // dlz/dV1
  double dlx_dl0 = 0;
  double dlz_dl0 = 0;
  bool taut_series = false;  // the taut-limit series produced the values
};

// The solved state of one cable in its plane.
struct CableEndForces {
  double h = 0;
  double v1 = 0;
  double l0 = 0;
  double ea = 0;
  double w = 0;
  double dx = 0;  // chord the state was solved for
  double dz = 0;
  std::uint64_t iters = 0;
  CableRegime regime = CableRegime::Exact;
  bool taut_series = false;

  double v2() const { return v1 + w * l0; }
};

namespace catenary_error {
struct NonFinite { const char* name; };
struct NonPositiveEa { double value; };
struct NonPositiveL0 { double value; };
struct NegativeWeight { double value; };
struct VerticalChord { double projection; double scale; };
struct ChordTooLong { double chord; double limit; };
struct WeightlessSlack { double chord; double l0; };
struct NoConvergence { const char* label; std::uint64_t iterations; };
struct BracketFailed { double low; double high; };
struct NonPositiveTarget { double value; };
struct BadInclination { double value; };
struct SlackBeyondRange { double w; double lc; double h; };
struct StiffnessBeyondRange { double ea; double lc; };
}  // namespace catenary_error

using CatenaryError =
    std::variant<catenary_error::NonFinite, catenary_error::NonPositiveEa, catenary_error::NonPositiveL0,
                 catenary_error::NegativeWeight, catenary_error::VerticalChord, catenary_error::ChordTooLong,
                 catenary_error::WeightlessSlack, catenary_error::NoConvergence, catenary_error::BracketFailed,
                 catenary_error::NonPositiveTarget, catenary_error::BadInclination,
                 catenary_error::SlackBeyondRange, catenary_error::StiffnessBeyondRange>;

std::string to_string(const CatenaryError& e);
namespace catenary_error {
using ::tavo::to_string;
}

// Forward map (H, V1) -> chord. Inputs are not checked (callers have). Also
// used with a partial length s in place of L0 to place a point of the cable.
CatenaryProjection catenary_projections(double h, double v1, double l0, double ea, double w);

// Starting (H, V1) of the Newton solve: the straight cable stretched to a
// taut chord, or the inextensible catenary of length L0 for a slack one.
std::pair<double, double> catenary_start_values(double dx, double dz, double l0, double ea, double w);

// (H, V1) for a given chord ("catenary-newton").
Result<CableEndForces, CatenaryError> solve_catenary(double dx, double dz, double l0, double ea, double w,
                                                     const CatenaryOptions& opt);

// (V1, L0) for a given chord and horizontal force H ("catenary-l0-newton").
Result<CableEndForces, CatenaryError> solve_catenary_l0(double dx, double dz, double h, double ea, double w,
                                                        const CatenaryOptions& opt);

// Deformed length L0 + (integral of T ds) / EA of a solved cable.
double stretched_length_of(const CableEndForces& s);

}  // namespace tavo

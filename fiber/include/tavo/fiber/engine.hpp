#pragma once
// Fibre section engine: resultants of a strain plane, axial equilibrium at
// fixed curvatures, the strain plane that carries target forces, the N-My-Mz
// interaction and the moment-curvature trace.
//
// Conventions: tension-positive strains and stresses; a fibre strain is
// eps = (eps0 + theta_z*y) + theta_y*z; N = sum(s*A), Mz = sum(y*s*A),
// My = sum(z*s*A) about the origin of the fibre coordinates, summed in fibre
// order so results are reproducible bit for bit. Units m, m2, Pa, N, N*m.
//
// Fibres and laws are read through spans and never kept. Every fibre pass is
// a loop over the contiguous fibre array without allocation; only the list
// results (and the per-direction slots of the interaction, whose directions
// run on the worker pool) are allocated, so the element state determination
// may call these once per station per iteration.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavo/fiber/law.hpp"
#include "tavo/fiber/records.hpp"
#include "tavo/model/services/result.hpp"

namespace tavo::fiber {

struct StrainPlane {
  double eps0 = 0.0;     // strain at the origin
  double theta_y = 0.0;  // curvature multiplying z
  double theta_z = 0.0;  // curvature multiplying y
};

struct Resultants {
  double n = 0.0;
  double mz = 0.0;
  double my = 0.0;
};

// Row-major Jacobian of (N, Mz, My) with respect to (eps0, theta_z, theta_y).
using Matrix3 = std::array<double, 9>;

struct AxialOptions {
  std::uint64_t max_iterations;
  double bracket_half_width0;
  double bracket_half_width_max;
};
// What the Python entry points use.
inline constexpr AxialOptions kDefaultAxialOptions{200, 1e-6, 1.0};

struct SectionStateOptions {
  std::uint64_t max_iterations;
  double tol_rel;
  std::uint64_t max_backtracks;
  double eps_ref;
};

struct AxialSolution {
  StrainPlane plane;
  double n = 0.0, mz = 0.0, my = 0.0;
  std::uint64_t iterations = 0;
};

struct SectionState {
  StrainPlane plane;
  double n = 0.0, mz = 0.0, my = 0.0;
  Matrix3 tangent{};  // consistent tangent at `plane`
  std::uint64_t iterations = 0;
};

struct InteractionPoint {
  double alpha = 0.0;
  double kappa = 0.0;
  StrainPlane plane;
  double n = 0.0, mz = 0.0, my = 0.0;
  std::uint64_t iterations = 0;
};

// ---------------------------------------------------------------- errors

struct NoFibers {};
struct NonFiniteFiber {
  std::size_t index;
};
struct NegativeArea {
  std::size_t index;
};
struct LawIndexOutOfRange {
  std::size_t index;
  std::uint64_t law_index;
  std::size_t law_count;
};
struct NonFinite {
  std::string_view name;  // "strain plane", "curvature", "n_target", ...
};
struct BadOptions {
  std::string_view text;
};
// Kept a distinct alternative: the fibre element rejects a trial step on it.
struct NotConverged {
  std::uint64_t iterations;
  std::string_view what;
};
struct NoStrainLimitedLaw {};
struct SingularSupTangent {};
using FiberEngineError = std::variant<NoFibers, NonFiniteFiber, NegativeArea, LawIndexOutOfRange, NonFinite,
                                      BadOptions, NotConverged, NoStrainLimitedLaw, SingularSupTangent>;
std::string to_string(const FiberEngineError& e);

using Fibers = std::span<const Fiber>;
using Laws = std::span<const AmbientLaw>;

// ---------------------------------------------------------------- operations

// Validates fibres and plane, then integrates the stresses.
Result<Resultants, FiberEngineError> section_resultants(Fibers fibers, Laws laws, const StrainPlane& plane);

// Resultants and consistent tangent in one pass; the caller has validated.
Resultants section_tangent(Fibers fibers, Laws laws, const StrainPlane& plane, Matrix3& k);

// The same matrix with every fibre at its law's initial modulus.
Matrix3 section_sup_tangent(Fibers fibers, Laws laws);

// Force scales of (N, Mz, My) against which a section's misfit is measured:
// the target itself, or the force of a reference strain eps_ref over the
// whole section when the target is small.
std::array<double, 3> section_force_scales(Fibers fibers, Laws laws, const Resultants& targets, double eps_ref);

// Whether every fibre strain of a plane lies within its law's admissible
// range (crushing, rupture).
bool section_strains_admissible(Fibers fibers, Laws laws, const StrainPlane& plane);

// eps0 balancing n_target at fixed curvatures: bracket by doubling, then
// bisection to the best end.
Result<AxialSolution, FiberEngineError> section_solve_axial(Fibers fibers, Laws laws, double theta_y,
                                                            double theta_z, double n_target,
                                                            const AxialOptions& opt);

// The plane whose resultants are `targets` (N, Mz, My): damped Newton on the
// consistent tangent with the sup-tangent as fallback.
Result<SectionState, FiberEngineError> section_state_determination(Fibers fibers, Laws laws,
                                                                   const Resultants& targets,
                                                                   const std::optional<StrainPlane>& warm,
                                                                   const SectionStateOptions& opt);

// Newton corrections on the consistent tangent of a state the determination
// returned, each kept only while it lowers the force misfit (the
// determination's own measure with this eps_ref): the determination stops as
// soon as the misfit is within its tolerance, at once from a warm start that
// already meets it; a caller that needs the plane to rounding level polishes.
void section_state_polish(Fibers fibers, Laws laws, const Resultants& targets, double eps_ref, SectionState& state);

// For each direction alpha (theta_y = sin(alpha)*kappa, theta_z =
// cos(alpha)*kappa) the largest curvature at which axial equilibrium under
// n_target holds with every fibre inside its strain limits.
Result<std::vector<InteractionPoint>, FiberEngineError> section_interaction(Fibers fibers, Laws laws,
                                                                            double n_target,
                                                                            std::span<const double> alphas,
                                                                            const AxialOptions& opt);

// One axial equilibrium per (theta_y, theta_z) pair, in input order.
Result<std::vector<AxialSolution>, FiberEngineError> section_m_kappa(
    Fibers fibers, Laws laws, double n_target, std::span<const std::pair<double, double>> curvatures,
    const AxialOptions& opt);

// ---------------------------------------------------------------- 3x3 LU

// Gaussian elimination with partial pivoting; singular when a pivot is at most
// 1e-14 times the largest entry.
struct Lu3 {
  Matrix3 lu{};
  std::array<int, 3> perm{};
};
std::optional<Lu3> lu3_factor(const Matrix3& a);
std::array<double, 3> lu3_solve(const Lu3& f, const std::array<double, 3>& b);

}  // namespace tavo::fiber

#pragma once
// Natural modes of a linear frame and their seismic participation.
//
// K phi = omega^2 M phi with K the assembled stiffness (springs included) and
// M the consistent bar mass plus the nodal masses given by the script; M may
// be only semi-definite (masses lumped on the translations, bars without
// density), and DOFs without mass then have no finite frequency and give no
// mode. A small system (at most `dense_limit` free equations) is solved
// densely and keeps every mode. A larger one is solved by the sparse shift-invert solver and
// keeps its lowest modes: at least `first_count`, and then the fewest with
// which every translational direction that carries mass has reached
// `mass_target` of its total mass (the EN 1998-1 4.3.3.3.1 criterion; the
// structure's mass, what the supports take directly included:
// GroundInertia), or the last mode held has reached `rigid_frequency`
// (beyond it the response is rigid: the spectral acceleration is that of
// zero period, which the missing-mass term carries), or `max_count` modes
// are held. The mass the retained modes miss, and the share of the bars'
// mass the supports take directly, which no mode holds, is what
// `missing_mass` reports. A structure free to move as a rigid body, or with
// a mechanism inside it, is refused (naming a node and DOF of the motion as
// the static pipeline does) rather than given modes at 0 Hz.
//
// Directions 0..5 are dx, dy, dz and the rigid rotations rx, ry, rz about the
// global axes through the origin.
#include <array>
#include <cstddef>
#include <limits>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavo/analysis/analysis_error.hpp"
#include "tavo/analysis/dynamics/eigen.hpp"
#include "tavo/assembly/end_field_inertia.hpp"
#include "tavo/assembly/end_field_state.hpp"
#include "tavo/analysis/dynamics/system.hpp"
#include "tavo/model/model.hpp"
#include "tavo/model/services/result.hpp"
#include "tavo/model/validate.hpp"
#include "tavo/solver/sparse.hpp"

namespace tavo::analysis {

struct ModeData {
  std::vector<double> shape;  // full layout, mass-normalised, 0 at blocked DOFs
  double omega = 0;           // rad/s
  double frequency = 0;       // Hz
  double period = 0;          // s; +inf without a positive frequency
  std::array<double, 6> participation{};
  std::array<double, 6> effective_mass{};
  std::array<double, 6> mass_ratio{};
};

struct ModalResult {
  std::vector<ModeData> modes;                        // ascending omega
  std::vector<std::array<double, 6>> cumulative_ratio;  // one row per mode
  std::array<double, 6> total_mass{};                 // GroundInertia::total
  // Whether a ground motion along d loads no free equation (GroundInertia::
  // load all zero): every DOF moving along it is held, and the supports
  // take all of its mass, which no mode can hold. The count of modes and
  // select_modes_each_direction pass over such a direction.
  std::array<bool, 6> supports_take_all{};
  // The option of the structure: a direction it drops has no mass, and a
  // query along it is refused.
  ModelOption option = ModelOption::Spatiale;
};

inline constexpr std::size_t kDenseModalLimit = 1000;

// The name the modal drivers give their refusals of a nodal mass.
extern const char* const kModalDriver;
// Refusals of a mass matrix that is not positive-definite: with nodal masses
// (full modal analyses) and with the consistent mass only (frequencies).
extern const char* const kModalNotPdNodal;
extern const char* const kModalNotPdMaterials;

// Members' own motions left on their end values that a range passing
// their reach brings in (with_own_bending then solves the pencil again with
// them moving on their own): the largest nu left of each kind, read as
// bend_within and stretch_within read it, and the omega^2 at which each
// such reach is passed, ascending (one for each motion).
struct OwnMotionsLeft {
  double bend_nu = 0.0;
  double along_nu = 0.0;
  std::vector<double> reaches;
  bool passed(double top) const { return top * bend_nu > kOwnVibrationReach || top * along_nu > kOwnAlongReach; }
};

struct ModalOptions {
  std::size_t dense_limit = kDenseModalLimit;
  std::size_t first_count = 24;
  std::size_t max_count = 200;
  double mass_target = 0.9;
  double rigid_frequency = 33.0;  // Hz
  // omega^2 from which the pencil no longer resolves the modes (the members
  // bending on their own past their third own frequency): none returned
  // there.
  double resolved = std::numeric_limits<double>::infinity();
  // Where given, past the dense path the modes may stop at the first whose
  // omega^2 passes a reach of `left`: the modes beyond it, their members'
  // moves and participations would be thrown away with the pencil. Where
  // the members' count of modes below each reach bounds the top the range
  // is bound to pass, and the motions below that bound would not more than
  // double the pencil's unknowns, the solve hands back no modes and sets
  // `*left_reached` to that bound, from which the caller solves again; it
  // stays 0 otherwise.
  const OwnMotionsLeft* left = nullptr;
  double* left_reached = nullptr;
};

// Rigid-body influence vector of direction d over the map's equations (in
// the support frame at nodes that have one): the free ones, and those of
// the held DOFs in a numbering that counts them (number_dofs_with_supports).
std::vector<double> influence_vector(const Model& model, const DofMap& map, const SupportTransforms& transforms,
                                     std::size_t d);

// The record from the eigenpairs (modes over the pencil's equations,
// M-normalised) and the ground's inertia on the same equations
// (ground_inertia): Gamma_d = phi^T load_d, the effective masses Gamma_d^2
// and their ratios to the structure's mass along d. The shapes are written
// in global axes. K and M (here and below) may span the bars' released
// rotations after the map's equations (build_modal_system); the shapes are
// the nodes'. `spin`, when given, is the mass's low-rank term (M = m - spin
// spin^T, DynamicSystem::spin), here and below.
// `extra`, when given, adds to each mode's participation in each direction
// (one row per mode, six values): what motion outside the pencil carries.
ModalResult modal_participation(const Model& model, const DofMap& map, const SupportTransforms& transforms,
                                const GroundInertia& ground, std::span<const double> eigenvalues,
                                const std::vector<std::vector<double>>& modes,
                                const std::vector<std::vector<double>>* extra = nullptr);

// Eigen solve of (K, M) and the record; `not_pd_text` is the refusal when M is
// not positive-definite. The structure's own K is refused first when it has
// a mechanism (check_no_mechanism with `released`, the released_diagonal of
// the nodes' equations; on the sparse path through the pencil's own factor
// at the zero shift); a state's K may be indefinite. The sparse path's count
// of modes reads the participations of `ground`. `end_field`, when given,
// moves the sparse path's pairs by the inertia its bars left on their end
// values miss of their members (end_field_inertia.hpp); the dense path bends
// every such bar on its own. `state_field`, in its place about a state that
// loads the bars along their axes, takes their geometric stiffness's share
// as well (end_field_state.hpp).
Result<ModalResult, AnalysisError> solve_modal_system(const Model& model, const DofMap& map,
                                                      const SupportTransforms& transforms, const SparseMatrix& k,
                                                      const SparseMatrix& m, const GroundInertia& ground,
                                                      const ModalOptions& options, const std::string& not_pd_text,
                                                      PencilStiffness stiffness,
                                                      std::span<const double> released = {},
                                                      const SparseMatrix* spin = nullptr,
                                                      const EndFieldInertia* end_field = nullptr,
                                                      const EndFieldState* state_field = nullptr);

// The top of the range of omega^2 a modal result reads (omega2 its
// eigenvalues, n the pencil's size): its last mode, or the resolved limit
// where the dense path returned every mode below it.
double modal_range(std::span<const double> omega2, std::size_t n, const ModalOptions& o);

Result<ModalResult, AnalysisError> modal_analysis(const Model& model, std::span<const NodalMass> masses,
                                                  const ModalOptions& options = {});
Result<ModalResult, AnalysisError> modal_analysis_full(const Model& model, std::span<const NodalMassBlock> blocks,
                                                       const ModalOptions& options = {});
// omega of every retained mode (rad/s), ascending; consistent mass only.
Result<std::vector<double>, AnalysisError> modal_frequencies(const Model& model, const ModalOptions& options = {});
// The frequencies of an assembled (K, M): every one on the dense path, the
// retained modes' beyond it.
Result<std::vector<double>, AnalysisError> modal_system_frequencies(const Model& model, const DofMap& map,
                                                                    const SupportTransforms& transforms,
                                                                    const SparseMatrix& k, const SparseMatrix& m,
                                                                    const GroundInertia& ground,
                                                                    const ModalOptions& options,
                                                                    PencilStiffness stiffness,
                                                                    std::span<const double> released = {},
                                                                    const SparseMatrix* spin = nullptr,
                                                                    const EndFieldInertia* end_field = nullptr,
                                                                    const EndFieldState* state_field = nullptr);

// omega = sqrt(max(mu, 0)), 0 for NaN.
double omega_of_eigenvalue(double mu);

// ---------------------------------------------------------------- queries

// "direction d must be a global DOF in 0..6" for d >= 6.
Result<Unit, std::string> check_direction(std::uint64_t d);
// Total directional mass less the effective masses of the modes, never below 0.
double missing_mass(const ModalResult& r, std::size_t dir);
// Leading modes until a listed direction's cumulative ratio reaches target.
std::size_t select_modes_by_ratio(const ModalResult& r, double target, std::span<const std::uint64_t> directions);
// Leading modes until every listed direction with mass that modes can hold
// (total_mass > 0, not supports_take_all) reaches target.
std::size_t select_modes_each_direction(const ModalResult& r, double target,
                                        std::span<const std::uint64_t> directions);
// Number of leading modes with f <= f_max.
std::size_t select_modes_by_frequency(const ModalResult& r, double f_max);
// Effective-mass-weighted mean of per-mode damping ratios; every ratio that
// takes part must be finite and >= 0.
Result<double, std::string> average_modal_damping(const ModalResult& r, std::span<const double> ratios,
                                                  std::uint64_t direction);

}  // namespace tavo::analysis

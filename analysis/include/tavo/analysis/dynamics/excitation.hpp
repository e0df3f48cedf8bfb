#pragma once
// Force histories for the time integrator (one row of n free-equation loads
// per time sample), the local end forces of a bar along a displacement
// history, and the high-speed resonance sweep of a railway deck.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tavo/analysis/dynamics/time_history.hpp"
#include "tavo/analysis/traffic/pattern.hpp"

namespace tavo::analysis {

// A force history: one row of free-DOF loads per instant, end to end.
using ForceRows = HistoryRows;

// F_i = -(M r_dir) a_g(t_i) for every sample of the accelerogram, M the
// structural mass (the bars' consistent mass and `masses`), M r_dir taken
// over every DOF the ground moves (ground_inertia), on the nodes' free
// equations; the rows carry the ground motion (HistoryRows::ground) for the
// members' own unknowns of a time history.
Result<ForceRows, AnalysisError> seismic_force_history(const Model& model, std::uint64_t dir,
                                                       std::span<const double> accel, const NodalMasses& masses = {});

// amplitude sin(omega k dt) along global DOF `comp` of `node`, k = 0..nsteps:
// on its free equation, or shared among the free equations of the node's
// support frame where it has one.
Result<ForceRows, AnalysisError> harmonic_force_history(const Model& model, std::uint64_t node, std::uint64_t comp,
                                                        double amplitude, double omega, double dt,
                                                        std::uint64_t nsteps);

// A node of the deck path: its abscissa and, for a load along the global
// direction of the run, the free equations that take it with their shares
// (one share of 1 at a node without support frame; the components of the
// global direction in the support frame at a node with one).
struct PathStation {
  double s = 0;
  std::array<std::optional<std::size_t>, 6> eqs{};
  std::array<double, 6> shares{};
};
using DeckPath = std::vector<std::pair<std::uint64_t, double>>;

// A convoy pattern moving along the deck path at constant speed: the
// reference point stands at r0 + speed dt k at step k. Ready to generate rows
// one at a time (the resonance sweep never holds a whole history).
struct ConvoyLoading {
  std::vector<PathStation> stations;
  traffic::ConvoyPattern pattern;
  double speed = 0, r0 = 0, dt = 0;
  std::size_t n = 0;  // free equations
  // Adds the loads of step k into `row` (n values, not cleared here).
  void add_row(std::size_t k, std::span<double> row) const;
};

// Checks and resolves a moving convoy on a model (comp, cables, validation,
// numbering, path nodes, ascending stations).
Result<ConvoyLoading, AnalysisError> prepare_moving_convoy(const Model& model, const DeckPath& path,
                                                           const traffic::ConvoyPattern& pattern, double speed,
                                                           std::uint64_t comp, double r0, double dt);
Result<ForceRows, AnalysisError> moving_convoy_force_history(const Model& model, const DeckPath& path,
                                                             const traffic::ConvoyPattern& pattern, double speed,
                                                             std::uint64_t comp, double r0, double dt,
                                                             std::uint64_t nsteps);

// What a time history holds beside its displacements, which the forces of a
// bar along it read: the velocities and accelerations of the same run (rows
// of its free equations) and how it was integrated.
struct HistoryKinematics {
  const HistoryRows* velocities = nullptr;
  const HistoryRows* accelerations = nullptr;
  HistoryMotion how;
};

// The 12 local end forces of one bar at every row of a displacement history
// (free equations, or six values a node in global axes): the actions of its
// nodes on it. Without `motion`, those the static recovery gives for the
// same node displacements (releases condensed, rigid offsets and turned
// support frames included): a displacement field's elastic forces, no
// inertia guessed. With the run's `motion` (a time history's rows), the
// member's own: the elastic forces of its whole field, its consistent
// inertia at the absolute acceleration (the ground's motion added), its
// share of the Rayleigh damping, and the released rotations and members'
// own motions the run moved between its ends, moved again with its scheme
// and step from the ends' motion. One row of 12 a row of `u`, end to end as
// the displacements are held.
Result<HistoryRows, AnalysisError> bar_force_history(const Model& model, const HistoryRows& u, std::uint64_t bar,
                                                     const HistoryKinematics* motion = nullptr);

// (speed, peak |u[privileged_free_dof]|) per speed of a train crossing, with
// the structural mass of time_integrate (the bars' and `masses`).
// The reference starts at r0, or, without r0, where the pattern's foremost
// point (axle or block end) stands on the first station, and travels the
// path length plus the pattern's whole extent (axles and blocks), so that a
// train entering at the first station has left past the last one.
Result<std::vector<std::pair<double, double>>, AnalysisError> hslm_resonance_sweep_dynamic(
    const Model& model, const DeckPath& path, const traffic::ConvoyPattern& pattern, std::uint64_t comp,
    std::uint64_t privileged_free_dof, std::span<const double> speeds, RayleighDamping damping,
    IntegrationScheme scheme, std::optional<double> r0, std::uint64_t nsteps_per_crossing,
    const NodalMasses& masses = {});

}  // namespace tavo::analysis

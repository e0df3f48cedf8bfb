#pragma once
// Direct integration of M u'' + C u' + K u = F(t) on the free equations with
// a Newmark or HHT-alpha scheme at a constant step, C = alpha M + beta K; M
// is the structural mass (the bars' consistent mass and the nodal masses).
//
// The matrices stay sparse: M and the effective matrix
// Keff = M + gamma (1 + a) dt C + beta (1 + a) dt^2 K are factored once, and a
// step costs a few sparse products and one pair of triangular solves. M may
// be only semi-definite: Keff is positive-definite with K, and the DOFs
// without mass follow the loads statically (they start without
// acceleration).
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavo/analysis/dynamics/system.hpp"
#include "tavo/assembly/own_axial.hpp"
#include "tavo/assembly/own_bending.hpp"
#include "tavo/model/services/result.hpp"

namespace tavo::analysis {

struct IntegrationScheme {
  double gamma = 0.5;
  double beta = 0.25;
  double alpha = 0.0;  // HHT; 0 for plain Newmark
  bool operator==(const IntegrationScheme&) const = default;
};

struct RayleighDamping {
  double alpha = 0.0;  // mass-proportional
  double beta = 0.0;   // stiffness-proportional
  bool operator==(const RayleighDamping&) const = default;
};

// "average"/"average_acceleration" (1/2, 1/4), "linear"/"linear_acceleration"
// (1/2, 1/6), "hht" ((1 - 2 a)/2, (1 - a)^2/4, a), after ASCII lower-casing;
// otherwise "unknown scheme '<text>'".
Result<IntegrationScheme, std::string> parse_integration_scheme(std::string_view text, double alpha);

// The ground acceleration whose inertia load a history of force rows is
// (seismic_force): its global direction 0..5 and one sample a row. The rows
// hold that load on the nodes' free equations; a member bending between its
// ends on its own in the history takes its share of the same M r on its own
// unknowns, which the rows cannot hold (their count depends on the step).
struct GroundMotion {
  std::size_t direction = 0;
  std::vector<double> accel;
  bool operator==(const GroundMotion&) const = default;
};

// Rows of values held end to end, 8 bytes a value, whatever their number:
// row k is values[ends[k - 1], ends[k]) (ends[-1] = 0). A history's rows all
// have one width; rows given as input may not, and whoever reads them says
// which row is off.
struct HistoryRows {
  std::vector<double> values;
  std::vector<std::size_t> ends;
  // Force rows of a ground motion: what they are the inertia load of (one
  // sample a row).
  std::optional<GroundMotion> ground;

  std::size_t size() const { return ends.size(); }
  bool empty() const { return ends.empty(); }
  std::span<const double> operator[](std::size_t k) const {
    const std::size_t b = k == 0 ? 0 : ends[k - 1];
    return {values.data() + b, ends[k] - b};
  }
  // The width of the first row (0 without rows), and whether every row has it.
  std::size_t width() const { return ends.empty() ? 0 : ends[0]; }
  bool uniform() const;
  void reserve(std::size_t rows, std::size_t width) {
    values.reserve(rows * width);
    ends.reserve(rows);
  }
  void append(std::span<const double> row) {
    values.insert(values.end(), row.begin(), row.end());
    ends.push_back(values.size());
  }
  // A row of `width` zeros appended, for the caller to fill.
  std::span<double> append_zeros(std::size_t width) {
    values.resize(values.size() + width, 0.0);
    ends.push_back(values.size());
    return {values.data() + values.size() - width, width};
  }
  // The rows as separate vectors, and rows from separate vectors.
  std::vector<std::vector<double>> rows() const;
  static HistoryRows of(const std::vector<std::vector<double>>& rows);
  bool operator==(const HistoryRows&) const = default;
};

// How a history was integrated, which the end forces of a bar along it read
// to move the bar's own unknowns again as the run moved them: the step, the
// scheme, the damping and the ground motion its rows loaded it with (none
// for rows of nodal loads, whose accelerations are then absolute).
struct HistoryMotion {
  double dt = 0;
  IntegrationScheme scheme;
  RayleighDamping damping;
  std::optional<GroundMotion> ground;
  bool operator==(const HistoryMotion&) const = default;
};

struct TimeHistory {
  HistoryRows displacements;  // N + 1 rows of n values
  HistoryRows velocities;
  HistoryRows accelerations;
  std::vector<double> energy;  // strain + kinetic
  double dt = 0;
  HistoryMotion motion;
};

// Writes the load of step k (n values) into `out`.
using ForceAt = std::function<void(std::size_t k, std::span<double> out)>;
// Receives the state of step k (t = k dt) as soon as it is known.
using StepSink =
    std::function<void(std::size_t k, std::span<const double> u, std::span<const double> v, std::span<const double> a,
                       double energy)>;

// Integrates `nsteps` steps from (u0, v0) (empty: at rest) on an assembled
// system; the loads of steps 0..nsteps come from `force`. The time step, the
// damping, the scheme and the initial state must be finite (dt > 0, damping
// >= 0, HHT alpha in [-1/3, 0]); a mass matrix without mass or with a
// negative direction is refused; a conditionally stable scheme is refused
// when dt exceeds its stability limit at the highest natural frequency
// (always, when a DOF has no mass); a response that stops being finite ends
// the run with an error.
Status<AnalysisError> integrate_system(const DynamicSystem& sys, double dt, std::size_t nsteps, const ForceAt& force,
                                       std::span<const double> u0, std::span<const double> v0,
                                       RayleighDamping damping, IntegrationScheme scheme, const StepSink& sink);

// Whether a scheme is stable only below a step (beta < gamma / 2).
inline bool conditionally_stable(IntegrationScheme s) { return s.beta < 0.5 * s.gamma; }

// The system a history integrates at step dt: the nodes' equations alone
// for a conditionally stable scheme (the members' interior unknowns carry
// frequencies past any step it could take); otherwise with the released
// bars' unknowns and the interior modes of every member whose own
// frequencies the step can follow (omega dt up to about 30), which bends,
// stretches and twists between its ends on its own as in its modes. A bed
// stays on the end values' field, as the nodes hold it.
Result<DynamicSystem, AnalysisError> history_system(const Model& model, const NodalMasses& masses,
                                                    std::string_view driver, IntegrationScheme scheme, double dt);
// What moves on its own at step dt, per element, of the members' own
// frequencies across their axes (`own`, own_bending with their mass) and
// along and about them (`axis`, own_along): the planes bent and the motions
// along, each none at all (empty) where the step reaches none of them.
struct HistoryOwnMotions {
  std::vector<BarPlanes> bent;
  std::vector<BarAlong> along;
  bool empty() const { return bent.empty() && along.empty(); }
  bool operator==(const HistoryOwnMotions&) const = default;
};
HistoryOwnMotions history_own_motions(const OwnBending& own, const OwnAlong& axis, double dt);

// The whole pipeline on a model: cable refusal, validation, assembly with
// the nodal masses (history_system), the refusal of a mechanism
// (check_no_mechanism), the size of u0, v0 and each force row, then
// integrate_system. N = rows - 1 (0 for an empty list, which means no
// load). Rows of a ground motion (HistoryRows::ground) load the members'
// own unknowns with their share of the ground's inertia (ground_inertia).
Result<TimeHistory, AnalysisError> time_integrate(const Model& model, double dt, const HistoryRows& force,
                                                  std::span<const double> u0, std::span<const double> v0,
                                                  RayleighDamping damping, IntegrationScheme scheme,
                                                  const NodalMasses& masses = {});

}  // namespace tavo::analysis

#pragma once
// Influence lines and surfaces by unit-load sweep: the model is copied
// without its load cases, one unit nodal force per load node becomes one load
// case, the stiffness is factored once and every unit case is solved against
// that factor; the chosen effect is read from each solved column.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tavo/analysis/analysis_error.hpp"
#include "tavo/analysis/traffic/pattern.hpp"
#include "tavo/model/model.hpp"
#include "tavo/model/services/result.hpp"

namespace tavo {

// One ordinate per load node, in the order the load nodes were given
// (duplicates kept). Linear between positions, zero outside [x[0], x[n-1]];
// every query reads `x` as ascending. Positions are the nodes' global X on a
// deck listed along +X (all load nodes at one Y, X ascending), else the plan
// distance along the load nodes from the X of the first.
struct InfluenceLine {
  std::vector<Id> load_nodes;
  std::vector<double> x;       // abscissa of each load node along the deck
  std::vector<double> values;  // effect of a unit force at that node
};

// The effect whose influence is wanted.
namespace influence_target {
struct Reaction {
  Id node = 0;
  std::uint64_t comp = 2;  // global DOF 0..5
};
struct Displacement {
  Id node = 0;
  std::uint64_t comp = 2;  // global DOF 0..5
};
struct BarForce {
  Id bar = 0;
  std::size_t comp = 4;  // N, Ty, Tz, Mx, My, Mz
  double xi = 1.0;       // relative abscissa, not range-checked
};
}  // namespace influence_target
using InfluenceTarget =
    std::variant<influence_target::Reaction, influence_target::Displacement, influence_target::BarForce>;

// kind "reaction", "displacement" or "bar_force" (byte for byte). `entry`
// names the operation in the messages ("influence_line", "influence_surface").
Result<InfluenceTarget, std::string> parse_influence_target(const std::string& entry, const std::string& kind,
                                                            std::optional<Id> node, std::uint64_t comp,
                                                            std::optional<Id> bar, double xi,
                                                            const std::string& force_comp);

// The sweep over `load_nodes` with the unit force along DOF `load_comp`.
// Positions are taken as they come.
Result<InfluenceLine, AnalysisError> influence_line_unit_sweep(const Model& m, const InfluenceTarget& target,
                                                               const std::vector<Id>& load_nodes,
                                                               std::uint64_t load_comp);

// The sweep behind Model.influence_line: the load nodes must be listed in
// order along the deck, a walk that never turns back whichever way the deck
// runs, the order every moving-load query relies on.
Result<InfluenceLine, AnalysisError> influence_line(const Model& m, const InfluenceTarget& target,
                                                    const std::vector<Id>& load_nodes, std::uint64_t load_comp);

// Ordinate at xq: linear between positions, 0 outside the line.
double influence_line_il_at(const InfluenceLine& il, double xq);

// ---------------------------------------------------------------- surface

// Ordinates of a grid of load nodes laid out as a parallelogram in plan:
// column c of row r at X = xs[c] + (ys[r] - ys[0]) skew, Y = ys[r], values
// row-major (values[r nx + c]). skew is the tangent of the skew angle, 0 for
// a rectangular grid; a skew deck drawn with its transverse lines parallel
// to the bearings is such a grid. The surface is bilinear in the deck's own
// coordinates u = X - (Y - ys[0]) skew (along, xs) and v = Y (across, ys).
struct InfluenceSurface {
  std::vector<double> xs;
  std::vector<double> ys;
  std::vector<double> values;
  double skew = 0.0;
};

// node_grid: rows at ascending Y, each in ascending X, all of one length;
// every row at one Y and shifted from the first along X in proportion to its
// Y (a rectangle or a parallelogram of nodes).
Result<InfluenceSurface, AnalysisError> model_influence_surface(const Model& m, const InfluenceTarget& target,
                                                                const std::vector<std::vector<Id>>& node_grid,
                                                                std::uint64_t load_comp);

// Bilinear ordinate at global (x, y); 0 outside the grid's parallelogram.
double influence_surface_at(const InfluenceSurface& s, double x, double y);

struct Extremes {
  double max = 0.0;
  double min = 0.0;
};

// Extremes (max, min) of a wheel pattern driven along X over the surface,
// offsets in global X and Y. Every wheel stays on the deck across it; along
// it the pattern enters and leaves as a vehicle does, a wheel beyond an end
// line carrying nothing (positions where no wheel is on the deck do not
// count). The search is exact: the sum of the bilinear surface takes its
// extremes with a wheel on a grid line in each direction, or in the limit
// as a wheel leaves an end line, and every such position is visited. NaN
// effects are skipped. Refuses a non-finite wheel and a pattern wider across
// than the deck; an empty surface or an empty pattern gives (0, 0).
Result<Extremes, std::string> influence_surface_place_pattern(const InfluenceSurface& s,
                                                              const std::vector<traffic::WheelLoad>& wheels);
// The same and, with both_sens, the pattern driven the other way (dx negated).
Result<Extremes, std::string> influence_surface_convoy(const InfluenceSurface& s,
                                                       const std::vector<traffic::WheelLoad>& wheels, bool both_sens);

}  // namespace tavo

#pragma once
// First-order analyses about a saved cable tangent: the coupled operator of a
// converged cable-static state, frozen, answers live-load increments and the
// influence lines of node translations without re-solving the catenaries.
#include <cstdint>
#include <vector>

#include "tavo/analysis/cables/cable_static.hpp"
#include "tavo/analysis/cables/suspension.hpp"
#include "tavo/analysis/tangent/tangent.hpp"
#include "tavo/analysis/traffic/influence.hpp"

namespace tavo {

// The saved tangent of a converged cable statics of `m`: the frame stiffness
// plus the tangent of every cable at the state's anchor positions (evaluated
// with `opt`), tied to the model by its structural fingerprint. Results
// whose cables, evaluated at their state with the model's own data, pull
// otherwise than they record are refused: they are a state of another model.
Result<TangentState, AnalysisError> tangent_of_cable_state(const Model& m, const CableStaticResults& results,
                                                           const CatenaryOptions& opt);

// The first-order increment of `lc` about a cable tangent: one solve of the
// saved coupled operator; full layout, global axes.
Result<std::vector<double>, CamberError> linearized_increment_about(const Model& m, const TangentState& t,
                                                                    const LoadCase& lc);

// The influence line of the global translation `comp` of `node` for a unit
// global force in direction `load_comp` at each of `load_nodes`, about a cable
// tangent: one adjoint solve for the whole sweep.
Result<InfluenceLine, CamberError> cable_influence_about(const Model& m, const TangentState& t, Id node,
                                                         std::uint64_t comp, const std::vector<Id>& load_nodes,
                                                         std::uint64_t load_comp);

}  // namespace tavo

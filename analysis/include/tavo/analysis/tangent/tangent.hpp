#pragma once
// Saved tangent states: a structure linearised at one equilibrium and kept,
// so that later analyses (buckling, modes and influence lines about the
// state) run on it without repeating the analysis that produced it.
//
// A tangent holds no reference to its model: the link is the structural
// fingerprint alone. Every consumer recomputes the fingerprint of the model
// it is given and refuses a tangent built on another structure, one whose
// state is not a converged equilibrium, and one saved while a numerical
// regularisation was still active (check_tangent_provenance), then rebuilds
// the structure the state lived on (tangent_working_model).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tavo/analysis/analysis_error.hpp"
#include "tavo/analysis/traffic/influence.hpp"
#include "tavo/analysis/phasing/phasing.hpp"
#include "tavo/analysis/statics/results.hpp"
#include "tavo/assembly/dofs.hpp"
#include "tavo/solver/sparse.hpp"

namespace tavo {

// Where the linearisation point came from.
namespace tangent_source {
struct StaticCase { Id case_id = 0; };     // a case of a linear static Results
struct Etat { std::string label; };        // a phasing save point (SAUVER)
struct CableState { Id case_id = 0; };     // a converged cable-static state
}  // namespace tangent_source
using TangentSource = std::variant<tangent_source::StaticCase, tangent_source::Etat, tangent_source::CableState>;
// "static_case:7", "etat:deck", "cable_state:1".
std::string to_string(const TangentSource& s);
namespace tangent_source {
using ::tavo::to_string;
}

// The bars and the supported nodes active in a staged structure.
struct ActiveSet {
  std::vector<Id> bars;
  std::vector<Id> supports;
};

struct TangentState {
  // Stiffness of the working structure over its free equations: the linear
  // stiffness (consumers subtract the geometric stiffness of the saved axial
  // forces themselves); for a cable state the coupled frame-and-cable one.
  SparseMatrix op;
  DofMap dofs;           // numbering of the working structure
  CaseResults state;     // six values per model node, one BarForces per model bar
  std::vector<std::pair<Id, Id>> section_overrides;  // (bar, section), applied in order
  std::optional<ActiveSet> active;                   // none: the whole model
  TangentSource source;
  std::uint64_t fingerprint = 0;  // of the whole model, not the working one
  bool converged = true;
  bool regularized = false;

  std::size_t n_free() const { return op.rows; }
};

// ---------------------------------------------------------------- builders

// Case `case_index` of a linear static Results: the whole model's stiffness.
Result<TangentState, AnalysisError> tangent_of_static_case(const Model& m, const Results& results,
                                                           std::uint64_t case_index);

// A phasing save point: the active structure with its section overrides and
// the accumulated state. The model must fingerprint as the save point's; a
// save point carrying support overrides, an open phase hinge or active
// cables is refused (the staged structure would be rebuilt without them).
Result<TangentState, AnalysisError> tangent_of_snapshot(const Model& m, const phasing::SauverState& snapshot);

// ---------------------------------------------------------------- consumers' gates

// Fingerprint, then converged, then not regularised.
Status<AnalysisError> check_tangent_provenance(const Model& m, const TangentState& t);

// The structure a tangent was linearised on: the model itself (borrowed) when
// there is neither an active set nor a section override, otherwise an owned
// copy (the whole model with its load cases when only sections change; the
// active sub-structure without load cases when there is an active set). Each
// override rebinds the first working bar of its id; an override of a bar
// absent from the working structure is skipped, a later one wins.
class WorkingModel {
 public:
  static WorkingModel borrowed(const Model& m) { return WorkingModel(nullptr, &m); }
  static WorkingModel owned(Model m) {
    auto p = std::make_unique<Model>(std::move(m));
    const Model* v = p.get();
    return WorkingModel(std::move(p), v);
  }
  const Model& get() const { return *view_; }
  bool is_copy() const { return owned_ != nullptr; }

 private:
  WorkingModel(std::unique_ptr<Model> owned, const Model* view) : owned_(std::move(owned)), view_(view) {}
  std::unique_ptr<Model> owned_;
  const Model* view_;
};
WorkingModel tangent_working_model(const Model& m, const std::vector<std::pair<Id, Id>>& section_overrides,
                                   const std::optional<ActiveSet>& active);

// The forces of every element of the working structure's `elements`
// (indexed by its bar index) for their geometric stiffness, read from the
// saved state of the same bar id: the axial force along the bar and what
// its end forces work along its arms (BarForces::geometric_forces). The
// saved state must hold one bar record per model bar.
Result<std::vector<BarGeometricForces>, AnalysisError> tangent_axial_forces(
    const std::vector<Bar>& model_bars, const std::vector<Bar>& working_bars,
    const std::vector<ElementMatrices>& elements, const CaseResults& state);

// ---------------------------------------------------------------- influence line

// The unit-load influence line of the tangent's working structure: a frame
// tangent linearises a linear frame, so the line is that of the staged
// structure itself. A cable-state tangent is refused (its coupled stiffness
// would be dropped).
Result<InfluenceLine, AnalysisError> influence_line_about(const Model& m, const TangentState& t,
                                                          const InfluenceTarget& target,
                                                          const std::vector<Id>& load_nodes,
                                                          std::uint64_t load_comp);

}  // namespace tavo

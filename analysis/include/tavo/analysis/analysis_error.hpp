#pragma once
// The error common to the analysis drivers. Each variant's display text is
// the message the engineer reads (after the entry point's prefix).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tavo/model/model.hpp"
#include "tavo/assembly/dofs.hpp"
#include "tavo/model/validate.hpp"
#include "tavo/solver/factor.hpp"

namespace tavo {

namespace analysis_error {
// Nested errors of other families are held by their display text.
struct ModelFailure { ModelError error; };
// `memory_exhausted`: the assembly ran out of memory, no fault of the model.
struct AssemblyFailure { std::string error; bool memory_exhausted = false; };
// The kind tells the caller what stopped the solver: exhausted memory is not
// a fault of the model.
struct SolverFailure {
  std::string error;
  SolverError::Kind kind = SolverError::Kind::Backend;
  std::optional<std::size_t> equation = std::nullopt;  // the free equation of a refused pivot
};
struct NotConverged { std::string what; std::uint64_t iterations; };
struct DateGoesBackward { double date; double clock; };
struct DateOnDeactivatedTendonBar { double date; Id bar; };
struct LoadOnInactiveBar { Id bar; };
struct HingeEventRejected { Id bar; BarEnd end; std::string error; };
struct CableModelRejected { std::string driver; std::string instead; };  // instead: what the user can do
struct StructuralFingerprintMismatch { std::uint64_t saved; std::uint64_t presented; };
struct ConcreteFingerprintMismatch { std::uint64_t saved; std::uint64_t presented; };
struct SnapshotLayoutMismatch { std::string field; std::uint64_t length; std::uint64_t required; };
struct TangentRefused { std::string reason; };
struct InactiveSupport { Id node; };
struct JackNotRigid { Id node; std::uint64_t component; };
struct JackScaleOfZero { Id node; std::uint64_t component; };
struct WeightNotFinite { std::string label; double weight; };
struct LedgersInvalidated { std::string by; };
struct NoVariantBranches {};
struct PhasingChainFailure { std::string error; };
struct ActivatePlacedRejected { std::string error; };
struct SnapshotHereditaryKernel { std::string kernel; };
struct ModifySectionRejected { Id bar; std::string error; };
struct CableEventRejected { std::string error; };
struct GroutRejected { std::string error; };
// A tendon the structure cannot carry: its values, or losses that would
// leave it no force.
struct TendonRejected { Id bar; std::string error; };
// A start date that is no concrete age: not above zero, or too young for the
// law to give a modulus (modulus: E at that age).
struct StartAgeRefused { double t0; double modulus; };
// A bar whose concrete the law gives no creep for at the age it is loaded
// (why: the law's own words, hereditary::loading_age_refusal).
struct LoadingAgeRefused { Id bar; std::string why; };
struct CoupledCableFailure { Id cable; std::string error; };
// A cable whose catenary refused the whole Newton step of a coupled
// cable-and-frame solve: its data and the catenary's reason, the cause to
// name rather than the iteration.
struct RefusedCableStep {
  Id cable;
  double ea, l0;
  std::string reason;
};
struct CoupledNotConverged {
  std::uint64_t iterations;
  double residual;
  double tol;
  std::optional<RefusedCableStep> refused = std::nullopt;
};
struct RegimeGuard { std::string error; };
struct SecondOrderStageFailure { std::string kind; std::string message; };
struct CorotationalStageFailure { std::string kind; std::string message; };
struct LoadOnUnreachedNode { Id node; };
struct PhaseMechanism { Id node; std::uint64_t dof; };
struct DateNotFinite { std::string what; double value; };
// A number of a phasing result that is NaN or infinite, with its path.
struct PhasageNotFinite { std::string field; double value; };
// A concrete law scoped to a material no bar of the model has: it would creep
// and shrink nothing. `present`: the material ids the bars have, ascending.
struct LawMaterialAbsent { std::int64_t material; std::vector<Id> present; };
}  // namespace analysis_error

using AnalysisError = std::variant<
    analysis_error::ModelFailure, analysis_error::AssemblyFailure, analysis_error::SolverFailure,
    analysis_error::NotConverged, analysis_error::DateGoesBackward, analysis_error::DateOnDeactivatedTendonBar,
    analysis_error::LoadOnInactiveBar, analysis_error::HingeEventRejected, analysis_error::CableModelRejected,
    analysis_error::StructuralFingerprintMismatch, analysis_error::ConcreteFingerprintMismatch,
    analysis_error::SnapshotLayoutMismatch, analysis_error::TangentRefused, analysis_error::InactiveSupport,
    analysis_error::JackNotRigid, analysis_error::JackScaleOfZero, analysis_error::WeightNotFinite,
    analysis_error::LedgersInvalidated, analysis_error::NoVariantBranches, analysis_error::PhasingChainFailure,
    analysis_error::ActivatePlacedRejected, analysis_error::SnapshotHereditaryKernel,
    analysis_error::ModifySectionRejected, analysis_error::CableEventRejected, analysis_error::GroutRejected,
    analysis_error::TendonRejected, analysis_error::StartAgeRefused, analysis_error::LoadingAgeRefused,
    analysis_error::CoupledCableFailure,
    analysis_error::CoupledNotConverged, analysis_error::RegimeGuard,
    analysis_error::SecondOrderStageFailure, analysis_error::CorotationalStageFailure,
    analysis_error::LoadOnUnreachedNode, analysis_error::PhaseMechanism, analysis_error::DateNotFinite,
    analysis_error::PhasageNotFinite, analysis_error::LawMaterialAbsent>;

std::string to_string(const AnalysisError& e);
// The assembly's refusal as the analysis reports it: its display text and
// whether memory ran out.
analysis_error::AssemblyFailure assembly_failure_of(const AssemblyError& e);
// The solver's refusal as the analysis reports it: its display text and its kind.
analysis_error::SolverFailure solver_failure_of(const SolverError& e);
// True when the analysis stopped because memory ran out.
bool memory_exhausted(const AnalysisError& e);
// The refusal of an eigen analysis (`who`, the driver's word) of a
// structure with no unknown at all: its supports, the structure option and
// the joint rotations no bar holds leave no DOF free, so nothing moves in a
// mode. `what` names the modes ("mode of vibration", "buckling mode").
AnalysisError no_free_dof_refusal(std::string_view who, std::string_view what);
// The modes the buckling drivers refuse so: a bar held at both ends
// buckles between them on its own, so only a structure whose bars carry no
// axial force is refused.
inline constexpr std::string_view kBucklingModeWords =
    "buckling mode (no bar carries an axial force between its held ends)";
// What a coupled cable-and-frame Newton that found no equilibrium says after
// its residual and tolerance: the cable a refused whole step asked too much
// of, ": the step towards equilibrium asks cable element 3 (EA 1950000 N, L0
// 120 m) for a state its catenary refuses: <reason> -- check its EA (N) and
// L0 (m)", or else "; " and the driver's own `advice`.
std::string coupled_no_convergence_cause(const std::optional<analysis_error::RefusedCableStep>& refused,
                                         std::string_view advice);
// Lets a call on the variant find its display by argument-dependent lookup.
namespace analysis_error {
using ::tavo::memory_exhausted;
using ::tavo::to_string;
}

// "Origin" / "Extremity": the capitalised variant names used inside messages.
const char* bar_end_name(BarEnd end);

}  // namespace tavo

/*
 * Turns an AnalysisError, a variant of failure records, into display text, and tells running out
 * of memory apart from other failures. Solver and assembly errors enter through solver_failure_of
 * and assembly_failure_of, which render the lower-level text at once and keep beside it the facts
 * a program may still test. to_string then visits the variant with Display, which wraps the stored
 * text and numbers in a sentence. memory_exhausted reads the kept facts and not the wording, so
 * messages can be reworded without changing what it answers. Nothing here holds state between
 * calls.
 */
#include "tavo/analysis/analysis_error.hpp"

#include <cmath>

#include "tavo/model/text/format.hpp"
#include "tavo/model/words.hpp"

namespace tavo {

// Gives the tail of a non-convergence message, with its own leading separator, so the caller
// appends it straight after its last word or bracket. A refused cable step is a concrete cause and
// replaces the general advice; the advice is used only when no step was refused.
std::string coupled_no_convergence_cause(const std::optional<analysis_error::RefusedCableStep>& refused,
                                         std::string_view advice) {
  // The string_view is copied into a std::string first because a literal cannot be joined to a
  // string_view with +.
  if (!refused) return "; " + std::string(advice);
  return ": the step towards equilibrium asks cable element " + std::to_string(refused->cable) + " (EA " +
         fmt::shortest(refused->ea) + " N, L0 " + fmt::shortest(refused->l0) +
         " m) for a state its catenary refuses: " + refused->reason + " \u2014 check its EA (N) and L0 (m)";
}

// Any value other than Origin reads as Extremity, so a third enumerator would need its own case
// here. The result points to a string literal and needs no release.
const char* bar_end_name(BarEnd end) { return end == BarEnd::Origin ? "Origin" : "Extremity"; }

namespace {
using namespace analysis_error;
using fmt::exp3;
using fmt::hex64;
using fmt::shortest;
using std::to_string;

// One overload per failure record, chosen by std::visit; an alternative of the variant that no
// overload accepts stops the build, so a new record needs its sentence here. Counts and ids go
// through std::to_string, real numbers through the fmt helpers.
struct Display {
  // Qualified because the using-declaration of std::to_string in this namespace hides the
  // enclosing tavo overloads from ordinary lookup.
  std::string operator()(const ModelFailure& e) const { return "model error: " + tavo::to_string(e.error); }
  std::string operator()(const AssemblyFailure& e) const { return "assembly error: " + e.error; }
  std::string operator()(const SolverFailure& e) const { return "solve error: " + e.error; }
  std::string operator()(const NotConverged& e) const {
    return e.what + " did not converge within " + to_string(e.iterations) + " iterations";
  }
  // The dates avoid std::to_string, which prints a double with six decimals: a clock at 28.0000001
  // and a date of 28 would both read 28.000000, and the message would seem to contradict itself.
  std::string operator()(const DateGoesBackward& e) const {
    return "phasage timeline date " + shortest(e.date) + " goes backward from the current clock " +
           shortest(e.clock) + " (creep/shrinkage dates must be non-decreasing)";
  }
  // The three hex escapes are the UTF-8 bytes of an em dash. A hex escape swallows every hex digit
  // after it, so the space that follows is what ends the last one; a letter from a to f placed
  // directly there would alter the byte.
  std::string operator()(const DateOnDeactivatedTendonBar& e) const {
    return "phasage date(" + shortest(e.date) + ") with a live prestress tendon on DEACTIVATED bar " +
           to_string(e.bar) +
           ": deferred losses cannot accrue on an inactive bar \xE2\x80\x94 advance the clock before deactivating "
           "the bar, or keep it active while its tendon is live";
  }
  std::string operator()(const LoadOnInactiveBar& e) const {
    return "phasage increment load targets bar " + to_string(e.bar) +
           ", which is not active at this point of the timeline (a load on an inactive bar would take no "
           "effect; activate the bar before loading it)";
  }
  std::string operator()(const HingeEventRejected& e) const {
    return "phasage hinge event on bar " + to_string(e.bar) + " (" + bar_end_name(e.end) + " end) rejected: " +
           e.error;
  }
  // driver and instead are fragments of the sentence: driver must read as the subject of "does not
  // take", and instead must stand alone after the colon.
  std::string operator()(const CableModelRejected& e) const {
    return "model carries cable elements, which " + e.driver +
           " does not take (a cable's catenary is geometrically nonlinear): " + e.instead;
  }
  std::string operator()(const StructuralFingerprintMismatch& e) const {
    return "phasing snapshot / tangent belongs to a model with structural fingerprint " + hex64(e.saved) +
           ", but the presented model fingerprints to " + hex64(e.presented) +
           " \xE2\x80\x94 resuming or linearizing against a different structure is rejected";
  }
  std::string operator()(const ConcreteFingerprintMismatch& e) const {
    return "phasing snapshot was saved under a concrete law with fingerprint " + hex64(e.saved) +
           ", but the presented law fingerprints to " + hex64(e.presented) +
           " \xE2\x80\x94 resuming under a different time-dependent law is rejected";
  }
  std::string operator()(const SnapshotLayoutMismatch& e) const {
    return "phasing snapshot field " + e.field + " has length " + to_string(e.length) +
           " but the model layout requires " + to_string(e.required) +
           " \xE2\x80\x94 the snapshot does not fit this model";
  }
  std::string operator()(const TangentRefused& e) const {
    return "saved tangent refused: " + e.reason;
  }
  // Three situations share this record, which holds only the node, so the text lists them all
  // instead of naming the one that occurred.
  std::string operator()(const InactiveSupport& e) const {
    return "phasage jack/support event targets support node " + to_string(e.node) +
           ", which is not an active support at this point of the timeline (never activated, deactivated, or "
           "absent from the support pool) \xE2\x80\x94 activate the support before jacking or replacing it";
  }
  std::string operator()(const JackNotRigid& e) const {
    return "phasage jack on support node " + to_string(e.node) + " along " + dof_word(e.component) +
           ": the support does not block that DOF (a jack imposes a displacement, which only a blocked DOF can "
           "carry) \xE2\x80\x94 jack a DOF the support blocks";
  }
  // Scaling multiplies the displacement already accumulated: a factor 1.5 takes 4 mm to 6 mm, but
  // leaves exactly zero at zero whatever the factor. The other two modes named in the text do not
  // depend on a nonzero start.
  std::string operator()(const JackScaleOfZero& e) const {
    return "phasage jack (mode \"fois\") on support node " + to_string(e.node) + " along " +
           dof_word(e.component) +
           ": the current accumulated displacement is exactly zero, so scaling it is meaningless \xE2\x80\x94 use "
           "mode \"absolu\" or \"relatif\" to impose a value";
  }
  // An infinite weight is as harmful as a NaN one: infinity times a component that is zero is
  // itself NaN.
  std::string operator()(const WeightNotFinite& e) const {
    return "weighted phasing state: weight " + e.label + " = " + shortest(e.weight) +
           " is not finite \xE2\x80\x94 a NaN/Inf weight would poison every component of the combined state";
  }
  std::string operator()(const LedgersInvalidated& e) const {
    return "the S(G)/S(Po)/S(DeltaP) origin ledgers were invalidated by: " + e.by +
           " \xE2\x80\x94 a weighted state (Phasage.weighted) after this event would give the released forces "
           "to the wrong origin, so it is refused; read the states themselves (Phasage.results) instead";
  }
  std::string operator()(const NoVariantBranches&) const {
    return "phasage variant tree has no branches: solve_phasage_variants requires at least one branch timeline "
           "(an empty branch list is a caller bug, not a degenerate request)";
  }
  // Shown exactly as stored, without a prefix, so the stored text must already say where the
  // failure arose.
  std::string operator()(const PhasingChainFailure& e) const { return e.error; }
  std::string operator()(const ActivatePlacedRejected& e) const {
    return "phasage activate_placed rejected: " + e.error;
  }
  std::string operator()(const SnapshotHereditaryKernel& e) const {
    return "SAUVER on a phasage run with the hereditary '" + e.kernel +
           "' creep kernel: the stress histories are not part of the snapshot schema, so the snapshot would "
           "silently resume wrong \xE2\x80\x94 save points are taken on one_shot runs only "
           "(solve_phasage(..., kernel=\"one_shot\"))";
  }
  std::string operator()(const ModifySectionRejected& e) const {
    return "phasage modify_section on bar " + to_string(e.bar) + " rejected: " + e.error;
  }
  std::string operator()(const CableEventRejected& e) const { return "phasage cable event rejected: " + e.error; }
  std::string operator()(const GroutRejected& e) const { return "phasage grout event rejected: " + e.error; }
  // One record serves two refusals, told apart by t0 alone; the modulus is read only in the
  // second.
  std::string operator()(const StartAgeRefused& e) const {
    // Written as a negated comparison so that a NaN age lands here too: t0 <= 0 would be false for
    // NaN and send it to the modulus message.
    if (!(e.t0 > 0))
      return "phasage start date t0 must be finite and > 0, the age of the concrete cast when the run starts "
             "(got " + shortest(e.t0) + ")";
    return "phasage start date t0 = " + shortest(e.t0) + " days leaves the concrete no modulus yet (E(t0) = " +
           shortest(e.modulus) + "): start at a later age";
  }
  std::string operator()(const LoadingAgeRefused& e) const {
    return "bar " + to_string(e.bar) + " creeps from the age t0 at which it is loaded: " + e.why;
  }
  std::string operator()(const TendonRejected& e) const {
    return "phasage tendon on bar " + to_string(e.bar) + " rejected: " + e.error;
  }
  std::string operator()(const CoupledCableFailure& e) const {
    return "phasage coupled increment: cable element " + to_string(e.cable) + ": " + e.error;
  }
  // The residual, tolerance and iteration count come first, then the cause. The advice passed here
  // appears only when the record holds no refused cable step.
  std::string operator()(const CoupledNotConverged& e) const {
    return "phasage coupled cable+frame increment: no convergence after " + to_string(e.iterations) +
           " iterations (residual " + exp3(e.residual) + " > tol " + exp3(e.tol) + ")" +
           coupled_no_convergence_cause(e.refused,
                                        "check for a slack-degenerate (e.g. weightless compressed) cable or split "
                                        "the event into smaller increments");
  }
  std::string operator()(const RegimeGuard& e) const { return "phasage analysis-regime guard: " + e.error; }
  std::string operator()(const SecondOrderStageFailure& e) const {
    return "phasage second_order stage increment [" + e.kind + "]: " + e.message;
  }
  std::string operator()(const CorotationalStageFailure& e) const {
    return "phasage corotational stage increment [" + e.kind + "]: " + e.message;
  }
  std::string operator()(const PhasageNotFinite& e) const {
    // NaN has to be tested first: it compares false with 0 and would otherwise read as -inf. The
    // value must be non-finite, since a finite 3.0 would be shown as +inf.
    const std::string word = std::isnan(e.value) ? "NaN" : e.value > 0 ? "+inf" : "-inf";
    return "phasage result not finite: " + e.field + " is " + word +
           " \xE2\x80\x94 the accumulated state overflowed, and the run has no result to report";
  }
  // Counterpart of the inactive-bar refusal for a load given on a node: here no bar is at fault,
  // so the text names the node and asks for a bar that reaches it.
  std::string operator()(const LoadOnUnreachedNode& e) const {
    return "phasage increment load targets node " + to_string(e.node) +
           ", which no active bar reaches at this point of the timeline (the load would sit on a held node and "
           "never reach the structure; activate a bar at the node before loading it)";
  }
  std::string operator()(const PhaseMechanism& e) const {
    return "phasage increment: the active structure is a mechanism at node " + to_string(e.node) + ", DOF " +
           dof_word(e.dof) +
           " (no active support or bar restrains it: activate a support under this part of the structure, or "
           "the bars that reach one, before loading it)";
  }
  // The ids are listed in the order and number given, and the plural follows their count: 3 and 7
  // give "materials 3, 7", 3 alone gives "material 3", and an empty list gives "no material".
  std::string operator()(const LawMaterialAbsent& e) const {
    std::string ids;
    for (std::size_t i = 0; i < e.present.size(); ++i) ids += (i ? ", " : "") + to_string(e.present[i]);
    return "the concrete law is scoped to material " + to_string(e.material) +
           " (concrete.material), which no bar of the model has: it would creep and shrink nothing \u2014 give "
           "the id of the material of the bars it creeps (the bars have " +
           (e.present.empty() ? std::string("no material") : "material" + std::string(e.present.size() > 1 ? "s " : " ") + ids) +
           "), or None for every bar";
  }
  // what names the offending quantity and is set between "phasage" and the value, so it must be a
  // bare noun phrase.
  std::string operator()(const DateNotFinite& e) const {
    return "phasage " + e.what + " " + shortest(e.value) +
           " is not a finite number of days (the clock and the concrete ages need a real date)";
  }
};
}  // namespace

std::string to_string(const AnalysisError& e) { return std::visit(Display{}, e); }

// Keeps the kind, which memory_exhausted tests later, and the equation, since neither could be
// recovered reliably from the text.
analysis_error::SolverFailure solver_failure_of(const SolverError& e) { return {to_string(e), e.kind, e.equation}; }

// The memory flag is worked out now, while the typed error is at hand; the record keeps only text
// and flag.
analysis_error::AssemblyFailure assembly_failure_of(const AssemblyError& e) {
  return {to_string(e), memory_exhausted(e)};
}

// Reuses the Unsupported assembly error, so the final text starts with "assembly error: ". what
// completes "it has no", so it is given without an article.
AnalysisError no_free_dof_refusal(std::string_view who, std::string_view what) {
  return assembly_failure_of(AssemblyError{assembly_error::Unsupported{
      std::string(who) + ": every DOF of the structure is held (no free DOF): it has no " + std::string(what)}});
}

// Only solver and assembly failures carry a memory fact. Every other alternative answers false,
// even if the text it holds speaks of memory.
bool memory_exhausted(const AnalysisError& e) {
  if (const auto* solver = std::get_if<analysis_error::SolverFailure>(&e))
    return solver->kind == SolverError::Kind::OutOfMemory;
  if (const auto* assembly = std::get_if<analysis_error::AssemblyFailure>(&e)) return assembly->memory_exhausted;
  return false;
}

}  // namespace tavo

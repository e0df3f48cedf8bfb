/*
 * Gives each failure of the co-rotational solver two forms: a sentence for a person and a short
 * fixed code for a program. The sentence comes from visiting the error variant with one overload
 * per alternative, the code from a table read at the variant's index. Most refusals of an input
 * name the bar or node concerned and suggest another way to model or solve it, while failures met
 * during the run report the load factors, pivot counts or residuals that the Newton solver put in
 * the error. No state is kept between calls.
 */
#include "tavo/analysis/corot/corot.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/words.hpp"

namespace tavo {

namespace {
using namespace corot_error;
using std::to_string;

// std::visit needs a matching overload for every alternative, so a new kind of CorotError does not
// compile until it has its sentence here.
struct Display {
  std::string operator()(const BadOptions& e) const { return "bad nonlinear options: " + e.message; }
  // Results of a nonlinear analysis cannot be added up, so several cases cannot be solved apart
  // and combined. The count is printed because none is refused as well as two or more.
  std::string operator()(const SingleCaseRequired& e) const {
    return "co-rotational analysis is nonlinear: exactly one load case is required (got " + to_string(e.count) +
           "; no superposition)";
  }
  std::string operator()(const ArtReleasesUnsupported& e) const {
    return "bar " + to_string(e.bar) +
           " carries end releases, which the co-rotational analysis does not take: use solve_second_order, which "
           "takes them, or draw the bar without releases";
  }
  std::string operator()(const ExcOffsetsUnsupported& e) const {
    return "bar " + to_string(e.bar) +
           " carries rigid end offsets (ecc_or, ecc_ex), which the co-rotational analysis does not take: draw each "
           "offset as a stiff bar of its own, or use solve_second_order, which takes them";
  }
  std::string operator()(const VariableSectionUnsupported& e) const {
    return "bar " + to_string(e.bar) +
           " has a varying section, which the co-rotational analysis does not take: cut it into bars of constant "
           "section, or use solve_second_order, which takes it";
  }
  std::string operator()(const WinklerSoilUnsupported& e) const {
    return "bar " + to_string(e.bar) +
           " carries Winkler soil (bar_soil), which the co-rotational analysis does not take: use "
           "solve_second_order, which takes it";
  }
  std::string operator()(const CableElementsUnsupported&) const {
    return "model carries cable elements, which the co-rotational analysis does not take: solve the model with "
           "solve_cable_static, which takes the cables' own large displacements";
  }
  // The feature text lands in mid-sentence, between a colon and a comma, so it has to read as a
  // phrase without a full stop.
  std::string operator()(const SupportUnsupported& e) const {
    return "support at node " + to_string(e.node) + ": " + e.feature +
           ", which the co-rotational analysis does not take (it holds rigid supports, turned in plan or not): hold "
           "the node with support where the bearing stays in contact, or draw an elastic bearing as a bar of its "
           "stiffness to a node held by support";
  }
  // Only the closing advice depends on the nature of the load. The switch has no default, which
  // lets the compiler warn when a new nature has no case, and the empty start value keeps the
  // pointer valid for a nature without advice.
  std::string operator()(const LoadUnsupported& e) const {
    const char* instead = "";
    switch (e.nature) {
      case LoadNature::ForceAlongBar:
        instead = "a load along a bar would have to turn with it; give it as nodal forces at nodes along the bar "
                  "(cut into bars there), or use solve_second_order, which takes it";
        break;
      case LoadNature::ImposedStrain: instead = "use solve_second_order, which takes it"; break;
      case LoadNature::Settlement:
        instead = "solve the settlement linearly in a load case of its own with solve";
        break;
      case LoadNature::NodalForce: break;  // taken, never refused
    }
    return "load class " + e.kind + " is not taken by the co-rotational analysis, which takes nodal forces only: " +
           instead;
  }
  std::string operator()(const StiffnessFreeDof& e) const {
    // The escapes are the UTF-8 bytes of a long dash. The space after the last one matters: a hex
    // digit there would be read as part of the escape.
    return "node " + to_string(e.node) + " DOF " + dof_word(e.component) +
           " is free but no bar attaches to it \xE2\x80\x94 the tangent would be structurally singular; block it with "
           "a support";
  }
  // The using declaration of std::to_string above hides the overloads of the enclosing namespace
  // from a plain call, hence the qualified name here and in the next overload.
  std::string operator()(const InvalidState& e) const {
    return "bar " + to_string(e.bar) + " at an accepted Newton state: " + tavo::to_string(e.error);
  }
  std::string operator()(const Analysis& e) const { return "analysis layer failed: " + tavo::to_string(e.error); }
  // Substeps count from 1, so 3/10 is the third of ten. Iterations, residual and tolerance belong
  // to the last, shortest load increment tried, not to the substep as a whole.
  std::string operator()(const NotConverged& e) const {
    return "corot Newton: no convergence in substep " + to_string(e.substep) + "/" + to_string(e.substeps) + " after " +
           to_string(e.iterations) + " iterations (residual " + fmt::exp3(e.residual) + " > tol " +
           fmt::exp3(e.tolerance) + "); try more substeps";
  }
  // The two load factors bracket the critical point: lambda_stable is the last accepted state,
  // lambda the equilibrium refused after the load cuts ran out.
  std::string operator()(const UnstableEquilibrium& e) const {
    return "corot Newton: the equilibrium at load factor " + fmt::shortest(e.lambda) + " is unstable (its tangent has " +
           to_string(e.negative) + " negative pivot" + (e.negative == 1 ? "" : "s") +
           "): no result; the last stable equilibrium is at load factor " + fmt::shortest(e.lambda_stable) +
           ", a limit point or bifurcation lies between; bracket it with ruin_load or follow the path with "
           "arc_length_trace";
  }
  // Here the pivot count is the largest met at the iterates on the way, not that of an equilibrium
  // reached. With 2 the text speaks of negative pivots; with 0 each tangent was positive but the
  // step failed the path test, which gives the second wording.
  std::string operator()(const CriticalPointPassed& e) const {
    const std::string evidence =
        e.negative > 0 ? "passes states whose tangent has " + to_string(e.negative) + " negative pivot" +
                             (e.negative == 1 ? "" : "s")
                       : "does not follow on along the path's tangent";
    return "corot Newton: the load step from the stable equilibrium at load factor " + fmt::shortest(e.lambda_stable) +
           " to load factor " + fmt::shortest(e.lambda) + " " + evidence +
           " however short it is made: a limit point, a bifurcation or a bend sharper than the shortest step lies "
           "near, and the state reached may be on another branch; bracket it with ruin_load or follow the path "
           "with arc_length_trace";
  }
};

// The order must be that of the alternatives in CorotError, since kind_code indexes this table
// with the variant's index.
constexpr const char* kKindCodes[] = {"bad_options",
                                      "single_case_required",
                                      "art_releases_unsupported",
                                      "exc_offsets_unsupported",
                                      "variable_section_unsupported",
                                      "winkler_soil_unsupported",
                                      "cable_elements_unsupported",
                                      "support_unsupported",
                                      "load_unsupported",
                                      "stiffness_free_dof",
                                      "invalid_state",
                                      "analysis",
                                      "not_converged",
                                      "unstable_equilibrium",
                                      "critical_point_passed"};
// This catches a missing or surplus code but not two codes in swapped places; their order has to
// be kept by hand.
static_assert(std::size(kKindCodes) == std::variant_size_v<CorotError>);
}  // namespace

std::string to_string(const CorotError& e) { return std::visit(Display{}, e); }

// The result points to a string literal, so it stays valid after the error itself is gone.
const char* kind_code(const CorotError& e) { return kKindCodes[e.index()]; }

}  // namespace tavo

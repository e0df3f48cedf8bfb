/*
 * Turns a model error into a one-line message. The error is a variant, and to_string visits it
 * with Display, whose overloads put the ids and reasons carried by the error into a sentence.
 * Since std::visit needs a match for each alternative, adding an error type without an overload
 * here fails to compile. The wording for load cases is kept in helpers of its own, because a load
 * may belong to an analysis step instead of a case.
 */
#include <cstdint>
#include <string>

#include "tavo/model/validate.hpp"
#include "tavo/model/words.hpp"

namespace tavo {

namespace {
using namespace model_error;
using std::to_string;

struct Display {
  std::string operator()(const BarMissingNode& e) const {
    return "bar " + to_string(e.bar) + " references missing node " + to_string(e.node);
  }
  std::string operator()(const BarMissingSection& e) const {
    return "bar " + to_string(e.bar) + " references missing section " + to_string(e.section);
  }
  std::string operator()(const BarMissingMaterial& e) const {
    return "bar " + to_string(e.bar) + " references missing material " + to_string(e.material);
  }
  std::string operator()(const SupportMissingNode& e) const {
    return "support references missing node " + to_string(e.node);
  }
  std::string operator()(const LoadMissingTarget& e) const {
    // The subject comes from load_case_subject, so id -1 with target "bar 7" reads "an analysis
    // step (in no load case) references missing bar 7".
    return load_case_subject(e.load_case) + " references missing " + e.target;
  }
  std::string operator()(const DuplicateId& e) const { return "duplicate " + e.kind + " id " + to_string(e.id); }
  std::string operator()(const ZeroLengthBar& e) const { return "bar " + to_string(e.bar) + " has zero length"; }
  std::string operator()(const InvalidSection& e) const {
    return "section " + to_string(e.section) + ": " + e.reason;
  }
  std::string operator()(const InvalidMaterial& e) const {
    return "material " + to_string(e.material) + ": " + e.reason;
  }
  std::string operator()(const Unsupported& e) const { return "unsupported feature: " + e.feature; }
  std::string operator()(const CableMissingNode& e) const {
    return "cable element " + to_string(e.cable) + " references missing node " + to_string(e.node);
  }
  std::string operator()(const InvalidCable& e) const {
    return "cable element " + to_string(e.cable) + ": " + e.reason;
  }
  // This error's text uses no field of it, unlike UnrestrainedRigidBody below, which can point at
  // a node and DOF.
  std::string operator()(const RigidBodyMode&) const {
    return "no support or Winkler foundation restrains any translation: the structure has a rigid-body "
           "translation mode (singular stiffness)";
  }
  std::string operator()(const InvalidValue& e) const { return e.subject + ": " + e.reason; }
  std::string operator()(const UnrestrainedRigidBody& e) const {
    return "no support, spring or Winkler foundation restrains a rigid-body motion of the structure (singular "
           "stiffness): unrestrained DOF at node " +
           to_string(e.node) + ", DOF " + dof_word(e.dof);
  }
};
}  // namespace

std::string to_string(const ModelError& e) { return std::visit(Display{}, e); }

// Id -1 is the marker for a load outside the load cases and must not be printed as a number. This
// form starts a sentence.
std::string load_case_subject(Id id) {
  return id == -1 ? "an analysis step (in no load case)" : "load case " + std::to_string(id);
}

// Same marker as in load_case_subject, worded in parentheses to follow other text: id 3 gives
// "(case 3)".
std::string load_case_place(Id id) {
  return id == -1 ? "(in an analysis step, in no load case)" : "(case " + std::to_string(id) + ")";
}

}  // namespace tavo

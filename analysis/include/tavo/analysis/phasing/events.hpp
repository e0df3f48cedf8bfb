#pragma once
// Construction phasing events: one staged action each (activation, load,
// prestress, passage of time, capture, jack, hinge, section swap, cable
// order, change of analysis regime). Events are plain data; nothing is
// checked against a model until a run applies them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tavo/analysis/nonlinear/regime.hpp"
#include "tavo/model/model.hpp"
#include "tavo/model/materials/prestress.hpp"
#include "tavo/model/services/result.hpp"

namespace tavo::phasing {

using ::tavo::AnalysisRegime;
using ::tavo::regime_word;

// Loss-chain parameters of one tendon: friction (p0, mu, alpha, k at the
// abscissa s), draw-in delta, steel modulus ep (MPa) and area ap (m2),
// relaxation (sigma_pi, fpk in MPa) and the concrete coupling (bonded).
struct TendonLosses {
  double p0 = 0, mu = 0, alpha = 0, k = 0, s = 0, delta = 0, ep = 0, ap = 0;
  std::optional<prestress::RelaxationClass> relaxation;
  double sigma_pi = 0, fpk = 0;
  bool bonded = true;
};

// The first loss parameter, in field order, outside what a tendon's duct and
// steel can have: friction coefficients of a duct (prestress::friction_refusal,
// wobble_refusal), abscissa, draw-in and area that are not negative (p0 = 0
// stands for the tendon's own force), a modulus ep of a
// tendon (prestress::steel_modulus_refusal, 0: not given), the strength and
// initial stress of prestress::relaxation_stress_refusal and an initial
// stress below the steel's modulus (a strain below 1). A save point holds no
// value outside these either.
std::optional<RangeRefusal> tendon_losses_refusal(const TendonLosses& l);

// The stress p0/ap (MPa) a tendon of force `force` is jacked to, p0 when
// given: within prestress::kMinTendonStress to kMaxTendonStress, what a
// strand takes, when both the force and ap are given. Outside, p0 or ap is
// in another unit (kN, mm2).
std::optional<RangeRefusal> jacking_stress_refusal(const TendonLosses& l, double force);
// "p0 = <p0> N, ep = <ep> MPa, delta = <delta> m, ap = <ap> m2": the inputs a
// loss at tensioning is made of, as a refusal names them.
std::string tendon_inputs_text(const TendonLosses& l, double p0);

// A loss input given to a tendon that cannot lose by it, which the run would
// drop without a word: a relaxation class without ap (ap = 0: no loss is
// tracked) or fpk (no strength to take the stress ratio from), a draw-in
// delta without ap or ep (0: not given), whose product is the force the
// slip takes. Refused where a tendon is tensioned; a save point that holds
// one from an earlier run resumes as that run went on, without them.
std::optional<RangeRefusal> unread_loss_input_refusal(const TendonLosses& l);

enum class JackMode : std::uint8_t { Absolu, Relatif, Fois };
struct JackDisplacementForm {};
struct JackReactionForm {
  std::uint8_t dof = 0;
};
using JackToZeroForm = std::variant<JackDisplacementForm, JackReactionForm>;

enum class PlacementMode : std::uint8_t { Rel, Abs };
enum class PlacementRule : std::uint8_t { RigidLever, CarrierCopy };

struct TensionH {};
struct TensionT {
  std::uint8_t end = 0;  // 0: end 1 at n1, 1: end 2 at n2
};
struct TensionL0 {};
using TensionOrderKind = std::variant<TensionH, TensionT, TensionL0>;
struct TensionOrder {
  Id cable = 0;
  TensionOrderKind kind;
  double value = 0;
};

namespace event {
struct Activate { std::vector<Id> bars, supports; };
struct Deactivate { std::vector<Id> bars, supports; };
struct Charg { std::vector<Load> loads; };
struct Prestress { std::vector<prestress::Tendon> tendons; };
// With `one_tendon` (its stressed ends) the tendons are the pieces of one
// tendon drawn over consecutive bars, origin to extremity.
struct PrestressLosses {
  std::vector<std::pair<prestress::Tendon, TendonLosses>> tendons;
  std::optional<prestress::TensioningEnds> one_tendon = std::nullopt;
};
struct Grout { std::vector<Id> bars; };
struct Date { double t = 0; };
struct Etat { std::string label; };
struct Sauver { std::string label; };
struct Jack { Id node = 0; std::uint8_t dof = 0; double value = 0; JackMode mode = JackMode::Relatif; };
struct JackToZero { Id node = 0; JackToZeroForm form; };
struct ReplaceSupport { Support support; };
struct PlaceHinge { Id bar = 0; BarEnd end = BarEnd::Origin; bool ry = false, rz = false; };
struct CloseHinge { Id bar = 0; BarEnd end = BarEnd::Origin; };
struct ReplaceHinge { Id bar = 0; BarEnd end = BarEnd::Origin; bool ry = false, rz = false; };
struct ActivatePlaced {
  std::vector<Id> bars, supports;
  PlacementMode mode = PlacementMode::Rel;
  PlacementRule rule = PlacementRule::RigidLever;
  std::optional<Id> carrier;
};
struct ModifySection { Id bar = 0, section = 0; };
struct ActivateCables { std::vector<Id> cables; };
struct TensionCables { std::vector<TensionOrder> orders; };
struct CableThermal { std::vector<Id> cables; double dt = 0, alpha = 0; };
struct SetRegime { AnalysisRegime regime = AnalysisRegime::Linear; };
}  // namespace event

// The order is the dispatch order (and the variant index).
using PhaseEvent =
    std::variant<event::Activate, event::Deactivate, event::Charg, event::Prestress, event::PrestressLosses,
                 event::Grout, event::Date, event::Etat, event::Sauver, event::Jack, event::JackToZero,
                 event::ReplaceSupport, event::PlaceHinge, event::CloseHinge, event::ReplaceHinge,
                 event::ActivatePlaced, event::ModifySection, event::ActivateCables, event::TensionCables,
                 event::CableThermal, event::SetRegime>;

// Variant name of an event ("Activate", "Deactivate", ...).
std::string_view event_name(const PhaseEvent& e);

// ---------------------------------------------------------------- words
// Builder words, matched exactly (letter case included). Errors are the
// texts the script reads.
Result<AnalysisRegime, std::string> parse_regime(std::string_view word);
Result<JackMode, std::string> parse_jack_mode(std::string_view word);
Result<BarEnd, std::string> parse_bar_end(std::string_view word);
Result<PlacementMode, std::string> parse_placement_mode(std::string_view word);
Result<PlacementRule, std::string> parse_placement_rule(std::string_view word);
Result<TensionOrderKind, std::string> parse_tension_kind(std::string_view word);
std::string_view placement_mode_word(PlacementMode m);  // "rel", "abs"
std::string_view placement_rule_word(PlacementRule r);  // "rigid_lever", "carrier_copy"

}  // namespace tavo::phasing

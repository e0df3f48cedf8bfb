#include "tavo/analysis/phasing/events.hpp"

#include <cmath>

#include "tavo/model/text/format.hpp"
#include "tavo/model/words.hpp"

namespace tavo::phasing {

std::string_view event_name(const PhaseEvent& e) {
  // The Timeline methods that add each event.
  static constexpr std::string_view kNames[] = {
      "activate",       "deactivate",   "charg",         "prestress",       "prestress_losses", "grout",
      "date",           "etat",         "sauver",        "jack",            "jack_to_zero",     "replace_support",
      "place_hinge",    "close_hinge",  "replace_hinge", "activate_placed", "modify_section",   "activate_cables",
      "tension_cables", "cable_thermal", "set_regime"};
  static_assert(std::size(kNames) == std::variant_size_v<PhaseEvent>);
  if (const auto* j = std::get_if<event::JackToZero>(&e); j && std::holds_alternative<JackReactionForm>(j->form))
    return "jack_reaction_to_zero";
  return kNames[e.index()];
}

std::optional<RangeRefusal> tendon_losses_refusal(const TendonLosses& l) {
  const std::optional<RangeRefusal> checks[] = {
      refuse_unless_at_least("p0", l.p0, 0.0),   prestress::friction_refusal(l.mu),
      refuse_unless_finite("alpha", l.alpha),    prestress::wobble_refusal(l.k),
      refuse_unless_at_least("s", l.s, 0.0),     refuse_unless_at_least("delta", l.delta, 0.0),
      prestress::steel_modulus_refusal(l.ep),    refuse_unless_at_least("ap", l.ap, 0.0)};
  for (const auto& r : checks)
    if (r) return r;
  if (auto r = prestress::relaxation_stress_refusal(l.sigma_pi, l.fpk)) return r;
  // A steel stress divided by the steel's modulus is its strain, far below 1
  // for any steel: a stress at or above ep is a unit slip (MPa against Pa)
  // or an edited value. A strength fpk has its own range, below any ep; so
  // has sigma_pi when fpk is given.
  if (l.ep > 0.0 && !(l.sigma_pi < l.ep))
    return RangeRefusal{"sigma_pi", ">= 0 and < ep = " + fmt::shortest(l.ep) + ", a strain below 1", l.sigma_pi};
  return std::nullopt;
}

std::optional<RangeRefusal> jacking_stress_refusal(const TendonLosses& l, double force) {
  const double p0 = l.p0 > 0 ? l.p0 : force;
  if (!(l.ap > 0 && p0 > 0)) return std::nullopt;
  const double sigma = p0 / l.ap / 1e6;
  if (std::isfinite(sigma) && sigma >= prestress::kMinTendonStress && sigma <= prestress::kMaxTendonStress)
    return std::nullopt;
  return RangeRefusal{l.p0 > 0 ? "p0/ap" : "the tendon's force/ap",
                      prestress::tendon_stress_range() +
                          ", the stress a tendon is jacked to, with p0 in N and ap in m2",
                      sigma};
}

std::string tendon_inputs_text(const TendonLosses& l, double p0) {
  return "p0 = " + fmt::shortest(p0) + " N, ep = " + fmt::shortest(l.ep) + " MPa, delta = " + fmt::shortest(l.delta) +
         " m, ap = " + fmt::shortest(l.ap) + " m2";
}

std::optional<RangeRefusal> unread_loss_input_refusal(const TendonLosses& l) {
  if (l.relaxation) {
    if (!(l.ap > 0.0)) return RangeRefusal{"ap", "> 0 when a relaxation class is given", l.ap};
    if (!(l.fpk > 0.0)) return RangeRefusal{"fpk", "> 0 when a relaxation class is given", l.fpk};
  }
  // The wedges' draw-in shortens the steel by delta: it loses the force
  // ep delta ap spread over the slipped length, which needs both.
  if (l.delta > 0.0) {
    if (!(l.ap > 0.0)) return RangeRefusal{"ap", "> 0 m2 when a draw-in delta is given", l.ap};
    if (!(l.ep > 0.0))
      return RangeRefusal{"ep", prestress::steel_modulus_range() + " when a draw-in delta is given", l.ep};
  }
  return std::nullopt;
}

Result<AnalysisRegime, std::string> parse_regime(std::string_view w) {
  if (w == "linear") return AnalysisRegime::Linear;
  if (w == "second_order") return AnalysisRegime::SecondOrder;
  if (w == "corotational") return AnalysisRegime::Corotational;
  return fail("unknown analysis regime '" + std::string(w) +
              "' (expected 'linear', 'second_order' or 'corotational')");
}

Result<JackMode, std::string> parse_jack_mode(std::string_view w) {
  if (w == "absolu") return JackMode::Absolu;
  if (w == "relatif") return JackMode::Relatif;
  if (w == "fois") return JackMode::Fois;
  return fail("unknown jack mode '" + std::string(w) + "' (expected absolu / relatif / fois)");
}

// The bar-end word has one rule wherever a script writes it (a result query
// or a hinge event); only the refusal speaks in the timeline's own words.
Result<BarEnd, std::string> parse_bar_end(std::string_view w) {
  if (auto end = tavo::parse_bar_end(w)) return *end;
  return fail("unknown bar end '" + std::string(w) + "' (expected 'origin' or 'extremity')");
}

Result<PlacementMode, std::string> parse_placement_mode(std::string_view w) {
  if (w == "rel") return PlacementMode::Rel;
  if (w == "abs") return PlacementMode::Abs;
  return fail("unknown placement mode '" + std::string(w) + "' (expected 'rel' or 'abs')");
}

Result<PlacementRule, std::string> parse_placement_rule(std::string_view w) {
  if (w == "rigid_lever") return PlacementRule::RigidLever;
  if (w == "carrier_copy") return PlacementRule::CarrierCopy;
  return fail("unknown repercussion rule '" + std::string(w) + "' (expected 'rigid_lever' or 'carrier_copy')");
}

Result<TensionOrderKind, std::string> parse_tension_kind(std::string_view w) {
  if (w == "h") return TensionOrderKind{TensionH{}};
  if (w == "t1") return TensionOrderKind{TensionT{0}};
  if (w == "t2") return TensionOrderKind{TensionT{1}};
  if (w == "l0") return TensionOrderKind{TensionL0{}};
  return fail("unknown tension order kind '" + std::string(w) + "' (expected 'l0', 'h', 't1' or 't2')");
}

std::string_view placement_mode_word(PlacementMode m) { return m == PlacementMode::Rel ? "rel" : "abs"; }
std::string_view placement_rule_word(PlacementRule r) {
  return r == PlacementRule::RigidLever ? "rigid_lever" : "carrier_copy";
}

}  // namespace tavo::phasing

// Reglage entry: argument words, error texts, validation of the options, the
// unknowns and the targets against the model, and the choice of path. Every
// refusal happens here, before any analysis work, except those that need the
// analysed state (rank test, infeasibility, solver failures).
#include <array>
#include <cmath>
#include <string_view>

#include "cables/calibration_text.hpp"
#include "reglage/reglage_internal.hpp"
#include "tavo/assembly/dofs.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/text/format_debug.hpp"
#include "tavo/model/validate.hpp"
#include "tavo/model/words.hpp"

namespace tavo {

namespace re = reglage_error;

namespace {

// The accepted words, in the order the refusal texts list them.
constexpr std::array<std::string_view, 2> kUnknownWords{"case", "cable_l0"};
// The position of a word here is the case number that parse_reglage_target switches on: "disp" is
// 0 and "cable_tension" is 3. Moving a word without moving its case would silently build the wrong
// kind of target.
constexpr std::array<std::string_view, 4> kTargetWords{"disp", "reaction", "bar_force", "cable_tension"};
// parse_reglage_objective casts the position found here straight to ReglageObjective, so the order
// must stay that of the enumerators. The words are in lower case because the input is lowered
// before the search.
constexpr std::array<std::string_view, 3> kObjectiveWords{"l1", "l2", "linf"};

// "\"a\", \"b\" or \"c\"".
template <std::size_t N>
std::string word_list(const std::array<std::string_view, N>& words) {
  std::string s;
  for (std::size_t i = 0; i < N; ++i) {
    // The separator goes in front of every word but the first, and the last one takes " or ".
    // Three words give a comma at i = 1 and " or " at i = 2; two words give " or " alone.
    if (i) s += i + 1 == N ? " or " : ", ";
    s += '"';
    s += words[i];
    s += '"';
  }
  return s;
}

// Position of w in the list, or nothing when it is absent. The match is exact, case included, so a
// caller that accepts capitals must lower the word first. The parsers rely on the position itself,
// not only on the word being found.
template <std::size_t N>
std::optional<std::size_t> word_index(const std::array<std::string_view, N>& words, const std::string& w) {
  for (std::size_t i = 0; i < N; ++i)
    if (words[i] == w) return i;
  return std::nullopt;
}

// Writes target positions as "[0, 2, 5]" for the messages about dependent or contradictory
// equalities; an empty list gives "[]".
std::string index_list(const std::vector<std::uint64_t>& v) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(v[i]);
  }
  return s + "]";
}

// The text of a load kind that a template case on the cable path may not
// carry.
const char* load_kind_text(const Load& l) {
  // Indexed by the variant's active alternative, so the texts must stand in the order in which
  // Load declares its alternatives.
  static constexpr const char* kTexts[] = {
      "nodal_force",       "distributed (bar_uniform)", "distributed (bar_linear)", "distributed (bar_parabolic)",
      "imposed_strain",    "imposed_strain_linear",     "imposed_strain_parabolic",  "dislocation",
      "shear_dislocation", "support_disp",              "thermal",                   "self_weight",
      "bar_concentrated",  "bar_end_forces"};
  // Catches a load kind added to Load without a text here, which would otherwise read past the
  // table. It compares counts only: two kinds swapped in Load would still compile and be misnamed.
  static_assert(std::size(kTexts) == std::variant_size_v<Load>);
  return kTexts[l.index()];
}

}  // namespace

// The comparison is exact, without tolerance: sides that differ in the last bit stay a range. A
// NaN side compares unequal and so travels as a range, which resolve_goal then refuses; two equal
// infinities travel as an equality and are refused there as not finite.
ReglageGoal reglage_goal_of(double lower, double upper) {
  if (lower == upper) return reglage_goal::Equality{lower};
  return reglage_goal::Range{lower, upper};
}

// Only the kind word is judged here. The id, the weight and the bounds pass through as given,
// since checking them is set_up's work and the id needs the model.
Result<ReglageUnknown, std::string> parse_reglage_unknown(const std::string& kind, Id id, double weight,
                                                          double lower, double upper) {
  const auto k = word_index(kUnknownWords, kind);
  if (!k) return fail("unknown kind " + fmt::debug_str(kind) + ": use " + word_list(kUnknownWords));
  // The cast relies on kUnknownWords following the enumerators of ReglageUnknownKind: position 0
  // is "case", position 1 is "cable_l0".
  return ReglageUnknown{static_cast<ReglageUnknownKind>(*k), id, weight, lower, upper};
}

// The meaning of a, b and c depends on the kind: a is the node, bar or cable id, b the DOF or the
// bar end, c the force component. Arguments that a kind does not use are ignored without an error,
// such as b and c for a cable tension.
Result<ReglageTargetGoal, std::string> parse_reglage_target(const std::string& kind, std::int64_t a,
                                                            std::int64_t b, std::int64_t c, double lower,
                                                            double upper) {
  const auto k = word_index(kTargetWords, kind);
  if (!k) return fail("unknown target kind " + fmt::debug_str(kind) + ": use " + word_list(kTargetWords));
  // A negative DOF, end or component wraps to a huge unsigned number, -1 becoming 2^64 - 1. It is
  // therefore caught by the plain upper limits that set_up tests (above 5, or above 1 for a bar
  // end), with no separate test for negatives.
  const auto ub = static_cast<std::uint64_t>(b), uc = static_cast<std::uint64_t>(c);
  ReglageTarget t;
  switch (*k) {
    case 0: t = reglage_target::Displacement{a, ub}; break;
    case 1: t = reglage_target::Reaction{a, ub}; break;
    case 2: t = reglage_target::BarForce{a, ub, uc}; break;
    // Reached for position 3 alone, as word_index over four words returns 0 to 3. A fifth word
    // would land here too unless it gets its own case.
    default: t = reglage_target::CableTension{a}; break;
  }
  return ReglageTargetGoal{t, reglage_goal_of(lower, upper)};
}

// Unlike the unknown and target kinds, the objective is read without regard to capitals: "L2" and
// "l2" are the same. The refusal quotes the word as it was typed, not its lowered copy.
Result<ReglageObjective, std::string> parse_reglage_objective(const std::string& word) {
  const std::string w = fmt::ascii_lower(word);
  const auto k = word_index(kObjectiveWords, w);
  if (!k) return fail("unknown objective " + fmt::debug_str(word) + ": use " + word_list(kObjectiveWords));
  return static_cast<ReglageObjective>(*k);
}

// Reads only the kind and the id, which lets an error text name a cable from a record whose other
// fields are placeholders.
std::string reglage_words(const ReglageUnknown& u) {
  const std::string id = std::to_string(u.id);
  return u.kind == ReglageUnknownKind::CaseFactor ? "(\"case\", load case " + id + ")"
                                                  : "(\"cable_l0\", cable element " + id + ")";
}

std::string reglage_words(const ReglageTarget& t) {
  using std::to_string;
  // A DOF, an end or a component past its words (refused before any
  // analysis) keeps its number.
  static constexpr const char* kComponents[] = {"N", "Ty", "Tz", "Mx", "My", "Mz"};
  // dof_word is asked only for 0 to 5; a larger number is printed as it is, so 7 reads "DOF 7".
  const auto dof = [](std::uint64_t d) { return d < 6 ? std::string(dof_word(d)) : "DOF " + to_string(d); };
  struct V {
    // A local struct cannot use the enclosing function's automatic variables, so the visitor
    // carries its own copy of the lambda. kComponents is static and needs no such copy.
    decltype(dof) dof_text;
    std::string operator()(const reglage_target::Displacement& x) const {
      return "(\"disp\", node " + to_string(x.node) + ", " + dof_text(x.dof) + ")";
    }
    std::string operator()(const reglage_target::Reaction& x) const {
      return "(\"reaction\", node " + to_string(x.node) + ", " + dof_text(x.dof) + ")";
    }
    std::string operator()(const reglage_target::BarForce& x) const {
      const std::string end = x.end == 0 ? "origin" : x.end == 1 ? "extremity" : "end " + to_string(x.end);
      const std::string comp = x.comp < 6 ? kComponents[x.comp] : "component " + to_string(x.comp);
      return "(\"bar_force\", bar " + to_string(x.bar) + ", " + end + ", " + comp + ")";
    }
    std::string operator()(const reglage_target::CableTension& x) const {
      return "(\"cable_tension\", cable element " + to_string(x.cable) + ")";
    }
  };
  return std::visit(V{dof}, t);
}

// The using-declaration brings in the number overloads and hides tavo's own from ordinary lookup,
// which is why the nested solver errors below are written with tavo::to_string in full.
std::string to_string(const ReglageError& e) {
  using std::to_string;
  // One overload for each refusal, without a catch-all: an alternative added to ReglageError does
  // not compile until it has a text here.
  struct V {
    std::string operator()(const re::BadOptions& x) const { return std::string("bad reglage options: ") + x.text; }
    std::string operator()(const re::NoUnknowns&) const { return "reglage needs at least one unknown"; }
    std::string operator()(const re::NoTargets&) const { return "reglage needs at least one target"; }
    std::string operator()(const re::DenseCaps& x) const {
      return to_string(x.unknowns) + " unknowns x " + to_string(x.targets) + " targets exceeds the dense caps (" +
             to_string(kReglageMaxUnknowns) + " x " + to_string(kReglageMaxTargets) + ")";
    }
    std::string operator()(const re::DuplicateUnknown& x) const {
      return calibration_text::duplicate_unknown(x.index);
    }
    std::string operator()(const re::BadWeight& x) const {
      return "weight " + fmt::shortest(x.weight) + " at unknown " + to_string(x.index) + ": must be finite and > 0";
    }
    std::string operator()(const re::BoundsCrossed& x) const {
      return "unknown " + to_string(x.index) + ": lower bound exceeds upper bound";
    }
    std::string operator()(const re::MissingCase& x) const {
      return "unknown references missing load case " + to_string(x.id);
    }
    std::string operator()(const re::MissingCableForUnknown& x) const {
      return calibration_text::unknown_missing_cable(x.id);
    }
    std::string operator()(const re::MissingNode& x) const { return calibration_text::target_missing_node(x.id); }
    std::string operator()(const re::MissingBar& x) const { return "target references missing bar " + to_string(x.id); }
    std::string operator()(const re::MissingCableForTarget& x) const {
      return "target references missing cable element " + to_string(x.id);
    }
    std::string operator()(const re::BadTarget& x) const {
      return "target " + to_string(x.index) + ": " + x.text;
    }
    std::string operator()(const re::ReactionNotBlocked& x) const {
      return "reaction target on node " + to_string(x.node) + " DOF " + dof_index_text(x.dof) +
             ": no rigid support blocks that DOF (a spring's force there is its stiffness times the displacement) "
             "\u2014 target a DOF a rigid support blocks, or the displacement there (\"disp\")";
    }
    std::string operator()(const re::DisplacementOnBlockedDof& x) const {
      return "displacement target on node " + to_string(x.node) + " DOF " + dof_index_text(x.dof) +
             ": a support blocks that DOF, so no unknown moves it \u2014 target the reaction there (\"reaction\")";
    }
    std::string operator()(const re::ReactionOnRotatedSupport& x) const {
      return "reaction target on node " + to_string(x.node) +
             ", whose support is turned in plan (rot_alpha): a model with cables does not read reactions in a "
             "support's frame \u2014 target a reaction of a support square to the global axes, or a displacement";
    }
    std::string operator()(const re::UnilateralSupport& x) const {
      return "unilateral support on node " + to_string(x.node) +
             ": a support that may lift off makes the response change its law with the unknowns, which the tuning "
             "does not follow \u2014 make it a rigid support where it stays in contact";
    }
    std::string operator()(const re::SeveralBaseCases& x) const {
      return "cable path: " + to_string(x.count) +
             " non-unknown load cases remain \u2014 cable statics is nonlinear, combine them into one base case";
    }
    std::string operator()(const re::TemplateCaseLoadKind& x) const {
      return "cable path: unknown case " + to_string(x.id) + " carries a " + x.kind +
             " load \u2014 unknown template cases are restricted to nodal forces there";
    }
    std::string operator()(const re::OverDetermined& x) const {
      return to_string(x.equalities) + " equality targets for " + to_string(x.unknowns) +
             " unknowns: over-determined \u2014 use ranges or drop targets";
    }
    std::string operator()(const re::DependentEqualities& x) const {
      return "equality targets " + index_list(x.targets) +
             " are linearly dependent (redundant): drop one or replace with ranges";
    }
    std::string operator()(const re::ContradictoryEqualities& x) const {
      return "equality targets " + index_list(x.targets) +
             " contradict each other (dependent rows, inconsistent values)";
    }
    std::string operator()(const re::Infeasible& x) const { return reglage::infeasible_text(x.constraints); }
    std::string operator()(const re::SvdNoConvergence& x) const {
      return calibration_text::svd_no_convergence(x.sweeps);
    }
    std::string operator()(const re::Optimizer& x) const { return "optimizer: " + tavo::to_string(x.error); }
    std::string operator()(const re::CableSolve& x) const {
      return "cable equilibrium solve failed: " + tavo::to_string(x.error);
    }
    std::string operator()(const re::LinearAnalysis& x) const {
      return "linear analysis failed: " + tavo::to_string(x.error);
    }
    std::string operator()(const re::LengthOutOfReach& x) const {
      // A throwaway unknown, built so that the cable is named in the same words as elsewhere. Its
      // weight of 1 and bounds of 0 are never printed.
      return "unknown " + to_string(x.index) + " " +
             reglage_words(ReglageUnknown{ReglageUnknownKind::CableL0, x.cable, 1, 0, 0}) +
             ": the tuning asks it for a change of " + fmt::shortest(x.change) +
             " m, which leaves it no unstrained length (L0 " + fmt::shortest(x.l0) + " m, EA " +
             fmt::shortest(x.ea) +
             " N): the targets ask more of that cable than its length can give \u2014 check its EA (N) and L0 "
             "(m), or bound its change";
    }
    std::string operator()(const re::NoConvergence& x) const {
      return "reglage: no convergence after " + to_string(x.passes) + " outer passes (max scaled violation " +
             fmt::exp3(x.violation) + ", factor drift " + fmt::exp3(x.drift) + "; trace attached)";
    }
  };
  return std::visit(V{}, e);
}

namespace reglage {
namespace {

ReglageError bad_options(const char* text) { return re::BadOptions{text}; }

// Tests the options one after the other and returns the first refusal. NaN and infinity fail
// isfinite, so no tolerance of that sort reaches the solvers.
Status<ReglageError> check_options(const ReglageOptions& o) {
  const auto positive = [](double v) { return std::isfinite(v) && v > 0; };
  if (o.max_outer == 0) return fail(bad_options("max_outer must be >= 1"));
  if (!positive(o.tol_drift_rel)) return fail(bad_options("tol_drift_rel must be finite and > 0"));
  if (!positive(o.tol_feas_rel)) return fail(bad_options("tol_feas_rel must be finite and > 0"));
  // The rank tolerance alone has an upper limit as well: 1 itself is refused, and so is 0.
  if (!(positive(o.svd_rank_tol) && o.svd_rank_tol < 1)) return fail(bad_options("svd_rank_tol must be in (0, 1)"));
  return Unit{};
}

ReglageError bad_target(std::size_t i, std::string text) { return re::BadTarget{i, std::move(text)}; }

// The goal of target i as (is_range, lower, upper, scale), or its refusal.
// A range with equal sides is an equality of that value.
Result<ResolvedTarget, ReglageError> resolve_goal(std::size_t i, const ReglageGoal& g) {
  ResolvedTarget t;
  double lo = 0, hi = 0;
  bool range = false;
  if (const auto* e = std::get_if<reglage_goal::Equality>(&g)) {
    lo = hi = e->value;
  } else {
    const auto& r = std::get<reglage_goal::Range>(g);
    // Written as a negation so that a NaN on either side, for which every comparison is false, is
    // refused together with crossed sides.
    if (!(r.lower <= r.upper)) return fail(bad_target(i, "range needs lower <= upper (NaN rejected)"));
    // The strict comparison limits this refusal to the range from -inf to +inf, which asks for
    // nothing. Two equal infinities get past it and are stopped below as an equality that is not
    // finite.
    if (r.lower < r.upper && !std::isfinite(r.lower) && !std::isfinite(r.upper))
      return fail(bad_target(i, "range needs at least one finite side"));
    lo = r.lower;
    hi = r.upper;
    range = r.lower < r.upper;
  }
  if (!range) {
    if (!std::isfinite(lo)) return fail(bad_target(i, "equality value must be finite"));
    t.is_range = false;
    t.lower = t.upper = lo;
    // The magnitude of the goal, but at least 1, so that a goal of 0 does not give a scale of 0. A
    // goal of -250 has scale 250, one of 0.2 has scale 1.
    t.scale = std::fmax(1.0, std::fabs(lo));
  } else {
    t.is_range = true;
    t.lower = lo;
    t.upper = hi;
    double s = 1.0;
    // An infinite side is left out so that the scale stays finite. The range from -300 to 120 has
    // scale 300; the range from -inf to 0.5 has scale 1.
    if (std::isfinite(lo)) s = std::fmax(s, std::fabs(lo));
    if (std::isfinite(hi)) s = std::fmax(s, std::fabs(hi));
    t.scale = s;
  }
  return t;
}

}  // namespace

// Checks from the cheapest to those that need the model's maps and DOF numbers, and returns the
// first refusal. On success every id has become a position in the model's lists, and the resolved
// lists keep the caller's order, so entry i of each still answers to unknown or target i.
Result<SetUp, ReglageError> set_up(const Model& m, const std::vector<ReglageUnknown>& unknowns,
                                   const std::vector<ReglageTargetGoal>& targets, ReglageObjective objective,
                                   const ReglageOptions& options) {
  TAVO_TRY(auto opt_ok, check_options(options));
  (void)opt_ok;
  if (unknowns.empty()) return fail(ReglageError(re::NoUnknowns{}));
  if (targets.empty()) return fail(ReglageError(re::NoTargets{}));
  // Tested before the duplicate search below, which compares each unknown with all the earlier
  // ones and so stays bounded by the cap.
  if (unknowns.size() > kReglageMaxUnknowns || targets.size() > kReglageMaxTargets)
    return fail(ReglageError(re::DenseCaps{unknowns.size(), targets.size()}));

  for (std::size_t i = 0; i < unknowns.size(); ++i) {
    const ReglageUnknown& u = unknowns[i];
    // Identity is the kind and the id together: load case 4 and cable 4 may both be unknowns. The
    // index reported is that of the later of the two.
    for (std::size_t k = 0; k < i; ++k)
      if (unknowns[k].kind == u.kind && unknowns[k].id == u.id) return fail(ReglageError(re::DuplicateUnknown{i}));
    if (!(std::isfinite(u.weight) && u.weight > 0)) return fail(ReglageError(re::BadWeight{i, u.weight}));
    // Infinite bounds pass, which leaves that side free, and so do equal ones. NaN needs its own
    // test, because u.lower > u.upper is false for it; it is refused under the same error as
    // crossed bounds.
    if (std::isnan(u.lower) || std::isnan(u.upper) || u.lower > u.upper)
      return fail(ReglageError(re::BoundsCrossed{i}));
  }

  // A unilateral support makes the response piecewise: no linearisation of
  // it about one state is valid beyond that state.
  for (const Support& s : m.supports)
    if (std::holds_alternative<SupportUnilateral>(s.kind)) return fail(ReglageError(re::UnilateralSupport{s.node}));

  // The maps turn ids into positions and are needed by everything below. A failure here or in the
  // numbering is reported as LinearAnalysis, also for a model with cables, since the path has not
  // been chosen yet.
  auto maps = validate_model(m);
  if (!maps) return fail(ReglageError(re::LinearAnalysis{analysis_error::ModelFailure{maps.error()}}));
  auto map = number_dofs(m, *maps);
  if (!map) return fail(ReglageError(re::LinearAnalysis{assembly_failure_of(map.error())}));
  // One cable anywhere in the model is enough, even when no unknown or target names it. This is
  // the same test by which solve_reglage picks the path, so the stricter refusals below apply
  // exactly to the models that take the cable path.
  const bool cables = !m.cables.empty();

  // The four empty lists are the resolved unknowns and targets, the weights and the bounds, filled
  // further down.
  reglage::SetUp s{m, unknowns, targets, objective, options, {}, {}, {}, {}};
  s.resolved_unknowns.reserve(unknowns.size());
  for (const ReglageUnknown& u : unknowns) {
    if (u.kind == ReglageUnknownKind::CableL0) {
      const auto pos = maps->cables.find(u.id);
      if (!pos) return fail(ReglageError(re::MissingCableForUnknown{u.id}));
      // The third value is the cable's length L0 as the model has it; a load case has no such
      // length and gets 0 below.
      s.resolved_unknowns.push_back({u.kind, *pos, m.cables[*pos].l0});
      continue;
    }
    std::optional<std::size_t> pos;
    // The scan stops at the first case with that id, as the condition also tests pos.
    for (std::size_t c = 0; c < m.load_cases.size() && !pos; ++c)
      if (m.load_cases[c].id == u.id) pos = c;
    if (!pos) return fail(ReglageError(re::MissingCase{u.id}));
    // Only the cases used as unknowns are held to nodal forces; the model's other cases are not
    // looked at here. A case without loads passes.
    if (cables)
      for (const Load& l : m.load_cases[*pos].loads)
        if (!std::holds_alternative<NodalForce>(l))
          return fail(ReglageError(re::TemplateCaseLoadKind{u.id, load_kind_text(l)}));
    s.resolved_unknowns.push_back({u.kind, *pos, 0.0});
  }

  const SupportTransforms transforms = support_node_transforms(m, *maps);
  std::uint64_t equalities = 0;
  s.resolved_targets.reserve(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    TAVO_TRY(ResolvedTarget t, resolve_goal(i, targets[i].goal));
    // Counts what resolve_goal decided, so a range given with equal sides counts as an equality
    // too.
    if (!t.is_range) ++equalities;
    if (const auto* d = std::get_if<reglage_target::Displacement>(&targets[i].target)) {
      const auto node = maps->nodes.find(d->node);
      if (!node) return fail(ReglageError(re::MissingNode{d->node}));
      // Must come before the index is formed: a DOF of 6 would otherwise address the first DOF of
      // the next node, or run past the end of the numbering.
      if (d->dof > 5) return fail(bad_target(i, std::string("displacement dof must be ") + kDofIndexRange));
      t.kind = Observable::Displacement;
      // Six DOFs per node, in node order: the node at position 2 with DOF 4 gives 16.
      t.index = 6 * *node + d->dof;
      // Refused on the cable path only. Without cables, a displacement target on a blocked DOF
      // passes this point.
      if (cables && !map->dofs[t.index]) return fail(ReglageError(re::DisplacementOnBlockedDof{d->node, d->dof}));
    } else if (const auto* r = std::get_if<reglage_target::Reaction>(&targets[i].target)) {
      const auto node = maps->nodes.find(r->node);
      if (!node) return fail(ReglageError(re::MissingNode{r->node}));
      if (r->dof > 5) return fail(bad_target(i, std::string("reaction dof must be ") + kDofIndexRange));
      t.kind = Observable::Reaction;
      t.index = 6 * *node + r->dof;
      // The reverse of the displacement case, and tested on both paths: a DOF that has a number in
      // the analysis is free, so no rigid support gives a reaction there.
      if (map->dofs[t.index]) return fail(ReglageError(re::ReactionNotBlocked{r->node, r->dof}));
      if (cables && transforms[*node]) return fail(ReglageError(re::ReactionOnRotatedSupport{r->node}));
    } else if (const auto* b = std::get_if<reglage_target::BarForce>(&targets[i].target)) {
      const auto bar = maps->bars.find(b->bar);
      if (!bar) return fail(ReglageError(re::MissingBar{b->bar}));
      if (b->end > 1) return fail(bad_target(i, "bar end must be 0 (origin) or 1 (extremity)"));
      if (b->comp > 5) return fail(bad_target(i, "bar force component must be 0..5 (N, Ty, Tz, Mx, My, Mz)"));
      t.kind = Observable::BarForce;
      t.index = *bar;
      // The origin's six components come first, then the extremity's: end 1 with component 4 (My)
      // gives 10. The two limits above keep the result within 0 to 11.
      t.component = 6 * b->end + b->comp;
    } else {
      // Only the upper side of the goal is judged: a range from -5 to 10 is accepted because part
      // of it can be reached, while one from -5 to 0 is refused.
      const auto& c = std::get<reglage_target::CableTension>(targets[i].target);
      const auto cable = maps->cables.find(c.cable);
      if (!cable) return fail(ReglageError(re::MissingCableForTarget{c.cable}));
      // A cable hangs by its horizontal tension H > 0 in every state: a goal
      // with no positive side cannot be met, and solving towards it would
      // walk the cable lengths through states no cable reaches.
      if (!(t.upper > 0))
        return fail(bad_target(i, reglage_words(targets[i].target) + (t.is_range ? " <= " : " = ") +
                                      fmt::shortest(t.upper) +
                                      " N, but a cable only pulls: its horizontal tension H is > 0 in every "
                                      "state \u2014 give a goal above 0"));
      t.kind = Observable::CableTension;
      t.index = *cable;
    }
    s.resolved_targets.push_back(t);
  }
  // A count only: as many equalities as unknowns is accepted, three for two unknowns is not.
  // Whether the accepted ones are independent takes the rank test on the analysed state.
  if (equalities > unknowns.size()) return fail(ReglageError(re::OverDetermined{equalities, unknowns.size()}));

  // Copied out in the order of the unknowns, so that weight i and bounds i belong to resolved
  // unknown i.
  for (const ReglageUnknown& u : unknowns) {
    s.weights.push_back(u.weight);
    s.bounds.emplace_back(u.lower, u.upper);
  }
  return s;
}

}  // namespace reglage

// A refusal from set_up returns at once, so neither path starts on unchecked input, and both paths
// receive the same resolved set-up.
Result<ReglageResults, ReglageError> solve_reglage(const Model& m, const std::vector<ReglageUnknown>& unknowns,
                                                   const std::vector<ReglageTargetGoal>& targets,
                                                   ReglageObjective objective, const ReglageOptions& options) {
  TAVO_TRY(const reglage::SetUp s, reglage::set_up(m, unknowns, targets, objective, options));
  return m.cables.empty() ? reglage::linear_path(s) : reglage::cable_path(s);
}

}  // namespace tavo

// Construction phasing from Python: the Timeline builder, the older Stage
// list, the Phasage result object and the Model entry points that run them.
// Every computation lives in the analysis library; this file converts
// arguments and results.
#include "bind_loads.hpp"
#include "bind_model.hpp"
#include "frame/bind.hpp"
#include "tavo/analysis/phasing/phasing.hpp"
#include "tavo/analysis/phasing/legacy.hpp"
#include "tavo/io/snapshot.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/words.hpp"

namespace tavo::py {
namespace {

using namespace tavo::phasing;
using hereditary::TimeDependentConcrete;

// The Python Timeline is a plain list of events held by value. The order of the vector is the
// order of the builder calls, and the run functions read it through timeline_arg or timeline_list.
// Nothing here links an event to a model, so one timeline can be handed to several runs.
struct PyTimeline {
  std::vector<PhaseEvent> events;
};

// Wraps the record that solve_staged_construction reads. Unlike a timeline it is one unit: ids and
// loads gather in separate lists, and the whole record is solved as one increment.
struct PyStage {
  StageRecord rec;
};

// What a Phasage object shows: copies of everything, its own model included.
struct PyPhasage {
  // Built once in build_payload from the ETAT states followed by the final state, so it holds
  // etats.size() + 1 cases.
  Results results;
  // Runs parallel to the leading cases of results; the last case, the final state, has no label
  // here.
  std::vector<std::string> etat_labels;
  std::vector<std::pair<std::string, std::string>> snapshots;  // (label, JSON text)
  // The three origin parts, exposed by ledgers() in this order and read again by weighted().
  CaseState ledger_g, ledger_po, ledger_dp;
  // Empty while the split into the three ledgers holds. Otherwise it carries what the run reported
  // as having invalidated it, and weighted() passes it on with the ledgers.
  std::optional<std::string> ledger_note;
  // Kept apart from results because weighted() needs the bare state as its starting point.
  CaseState final_state;
  // envelope(), ledgers() and weighted() build new Results long after the run, and they need the
  // model the run was solved on. Holding a copy keeps them independent of later edits to the
  // Python Model.
  Model model;
  std::vector<Placement> placements;
  std::vector<SectionStage> section_stages;
  std::vector<RegimeStamp> regime_stamps;
  // Full states with their labels, kept next to results because envelope() picks states by label
  // and hands them on as CaseState values.
  std::vector<Etat> etats;
  // Label and date of the save point for a resumed run; when it is empty, resumed_from() answers
  // None.
  std::optional<std::pair<std::string, double>> resumed_from;
};

// Every save point of the run is written here, in the order taken; the first
// one the document cannot carry fails the whole call although the run
// completed.
PyPhasage build_payload(PhasageOutcome&& o, const Model& model) {
  // The outcome is taken apart in two passes: first whatever has to be copied or serialized from
  // it, then the moves. Reading a member of o after its move below would see a moved-from value.
  PyPhasage p;
  p.snapshots.reserve(o.snapshots.size());
  for (const auto& [label, state] : o.snapshots) {
    // The label goes into the document as well as into the pair stored below, so the text names
    // its own save point. A refusal is raised from here and abandons the payload before it reaches
    // Python.
    auto text = unwrap(snapshot::write_snapshot_json(state, {std::string(snapshot::kGenerator), label}),
                       "snapshot serialization failed: ");
    // The label is copied because the loop holds the outcome through a const reference, while the
    // text is a local and can be moved. Repeated labels are all kept, in order; snapshot_json()
    // returns the first match.
    p.snapshots.emplace_back(label, std::move(text));
  }
  // The case list is made of copies, since the same states are also kept whole in etats and
  // final_state. With two ETATs it holds three cases: indices 0 and 1 are the ETATs and index 2 is
  // the final state.
  std::vector<CaseState> cases;
  cases.reserve(o.etats.size() + 1);
  for (const Etat& e : o.etats) {
    // Label and state are appended in the same pass, which keeps label i and case i together.
    p.etat_labels.push_back(e.label);
    cases.push_back(e.state);
  }
  // The final state goes last and is copied here, because o.final_state is still moved into the
  // payload further down.
  cases.push_back(o.final_state);
  p.results = results_of_cases(std::move(cases), model);
  p.model = model;
  // This move may run only after the loop above, which reads the labels and states out of o.etats.
  p.etats = std::move(o.etats);
  p.ledger_g = std::move(o.ledger_g);
  p.ledger_po = std::move(o.ledger_po);
  p.ledger_dp = std::move(o.ledger_dp);
  p.ledger_note = std::move(o.ledger_invalidated_by);
  // Must stay below the push_back that copies the final state into the case list; the other way
  // round the last case would be built from a moved-from state.
  p.final_state = std::move(o.final_state);
  p.placements = std::move(o.placements);
  p.section_stages = std::move(o.section_stages);
  p.regime_stamps = std::move(o.regime_stamps);
  p.resumed_from = std::move(o.resumed_from);
  return p;
}

// ---------------------------------------------------------------- Timeline

std::vector<Id> id_list(Call& c, std::size_t i) { return c.seq(i, as_i64); }

// Common end of the builder methods. Callers finish converting and parsing before they get here,
// so a refused argument raises first and leaves the timeline as it was. The None it returns means
// that builder calls cannot be chained.
PyObject* push(Call& c, PhaseEvent e) {
  c.self<PyTimeline>().events.push_back(std::move(e));
  return none();
}

// Turns a DOF word into the small index that the jack events store. An unknown word raises here,
// while the timeline is being built, not during the run.
std::uint8_t dof_index(const std::string& w) { return static_cast<std::uint8_t>(unwrap(parse_dof(w))); }

// Opening a phase hinge and changing an open one read the same (bar, end,
// ry, rz), in that order, so a refused word is reported the same way.
template <class HingeEvent>
PyObject* push_hinge(Call& c) {
  // Both event types must offer the members bar, end, ry and rz; that is all the template asks of
  // them.
  HingeEvent e;
  e.bar = c.i64(0);
  // The end is kept as text for now and parsed after the two flags have been read, so an argument
  // of the wrong type is reported before an unknown end word.
  std::string end = c.str(1);
  e.ry = c.boolean(2), e.rz = c.boolean(3);
  e.end = unwrap(phasing::parse_bar_end(end));
  return push(c, e);
}

}  // namespace

// The order of calls on a Timeline is the order of its events, so the same builders called in
// another order describe another construction history. The entries below convert their arguments,
// turn words into enum values and hand one event to push; splice is the exception, as it appends a
// whole series.
TAVO_CLASS(
    PyTimeline, "Timeline",
    "tavo.Timeline: a construction-phasing timeline (PHASAGE), an ordered list of events applied one after the "
    "other to one accumulated state by Model.solve_phasage: activation and removal of bars and supports, "
    "sustained loads, prestress, the passage of time (creep, shrinkage and deferred losses), ETAT captures, "
    "SAUVER save points, jacks, phase hinges, section swaps, cable orders and changes of analysis regime. "
    "Each builder appends one event; nothing is checked against a model until the timeline runs.",

    ctor("Timeline()", [](Call& c) -> PyObject* { return c.make_self(PyTimeline{}); }),

    method_mut("activate($self, bars=(), supports=())",
               "Bars cast (stress-free in the current geometry) and supports installed. A bar cast at the date d "
               "has at the date t the concrete age t - d + t0 (t0 of solve_phasage): it creeps and shrinks as "
               "concrete cast at d. Ids already active are left as they are; a bar removed by deactivate and "
               "activated again is a new casting: stress-free, with no creep history, its age counted from the "
               "new date, and without the tendons stressed in the concrete it replaces (they left with it).",
               [](Call& c) -> PyObject* {
                 // Both lists are converted before the event is built, so a bad supports argument
                 // does not leave an event with the bars alone. Ids are taken as signed integers
                 // and are not compared with a model here.
                 auto bars = id_list(c, 0);
                 auto sups = id_list(c, 1);
                 return push(c, event::Activate{std::move(bars), std::move(sups)});
               }),
    method_mut("deactivate($self, bars=(), supports=())",
               "Bars removed and supports released: what they carried springs back onto the remaining "
               "structure in one increment. A bar leaves with its tendons: what springs back is what the bar "
               "and its tendons together exerted on the nodes that stay, and the tendons lose no more force. "
               "Removing only some of the bars of a tendon drawn in pieces (prestress_losses with a list) is "
               "refused. A removed bar activated again is cast anew (see activate).",
               [](Call& c) -> PyObject* {
                 // Same reading as in activate: the bars are converted first, then the supports,
                 // and the event is appended only when both succeed.
                 auto bars = id_list(c, 0);
                 auto sups = id_list(c, 1);
                 return push(c, event::Deactivate{std::move(bars), std::move(sups)});
               }),
    method_mut("activate_placed($self, bars=(), supports=(), mode=\"rel\", rule=\"rigid_lever\", carrier=None)",
               "Activation that records, for every node entering with the new bars, its placement offset: "
               "mode \"rel\" continues the deformed structure (rule \"rigid_lever\": carrier displacement plus "
               "its rotation times the lever arm; \"carrier_copy\": a plain copy), \"abs\" sets the theoretical "
               "geometry.",
               [](Call& c) -> PyObject* {
                 // Filled member by member because two of its arguments are words: the arguments
                 // are read in signature order, and the words are parsed afterwards.
                 event::ActivatePlaced e;
                 e.bars = id_list(c, 0);
                 e.supports = id_list(c, 1);
                 std::string mode = c.str(2), rule = c.str(3);
                 // None leaves the carrier empty. It is read before mode and rule are parsed, so a
                 // carrier of the wrong type is reported ahead of an unknown mode.
                 e.carrier = c.opt_i64(4);
                 e.mode = unwrap(parse_placement_mode(mode));
                 e.rule = unwrap(parse_placement_rule(rule));
                 return push(c, std::move(e));
               }),
    method_mut("charg($self, loads)",
               "A sustained load increment (a copy of the PhaseLoads as it is now), solved on the active "
               "structure and credited to S(G). A load on an inactive bar, or at a node that no active bar "
               "reaches, makes the run raise ValueError naming it.",
               [](Call& c) -> PyObject* {
                 // A const reference, so building the event copies the loads and leaves the
                 // PhaseLoads untouched. The same object can be pushed again, or extended and
                 // pushed later, without changing the events already in the timeline.
                 const auto& loads = c.ref<PyPhaseLoads>(0);
                 return push(c, event::Charg{loads.loads});
               }),
    method_mut("prestress($self, tendon)",
               "Tensions one tendon at its own force, with no loss chain (credited to S(Po)).",
               [](Call& c) -> PyObject* {
                 const auto& t = c.ref<prestress::Tendon>(0);
                 return push(c, event::Prestress{{t}});
               }),
    method_mut("prestress_losses($self, tendon, p0=0.0, mu=0.0, alpha=0.0, k=0.0, s=0.0, delta=0.0, ep=0.0, "
               "ap=0.0, relaxation=None, sigma_pi=0.0, fpk=0.0, bonded=True, ends=None)",
               "Tensions one tendon with its losses at tensioning (friction at the abscissa s, draw-in delta "
               "bounded by the bar length) and keeps it live for the elastic redistribution and the deferred "
               "losses. p0 > 0 is the jacking force (else the tendon's force), N; mu per rad, alpha rad, k per "
               "m, s and delta m; ep, sigma_pi and fpk in MPa; ap in m2; relaxation an EN 1992-1-1 class; "
               "Bonded (the default), its later changes follow the concrete strain at its level section by "
               "section along its bar; bonded=False couples it to the mean concrete strain until a grout. "
               "A tendon drawn over several bars is given as the list of its pieces (Tendon objects on bars "
               "that follow one another, each starting where the previous one ends, from the origin anchor "
               "to the extremity) and loses as one tendon: friction along its whole length from its geometry "
               "(s and alpha stay 0), the draw-in of each stressed anchor taken up along the whole tendon, "
               "each bar carrying the force diagram between its ends, all tensioned together; ends (\"or\", "
               "\"ex\", \"or_ex\", \"ex_or\": the anchors jacked and locked off one after the other in that order; \"or\" when "
               "omitted) names its stressed anchors. Its pieces carry one force, the jacking force unless p0 > 0. "
               "Refused here "
               "(ValueError naming the field, its range and unit): a negative number (alpha excepted, its sign is "
               "ignored), a mu above 1 per rad or a k other than 0 or 0.0001 to 0.1 per m (a k per km or per mm), an ep other than 0 or 50,000 to 300,000 MPa (the moduli of tendons: ep in Pa or GPa "
               "is refused), a jacking stress p0/ap (the tendon's force when p0 is 0) outside 10 to 3000 MPa "
               "when ap is given (p0 in kN or ap in mm2 is refused), an fpk other than 0 or 10 to 3000 MPa (fpk in "
               "Pa or GPa), sigma_pi above fpk, sigma_pi not below ep (a steel strain of 1), a relaxation class "
               "without ap > 0 and fpk > 0, and a draw-in delta without ap > 0 and ep (the force it takes is "
               "ep delta ap). Refused when "
               "the timeline runs: a draw-in delta above 2 % of the tendon's length (delta in mm), an "
               "eccentricity beyond the extent of the structure, an ap not below the section area of the bar, "
               "pieces that do not follow one another, and losses (at tensioning, by redistribution or deferred) "
               "that leave the tendon no force, naming p0, ep, delta and ap.",
               [](Call& c) -> PyObject* {
                 // A list or tuple is the pieces of one tendon; anything else
                 // is one tendon on one bar.
                 PyObject* o = c.raw(0);
                 // The container type alone decides the form, so a list holding one tendon counts
                 // as a tendon drawn in pieces and takes the longer path below. Other iterables
                 // are not unpacked; they go to the single Tendon conversion.
                 const bool pieces_given = o && (PyList_Check(o) || PyTuple_Check(o));
                 // Both forms fill this vector, so the checks below need no separate version for
                 // the single tendon, which is simply one piece.
                 std::vector<prestress::Tendon> pieces;
                 if (pieces_given)
                   pieces = c.seq(0, [&c](PyObject* x) { return c.item_ref<prestress::Tendon>(x); });
                 else
                   pieces.push_back(c.ref<prestress::Tendon>(0));
                 // One set of loss inputs serves the whole call. The members are read by argument
                 // position, so these indices must follow the method's signature when a parameter
                 // is added or moved.
                 TendonLosses l;
                 l.p0 = c.f64(1), l.mu = c.f64(2), l.alpha = c.f64(3), l.k = c.f64(4), l.s = c.f64(5);
                 l.delta = c.f64(6), l.ep = c.f64(7), l.ap = c.f64(8);
                 // The relaxation class is kept as a word until the remaining arguments have been
                 // read; it is parsed further down, and only if one was given.
                 auto relax = c.opt_word(9, prestress::kRelaxationClassWords);
                 l.sigma_pi = c.f64(10), l.fpk = c.f64(11);
                 l.bonded = c.boolean(12);
                 auto ends = c.opt_str(13);
                 // With relaxation=None the member keeps the default of TendonLosses.
                 if (relax) l.relaxation = unwrap(prestress::parse_relaxation_class(*relax));
                 // The refusals run in a fixed order: ranges of the single inputs, then inputs
                 // that would go unread, then the stress that combines force and area. With
                 // several faults in one call, the first in this order is the one reported.
                 refuse_out_of_range(tendon_losses_refusal(l));
                 refuse_out_of_range(unread_loss_input_refusal(l));
                 // An empty list has no front(), so 0.0 stands in for its force. As an example of
                 // the check, p0 = 200000 N on ap = 0.00015 m2 is 1333 MPa and lies within 10 to
                 // 3000, while the same force typed as 200 gives 1.333 MPa and is refused.
                 refuse_out_of_range(jacking_stress_refusal(l, pieces.empty() ? 0.0 : pieces.front().force));
                 // The short path needs both conditions: one bare Tendon and no ends. The event's
                 // one_tendon member then keeps its default. A bare Tendon with ends given, or a
                 // list of one, goes on to the stricter path below.
                 if (!pieces_given && !ends) return push(c, event::PrestressLosses{{{pieces.front(), l}}});
                 // Without this test an empty list would pass the loop below, which starts at
                 // piece 1, and append an event with no tendon. That loop compares by negated
                 // equality, so with two or more pieces a NaN force is refused too, because NaN
                 // equals nothing.
                 if (pieces.empty()) raise_value_error("tendon: a tendon drawn in pieces needs at least one piece");
                 // One tendon is jacked by one force: a piece of another force
                 // would be a force the run does not read.
                 for (std::size_t k = 1; k < pieces.size(); ++k)
                   if (!(pieces[k].force == pieces[0].force))
                     raise_value_error("tendon: the pieces of one tendon carry its one jacking force (piece " +
                                       std::to_string(k) + " has " + fmt::shortest(pieces[k].force) +
                                       " N, piece 0 " + fmt::shortest(pieces[0].force) + " N)");
                 // Used as the range text in both refusals below. In this form the abscissa and
                 // the angle come from the geometry of the pieces, so a value typed for them would
                 // contradict it. The test also reaches a bare Tendon when ends was given.
                 const char* along = "0 for a tendon drawn in pieces (its geometry gives them)";
                 if (l.s != 0.0) refuse_out_of_range(RangeRefusal{"s", along, l.s});
                 if (l.alpha != 0.0) refuse_out_of_range(RangeRefusal{"alpha", along, l.alpha});
                 // Built last, after the refusals above, so a rejected call never reaches push.
                 event::PrestressLosses e;
                 // The same loss inputs are copied next to each piece. Three pieces with p0 =
                 // 1000000 give three entries that all hold 1000000: it is one force along the
                 // tendon, not a total to be shared out.
                 for (const auto& t : pieces) e.tendons.emplace_back(t, l);
                 // Setting this member is what marks the entries as one tendon. The ends word is
                 // parsed only here, so an unknown word is reported after the range refusals; with
                 // no word the origin end is taken.
                 e.one_tendon = ends ? unwrap(prestress::parse_tensioning_ends(*ends)) : prestress::TensioningEnds::Or;
                 return push(c, std::move(e));
               }),
    method_mut("grout($self, bars)", "Live unbonded tendons of these bars become bonded.",
               [](Call& c) -> PyObject* { return push(c, event::Grout{c.seq(0, as_i64)}); }),
    method_mut("date($self, t)",
               "Advances the clock to the date t (days): creep and shrinkage of the active concrete, each bar at "
               "its own age, then the deferred losses of the live tendons. A t that is not finite makes the run "
               "raise ValueError.",
               [](Call& c) -> PyObject* { return push(c, event::Date{c.f64(0)}); }),
    method_mut("etat($self, label)", "Records the accumulated state under a label (one result case).",
               [](Call& c) -> PyObject* { return push(c, event::Etat{c.str(0)}); }),
    method_mut("sauver($self, label)", "A save point of the resumable state under a label.",
               [](Call& c) -> PyObject* { return push(c, event::Sauver{c.str(0)}); }),
    method_mut("set_regime($self, regime)",
               "Regime of the following increments: \"linear\", \"second_order\" or \"corotational\".",
               [](Call& c) -> PyObject* {
                 // The word is resolved when the event is added, so a misspelt regime fails at the
                 // builder call and not halfway through a run.
                 std::string w = c.str(0);
                 return push(c, event::SetRegime{unwrap(parse_regime(w))});
               }),
    method_mut("jack($self, node, dof, value, mode=\"relatif\")",
               "Imposes a displacement at a rigidly blocked DOF of an active support: \"absolu\" drives the "
               "total to value, \"relatif\" adds value, \"fois\" scales the current displacement by value. "
               "A support whose frame is turned by rot_alpha (about Z) is jacked along dz or rz, which the turn "
               "keeps; the run refuses a jack along its turned dx, dy, rx or ry, a jack along a DOF the structure "
               "option drops, and any jack of an elastic or unilateral support.",
               [](Call& c) -> PyObject* {
                 // The node, DOF word, value and mode word are read in signature order before
                 // either word is parsed. A value that is not a number is therefore reported ahead
                 // of an unknown DOF.
                 event::Jack e;
                 e.node = c.i64(0);
                 std::string dof = c.str(1);
                 e.value = c.f64(2);
                 std::string mode = c.str(3);
                 // Parsed before the mode, so with both words wrong the DOF is the one named.
                 e.dof = dof_index(dof);
                 e.mode = unwrap(parse_jack_mode(mode));
                 return push(c, e);
               }),
    method_mut("jack_to_zero($self, node)",
               "Drives every blocked displacement of an active support back to zero in one jack. On a support "
               "whose frame is turned by rot_alpha, dz and rz are jacked; its blocked turned DOFs must not have "
               "moved since it was installed, or the run refuses the jack (as it refuses elastic and unilateral "
               "supports).",
               [](Call& c) -> PyObject* { return push(c, event::JackToZero{c.i64(0), JackDisplacementForm{}}); }),
    method_mut("jack_reaction_to_zero($self, node, dof)",
               "Drives the accumulated reaction at one DOF of an active support to zero. On a support whose frame "
               "is turned by rot_alpha only dz and rz are carried; the run refuses the turned DOFs, a DOF the "
               "structure option drops, and elastic and unilateral supports.",
               [](Call& c) -> PyObject* {
                 // The same event type serves jack_to_zero. Its second member selects what is
                 // driven to zero: the displacement form there, which needs no DOF, and the
                 // reaction form here, which carries the DOF index.
                 const Id node = c.i64(0);
                 std::string dof = c.str(1);
                 return push(c, event::JackToZero{node, JackReactionForm{dof_index(dof)}});
               }),
    method_mut("replace_support($self, node, dofs)",
               "Redefines the support at node as rigid on the DOF words of dofs (white-space separated); "
               "released DOFs give their reaction back to the structure. At a support turned in plan (rot_alpha) "
               "the words name the DOFs of its frame, and a released one gives back what it held along its own "
               "axis. Elastic and unilateral supports, and a DOF the structure option drops, are refused.",
               [](Call& c) -> PyObject* {
                 // Starts from a default Support and sets the node, the blocked DOFs and the kind.
                 // Its other members keep their defaults, so the event does not carry over
                 // settings of the support already standing at that node.
                 Support s;
                 s.node = c.i64(0);
                 std::string dofs = c.str(1);
                 s.blocked = unwrap(parse_dof_words(dofs));
                 // The kind is fixed here and is not an argument, so this builder cannot produce
                 // an elastic or unilateral support.
                 s.kind = SupportRigid{};
                 return push(c, event::ReplaceSupport{s});
               }),
    method_mut("place_hinge($self, bar, end, ry=False, rz=False)",
               "Opens a phase hinge at one end (\"origin\" or \"extremity\") of an active bar, releasing the "
               "local rotations ry and/or rz for the following increments.",
               [](Call& c) -> PyObject* { return push_hinge<event::PlaceHinge>(c); }),
    method_mut("close_hinge($self, bar, end)",
               "Closes a phase hinge (clavage): the rotation built up while open stays locked in.",
               [](Call& c) -> PyObject* {
                 // Closing takes no ry or rz, so it does not go through push_hinge. The end word
                 // is parsed while the event is being built, and an unknown one raises before push
                 // runs.
                 const Id bar = c.i64(0);
                 std::string end = c.str(1);
                 return push(c, event::CloseHinge{bar, unwrap(phasing::parse_bar_end(end))});
               }),
    method_mut("replace_hinge($self, bar, end, ry=False, rz=False)",
               "Changes the released rotations of an open phase hinge.",
               [](Call& c) -> PyObject* { return push_hinge<event::ReplaceHinge>(c); }),
    method_mut("modify_section($self, bar, section)",
               "Swaps the section of an active bar: its accumulated forces stay with the old layer, later "
               "increments use the new section.",
               [](Call& c) -> PyObject* {
                 // Two integers of the same type follow one another here: the bar first, then the
                 // section. Swapping them would still compile.
                 const Id bar = c.i64(0);
                 return push(c, event::ModifySection{bar, c.i64(1)});
               }),
    method_mut("activate_cables($self, cables)", "Cable elements join the structure.",
               [](Call& c) -> PyObject* { return push(c, event::ActivateCables{c.seq(0, as_i64)}); }),
    method_mut("tension_cables($self, orders)",
               "Tension orders (cable, kind, value) resolved together: kind \"l0\" sets the unstrained length, "
               "\"h\" targets the horizontal tension, \"t1\"/\"t2\" the end tension.",
               [](Call& c) -> PyObject* {
                 // Holds one order with its kind still as text, so that the whole sequence is
                 // converted before a kind is parsed. With [(1, \"bad\", 5.0), (2, \"h\", \"x\")]
                 // the value \"x\" that is not a number is reported, not the unknown kind in the
                 // first order.
                 struct Raw {
                   Id cable;
                   std::string kind;
                   double value;
                 };
                 // An order is taken as a tuple of three items, in the sequence cable id, kind
                 // word, value.
                 auto raw = c.seq(0, [](PyObject* o) {
                   auto items = as_tuple(o, 3);
                   return Raw{as_i64(items[0]), as_str(items[1]), as_f64(items[2])};
                 });
                 // The orders of one call share a single event, which is what lets the run resolve
                 // them together. Two separate calls would make two events, one applied after the
                 // other.
                 event::TensionCables e;
                 // Orders keep the caller's sequence. An unknown kind raises from within the loop,
                 // while e is still a local, so nothing is appended to the timeline.
                 for (const Raw& r : raw) e.orders.push_back({r.cable, unwrap(parse_tension_kind(r.kind)), r.value});
                 return push(c, std::move(e));
               }),
    method_mut("cable_thermal($self, cables, dt, alpha)",
               "Each named cable's unstrained length is multiplied by 1 + alpha dt.",
               [](Call& c) -> PyObject* {
                 // The reads follow the signature: cables, then dt, then alpha inside the braces,
                 // which evaluate left to right. With dt = 20 and alpha = 0.000012 the documented
                 // factor is 1.00024, so an unstrained length of 100 m becomes 100.024 m.
                 auto cables = c.seq(0, as_i64);
                 const double dt = c.f64(1);
                 return push(c, event::CableThermal{std::move(cables), dt, c.f64(2)});
               }),
    method_mut("splice($self, group)", "Appends copies of every event of another timeline.",
               [](Call& c) -> PyObject* {
                 // Object identity is taken before the argument is converted, so that the handler
                 // below can explain why a conversion failed for this particular object.
                 const bool itself = c.raw(0) == c.self_object();
                 const PyTimeline* gp = nullptr;
                 try {
                   gp = &c.ref<PyTimeline>(0);
                 } catch (const PyErrSet&) {
                   // The conversion error itself is kept and rethrown; the note only adds the
                   // reason when the argument is the timeline being extended. The two must be
                   // distinct objects, since the loop below reads one vector while appending to
                   // the other.
                   if (itself) add_error_note("a timeline cannot be spliced into itself");
                   throw;
                 }
                 const auto& g = *gp;
                 auto& ev = c.self<PyTimeline>().events;
                 // Space for the final size is taken in one step before the first copy: 3 events
                 // with a group of 2 reserve 5. An allocation that fails here leaves the timeline
                 // as it was.
                 ev.reserve(ev.size() + g.events.size());
                 // Events are copied, so the group stays usable and later additions to it do not
                 // show up here. To follow the group's new events, it has to be spliced again.
                 for (const PhaseEvent& e : g.events) ev.push_back(e);
                 return none();
               }),
    method_noargs("event_count($self)", "Number of events.", [](Call& c) -> PyObject* {
      return to_py(static_cast<std::uint64_t>(c.self<PyTimeline>().events.size()));
    }));

// ---------------------------------------------------------------- Stage

namespace {

// Lets a stage reuse the load readers of load_args. The flag says whether argument 0 is an id,
// which is true of the nodal, bar and support loads; self weight names no element and passes
// false.
PyObject* push_load(Call& c, Load (*reader)(Call&), bool id_first) {
  // Only the check matters and the value is dropped, as the reader takes the id from the call
  // itself. A call with id -1 fails here before the reader runs.
  if (id_first) (void)c.u64(0);  // stage ids are non-negative
  // The load is complete before the stage is touched, so a reader that raises leaves the list of
  // loads unchanged.
  Load l = reader(c);
  c.self<PyStage>().rec.loads.push_back(std::move(l));
  return none();
}

// Appends the stage ids of argument 0 (non-negative) to one of the stage's
// activation or removal lists.
PyObject* append_ids(Call& c, std::vector<Id> StageRecord::*list) {
  // The whole sequence is converted first, so one bad id in it means that none of the call's ids
  // are added.
  auto v = c.u64_seq(0);
  // The pointer to member picks which of the four lists of the record is extended, so that the
  // four methods can share this body.
  auto& to = c.self<PyStage>().rec.*list;
  // Repeated calls accumulate and duplicates are kept: [3, 4] followed by [4] leaves 3, 4, 4 in
  // the list.
  to.insert(to.end(), v.begin(), v.end());
  return none();
}

}  // namespace

// The order of calls on one Stage matters less than on a Timeline. Activations, removals and loads
// go to separate lists, so a load may be added before the bar it acts on is activated; only the
// order within a list is recorded.
TAVO_CLASS(
    PyStage, "Stage",
    "tavo.Stage: one construction stage (PHASAGE step) of Model.solve_staged_construction: bars and supports "
    "switched on or off at this stage and the incremental loads applied while it is active.",

    ctor("Stage()", [](Call& c) -> PyObject* { return c.make_self(PyStage{}); }),
    method_mut("activate_bars($self, bars)",
               "Bars cast at this stage, stress-free in the current geometry (a bar cast again after its removal "
               "starts from zero).",
               [](Call& c) -> PyObject* { return append_ids(c, &StageRecord::activate_bars); }),
    method_mut("deactivate_bars($self, bars)",
               "Bars removed at this stage: the end forces they carried spring back onto the remaining structure "
               "in the stage's increment; the removed bars keep, in the results, the forces they had when they "
               "left.",
               [](Call& c) -> PyObject* { return append_ids(c, &StageRecord::deactivate_bars); }),
    method_mut("activate_supports($self, nodes)", "Supports switched on at this stage, named by node.",
               [](Call& c) -> PyObject* { return append_ids(c, &StageRecord::activate_supports); }),
    method_mut("deactivate_supports($self, nodes)",
               "Supports switched off at this stage; their reaction springs back onto the structure.",
               [](Call& c) -> PyObject* { return append_ids(c, &StageRecord::deactivate_supports); }),
    method_mut(load_args::kNodalForce, "Nodal force and moment in global axes.",
               [](Call& c) -> PyObject* { return push_load(c, load_args::nodal_force, true); }),
    method_mut(load_args::kBarUniform, "Uniform bar load (global, local or projected).",
               [](Call& c) -> PyObject* { return push_load(c, load_args::bar_uniform, true); }),
    method_mut(load_args::kSelfWeight,
               "Self weight of the bars active when the stage is solved; gravity (gx, gy, gz) as for "
               "LoadCase.self_weight: components not given are 0, none given is gz = -9.81.",
               [](Call& c) -> PyObject* { return push_load(c, load_args::self_weight, false); }),
    method_mut(load_args::kBarConcentrated, "Concentrated bar force at relative abscissa at.",
               [](Call& c) -> PyObject* { return push_load(c, load_args::bar_concentrated, true); }),
    method_mut(load_args::kBarLinear, "Linearly varying bar load.",
               [](Call& c) -> PyObject* { return push_load(c, load_args::bar_linear, true); }),
    method_mut(load_args::kBarParabolic, "Parabolically varying bar load.",
               [](Call& c) -> PyObject* { return push_load(c, load_args::bar_parabolic, true); }),
    method_mut(load_args::kThermal,
               "Uniform temperature change and gradients gy = dT/dy, gz = dT/dz (bar axes), as "
               "LoadCase.thermal: the bar bows out towards its hotter face.",
               [](Call& c) -> PyObject* { return push_load(c, load_args::thermal, true); }),
    method_mut(load_args::kImposedStrain, "Uniform imposed strain and curvatures (DEFOR UNI), as LoadCase.imposed_strain: kappa_z = v'', "
               "kappa_y = w''.",
               [](Call& c) -> PyObject* { return push_load(c, load_args::imposed_strain, true); }),
    method_mut(load_args::kImposedStrainLinear, "Linearly varying imposed strain over [x1, x2] (DEFOR LIN).",
               [](Call& c) -> PyObject* { return push_load(c, load_args::imposed_strain_linear, true); }),
    method_mut(load_args::kDislocation, "Concentrated dislocation at relative abscissa at (DEFOR CON).",
               [](Call& c) -> PyObject* { return push_load(c, load_args::dislocation, true); }),
    method_mut(load_args::kShearDislocation, "Shear dislocation at relative abscissa at (DEFOR DY/DZ).",
               [](Call& c) -> PyObject* { return push_load(c, load_args::shear_dislocation, true); }),
    method_mut(load_args::kSupportDisp, "Prescribed support displacements (None: not prescribed).",
               [](Call& c) -> PyObject* { return push_load(c, load_args::support_disp, true); }));

// ---------------------------------------------------------------- Phasage

namespace {

// Turns bare states into a Python Results. The order of the vector becomes the case numbering, so
// callers that document case numbers, such as envelope() and ledgers(), depend on the order in
// which they pass the states.
PyObject* results_object(const Model& model, std::vector<CaseState> states) {
  return new_object(results_of_cases(std::move(states), model));
}

// Converts the fixed array of twelve numbers through a vector, keeping its order, so that Python
// receives a list.
PyObject* f64_list(const std::array<double, 12>& a) { return to_py(std::vector<double>(a.begin(), a.end())); }

}  // namespace

// The table has no constructor entry: Phasage objects come from the solve and resume methods of
// Model. The methods here only read the payload, and they build new objects from it where states
// have to be combined.
TAVO_CLASS(
    PyPhasage, "Phasage",
    "tavo.Phasage: the outcome of a phasing run: the state at every ETAT and at the end, the origin ledgers "
    "S(G), S(Po), S(DeltaP) whose sum is the final state, the SAUVER save points, the regime of every "
    "increment, the placements and the section swaps.",

    method_noargs("results($self)", "A Results: one case per ETAT in timeline order, then the final state.",
                  [](Call& c) -> PyObject* {
                    // A copy is handed out, so the payload stays complete and results() can be
                    // called again.
                    Results r = c.self<PyPhasage>().results;
                    return new_object(std::move(r));
                  }),
    method_noargs("etat_labels($self)", "The ETAT labels, naming the cases of results().",
                  [](Call& c) -> PyObject* { return to_py(c.self<PyPhasage>().etat_labels); }),
    method("envelope($self, labels=(), comb=False)",
           "Pointwise minimum (case 0) and maximum (case 1) over the ETAT states named by labels (all when "
           "empty).",
           [](Call& c) -> PyObject* {
             // Selects the states, checks them if comb is set, then reduces them to two. The final
             // state is not a candidate, since the search covers the ETATs alone; it takes an ETAT
             // event at the end of the timeline to include it.
             const PyPhasage& p = c.self<PyPhasage>();
             const std::vector<std::string> labels = c.seq(0, as_str);
             const bool comb = c.boolean(1);
             std::vector<CaseState> sel;
             if (labels.empty()) {
               // With no labels given, all ETAT states are taken in timeline order. A run without
               // any ETAT leaves the selection empty, and envelope_states then decides what to
               // answer.
               for (const Etat& e : p.etats) sel.push_back(e.state);
             } else {
               for (const std::string& l : labels) {
                 // Labels need not be unique, and the first match wins: with ETATs A, B, A, asking
                 // for A reads index 0, and the later A can be reached only by passing no labels.
                 auto it = std::find_if(p.etats.begin(), p.etats.end(), [&](const Etat& e) { return e.label == l; });
                 // One unknown label fails the whole call instead of being skipped, so an envelope
                 // is not silently built from fewer states than were asked for.
                 if (it == p.etats.end()) raise_value_error("no ETAT labelled '" + l + "' in this phasage run");
                 sel.push_back(it->state);
               }
             }
             // The test looks at the selected states only, so a nonlinear ETAT that labels leaves
             // out does not block comb=True.
             if (comb)
               for (const CaseState& s : sel)
                 if (s.non_superposable)
                   raise_value_error(
                       "ENV COMB over phasing states is rejected: a non-superposable (nonlinear staged) state "
                       "cannot be linearly summed \xE2\x80\x94 use a pointwise ENV envelope (comb=False), which "
                       "reads each staged state as-is");
             auto env = unwrap(envelope_states(sel), "phasage envelope failed: ");
             // The minimum must come first, because the method promises it as case 0. The
             // payload's own model is used, which matches the run even if the Python Model has
             // since been edited.
             return results_object(p.model, {std::move(env.first), std::move(env.second)});
           }),
    method("snapshot_json($self, label)",
           "The JSON text (schema version 3) of the first SAUVER save point labelled label, holding the loads, "
           "dislocations and strains inside the bars; Model.resume_phasage continues the run from it.",
           [](Call& c) -> PyObject* {
             const PyPhasage& p = c.self<PyPhasage>();
             const std::string label = c.str(0);
             // A linear search in the order the save points were taken, so a label used twice
             // always gives the earlier text. The later one stays out of reach under that label.
             for (const auto& [l, text] : p.snapshots)
               if (l == label) return to_py(text);
             raise_value_error("no SAUVER snapshot labelled '" + label + "'");
           }),
    method_noargs("resumed_from($self)", "None, or (label, date) of the save point a resumed run started from.",
                  [](Call& c) -> PyObject* {
                    const auto& r = c.self<PyPhasage>().resumed_from;
                    if (!r) return none();
                    // The two new references are handed over to the tuple, so there is nothing to
                    // release here.
                    return tuple_steal({to_py(r->first), to_py(r->second)});
                  }),
    method_noargs("regime_stamps($self)", "(event, regime) of every accumulated increment, in timeline order.",
                  [](Call& c) -> PyObject* {
                    // Event name and regime word are copied into strings of their own, so the
                    // tuples do not refer back to the payload.
                    return list_of(c.self<PyPhasage>().regime_stamps, [](const RegimeStamp& s) {
                      return to_py(std::make_tuple(std::string(s.event), std::string(regime_word(s.regime))));
                    });
                  }),
    method_noargs("placements($self)", "(node, mode, rule, offset, carrier) of every placed node, by node.",
                  [](Call& c) -> PyObject* {
                    // The enum values are given back as words rather than numbers, in the
                    // vocabulary that activate_placed deals in. A placement without a carrier
                    // shows None in the last position.
                    return list_of(c.self<PyPhasage>().placements, [](const Placement& p) {
                      return to_py(std::make_tuple(static_cast<std::int64_t>(p.node),
                                                   std::string(placement_mode_word(p.mode)),
                                                   std::string(placement_rule_word(p.rule)),
                                                   std::vector<double>(p.offset.begin(), p.offset.end()),
                                                   p.carrier ? std::optional<std::int64_t>(*p.carrier)
                                                             : std::optional<std::int64_t>()));
                    });
                  }),
    method_noargs("ledgers($self)", "A Results with the three origin ledgers S(G), S(Po), S(DeltaP).",
                  [](Call& c) -> PyObject* {
                    const PyPhasage& p = c.self<PyPhasage>();
                    // This order is fixed by ledger_labels(), which lists the names separately.
                    // Changing one without the other would put the wrong name on a case.
                    return results_object(p.model, {p.ledger_g, p.ledger_po, p.ledger_dp});
                  }),
    method_noargs("ledger_labels($self)", "The names of the cases of ledgers().", [](Call&) -> PyObject* {
      // The names do not depend on the run, so the call object is ignored. They must stay in the
      // order in which ledgers() passes its three states.
      return to_py(std::vector<std::string>{"S(G)", "S(Po)", "S(DeltaP)"});
    }),
    method_noargs("ledger_note($self)", "None while the origin split is valid, else the event that broke it.",
                  [](Call& c) -> PyObject* { return to_py(c.self<PyPhasage>().ledger_note); }),
    method("weighted($self, w_g, w_po, w_dp)",
           "final + (w_g - 1) S(G) + (w_po - 1) S(Po) + (w_dp - 1) S(DeltaP), as a one-case Results.",
           [](Call& c) -> PyObject* {
             // Starts from the final state and adds the excess of each weight over 1. With parts
             // 100, -40 and 5 the final value is 65; weights 1.35, 1, 1 give 65 + 0.35 x 100 =
             // 100. Three weights of 1 give the final state back.
             const PyPhasage& p = c.self<PyPhasage>();
             const double wg = c.f64(0), wpo = c.f64(1), wdp = c.f64(2);
             // The note goes in with the ledgers, so the function can tell whether the split still
             // holds. A refusal comes back as an error and is raised with the prefix below.
             CaseState s = unwrap(
                 phasage_weighted(p.ledger_g, p.ledger_po, p.ledger_dp, p.ledger_note, p.final_state, wg, wpo, wdp),
                 "weighted state failed: ");
             return results_object(p.model, {std::move(s)});
           }),
    method_noargs("section_stages($self)",
                  "(bar, old_section, new_section, date, locked_f_local, locked_d_local) of every section swap.",
                  [](Call& c) -> PyObject* {
                    // Old and new section go out side by side with the date of the swap and the
                    // two locked arrays. A bar swapped twice has two entries, one per swap.
                    return list_of(c.self<PyPhasage>().section_stages, [](const SectionStage& s) {
                      return tuple_steal({to_py(static_cast<std::int64_t>(s.bar)),
                                          to_py(static_cast<std::int64_t>(s.old_section)),
                                          to_py(static_cast<std::int64_t>(s.new_section)), to_py(s.date),
                                          f64_list(s.locked_f_local), f64_list(s.locked_d_local)});
                    });
                  }));

// ---------------------------------------------------------------- Model entry points

namespace {

// Returns a reference into the Python object, not a copy. The Timeline must therefore stay alive
// and unchanged for as long as the caller reads the events, which holds while the call keeps its
// arguments.
const std::vector<PhaseEvent>& timeline_arg(Call& c, std::size_t i) { return c.ref<PyTimeline>(i).events; }

// The resumptions' (concrete, snapshot_json, timeline): every argument is
// read before the save point's text is parsed, so a wrong argument is
// reported before a malformed text.
struct ResumeArgs {
  // The law and the events are references into the call's arguments, while the save point is
  // owned. The struct is meant for use within the call that made it and must not be stored.
  const TimeDependentConcrete& law;
  SauverState saved;
  const std::vector<PhaseEvent>& events;
};

ResumeArgs resume_args(Call& c) {
  const auto& law = c.ref<TimeDependentConcrete>(0);
  // The text is only fetched here and parsed in the return statement, after the timeline has been
  // read.
  const std::string text = c.str(1);
  const auto& events = timeline_arg(c, 2);
  return {law, unwrap(snapshot::read_snapshot_json(text), "snapshot parse failed: "), events};
}

// Holds pointers because a vector cannot hold references. Nothing is copied or owned: the Timeline
// objects in the caller's sequence must outlive the run, and one timeline listed twice appears as
// the same pointer twice.
std::vector<const std::vector<PhaseEvent>*> timeline_list(Call& c, std::size_t i) {
  return c.seq(i, [&c](PyObject* o) -> const std::vector<PhaseEvent>* {
    return &c.item_ref<PyTimeline>(o).events;
  });
}

// Maps the kernel word to a kernel value. Two of the kernels need nothing more, while the Kelvin
// chain has to be fitted to the law first, so it leaves the switch and is built below.
CreepKernel kernel_of(const std::string& w, const TimeDependentConcrete& law) {
  switch (unwrap(hereditary::parse_creep_kernel(w))) {
    case hereditary::CreepKernelKind::OneShot: return hereditary::OneShotKernel{};
    case hereditary::CreepKernelKind::Volterra: return hereditary::VolterraKernel{};
    case hereditary::CreepKernelKind::KelvinChain: break;
  }
  // The fit can fail even though the word was valid. It has its own error prefix, so the caller
  // can tell a law that could not be fitted from a run that failed.
  return hereditary::KelvinChainKernel{unwrap(hereditary::fit_kelvin_chain_to_law(law),
                                              "kelvin_chain kernel fit failed: ")};
}

// (Phasage, [CablePhaseState, ...]) in the run's order (ascending cable id).
PyObject* with_cable_states(PyPhasage p, std::vector<CablePhaseState> cables) {
  // From here on this function owns a Python reference that no C++ destructor releases, which is
  // why the list is built inside a try block.
  PyObject* phasage = new_object(std::move(p));
  PyObject* list = nullptr;
  try {
    // Each state is copied into a Python object of its own. An exception on the way has to drop
    // the Phasage reference before it travels on, or that object would never be freed.
    list = list_of(cables, [](const CablePhaseState& s) { return new_object(CablePhaseState(s)); });
  } catch (...) {
    Py_DECREF(phasage);
    throw;
  }
  // The tuple takes over both references, so there must be no release after this line.
  return tuple_steal({phasage, list});
}

// Shared by the creep and staged solvers, which return plain states and no phasing outcome. They
// yield a Results and not a Phasage, with no ledgers or save points. An error is raised with the
// given prefix before any Python object is made.
PyObject* states_object(const Model& m, Result<std::vector<CaseState>, AnalysisError> r, const char* prefix) {
  return results_object(m, unwrap(std::move(r), prefix));
}

}  // namespace

// The phasing methods below follow one pattern: read all the arguments, run the solver inside
// released, unwrap its result or raise, then build the payload. The lambdas given to released use
// C++ values already extracted from the call, and converting back to Python objects happens
// outside them. Keep new entry points to that split.
TAVO_EXTEND(
    "Model",
    method("solve_phasage($self, concrete, t0, timeline, kernel=\"one_shot\")",
           "Runs a construction-phasing timeline from the date t0 (days) under a concrete law, with the creep "
           "kernel \"one_shot\", \"volterra\" or \"kelvin_chain\"; returns a Phasage. Dates are days on the "
           "run's clock, which starts at t0. t0 is also the concrete age of every bar when it is cast, whatever "
           "its date: a bar cast at date d is t - d + t0 days old at date t. \"one_shot\" creeps the "
           "forces each bar carries by the increment of its creep coefficient at its loading age (rate of "
           "creep); \"volterra\" superposes every change of force with the creep coefficient of its own date; "
           "\"kelvin_chain\" does the same with a Kelvin chain fitted to the law. Each change of force is felt "
           "from the date before it: give dates in a geometric sequence, about ten per decade of time after "
           "each loading event, or the hereditary kernels give a history that is not monotonic. Nodes that no active bar "
           "reaches take no part in an increment (their supports carry nothing until a bar arrives); a t0 that "
           "is no concrete age (not finite, not above 0, or too young for the law to give a modulus), a bar the "
           "law creeps loaded at an age it has no creep for (ec2_bhp2 at or before jb; named at the first Date), "
           "or an active part free to move (named by node and DOF), raises ValueError.",
           [](Call& c) -> PyObject* {
             // A reference to the live model, used for the run and then copied into the payload by
             // build_payload.
             const Model& m = c.self<PyModel>().model;
             const auto& law = c.ref<TimeDependentConcrete>(0);
             const double t0 = c.f64(1);
             const auto& events = timeline_arg(c, 2);
             const std::string kw = c.str(3);
             // The kernel is prepared before the run starts, so an unknown word or a failed fit is
             // reported without any phase having been solved.
             CreepKernel kernel = kernel_of(kw, law);
             auto o = unwrap(released([&] { return run_phasage(m, law, t0, kernel, events); }), "phasage failed: ");
             return new_object(build_payload(std::move(o), m));
           }),
    method("resume_phasage($self, concrete, snapshot_json, timeline)",
           "Continues a phasing run from a SAUVER save point's JSON text (schema version 2 or 3; the same model and "
           "concrete law, checked by their fingerprints) with the events of timeline; returns a Phasage whose "
           "resumed_from is the save point's (label, date). Refuses (ValueError) a text that names a bar or node "
           "the model lacks or holds a value beyond a save point's range, naming the field's path.",
           [](Call& c) -> PyObject* {
             const Model& m = c.self<PyModel>().model;
             // The save point is parsed within this step, so a malformed text is reported before
             // the run is rebuilt.
             const ResumeArgs a = resume_args(c);
             // Resuming takes three steps that must keep this order: rebuild the run from the save
             // point, apply the new events to it, then close it. An error in any of them raises
             // and drops the run.
             PhasageRun run =
                 unwrap(released([&] { return resume_from_snapshot(m, a.law, a.saved); }), "resume failed: ");
             // There is no value to keep: the events change run in place, and unwrap is here only
             // to raise if one of them fails.
             unwrap(released([&] { return apply_events(run, a.events); }), "phasage failed: ");
             // finish takes the run over by move, so run must not be read after this line.
             auto o = unwrap(released([&] { return finish(std::move(run)); }), "phasage failed: ");
             return new_object(build_payload(std::move(o), m));
           }),
    method("solve_phasage_chain($self, concrete, t0, stages)",
           "Runs a sequence of timelines as one phasage (one_shot kernel); returns a Phasage.",
           [](Call& c) -> PyObject* {
             const Model& m = c.self<PyModel>().model;
             const auto& law = c.ref<TimeDependentConcrete>(0);
             const double t0 = c.f64(1);
             // A list of pointers to the timelines' events, passed on as separate stages without
             // being joined into one timeline here. The method has no kernel argument.
             auto stages = timeline_list(c, 2);
             auto o = unwrap(released([&] { return run_phasage_chain(m, law, t0, stages); }), "phasage chain failed: ");
             return new_object(build_payload(std::move(o), m));
           }),
    method("solve_phasage_variants($self, concrete, t0, prefix, branches)",
           "Runs a shared prefix once, then each branch on its own copy; returns one Phasage per branch.",
           [](Call& c) -> PyObject* {
             const Model& m = c.self<PyModel>().model;
             const auto& law = c.ref<TimeDependentConcrete>(0);
             const double t0 = c.f64(1);
             const auto& prefix = timeline_arg(c, 2);
             auto branches = timeline_list(c, 3);
             // One result covers all the branches: if it is an error, the call raises and none of
             // the other branches is returned.
             auto outs = unwrap(released([&] { return run_phasage_variants(m, law, t0, prefix, branches); }),
                                "phasage variants failed: ");
             // All payloads are built before the first Python object is created. A save point that
             // cannot be serialized in the last branch therefore raises without leaving a
             // half-filled list.
             std::vector<PyPhasage> payloads;
             payloads.reserve(outs.size());
             for (auto& o : outs) payloads.push_back(build_payload(std::move(o), m));
             // Copies, because list_of passes its elements as const references. The list has the
             // order of the branches argument, so index i belongs to branch i.
             return list_of(payloads, [](const PyPhasage& p) { return new_object(PyPhasage(p)); });
           }),
    method("solve_phasage_pse($self, concrete, t0, timeline)",
           "Staged construction on a plastic soil bed: recognised and refused.",
           [](Call& c) -> PyObject* {
             (void)c.ref<TimeDependentConcrete>(0);
             (void)c.f64(1);
             (void)timeline_arg(c, 2);
             // The arguments are converted before this refusal, so a call with a wrong type gets
             // the usual argument error, and a well-formed call gets this message.
             raise_value_error(kPseNotImplemented);
           }),
    method("solve_phasage_cables($self, concrete, t0, timeline)",
           "Runs a timeline on a model with cable elements: the cable events activate, re-tension and heat "
           "cables, and every increment solved while a cable is active couples the exact catenaries with the "
           "linear frame. Returns (Phasage, [CablePhaseState, ...]) with the active cables ascending by id.",
           [](Call& c) -> PyObject* {
             const Model& m = c.self<PyModel>().model;
             const auto& law = c.ref<TimeDependentConcrete>(0);
             const double t0 = c.f64(1);
             const auto& events = timeline_arg(c, 2);
             auto out =
                 unwrap(released([&] { return run_phasage_cables(m, law, t0, events); }), "cable phasage failed: ");
             // Only the first half of the pair is moved here; the cable states in the second half
             // are still intact for the next line.
             PyPhasage p = build_payload(std::move(out.first), m);
             return with_cable_states(std::move(p), std::move(out.second));
           }),
    method("resume_phasage_cables($self, concrete, snapshot_json, timeline)",
           "Continues a cable-aware phasing run from a SAUVER save point's JSON text with the events of "
           "timeline; returns (Phasage, [CablePhaseState, ...]).",
           [](Call& c) -> PyObject* {
             const Model& m = c.self<PyModel>().model;
             const ResumeArgs a = resume_args(c);
             // Same three steps as resume_phasage, but the run is rebuilt by the variant that also
             // restores the cables.
             PhasageRun run =
                 unwrap(released([&] { return resume_with_cables(m, a.law, a.saved); }), "resume failed: ");
             unwrap(released([&] { return apply_events(run, a.events); }), "cable phasage failed: ");
             // The cable states have to be read here, after the last event and before finish,
             // because finish takes the run by move and run.state would then no longer be valid to
             // read.
             auto cables =
                 unwrap(released([&] { return cable_phase_states(run.state); }), "cable state evaluation failed: ");
             auto o = unwrap(released([&] { return finish(std::move(run)); }), "cable phasage failed: ");
             PyPhasage p = build_payload(std::move(o), m);
             return with_cable_states(std::move(p), std::move(cables));
           }),
    method("solve_creep_phasing($self, concrete, t0, dates, case=0)",
           "Holds load case number `case` from t0 while the concrete creeps and shrinks; one result case per "
           "date. t0 is the age of the concrete when loaded (days, > 0, old enough to have a modulus).",
           [](Call& c) -> PyObject* {
             const Model& m = c.self<PyModel>().model;
             const auto& law = c.ref<TimeDependentConcrete>(0);
             const double t0 = c.f64(1);
             auto dates = c.f64_seq(2);
             // Read as an unsigned number, so a negative case is refused at conversion. Whether
             // the model has a case of that number is left to the solver.
             const std::uint64_t cs = c.u64(3);
             return states_object(m, released([&] { return solve_creep_phasing(m, law, t0, dates, cs); }),
                                  "creep phasing failed: ");
           }),
    method("solve_creep_phasing_auto($self, concrete, t0, t_end, scheme=\"construction\", d0=1.0, case=0)",
           "solve_creep_phasing over dates generated on [t0, t_end] by the \"construction\" or \"aging\" "
           "scheme.",
           [](Call& c) -> PyObject* {
             const Model& m = c.self<PyModel>().model;
             const auto& law = c.ref<TimeDependentConcrete>(0);
             const double t0 = c.f64(1), t_end = c.f64(2);
             const std::string word = c.str(3);
             // The scheme is compared in lower case, so \"Aging\" is accepted, while the word as
             // typed is kept for the error message.
             const std::string scheme = fmt::ascii_lower(word);
             const double d0 = c.f64(4);
             const std::uint64_t cs = c.u64(5);
             // Chosen only after d0 and case have been read, so an argument of the wrong type is
             // reported ahead of an unknown scheme. The last branch raises, which means that ds is
             // set whenever the solver is reached.
             DateScheme ds;
             if (scheme == "construction")
               ds = DateScheme::Construction;
             else if (scheme == "aging")
               ds = DateScheme::Aging;
             else
               raise_value_error("date scheme must be 'construction' or 'aging', got '" + word + "'");
             return states_object(m, released([&] { return solve_creep_phasing_auto(m, law, t0, t_end, ds, d0, cs); }),
                                  "creep phasing failed: ");
           }),
    method("solve_staged_construction($self, stages)",
           "Solves each Stage as one increment on the structure active at that stage; one result case per "
           "stage. Nodes that no active bar reaches take no part: their supports carry nothing until a bar "
           "arrives. Raises ValueError for a load on an inactive bar or at such a node, and for an active part "
           "free to move (naming the node and DOF).",
           [](Call& c) -> PyObject* {
             const Model& m = c.self<PyModel>().model;
             // The lambda returns by value, so the solver works on copies of the stage records and
             // not on the Python objects, unlike timeline_list, which passes pointers. A Stage
             // that appears twice in the list is solved as two separate stages.
             auto stages = c.seq(0, [&c](PyObject* o) { return c.item_ref<PyStage>(o).rec; });
             return states_object(m, released([&] { return solve_staged_construction(m, stages); }),
                                  "staged construction failed: ");
           }));

}  // namespace tavo::py

// Results, ResuTable and contrg_coeffs: reading solved states from Python.
#include <map>

#include "bind_shared.hpp"
#include "frame/bind.hpp"
#include "tavo/analysis/present/resu.hpp"
#include "tavo/analysis/statics/results.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/queries.hpp"
#include "tavo/model/words.hpp"

namespace tavo::py {
namespace {

// Like the two helpers after it, this turns a word from Python into the index or enum the results
// use, and a parse error into a Python exception through unwrap.
std::size_t dof_word(const std::string& w) { return unwrap(parse_dof(w)); }
BarEnd end_word(const std::string& w) { return unwrap(parse_bar_end(w)); }

// The index follows the order N, Ty, Tz, Mx, My, Mz, so "My" gives 4. The same numbering picks
// entries of the kept-component masks and orders the weights of generalized_stress_at.
std::size_t component_word(const std::string& word) { return unwrap(parse_force_component(word)); }

// The case index is read as unsigned, so the range checks further on need only an upper bound.
CombinationTerm as_term(PyObject* o) {
  auto items = as_tuple(o, 2);
  return {as_u64(items[0]), as_f64(items[1])};
}

// Converts one combination. combine passes its whole argument through it, envelope each item of
// its list. An empty sequence gives an empty list and is not refused here.
std::vector<CombinationTerm> as_terms(PyObject* o) {
  std::vector<CombinationTerm> terms;
  for_each_in_sequence(o, [&](PyObject* item) { terms.push_back(as_term(item)); });
  return terms;
}

// With three cases, indices 0 to 2 pass and 3 is refused; results without cases refuse every
// index. The reference points into `r` and is valid only as long as its case list is unchanged.
const CaseResults& case_lookup(const Results& r, std::uint64_t case_index) {
  if (case_index >= r.cases.size()) raise_value_error(case_out_of_range_text(case_index, r));
  return r.cases[case_index];
}

// A combination names its cases by index too: the first one the results do
// not hold is refused as a query's would be, behind the operation's name.
void check_term_cases(const Results& r, const std::vector<CombinationTerm>& terms, const char* operation) {
  // Only the range is checked: an empty list passes, and so does a case named twice.
  for (const CombinationTerm& t : terms)
    if (t.case_index >= r.cases.size())
      raise_value_error(std::string(operation) + ": " + case_out_of_range_text(t.case_index, r));
}

// What every query by case says of its `case` argument.
#define TAVO_CASE_INDEX_DOC \
  "`case` is a case index, counted from 0 in the order of the load cases (`LoadCase.id` counts from 1)."

// Bounds of an envelope are per-component extremes of different states: no
// single state lies between their end values.
[[noreturn]] void refuse_envelope_bound(std::uint64_t case_index) {
  raise_value_error("case " + std::to_string(case_index) +
                    " is an envelope bound: values along a bar are defined only for equilibrium states; query "
                    "the combinations and take their min/max");
}

[[noreturn]] void refuse_missing_bar(Id bar) { raise_value_error("no bar " + std::to_string(bar) + " in results"); }

// The record read along a bar, kept by the results for the next values
// read along it.
std::shared_ptr<const BarForces> bar_forces_lookup(const Results& r, std::uint64_t case_index, Id bar) {
  // The case is checked first, then whether it is an envelope bound, then the bar. A call wrong in
  // both case and bar is thus refused for its case, and bar_reading is never asked for a case that
  // does not exist. The returned shared pointer keeps the record alive while the caller reads from
  // it.
  if (is_envelope_bound(case_lookup(r, case_index))) refuse_envelope_bound(case_index);
  if (auto b = r.bar_reading(case_index, bar)) return b;
  refuse_missing_bar(bar);
}

// At a bar end the envelope brackets every internal force exactly, as the
// CONTR table of its two bounds shows it: the (min, max) pair.
PyObject* envelope_end_pair(const Results& r, std::uint64_t case_index, Id bar, std::size_t k, double xi) {
  // The comparison is exact on purpose: only 0 and 1 themselves name an end, so 0.999999 is
  // refused as a point inside the bar. The case index serves only the message; the pair is the
  // same whether case 0 or case 1 was asked for.
  if (xi != 0.0 && xi != 1.0) refuse_envelope_bound(case_index);
  auto pair = envelope_end_interval(r, bar, xi == 0.0 ? BarEnd::Origin : BarEnd::Extremity, k);
  if (!pair) refuse_missing_bar(bar);
  return tuple_steal({to_py(pair->first), to_py(pair->second)});
}

PyObject* results_object(Results&& r) { return new_object(std::move(r)); }

// A relative abscissa along a bar: the fields between the ends are exact
// there and nowhere else, so a value outside [0, 1] would extrapolate the
// bar's polynomials into a structure that does not exist.
double relative_abscissa(Call& c, std::size_t i) {
  const double xi = c.f64(i);
  // The test is written as a negated "inside" so that NaN is refused too: every comparison with
  // NaN is false, and `xi < 0 || xi > 1` would let it through.
  if (!(xi >= 0.0 && xi <= 1.0)) raise_value_error("xi must be in [0, 1] (got " + fmt::shortest(xi) + ")");
  return xi;
}

// bar_force_at and bar_disp_at: (bar, component word, xi, case), read in
// that order so a refusal names the same argument in both.
struct BarPoint {
  // The word stays text because its vocabulary depends on the caller: bar_force_at reads it as a
  // force component, bar_disp_at as a DOF.
  Id bar;
  std::string word;
  double xi;
  std::uint64_t cs;
};

// Only `xi` is checked for range here. The word and the case are judged later by the caller, so an
// abscissa out of range is refused before an unknown component or case.
BarPoint bar_point(Call& c) {
  Id bar = c.i64(0);
  std::string word = c.str(1);
  double xi = relative_abscissa(c, 2);
  std::uint64_t cs = c.u64(3);
  return {bar, std::move(word), xi, cs};
}

// The frame of a bar of the results' structure: looked up through the
// results' own indices (the structure's order) where they lead to it, else
// by a scan of the structure.
std::optional<BarAxes> structure_axes(const Results& r, Id bar) {
  // The results must know their structure: carried tests the pointer before it comes here.
  const Model& s = *r.structure;
  // Finds an element by id through an index, trusting the position only if it lies inside the list
  // and the element there has that id. If the index puts bar 7 at position 2 but the bar stored
  // there is 9, the answer is null and the caller falls back to the scan. The `front()` in the
  // return type is never evaluated, so an empty list does no harm.
  const auto at = [](const auto& index, Id id, const auto& list) -> decltype(&list.front()) {
    const auto it = index.find(id);
    return it != index.end() && it->second < list.size() && list[it->second].id == id ? &list[it->second] : nullptr;
  };
  // The nodes are looked up only once the bar is found, since their ids come from it. One miss
  // among the three sends the whole request to member_axes.
  const Bar* b = at(r.bar_index, bar, s.bars);
  const Node* n1 = b ? at(r.node_index, b->n1, s.nodes) : nullptr;
  const Node* n2 = b ? at(r.node_index, b->n2, s.nodes) : nullptr;
  if (!n1 || !n2) return member_axes(s, bar);
  return bar_axes(member_chord(n1->pos, n2->pos, *b), b->beta);
}

// What the structure option keeps: at a node, its global DOFs; along a bar,
// the bar's local components that do not lie wholly in what the option
// drops (which its roll decides). Nothing where everything is kept (space)
// or the results do not know their structure or the bar.
std::optional<std::array<bool, 6>> carried(const Results& r, std::optional<Id> bar) {
  // An empty optional means that no restriction applies or none can be told, and the callers then
  // refuse nothing. It must not be confused with a mask of six false values, which would refuse
  // every component.
  if (!r.structure || r.structure->option == ModelOption::Spatiale) return std::nullopt;
  const ModelOption option = r.structure->option;
  if (!bar) return active_dofs(option);
  const auto axes = structure_axes(r, *bar);
  // For a bar the structure does not have, the check stands aside, and the reading of the forces
  // that follows can name the missing bar.
  if (!axes) return std::nullopt;
  return local_components_kept(option, *axes);
}

// A component the structure option leaves out reads 0 whatever the loads:
// a query for it is refused with the components the structure carries.
void require_carried(Call& c, std::size_t slot, const std::string& word, std::size_t index, DofNaming naming,
                     std::optional<Id> bar = std::nullopt) {
  // `slot` is the position of the word among the call's arguments and `index` its place in the
  // mask. Without a bar the mask is that of a node in global axes; with one it is in the bar's
  // local axes, so two bars of the same model can differ by their roll.
  const Results& r = c.self<Results>();
  if (const auto kept = carried(r, bar))
    refuse_dropped(c, r.structure->option, slot, "\"" + word + "\"", index, naming, *kept);
}

// A weight or a section property given to a force the bar does not carry
// adds nothing to the stress it is meant to make: refused, as a query for
// that force is, unless it is 0.
void require_weight_carried(Call& c, Id bar, const std::string& what, double value, std::size_t comp) {
  const Results& r = c.self<Results>();
  // `comp` is the force the weight multiplies, numbered as in component_word. dropped_weight_text
  // decides from the value and the mask, and an empty answer lets the weight pass.
  if (const auto kept = carried(r, bar))
    if (auto text = dropped_weight_text(r.structure->option, *kept, c.name(), what, value, comp))
      raise_value_error(*text);
}

// node_disp and reaction: (node, dof, case) -> one stored nodal component.
PyObject* nodal_value(Call& c, std::optional<double> (Results::*read)(std::uint64_t, Id, std::uint64_t) const) {
  // Both queries share this body and differ by the member function passed in `read`, which is also
  // what tells them apart for the carried check.
  Id node = c.i64(0);
  std::string dof = c.str(1);
  std::uint64_t cs = c.u64(2);
  std::size_t d = dof_word(dof);
  // A reaction along a DOF the option drops is what the option's hold at
  // every node takes there (a rolled bar of a grillage pushes on it): read.
  if (read == &Results::node_disp) require_carried(c, 1, dof, d, DofNaming::DofWord);
  // Called for its refusal alone; the reference is dropped. An empty value from the read below can
  // then be blamed on the node.
  case_lookup(c.self<Results>(), cs);
  auto v = (c.self<Results>().*read)(cs, node, d);
  // The optional separates a node without a result from a stored value of 0, which is returned
  // like any other.
  if (!v) raise_value_error("no result for node " + std::to_string(node) + " case " + std::to_string(cs));
  return to_py(*v);
}

}  // namespace

// The component queries share one pattern: convert the arguments, turn the word into an index,
// refuse what the structure option drops, then check the case and read. The order decides which
// refusal a call with several mistakes gets. combine and envelope return new Results objects,
// which accept the same queries, though along a bar an envelope answers only for the forces at its
// ends.
TAVO_CLASS(
    Results, "Results", "Static-analysis results (`tavo.Results`).",

    method("node_disp($self, node, dof, case=0)",
           "Displacement component (`\"dx\"..\"rz\"`) at a node, for a load case (default 0). A DOF the structure\n"
           "option leaves out (dz of a \"plane\" model, dx of a \"grill\") is refused, naming those it keeps.\n"
           TAVO_CASE_INDEX_DOC,
           [](Call& c) { return nodal_value(c, &Results::node_disp); }),

    method("reaction($self, node, dof, case=0)",
           "Reaction component (`\"dx\"..\"rz\"`) at a node, for a load case (default 0): the force (N) or moment\n"
           "(N.m) that supports and support springs apply to the structure there, global axes; 0 at a DOF neither\n"
           "holds. A Winkler bed carries its share along its bars, not in the reactions of their nodes. Along a DOF\n"
           "the structure option leaves out, the force its hold of every node takes there (0 but under bars\n"
           "rolled out of the option's plane).\n" TAVO_CASE_INDEX_DOC,
           [](Call& c) { return nodal_value(c, &Results::reaction); }),

    method("combine($self, terms)",
           "Linear combination (`COMB`) of load cases: `terms` is a list of `(case_index, coefficient)`.\n"
           "Returns a new `Results` with the combination as its single case (index 0). `case_index` counts\n"
           "from 0 in the order of the load cases (`LoadCase.id` counts from 1).",
           [](Call& c) -> PyObject* {
             auto terms = c.convert(0, as_terms);
             // Checked ahead of the computation so that the message can name the offending index.
             // combine itself signals failure only by an empty optional, which the general message
             // below covers.
             check_term_cases(c.self<Results>(), terms, "combine");
             auto r = c.self<Results>().combine(terms);
             if (!r) raise_value_error("combine: a case index is out of range");
             return results_object(std::move(*r));
           }),

    method("envelope($self, combos)",
           "Pointwise per-component min/max **envelope** (`ENV`) over a list of linear combinations: `combos` is\n"
           "a list of combinations, each a list of `(case_index, coefficient)` terms. Returns a new `Results`\n"
           "whose **case 0 is the per-component MIN** and **case 1 the per-component MAX**. A plain ENV of cases\n"
           "is one single-term combo per source; a favourable/unfavourable ENV COMB is the envelope over its\n"
           "corner combinations (so the interval is exact). The min/max are on the raw stored components, so a\n"
           "node displacement / reaction has meaningful case-0=min / case-1=max labels; a bar END force (read\n"
           "through a sign-transforming accessor) is bracketed by the two cases as a set (take `min`/`max` over\n"
           "both). Raises `ValueError` on an out-of-range index / empty combo list. `case_index` counts from 0\n"
           "in the order of the load cases (`LoadCase.id` counts from 1).",
           [](Call& c) -> PyObject* {
             // The list is nested: each item of `combos` is converted by as_terms into one
             // combination.
             auto combos = c.seq(0, as_terms);
             // An empty `combos` passes this loop untouched and is refused below, through the
             // empty optional that envelope returns.
             for (const auto& terms : combos) check_term_cases(c.self<Results>(), terms, "envelope");
             auto r = c.self<Results>().envelope(combos);
             if (!r)
               raise_value_error(
                   "envelope: a case index is out of range, a source is non-superposable, or no combos given");
             return results_object(std::move(*r));
           }),

    method("bar_force_at($self, bar, comp, xi, case=0)",
           "Internal force `comp` (\"N\", \"Ty\", \"Tz\", \"Mx\", \"My\", \"Mz\"; N tension-positive) of bar `bar` at "
           "the relative abscissa `xi` (0 at the origin, 1 at the extremity, of the flexible member: between the "
           "offset ends on a bar with rigid end offsets), in local axes (N, N.m): the action of the part towards "
           "the extremity on the part towards the origin. Mz > 0 stretches the fibres at negative local y, "
           "My > 0 those at positive local z: a hogging moment is Mz < 0 in a \"plane\" deck (y up) and "
           "My > 0 in a \"grill\" (z up). At a concentrated force inside the bar the value is that of the part "
           "towards the origin; `xi` = 0 and 1 read the end forces, a force placed at that end included. On the "
           "result of `envelope` (either case), `xi` = 0 or 1 returns the pair `(min, max)` of that end force "
           "over the enveloped combinations, the values `table(\"contr\")` of cases 0 and 1 show; between the "
           "ends it raises ValueError (the bounds are no equilibrium state). A component the structure option "
           "leaves out (Mz or N of a \"grill\" bar, My or Tz of a \"plane\" bar drawn without roll) is refused, "
           "naming those the bar carries. " TAVO_CASE_INDEX_DOC,
           [](Call& c) -> PyObject* {
             const BarPoint at = bar_point(c);
             std::size_t k = component_word(at.word);
             // Runs before the case is looked at, so a component the bar does not carry is refused
             // even when the case index is wrong as well.
             require_carried(c, 1, at.word, k, DofNaming::ForceWord, at.bar);
             const Results& r = c.self<Results>();
             // This branch must come before bar_forces_lookup, which refuses envelope bounds
             // outright. The type returned depends on it: a pair for an envelope, a single number
             // otherwise.
             if (is_envelope_bound(case_lookup(r, at.cs))) return envelope_end_pair(r, at.cs, at.bar, k, at.xi);
             return to_py(bar_forces_lookup(r, at.cs, at.bar)->force_at(k, at.xi));
           }),

    method("bar_disp_at($self, bar, dof, xi, case=0)",
           "Local displacement `dof` (\"dx\"..\"rz\"; rotations are section rotations) of bar `bar` at the "
           "relative abscissa `xi` (m, rad), read like bar_force_at's. A dislocation inside the bar shows as a jump: at its own abscissa "
           "the value is that of the part towards the origin; `xi` = 0 and 1 read the end displacements, so "
           "a jump placed at an end shows just inside the bar. A component the structure option leaves out is "
           "refused, as by bar_force_at. " TAVO_CASE_INDEX_DOC,
           [](Call& c) -> PyObject* {
             // Same steps as bar_force_at, but the word is a DOF and there is no envelope branch:
             // on an envelope the lookup refuses displacements along a bar at every `xi`, the ends
             // included.
             const BarPoint at = bar_point(c);
             std::size_t d = dof_word(at.word);
             require_carried(c, 1, at.word, d, DofNaming::DofWord, at.bar);
             // local_disp_at gives the local components at `xi` together, and `d` picks one. The
             // temporary record lives until the end of the statement, so it outlasts the read.
             return to_py(bar_forces_lookup(c.self<Results>(), at.cs, at.bar)->local_disp_at(at.xi)[d]);
           }),

    method("generalized_stress_at($self, bar, coeffs, constant=0.0, xi=0.0, case=0)",
           "CONTRG generalized stress: `constant` plus the weighted sum of the six internal forces "
           "[N, Ty, Tz, Mx, My, Mz] of bar `bar` at `xi`, with the weights `coeffs`. A non-zero weight on a force the "
           "bar does not carry (Mz or N of a \"grill\" bar, My or Tz of a \"plane\" bar drawn without roll) is "
           "refused, naming those it carries. " TAVO_CASE_INDEX_DOC,
           [](Call& c) -> PyObject* {
             Id bar = c.i64(0);
             auto w = c.f64_group<6>(1);
             double constant = c.f64(2);
             double xi = relative_abscissa(c, 3);
             std::uint64_t cs = c.u64(4);
             // The forces are read before the weights are judged, so here a wrong case, an
             // envelope bound or a missing bar is reported ahead of a weight on a dropped force.
             auto f = bar_forces_lookup(c.self<Results>(), cs, bar)->forces_at(xi);
             // All six weights are tested and the first one refused is named by its position, such
             // as coeffs[4] for My.
             for (std::size_t k = 0; k < 6; ++k)
               require_weight_carried(c, bar, "coeffs[" + std::to_string(k) + "]", w[k], k);
             // Floating-point sums depend on their order, so regrouping these lines or adding the
             // constant first can change the last digits. For weights 0.01 on N and 2 on My, with
             // N = 1000, My = 50 and a constant of 5, the sum is 10 + 100 and the result 115.
             double s = w[0] * f[0] + w[1] * f[1];
             s += w[2] * f[2];
             s += w[3] * f[3];
             s += w[4] * f[4];
             s += w[5] * f[5];
             return to_py(constant + s);
           }),

    method("table($self, family, case=0, end=\"origin\", nodes=None, bars=None)",
           "RESU / LISTER presentation table of one load case: `family` \"depla\" (displacements), \"press\" "
           "(reactions) or \"contr\" (bar end forces at `end`); `nodes` / `bars` restrict the listed entities. "
           TAVO_CASE_INDEX_DOC,
           [](Call& c) -> PyObject* {
             std::string family = c.str(0);
             std::uint64_t cs = c.u64(1);
             std::string end = c.str(2);
             std::optional<std::vector<Id>> nodes, bars;
             // A list left out means every entity. An empty list is still a given one: it goes to
             // the lister function with no ids instead of falling back to the full table.
             if (c.given(3)) nodes = c.i64_seq(3);
             if (c.given(4)) bars = c.i64_seq(4);
             // Parsed for every family, so a wrong end word is refused even for "depla" and
             // "press", which do not use it.
             BarEnd e = end_word(end);
             const Results& r = c.self<Results>();
             // The family is matched in lower case, so "DEPLA" works too, while the refusal quotes
             // the word as it was typed.
             std::string f = fmt::ascii_lower(family);
             // The result has to hold something from the start, so it begins as a failure. Each
             // branch below either assigns it or raises, so this initial value is not what the
             // caller sees.
             Result<ResuTable, ResuError> t = fail(ResuError{});
             // `nodes` narrows the two nodal families and `bars` narrows "contr"; the list that
             // does not belong to the chosen family has no effect.
             if (f == "depla")
               t = nodes ? lister_nodes(r, cs, ResuKeyword::Depla, *nodes) : resu_depla(r, cs);
             else if (f == "press")
               t = nodes ? lister_nodes(r, cs, ResuKeyword::Press, *nodes) : resu_press(r, cs);
             else if (f == "contr")
               t = bars ? lister_bars(r, cs, ResuKeyword::Contr, e, *bars) : resu_contr(r, cs, e);
             else
               raise_value_error("table: unknown RESU family '" + family +
                                 "' (use 'depla', 'contr', 'press', or contrg_table for fibre stresses)");
             return new_object(unwrap(std::move(t)));
           }),

    method("contrg_table($self, fibres, props_by_bar, case=0, end=\"origin\")",
           "RESU CONTRG: normal stress N/Sx + My z/Iy - Mz y/Iz (Pa) at the fibres `(label, y, z)` of every bar, at "
           "one end; `props_by_bar` maps each bar id to `(sx, iy, iz)` (m2, m4) and must cover every bar of the "
           "case. A property of 0 drops its term; a property other than 0 on a force the bar does not carry (sx "
           "and iz of a \"grill\" bar, iy of a \"plane\" bar drawn without roll) is refused, naming those it "
           "carries. " TAVO_CASE_INDEX_DOC,
           [](Call& c) -> PyObject* {
             auto fibres = c.seq(0, [](PyObject* o) {
               auto it = as_tuple(o, 3);
               return FibrePoint{as_str(it[0]), as_f64(it[1]), as_f64(it[2])};
             });
             auto props = c.convert(1, [](PyObject* o) {
               // A dict or a subclass of it is required, because PyDict_Next works on nothing
               // else. Other mappings are refused by type.
               if (!PyDict_Check(o)) raise_not_instance(o, "dict");
               // The map sorts by bar id, so the checks after the table run in ascending id
               // whatever the order of the dict, and the lowest bar at fault is the one named.
               std::map<Id, StressProps> m;
               Py_ssize_t pos = 0;
               PyObject *k, *v;
               // PyDict_Next lends the key and value without passing on a reference, so neither is
               // released here. `pos` is its private cursor: it must start at 0 and be left alone,
               // and the dict must not change size during the loop.
               while (PyDict_Next(o, &pos, &k, &v)) {
                 Id id = as_i64(k);
                 auto it = as_tuple(v, 3);
                 m[id] = StressProps{as_f64(it[0]), as_f64(it[1]), as_f64(it[2])};
               }
               return m;
             });
             std::uint64_t cs = c.u64(2);
             std::string end = c.str(3);
             BarEnd e = end_word(end);
             // Built before the properties are judged, so an error reported by resu_contrg comes
             // first. The table is handed to Python only if the checks after it pass as well.
             auto table = unwrap(resu_contrg(c.self<Results>(), fibres, props, cs, e));
             for (const auto& [bar, p] : props) {
               const std::string of = " of bar " + std::to_string(bar);
               // The last argument is the force each property belongs to: 0 is N for sx, 4 is My
               // for iy, 5 is Mz for iz. In a "plane" model, a bar 3 drawn without roll and given
               // iy = 2e-4 is refused as "iy of bar 3"; with iy = 0 it passes.
               require_weight_carried(c, bar, "sx" + of, p.sx, 0);
               require_weight_carried(c, bar, "iy" + of, p.iy, 4);
               require_weight_carried(c, bar, "iz" + of, p.iz, 5);
             }
             return new_object(std::move(table));
           }));

#undef TAVO_CASE_INDEX_DOC

// The accessors read a finished table and solve nothing. str() and render() give the same text. In
// the description, the space after the escaped bytes matters: a hex escape runs on through any hex
// digits that follow it.
TAVO_CLASS(ResuTable, "ResuTable",
           "A RESU / LISTER presentation table (`tavo.ResuTable`) \xE2\x80\x94 see `Results.table` / "
           "`Results.contrg_table`.\nLossless view over the solved results; `render()` is byte-identical on a "
           "re-run.",
           method_noargs("keyword($self)",
                         "The RESU keyword this table presents (`\"DEPLA\"`/`\"CONTR\"`/`\"CONTRG\"`/`\"PRESS\"`).",
                         [](Call& c) -> PyObject* { return to_py(keyword_text(c.self<ResuTable>().keyword)); }),
           method_noargs("columns($self)", "The column labels (component / DOF / fibre headers), in fixed order.",
                         [](Call& c) -> PyObject* { return to_py(c.self<ResuTable>().columns); }),
           method_noargs("rows($self)", "The rows as `(entity, [values...])` pairs, in canonical ascending-id order.",
                         [](Call& c) -> PyObject* { return to_py(c.self<ResuTable>().rows); }),
           method_noargs("render($self)",
                         "The byte-stable plain-text render of the table (title + header + one row per entity).",
                         [](Call& c) -> PyObject* { return to_py(c.self<ResuTable>().render()); }),
           str_slot([](Call& c) -> PyObject* { return to_py(c.self<ResuTable>().render()); }));

// Makes weights that can be fed to generalized_stress_at: the first six values of a station are in
// the order of its `coeffs`, and the seventh is its `constant`. It needs no results, so it is a
// free function.
TAVO_FUNCTION("contrg_coeffs(xi, or_, ex=None, mi=None)",
              "CONTRG weighting coefficients at `xi`, varying along the bar: constant (`or_`), linear (`or_`, `ex`) "
              "or parabolic (`or_`, `mi`, `ex`); each station is `[cfn, cfty, cftz, cfmx, cfmy, cfmz, cst]`. "
              "Returns the seven values at `xi` (limited to [0, 1]).",
              [](Call& c) -> PyObject* {
                // Read without relative_abscissa: a value outside [0, 1] is limited to the range
                // here, where the bar queries would refuse it.
                double xi = c.f64(0);
                auto o = c.f64_group<7>(1);
                // Which of the two optional stations are given selects the law: neither means
                // constant, `ex` alone linear, both parabolic. `mi` alone is refused, because a
                // middle station without an end defines none of the three.
                std::optional<std::array<double, 7>> ex, mi;
                if (c.given(2)) ex = c.f64_group<7>(2);
                if (c.given(3)) mi = c.f64_group<7>(3);
                ContrgVariation v;
                // The case with both must be tested first, or the tests for a single station would
                // catch it. The parabolic form takes the middle station before the end one, the
                // reverse of the Python argument order; both have the same type, so the compiler
                // would not notice a swap.
                if (mi && ex)
                  v = ContrgPara{o, *mi, *ex};
                else if (mi)
                  raise_value_error("contrg_coeffs: PARA needs both 'mi' and 'ex'");
                else if (ex)
                  v = ContrgLin{o, *ex};
                else
                  v = ContrgCte{o};
                auto s = contrg_coeffs_at(v, xi);
                return to_py(std::vector<double>(s.begin(), s.end()));
              });

}  // namespace tavo::py

// Influence lines and surfaces and the traffic loads placed on them: the
// Model entries that sweep unit loads, the InfluenceLine and InfluenceSurface
// queries, the transverse placements over carriageway and notional lanes and
// their result classes. Units are the caller's: kN with the EN 1991-2 models,
// tonnes with the Fascicule 61 lists.
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bind_model.hpp"
#include "bind_shared.hpp"
#include "frame/bind.hpp"
#include "tavo/analysis/traffic/influence.hpp"
#include "tavo/analysis/tangent/tangent.hpp"
#include "tavo/analysis/traffic/extremes.hpp"
#include "tavo/analysis/traffic/placement.hpp"
#include "tavo/analysis/traffic/pattern.hpp"
#include "tavo/analysis/traffic/rail.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/analysis/traffic/road.hpp"
#include "tavo/analysis/traffic/vehicles.hpp"
#include "tavo/model/words.hpp"

namespace tavo::py {

namespace tr = tavo::traffic;

namespace {

// The offset comes first and the load second, so (1.2, 300) is a load of 300 at offset 1.2.
tr::ConvoyAxle as_axle(PyObject* o) {
  auto t = as_tuple(o, 2);
  return {as_f64(t[0]), as_f64(t[1])};
}

// The third value is the total load of the block, not its intensity: (2.0, 4.0, 120) is a block
// that starts at 2.0, is 4.0 long and carries 120/4 = 30 per metre.
tr::ConvoySegment as_segment(PyObject* o) {
  auto t = as_tuple(o, 3);
  return {as_f64(t[0]), as_f64(t[1]), as_f64(t[2])};
}

// The tuple is (dx, dy, load), the first offset along global X and the second along global Y.
// Unlike an axle, a wheel needs both because it is placed on a surface.
tr::WheelLoad as_wheel(PyObject* o) {
  auto t = as_tuple(o, 3);
  return {as_f64(t[0]), as_f64(t[1]), as_f64(t[2])};
}

// (udl, [(offset, load), ...]): one lane's load.
tr::LaneLoad as_lane_load(PyObject* o) {
  auto t = as_tuple(o, 2);
  tr::LaneLoad l;
  l.udl = as_f64(t[0]);
  // Only udl and the axles are filled, and the pattern's segments stay empty, so a lane described
  // by this tuple cannot carry loaded blocks.
  for_each_in_sequence(t[1], [&](PyObject* a) { l.pattern.axles.push_back(as_axle(a)); });
  return l;
}

// Load nodes are read as unsigned integers; node ids are signed 64-bit, so a
// larger value names no node (and must not wrap onto a negative id).
Id as_load_node(PyObject* o) {
  const std::uint64_t v = as_u64(o);
  // The limit is compared as an unsigned number, before any cast. The largest id accepted is
  // 9223372036854775807; one more is refused, where a bare cast would have turned it into a
  // negative id.
  if (v > static_cast<std::uint64_t>(std::numeric_limits<Id>::max()))
    raise(PyExc_OverflowError, "node id " + std::to_string(v) + " does not fit a signed 64-bit node id");
  return static_cast<Id>(v);
}

// One row of the grid of influence_surface, in the order given. The ids are read as signed
// integers from the start, so the range test of as_load_node is not needed. An empty row gives an
// empty vector.
std::vector<Id> as_id_row(PyObject* o) {
  std::vector<Id> row;
  for_each_in_sequence(o, [&](PyObject* x) { row.push_back(as_i64(x)); });
  return row;
}

// The drivers refuse a value that is not finite, naming it ("axle 1 offset",
// "segment 0 total", "lane 2 udl").
std::vector<tr::ConvoyAxle> axles(Call& c, std::size_t i) { return c.seq(i, as_axle); }
std::vector<tr::ConvoySegment> segments(Call& c, std::size_t i) { return c.seq(i, as_segment); }
// An argument that is not given stays nullopt, which the placements take as unit weights. An empty
// sequence is something else: it becomes a vector with no weights and is passed on as such.
std::optional<std::vector<double>> weights(Call& c, std::size_t i) {
  if (!c.given(i)) return std::nullopt;
  return c.f64_seq(i);
}
// Turns the number of a script into a class, or raises the refusal. The callers do this after
// reading their other arguments and before the search starts, so a refused class costs no
// computation.
tr::TrafficClass traffic_class(std::uint8_t value) { return unwrap(tr::parse_traffic_class(value)); }

// Fixes the order of each pair this binding returns from Extremes: the maximum first, then the
// minimum.
PyObject* pair_py(const Extremes& e) { return to_py(std::make_pair(e.max, e.min)); }

// Gives a reference to the line held by the Python object, without a copy. The lambdas passed to
// released use it too, so the line is read in place during a search.
const InfluenceLine& line(Call& c) { return c.self<InfluenceLine>(); }

// Extreme pair of a pattern times the dynamic factor: the extreme first, then
// the maintenance word, then the determinant length; the product refused
// by the loads of `loads` where it passes the largest number.
PyObject* with_dynamic_factor(const Extremes& e, const std::string& word, double l_phi,
                              const std::vector<NamedLoad>& loads = {}) {
  // The word is parsed before the length is used because dynamic_factor needs the maintenance
  // level. An unknown word is therefore reported ahead of a bad length.
  const tr::TrackMaintenance m = unwrap(tr::parse_maintenance(word));
  const double phi = unwrap(tr::dynamic_factor(l_phi, m));
  // Both extremes take the same factor: with phi = 1.25, (120, -40) becomes (150, -50). The
  // product is checked again because two finite numbers can multiply to one that is not finite.
  return pair_py(unwrap(finite_effect({e.max * phi, e.min * phi}, loads)));
}

// The effect arguments shared by Model.influence_line and
// Model.influence_surface from slot `first` on: load_comp, node, comp, bar,
// xi, force_comp.
struct SweepArgs {
  std::uint64_t load_comp;
  // What is measured, as parsed from kind and the arguments that go with it. It is a variant, and
  // sweep_args looks into it to tell a bar force from an effect on a node.
  InfluenceTarget target;
};
// A unit force, a reaction or displacement, or an internal force on a DOF the
// structure option does not keep gives no line (or a line of zeros): the
// refusal names the argument to set and the values the option keeps. The
// internal forces follow the DOFs index for index (N with dx .. Mz with rz).
enum class Along { Dof, Force };
// The same index from 0 to 5 serves for DOFs and internal forces; along only chooses whether the
// refusal lists numbers or force words. The argument slot is passed so that the message can name
// what to change, and shown is the value as the caller wrote it.
void require_kept(Call& c, std::size_t slot, std::size_t index, const std::string& shown, Along along) {
  refuse_dropped(c, c.self<PyModel>().model.option, slot, shown, index,
                 along == Along::Dof ? DofNaming::Index : DofNaming::ForceWord);
}

// Reads six slots in a row starting at first. With first = 2 they are load_comp at 2, node at 3,
// comp at 4, bar at 5, xi at 6 and force_comp at 7. All six are read whatever the kind, so an
// argument of the wrong type is refused even where the effect does not use it. The signatures that
// call this must keep these six together and in this order.
SweepArgs sweep_args(Call& c, const char* entry, const std::string& kind, std::size_t first) {
  const std::uint64_t load_comp = c.u64(first);
  const auto node = c.opt_i64(first + 1);
  const std::uint64_t comp = c.u64(first + 2);
  const auto bar = c.opt_i64(first + 3);
  const double xi = c.f64(first + 4);
  const std::string force_comp = c.str(first + 5);
  SweepArgs a{load_comp, unwrap(parse_influence_target(entry, kind, node, comp, bar, xi, force_comp))};
  // This return also skips the check of the measured effect, so a load_comp of 7 is reported as
  // such even when comp names a DOF that the option drops.
  if (load_comp >= 6) return a;  // out of range: the sweep's own refusal
  // The direction of the load is checked before the effect. If the option keeps neither, the
  // message is about load_comp.
  require_kept(c, first, load_comp, std::to_string(load_comp), Along::Dof);
  // A bar force is checked through the index in the parsed target, because the caller gave a word
  // such as "my"; that word is shown in quotes and the slot is the one of force_comp. A reaction
  // or displacement uses comp directly, with its own slot.
  if (const auto* f = std::get_if<influence_target::BarForce>(&a.target))
    require_kept(c, first + 5, f->comp, "\"" + force_comp + "\"", Along::Force);
  else
    require_kept(c, first + 2, comp, std::to_string(comp), Along::Dof);
  return a;
}

// The step count of the moving-load helpers, from when they searched a grid
// of positions: still read as a count, so that a script passing one runs as
// before, and not used, the worst position being found exactly.
void unused_steps(Call& c, std::size_t i) { (void)c.u64(i); }

}  // namespace

// ---------------------------------------------------------------- Model entries

TAVO_EXTEND(
    "Model",
    method("influence_line($self, kind, load_nodes, load_comp=2, node=None, comp=2, bar=None, xi=1.0, "
           "force_comp=\"my\")",
           "Influence line of one effect by unit-load sweep: a unit force (1 N) along DOF `load_comp` (0..5 = "
           "dx..rz, + direction: upwards for `load_comp=1` in a \"plane\" model with y up) at each node of `load_nodes` (listed in order along the deck), the stiffness factored "
           "once. `kind` is \"reaction\" or \"displacement\" (of `node`, global DOF `comp`) or \"bar_force\" "
           "(component `force_comp` of `bar` at relative abscissa `xi`). Positions are the nodes' global X on a "
           "deck listed along +X (all load nodes at one Y, X ascending); on any other deck (skew or curved in "
           "plan, or run towards -X) the plan distance along the load nodes from the X of the first. Load nodes "
           "that turn back along the deck are refused. The defaults (load_comp=2, a unit force along +Z, and "
           "force_comp=\"my\") suit a \"grill\" deck; in a \"plane\" model with y up pass load_comp=1 and "
           "force_comp=\"mz\".",
           [](Call& c) -> PyObject* {
             const std::string kind = c.str(0);
             // The order of the nodes is kept, since the positions along the line depend on it and
             // nodes that turn back are refused.
             const std::vector<Id> nodes = c.seq(1, as_load_node);
             const SweepArgs a = sweep_args(c, "influence_line", kind, 2);
             // All arguments have been converted by now, so the sweep inside released works on C++
             // values and on the model itself, which is reached by reference and not copied here.
             return new_object(unwrap(
                 released([&] { return influence_line(c.self<PyModel>().model, a.target, nodes, a.load_comp); }),
                 "influence line failed: "));
           }),
    method("influence_line_about($self, tangent, kind, load_nodes, load_comp=2, node=None, comp=2, bar=None, "
           "xi=1.0, force_comp=\"my\")",
           "Influence line about a saved tangent state: the unit-load sweep of `influence_line` on the structure "
           "the state lived on (its active bars and supports, its section rebindings). A frame tangent "
           "linearises a linear frame, so the line is that of the staged structure. Refuses a tangent of another "
           "structure, an unconverged or regularised one, and a cable-state tangent.",
           [](Call& c) -> PyObject* {
             // A reference to the state inside the caller's object; this code makes no copy of it
             // for the sweep.
             const TangentState& t = c.ref<TangentState>(0);
             const std::string kind = c.str(1);
             const std::vector<Id> nodes = c.seq(2, as_load_node);
             // The tangent takes slot 0 and moves the others up by one, so the effect arguments
             // begin at slot 3 here and at slot 2 in the other two entries.
             const SweepArgs a = sweep_args(c, "influence_line_about", kind, 3);
             auto computed = released([&] {
               return influence_line_about(c.self<PyModel>().model, t, a.target, nodes, a.load_comp);
             });
             return new_object(unwrap(std::move(computed), "staged influence line failed: "));
           }),
    method("influence_surface($self, kind, node_grid, load_comp=2, node=None, comp=2, bar=None, xi=1.0, "
           "force_comp=\"my\")",
           "Influence surface of one effect over a grid of deck nodes: `node_grid` rows at ascending global Y, "
           "each row's nodes at ascending X, every row at one Y and at the X positions of the first row, shifted "
           "along X by Y tan(skew) on a skew deck whose transverse lines run parallel to its bearings (a rectangle "
           "or a parallelogram of nodes). The surface is bilinear in the deck's own coordinates. The effect "
           "arguments are those of `influence_line`.",
           [](Call& c) -> PyObject* {
             const std::string kind = c.str(0);
             // Rows are passed on as given. Nothing here compares their lengths or positions; a
             // grid of the wrong shape is a matter for model_influence_surface, whose error is
             // raised below with its own prefix.
             const auto grid = c.seq(1, as_id_row);
             // Slot 2 as in influence_line, because node_grid takes the single slot that
             // load_nodes has there.
             const SweepArgs a = sweep_args(c, "influence_surface", kind, 2);
             auto computed = released([&] {
               return model_influence_surface(c.self<PyModel>().model, a.target, grid, a.load_comp);
             });
             return new_object(unwrap(std::move(computed), "influence surface failed: "));
           }));

// ---------------------------------------------------------------- InfluenceLine

TAVO_CLASS(
    InfluenceLine, "InfluenceLine",
    "An influence line (`tavo.InfluenceLine`) with moving-load / EN1991-2 traffic helpers. The extremes of\n"
    "one lane return `(max, min)`; the placements over lanes (`worst_placement`, `worst_placement_per_lane`,\n"
    "`lm1_worst_placement`, `lm4_worst_placement`, `lm1_en_worst_placement`) return an object whose `max`\n"
    "and `min` are the extremes, beside what made them. A moving load enters and leaves the line wholly:\n"
    "the empty line is one of its loadings.\n\n"
    "The ordinates are the effect of a unit force (1 N) along the + direction of the swept DOF, and every\n"
    "helper multiplies them by positive loads. With the vertical axis up (the unit force lifting), the\n"
    "extremes of gravity traffic are read with the sign turned: the largest effect of the downward loads\n"
    "is `-min`, the smallest `-max`. Loads are in the family's units: kN and kN/m for the EN 1991-2 models,\n"
    "tonnes for the national lists (mc120, convoi_d, bc_truck, ...); an effect is that unit times the\n"
    "ordinate's: kN.m on a moment line, kN on a force line; on a displacement line (m per N) loads in kN\n"
    "give the displacement in units of 1000 m (multiply by 1000 for metres). A load, an axle offset, a\n"
    "block's start, length or total, a clearance or a reference position that is not finite (NaN, +-inf)\n"
    "is refused with ValueError naming it (\"q\", \"axle 1 offset\", \"segment 0 total\", \"lane 2 udl\"), and\n"
    "so is the largest of finite loads whose effect passes the largest floating-point number; a block shorter\n"
    "than a billionth of the deck's size acts as a point load of its total at its middle.",

    attribute("x", "Sampled load positions (x-coordinates).",
              [](Call& c) -> PyObject* { return to_py(line(c).x); }),
    attribute("values", "Influence ordinates (effect per unit load at each position).",
              [](Call& c) -> PyObject* { return to_py(line(c).values); }),
    method("il_at($self, xq)", "Interpolated ordinate at position `xq`.",
           [](Call& c) -> PyObject* { return to_py(influence_line_il_at(line(c), c.f64(0))); }),
    method("udl_extreme($self, q)", "Extreme effect `(max, min)` of a uniform load `q` on the favourable zones.",
           [](Call& c) -> PyObject* {
             // The last argument is the name by which a refusal calls the load. lm4 runs the same
             // function and passes "qfk", so that each message uses the caller's own argument
             // name.
             return pair_py(unwrap(influence_line_udl_extreme(line(c), c.finite(0), "q")));
           }),
    method("point_load_extreme($self, p)", "Extreme effect `(max, min)` of a single moving point load `p`.",
           [](Call& c) -> PyObject* { return pair_py(unwrap(influence_line_point_load_extreme(line(c), c.finite(0)))); }),
    method("moving_load_extreme($self, axles, steps=1000)",
           "Extreme effect `(max, min)` of a moving convoy `[(offset, load), …]` driven along the line, "
           "entering and leaving it as a vehicle does (an axle beyond an end carries nothing). The search is "
           "exact: it visits every position with an axle on a node of the line, and the limits beside it, where "
           "the piecewise-linear line takes its extremes. `steps` is accepted and no longer used.",
           [](Call& c) -> PyObject* {
             const auto a = axles(c, 0);
             // The count is still converted, so a value of the wrong type for steps is refused
             // although the number has no effect on the result.
             unused_steps(c, 1);
             return pair_py(unwrap(released([&] { return influence_line_moving_load_extreme(line(c), a); })));
           }),
    method("lm1($self, qk, alpha_q, qk_axle, alpha_q_axle, axle_spacing, steps=1000)",
           "EN1991-2 LM1 extreme `(max, min)`: UDL `αq·qk` + tandem `αQ·Qk` (two axles "
           "spaced `axle_spacing`), one lane with the caller's loads and factors, in the caller's units. The "
           "tandem's worst position is found exactly, as in `moving_load_extreme`; `steps` is accepted and no "
           "longer used.",
           [](Call& c) -> PyObject* {
             // Five values in the order of the signature. The factors are handed over beside the
             // loads and not multiplied in here: qk = 27 with alpha_q = 0.7 stands for a uniform
             // load of 18.9.
             const double qk = c.finite(0), aq = c.finite(1), qa = c.finite(2), aqa = c.finite(3), sp = c.finite(4);
             unused_steps(c, 5);
             return pair_py(unwrap(released([&] { return influence_line_lm1(line(c), qk, aq, qa, aqa, sp); })));
           }),
    method("lm2($self, qak, beta_q)", "EN1991-2 LM2 extreme `(max, min)`: single moving axle `βQ·Qak`.",
           [](Call& c) -> PyObject* {
             const double qak = c.finite(0), beta = c.finite(1);
             // Called directly, without released, as are the other queries in this class for one
             // moving load or a uniform load; the convoy searches go through released.
             return pair_py(unwrap(influence_line_lm2(line(c), qak, beta)));
           }),
    method("lm4($self, qfk)",
           "EN1991-2 LM4 (crowd) extreme `(max, min)`: uniform `qfk` on the sign-matched IL zones.",
           [](Call& c) -> PyObject* {
             // The value is a load per metre of line, because an influence line knows no width. A
             // crowd of 5 kN/m2 on a 3 m strip has to be passed as 15.
             return pair_py(unwrap(influence_line_udl_extreme(line(c), c.finite(0), "qfk")));
           }),
    method("udl_outside($self, q, lo, hi)",
           "Extreme `(max, min)` of a UDL `q` on the sign-matched IL zones **outside** the interval `[lo, hi]`.",
           [](Call& c) -> PyObject* {
             // Only the load is read through finite; the ends of the interval are passed on as
             // read. On a line from 0 to 30, lo = 10 and hi = 14 leave 0 to 10 and 14 to 30 for
             // the uniform load.
             const double q = c.finite(0), lo = c.f64(1), hi = c.f64(2);
             return pair_py(unwrap(influence_line_udl_outside_extreme(line(c), q, lo, hi)));
           }),
    method("lm3($self, vehicle_axles, steps=1000)",
           "EN1991-2 LM3 special vehicle **alone** `(max, min)`: worst placement of the axle convoy `[(off,load)]`, "
           "found exactly as in `moving_load_extreme`; `steps` is accepted and no longer used.",
           [](Call& c) -> PyObject* {
             const auto a = axles(c, 0);
             unused_steps(c, 1);
             // The same search as moving_load_extreme, so both methods give the same pair for the
             // same axles. No uniform load, clearance or conversion from tonnes is applied on this
             // path.
             return pair_py(unwrap(released([&] { return influence_line_moving_load_extreme(line(c), a); })));
           }),
    method("lm3_with_lm1($self, vehicle_axles, clearance, lm1_q_freq, steps=1000)",
           "EN1991-2 LM3 + accompanying **LM1 at frequent value** `(max, min)`: the special vehicle plus the LM1\n"
           "UDL `lm1_q_freq` on the sign-matched IL zones outside the vehicle footprint + `clearance` "
           "(`LGEXCLU`). The worst position is found exactly: every position with an axle or an end of the "
           "excluded zone on a node or on a zero of the line, the limits beside it, and the positions where "
           "the uniform load stops gaining; `steps` is accepted and no longer used.",
           [](Call& c) -> PyObject* {
             const auto a = axles(c, 0);
             // The uniform load is taken as already at its frequent value; no factor is applied to
             // it here. Carriageway.lm3, by contrast, takes a traffic class and needs no such load
             // from the caller.
             const double clearance = c.finite(1), q = c.finite(2);
             unused_steps(c, 3);
             return pair_py(unwrap(released([&] { return influence_line_lm3_with_lm1(line(c), a, clearance, q); })));
           }),
    method("pattern_extreme($self, axles, segments, steps=1000)",
           "Extreme `(max, min)` of a convoy pattern driven along the line: point axles "
           "`[(offset, load)]` and uniformly loaded blocks `[(start, length, total)]`, as returned by `mc120`, "
           "`convoi_d` or `convoi_type`. Multiply the result by the family's δ and transverse coefficient. The "
           "search is exact: every position with an axle or a block end on a node of the line, the limits "
           "beside it, and the positions between where a block stops gaining (its two ends on equal "
           "ordinates); `steps` is accepted and no longer used.",
           [](Call& c) -> PyObject* {
             // Either list may be empty, so a pattern can be axles alone or blocks alone. The
             // axles are converted first, and their error comes first if both lists are faulty.
             tr::ConvoyPattern p{axles(c, 0), segments(c, 1)};
             unused_steps(c, 2);
             return pair_py(unwrap(released([&] { return influence_line_pattern_extreme(line(c), p); })));
           }),
    method("pattern_effect_at($self, axles, segments, r)",
           "Effect of a convoy pattern with its reference at `r`: the axles at their ordinates plus each block's "
           "intensity times the exact trapezoidal integral of the line over the block.",
           [](Call& c) -> PyObject* {
             tr::ConvoyPattern p{axles(c, 0), segments(c, 1)};
             // One position only, with no search, which makes it useful for checking a result of
             // pattern_extreme. A block of total 120 and length 4 has the intensity 30; over a
             // stretch where the ordinate is 0.5 throughout, it adds 30*0.5*4 = 60.
             return to_py(unwrap(pattern_effect_at(line(c), p, c.finite(2))));
           }),
    method("lm71($self, alpha, steps=2000)",
           "EN 1991-2 LM71 most-adverse application `(max, min)`: four 250·alpha kN axles 1.6 m apart "
           "(each counted only where it aggravates) and 80·alpha kN/m on every sign-matched zone outside "
           "the axle group. `alpha` is required, one of LM71_ALPHA_CLASSES. The axle group's worst position "
           "is found exactly, as in `lm3_with_lm1`; `steps` is accepted and no longer used.",
           [](Call& c) -> PyObject* {
             // The factor is passed on as read and judged by the search function. For alpha = 1.33
             // the model is four axles of 332.5 kN, 4.8 m from first to last, with 106.4 kN/m
             // outside the group.
             const double alpha = c.f64(0);
             unused_steps(c, 1);
             return pair_py(unwrap(released([&] { return influence_line_lm71_extreme(line(c), alpha); })));
           }),
    method("lm71_dynamic($self, alpha, l_phi, steps=2000, maintenance=\"standard\")",
           "`lm71` times the EN 1991-2 §6.4.5.2 dynamic factor Φ of the determinant length "
           "`l_phi` (m): Φ2 for \"careful\", Φ3 for \"standard\" track maintenance (the "
           "default). `steps` is accepted and no longer used.",
           [](Call& c) -> PyObject* {
             const double alpha = c.f64(0), l_phi = c.f64(1);
             unused_steps(c, 2);
             // The maintenance word comes after steps in the signature. A script that passes its
             // arguments by position must therefore still supply a step count to reach it.
             const std::string word = c.str(3);
             // The static search runs first and the dynamic factor is worked out afterwards, so a
             // refused alpha is reported ahead of an unknown maintenance word or a bad length.
             const Extremes e = unwrap(released([&] { return influence_line_lm71_extreme(line(c), alpha); }));
             // No list of loads is passed, so the empty default applies: the loads of this model
             // follow from alpha, and the caller has no axle that a message could name.
             return with_dynamic_factor(e, word, l_phi);
           }),
    method("pattern_extreme_dynamic($self, axles, segments, l_phi, steps=1000, maintenance=\"standard\")",
           "`pattern_extreme` times the EN 1991-2 §6.4.5.2 dynamic factor Φ of the determinant "
           "length `l_phi` (m) and `maintenance` (\"standard\" by default, or \"careful\"), for the SW/0 and SW/2 "
           "models. Per §6.4.5.2(4)P Φ is not applied to HSLM, real or fatigue trains or the "
           "unloaded train. `steps` is accepted and no longer used.",
           [](Call& c) -> PyObject* {
             tr::ConvoyPattern p{axles(c, 0), segments(c, 1)};
             const double l_phi = c.f64(2);
             unused_steps(c, 3);
             const std::string word = c.str(4);
             const Extremes e = unwrap(released([&] { return influence_line_pattern_extreme(line(c), p); }));
             // The factor can push a finite effect past the largest number. The pattern's loads
             // are handed over so that the refusal can name one of them, which is why p must still
             // be intact here.
             return with_dynamic_factor(e, word, l_phi, pattern_loads(p));
           }),
    method_noargs("unloaded_train($self)",
                  "EN 1991-2 **unloaded train** extreme `(max, min)`: 10,0 kN/m on the sign-matched IL\n"
                  "zones (§6.3.4, §6.8.1(7)P \"any number of lengths\"). No α — "
                  "not in the §6.3.2(3)P list.",
                  [](Call& c) -> PyObject* {
                    const SignedAreas a = sign_matched_areas(line(c));
                    // The load is fixed at 10 kN/m, so the areas of the line settle the result: a
                    // positive area of 12 and a negative one of -3 give (120, -30). No position
                    // search is needed, since the load may cover any number of separate lengths.
                    return pair_py({10.0 * a.pos, 10.0 * a.neg});
                  }),
    method("worst_placement($self, carriageway, udl=0.0, axles=(), segments=(), weights=None, steps=1000)",
           "Worst-case placement of a road load system on this influence line, for a\n"
           "`carriageway`: every lane carries the uniform line load `udl` on the sign-matched zones and the "
           "convoy `axles` [(offset, load)] / `segments` [(start, length, total)] at its worst position; each "
           "lane's extreme times its transverse weight (`weights`: Courbon coefficients or transverse influence "
           "ordinates, one per lane; None for unit weights) adds to the maximum or the minimum only where it "
           "aggravates. The convoy's worst position is found exactly, as in `pattern_extreme`; `steps` is "
           "accepted and no longer used.",
           [](Call& c) -> PyObject* {
             const tr::Carriageway& cw = c.ref<tr::Carriageway>(0);
             // One load serves for every lane of the carriageway. Loads that differ from lane to
             // lane go through worst_placement_per_lane, which takes a list instead.
             tr::LaneLoad l;
             l.udl = c.finite(1);
             l.pattern.axles = axles(c, 2);
             l.pattern.segments = segments(c, 3);
             const auto w = weights(c, 4);
             unused_steps(c, 5);
             // Two lanes that each have the extremes (100, -20), with weights 0.7 and 0.3, add up
             // to a maximum of 70 + 30 = 100 and a minimum of -14 - 6 = -20.
             return new_object(unwrap(released([&] { return worst_placement(line(c), cw, l, w); })));
           }),
    method("lm1_worst_placement($self, carriageway, class, weights=None, steps=1000)",
           "**EN 1991-2 LM1** worst-case placement on this influence line for a `carriageway` and a\n"
           "traffic `class` (required: 1, 2, or 4, 5, 6 for the tonnage classes; class 3 has no held factors and "
           "is refused): lanes loaded in their stored order with the LM1 tandem and UDL of lane 1, 2, 3 and "
           "beyond, each weighted by `weights` (Courbon coefficients or transverse ordinates; None for unit "
           "weights) where it aggravates. The lanes are the carriageway's (its chargeable width split into "
           "floor(w/3) equal lanes, two for 5 <= w < 6 m), each lane's UDL taken over its own width, with the "
           "French national annex factors of `Carriageway.lm_alphas` (classes 4-6 also scale the UDL by 3n/w). "
           "Loads in kN: effects in kN and kN.m. Each tandem's worst position is found exactly, as in "
           "`moving_load_extreme`; `steps` is accepted and no longer used.",
           [](Call& c) -> PyObject* {
             // The lanes come from the carriageway object, not from a width given here. By the
             // rule in the text above, 7 m makes two lanes of 3.5 m, and 5.5 m also makes two, of
             // 2.75 m each.
             const tr::Carriageway& cw = c.ref<tr::Carriageway>(0);
             const std::uint8_t cls = c.u8(1);
             const auto w = weights(c, 2);
             unused_steps(c, 3);
             const tr::TrafficClass t = traffic_class(cls);
             return new_object(unwrap(released([&] { return lm1_worst_placement(line(c), cw, t, w); })));
           }),
    method("lm1_en_worst_placement($self, roulable_width, class, weights=None, steps=1000)",
           "**EN 1991-2 §1.2.4 LM1 most-adverse placement** on the EN notional-lane model — "
           "the\nroulable width (m, between kerbs) is divided into fixed 3.0 m notional lanes (w/2 in the "
           "5.4-6 m band) plus a residual area; the numbered lanes 1, 2, 3 are placed on the notional-lane "
           "positions (or left out) that give the largest and, separately, the smallest effect, the other "
           "positions and the residual area carrying their UDL where adverse. `weights`: one transverse weight "
           "per notional lane (None for unit weights). `class` is required; class 3 is refused, and so is a "
           "width below 3.0 m. Factors of the French national annex (`Carriageway.lm_alphas`), without the "
           "tonnage scaling of the UDL. Loads in kN: effects in kN and kN.m. Each tandem's worst position is "
           "found exactly, as in `moving_load_extreme`; `steps` is accepted and no longer used.",
           [](Call& c) -> PyObject* {
             // A plain width and not a Carriageway, because this model divides it in its own way.
             // A width of 7 m gives two notional lanes of 3 m and a residual of 1 m, where
             // lm1_worst_placement would use two lanes of 3.5 m. The weights must match the
             // notional lanes.
             const double width = c.f64(0);
             const std::uint8_t cls = c.u8(1);
             const auto w = weights(c, 2);
             unused_steps(c, 3);
             const tr::TrafficClass t = traffic_class(cls);
             return new_object(unwrap(released([&] { return lm1_en_worst_placement(line(c), width, t, w); })));
           }),
    method("lm2_class($self, class, one_wheel=False)",
           "**EN 1991-2 LM2** single-axle extreme `(max, min)` for a traffic `class`: the `βQ·"
           "400 kN`\naxle swept along the influence line (the two wheels collapse to one point load on a 1-D "
           "IL).\n`class` REQUIRED (1/2 ⇒ β=0.8; 4/5/6 ⇒ β=0.56/0.36/0.15). "
           "Class 3 raises `ValueError`.\nSet `one_wheel=True` for the place-one-wheel branch (half the axle, "
           "`βQ·200 kN`) when a\nsingle wheel alone is more adverse on a short influence line.",
           [](Call& c) -> PyObject* {
             const std::uint8_t cls = c.u8(0);
             const bool one_wheel = c.boolean(1);
             // For class 1 the factor 0.8 makes a load of 320 kN for the whole axle and 160 kN
             // with one_wheel. The method returns one of the two cases, so a script that wants the
             // worse one has to call it twice.
             return pair_py(unwrap(influence_line_lm2_class(line(c), traffic_class(cls), one_wheel)));
           }),
    method("lm4_worst_placement($self, carriageway, weights=None)",
           "**EN 1991-2 LM4** crowd worst-case placement on this influence line for a `carriageway`:\n"
           "5.0 kN/m² over each lane's width on the sign-matched zones, lanes weighted by `weights` "
           "(None for unit weights) where they aggravate.",
           [](Call& c) -> PyObject* {
             const tr::Carriageway& cw = c.ref<tr::Carriageway>(0);
             const auto w = weights(c, 1);
             // The area load is turned into a line load by each lane's own width: 5 kN/m2 on a
             // lane of 3.5 m is 17.5 kN/m. There is no convoy to move, hence no steps argument.
             return new_object(unwrap(lm4_worst_placement(line(c), cw, w)));
           }),
    method("worst_placement_per_lane($self, carriageway, lane_loads, weights=None, steps=1000)",
           "**Worst-case placement with a caller-supplied PER-LANE load** (the override path / a foreign\n"
           "national annex or traffic class 3): `lane_loads` holds one (udl, [(offset, load)]) per lane, lane 1 "
           "first; each lane's extreme times its weight (`weights`, None for unit weights) adds where it "
           "aggravates. Each convoy's worst position is found exactly, as in `moving_load_extreme`; `steps` is "
           "accepted and no longer used.",
           [](Call& c) -> PyObject* {
             const tr::Carriageway& cw = c.ref<tr::Carriageway>(0);
             // The position in the list is the lane: the first entry belongs to lane 1. The number
             // of entries is not compared with the carriageway here but left to the placement
             // function.
             const auto loads = c.seq(1, as_lane_load);
             const auto w = weights(c, 2);
             unused_steps(c, 3);
             auto computed = released([&] { return worst_placement_per_lane(line(c), cw, loads, w); });
             return new_object(unwrap(std::move(computed)));
           }));

// ---------------------------------------------------------------- InfluenceSurface

TAVO_CLASS(
    InfluenceSurface, "InfluenceSurface",
    "A 2-D influence surface (`tavo.InfluenceSurface`) with convoy / wheel-pattern helpers.",

    method("at($self, x, y)",
           "Bilinear ordinate at plan position (`x`, `y`); 0 outside the grid.",
           [](Call& c) -> PyObject* {
             const double x = c.f64(0), y = c.f64(1);
             // Evaluates a single point directly. A point off the grid is a valid question with
             // the answer 0, not an error, so there is no result to unwrap.
             return to_py(influence_surface_at(c.self<InfluenceSurface>(), x, y));
           }),
    method("place_pattern($self, wheels, steps_x=100, steps_y=20)",
           "Worst position `(max, min)` of a wheel pattern [(dx, dy, load)] driven along X over the deck, offsets "
           "in global X and Y. Every wheel stays on the deck across it; along it the pattern enters and leaves the "
           "deck as a vehicle does, a wheel beyond an end line carrying nothing. The search is exact: it visits "
           "every position with a wheel on a grid line in each direction, where the bilinear surface takes its "
           "extremes. `steps_x` and `steps_y` are accepted and no longer used. Refuses a non-finite wheel and a "
           "pattern wider across than the deck.",
           [](Call& c) -> PyObject* {
             // Both step counts after the wheels are converted and dropped, as unused_steps does
             // for the line helpers, so a wrong type is still refused.
             const auto w = c.seq(0, as_wheel);
             (void)c.u64(1);
             (void)c.u64(2);
             auto computed = released([&] { return influence_surface_place_pattern(c.self<InfluenceSurface>(), w); });
             // The prefix names the method, because convoy below reports its refusals in the same
             // way under its own name.
             return pair_py(unwrap(std::move(computed), "place_pattern: "));
           }),
    method("convoy($self, wheels, steps_x=100, steps_y=20, both_sens=True)",
           "`place_pattern` of the wheel pattern and, with `both_sens`, of its image driven the other way "
           "(every dx negated): the worse of the two.",
           [](Call& c) -> PyObject* {
             const auto w = c.seq(0, as_wheel);
             (void)c.u64(1);
             (void)c.u64(2);
             // The image negates dx and keeps dy: a wheel (3.0, 1.0, 150) becomes (-3.0, 1.0,
             // 150). A pattern that is symmetric along X therefore gains nothing from the second
             // run.
             const bool both = c.boolean(3);
             auto computed = released([&] { return influence_surface_convoy(c.self<InfluenceSurface>(), w, both); });
             return pair_py(unwrap(std::move(computed), "convoy: "));
           }));

// ---------------------------------------------------------------- placements

TAVO_CLASS(
    GoverningPlacement, "GoverningPlacement",
    "The governing traffic placement (`tavo.GoverningPlacement`) returned by\n`InfluenceLine.worst_placement(...)`.",

    attribute("max", "Governing maximum effect of the whole carriageway placement.",
              [](Call& c) -> PyObject* { return to_py(c.self<GoverningPlacement>().max); }),
    attribute("min", "Governing minimum effect.",
              [](Call& c) -> PyObject* { return to_py(c.self<GoverningPlacement>().min); }),
    method_noargs("extremes($self)", "`(max, min)` together.",
                  [](Call& c) -> PyObject* {
                    // Same two numbers as the attributes max and min, in the order used by the
                    // extremes of a single lane, so a script can treat both results alike.
                    const auto& g = c.self<GoverningPlacement>();
                    return to_py(std::make_pair(g.max, g.min));
                  }),
    attribute("lane_weights", "Per-lane transverse weight actually used (caller-supplied or unit).",
              [](Call& c) -> PyObject* { return to_py(c.self<GoverningPlacement>().lane_weights); }),
    attribute("per_lane", "Per-lane `(max, min)` longitudinal contribution before the transverse weight.",
              [](Call& c) -> PyObject* { return to_py(c.self<GoverningPlacement>().per_lane); }));

// Carries results only; nothing is recomputed when an attribute is read. The vehicle term and the
// lane pairs are stated before the transverse weights, while max and min include them, so each
// lane's pair must be multiplied by its entry in lane_weights before it is compared with the
// total.
TAVO_CLASS(
    Lm3Placement, "Lm3Placement",
    "The governing LM3 placement (`tavo.Lm3Placement`) returned by `Carriageway.lm3` and `lm3_custom`: the\n"
    "special vehicle at its worst position on the designated lane plus accompanying LM1 at the frequent value\n"
    "on the other lanes, with the LGEXCLU exclusion zone; all effects in kN·(IL-unit).",

    attribute("max", "Governing maximum effect of the whole carriageway LM3 placement.",
              [](Call& c) -> PyObject* { return to_py(c.self<Lm3Placement>().max); }),
    attribute("min", "Governing minimum effect.",
              [](Call& c) -> PyObject* { return to_py(c.self<Lm3Placement>().min); }),
    method_noargs("extremes($self)", "`(max, min)` together.",
                  [](Call& c) -> PyObject* {
                    const auto& p = c.self<Lm3Placement>();
                    return to_py(std::make_pair(p.max, p.min));
                  }),
    attribute("vehicle_term",
              "`(max, min)` of the designated VS lane: the vehicle and its accompanying UDL co-extremised, before "
              "the lane's weight.",
              [](Call& c) -> PyObject* { return to_py(c.self<Lm3Placement>().vehicle_term); }),
    attribute("per_lane", "Per-lane `(max, min)` contribution before the transverse weight.",
              [](Call& c) -> PyObject* { return to_py(c.self<Lm3Placement>().per_lane); }),
    attribute("lane_weights", "Per-lane transverse weight actually used (caller-supplied or unit).",
              [](Call& c) -> PyObject* { return to_py(c.self<Lm3Placement>().lane_weights); }));

// The maximum and the minimum are searched separately and can come from different arrangements,
// hence the two numberings. A numbering of [2, 1, 0] puts lane 2 on the first position and lane 1
// on the second, and leaves the third with the residual density only. The residual pair is already
// part of max and min and must not be added again.
TAVO_CLASS(
    EnLm1Placement, "EnLm1Placement",
    "The governing EN 1991-2 §1.2.4 LM1 placement (`tavo.EnLm1Placement`) returned by\n"
    "`InfluenceLine.lm1_en_worst_placement(...)`: the most-adverse lane numbering/count + residual-\n"
    "area loading on the EN notional-lane model (fixed 3.0 m lanes + residual).",

    attribute("max", "Governing maximum carriageway effect.",
              [](Call& c) -> PyObject* { return to_py(c.self<EnLm1Placement>().max); }),
    attribute("min", "Governing minimum carriageway effect.",
              [](Call& c) -> PyObject* { return to_py(c.self<EnLm1Placement>().min); }),
    method_noargs("extremes($self)", "`(max, min)` together.",
                  [](Call& c) -> PyObject* {
                    const auto& p = c.self<EnLm1Placement>();
                    return to_py(std::make_pair(p.max, p.min));
                  }),
    attribute("residual", "Residual-area contribution `(max, min)` included in the extremes.",
              [](Call& c) -> PyObject* { return to_py(c.self<EnLm1Placement>().residual); }),
    attribute("lane_weights", "Per-notional-lane transverse weights actually used.",
              [](Call& c) -> PyObject* { return to_py(c.self<EnLm1Placement>().lane_weights); }),
    attribute("max_numbering",
              "Governing MAX numbering: `numbering[pos]` = lane number (1/2/3) at that position, or 0 =\n"
              "residual density (un-numbered).",
              [](Call& c) -> PyObject* { return to_py(c.self<EnLm1Placement>().max_numbering); }),
    attribute("min_numbering", "Governing MIN numbering (same encoding).",
              [](Call& c) -> PyObject* { return to_py(c.self<EnLm1Placement>().min_numbering); }));

// ---------------------------------------------------------------- LM3 on a carriageway

namespace {


}  // namespace

// Here the carriageway is the object and the influence line an argument, the reverse of the
// placements on InfluenceLine. The two methods differ only in where the vehicle comes from, a
// library name or lists given by the caller; lanes, class, clearance and weights are read alike
// and the result has the same type.
TAVO_EXTEND(
    "Carriageway",
    method("lm3($self, il, vehicle, lanes=[0], class=1, clearance=0.0, weights=None, steps=2000)",
           "EN 1991-2 Load Model 3 on this carriageway: the library special `vehicle` (C1, C2, D2F1, ..., "
           "VS_48_GRUE; tonnes converted with 9.81 kN/t) at its worst position along the influence line `il` on "
           "the designated lane (`lanes`, exactly one 0-based index, default [0]) with that lane's frequent LM1 "
           "UDL outside the vehicle footprint widened by `clearance`/2 at each end (LGEXCLU), and frequent LM1 "
           "(0.4 UDL, 0.75 tandem) of traffic `class` on the other lanes; lanes weighted by `weights` (None for "
           "unit weights) where they aggravate. Returns an `Lm3Placement` in kN·(IL-unit). The vehicle's and the "
           "tandems' worst positions are found exactly, as in `lm3_with_lm1` and `pattern_extreme`; `steps` is "
           "accepted and no longer used.",
           [](Call& c) -> PyObject* {
             const InfluenceLine& il = c.ref<InfluenceLine>(0);
             const std::string name = c.str(1);
             // A sequence although exactly one lane may be designated; the count is not tested
             // here but left to lm3. The index counts from 0, whereas the texts of the other
             // placements speak of lane 1 first.
             const auto lanes = c.u64_seq(2);
             const std::uint8_t cls = c.u8(3);
             // Half of the clearance goes to each end of the vehicle. A footprint of 12 m with a
             // clearance of 5 m keeps the uniform load off a stretch of 2.5 + 12 + 2.5 = 17 m.
             const double clearance = c.finite(4);
             const auto w = weights(c, 5);
             unused_steps(c, 6);
             // The name is looked up before the class is parsed, and both before the search, so an
             // unknown vehicle is reported first when both are wrong.
             const tr::SpecialVehicle v = unwrap(tr::parse_special_vehicle(name));
             const tr::TrafficClass t = traffic_class(cls);
             auto computed = released([&] {
               return lm3(il, c.self<tr::Carriageway>(), v, lanes, t, clearance, w);
             });
             return new_object(unwrap(std::move(computed)));
           }),
    method("lm3_custom($self, il, axles, blocks, lanes=[0], class=1, clearance=0.0, weights=None, steps=2000)",
           "`lm3` with a vehicle given by the caller: `axles` [(offset m, load t)] and `blocks` [(start m, "
           "length m, total t)], converted with 9.81 kN/t. `steps` is accepted and no longer used. A value that is "
           "not finite is refused naming it (\"axle 1 load\", \"block 0 length\", \"clearance\").",
           [](Call& c) -> PyObject* {
             const InfluenceLine& il = c.ref<InfluenceLine>(0);
             // The loads are still in tonnes at this point, as the caller gave them. Two lists
             // take the place of the vehicle name, so every later argument sits one slot higher
             // than in lm3.
             tr::ConvoyPattern vehicle{axles(c, 1), segments(c, 2)};
             const auto lanes = c.u64_seq(3);
             const std::uint8_t cls = c.u8(4);
             const double clearance = c.finite(5);
             const auto w = weights(c, 6);
             unused_steps(c, 7);
             const tr::TrafficClass t = traffic_class(cls);
             return new_object(unwrap(released([&] {
               // The conversion to kN is made here and nowhere earlier: a load of 12 t enters the
               // search as 12*9.81 = 117.72 kN. A caller who already has kN must divide by 9.81
               // first, unlike in pattern_extreme, where the loads are taken as they are. The
               // pattern is moved into the conversion, so vehicle must not be used afterwards.
               return lm3_custom(il, c.self<tr::Carriageway>(), tr::to_kn(std::move(vehicle)), lanes, t, clearance, w);
             })));
           }));

}  // namespace tavo::py

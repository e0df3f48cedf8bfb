// Elastic catenary cables: the catenary tools, the solved cable state and the
// coupled cable-and-frame statics of Model.
#include <cmath>
#include <optional>
#include <span>
#include <tuple>

#include "bind_model.hpp"
#include "bind_shared.hpp"
#include "frame/bind.hpp"
#include "tavo/analysis/cables/cable_increment.hpp"
#include "tavo/analysis/cables/cable_static.hpp"
#include "tavo/elements/cable_tools.hpp"

namespace tavo::py {
namespace {

// Options of every catenary solve reached from Python.
constexpr CatenaryOptions kCatenary{100, 1e-12, 200, 1e-13};

// Reads three consecutive arguments starting at index first: 0 for solve_cable_static, 1 for
// solve_cable_static_about, whose argument 0 is u0. The order must stay that of the Python
// signatures: max_iterations, tol_rel, substeps.
CableStaticOptions static_options(Call& c, std::size_t first) {
  CableStaticOptions o;
  // The coupled analysis solves its catenaries with the same settings as cable_catenary and
  // cable_tension_control. The backtrack limit below is likewise fixed here and cannot be set from
  // Python.
  o.catenary = kCatenary;
  o.max_iterations = c.u64(first);
  o.tol_rel = c.f64(first + 1);
  o.substeps = c.u64(first + 2);
  o.max_backtracks = 40;
  return o;
}

// The flexibility is evaluated afresh at the state: nothing is cached.
CatenaryProjection projection_of(const CableEndForces& s) {
  // The state keeps H, V1, L0, EA and w, which is enough to rebuild the projections and their
  // derivatives. position_at makes the same call with another length in place of L0.
  return catenary_projections(s.h, s.v1, s.l0, s.ea, s.w);
}

using Pair = std::tuple<double, double>;

// Converts one cable's entry for the list that cable_forces returns. The order of the fields is
// the documented order of that tuple, so moving one breaks callers that unpack it.
PyObject* channel_to_py(const CableChannel& ch) {
  return to_py(std::tuple<Id, std::array<double, 3>, std::array<double, 3>, double, double, double, std::string, bool>{
      ch.cable_id, ch.f1, ch.f2, ch.h, ch.t1, ch.t2, cable_regime_name(ch.regime), ch.taut_series});
}

}  // namespace

// The Python object is a read-only view of one solved state. The attributes either read a stored
// field or combine a few of them, while the derivatives, the position and the stretched length are
// worked out again on each call.
TAVO_CLASS(
    CableEndForces, "CableEndForces",
    "tavo.CableEndForces: a solved elastic catenary in its vertical plane: x horizontal from end 1 "
    "towards end 2, z vertical and up-positive, gravity along -z. The forces of force_end1 and "
    "force_end2 are those the cable exerts on its anchors (N); lengths in m.",

    attribute("h", "Horizontal tension H (N), constant along the cable.",
              [](Call& c) -> PyObject* { return to_py(c.self<CableEndForces>().h); }),
    attribute("v1", "Vertical component V1 of the force on anchor 1 (N, negative when the cable pulls it down).",
              [](Call& c) -> PyObject* { return to_py(c.self<CableEndForces>().v1); }),
    attribute("v2", "V1 + w L0 (N).", [](Call& c) -> PyObject* { return to_py(c.self<CableEndForces>().v2()); }),
    attribute("t1", "Tension at end 1, hypot(H, V1) (N).",
              [](Call& c) -> PyObject* {
                // The horizontal force is the same at both ends, so the two tensions differ
                // through their vertical parts alone. With H = 300 N and V1 = -400 N, T1 is 500 N.
                const auto& s = c.self<CableEndForces>();
                return to_py(std::hypot(s.h, s.v1));
              }),
    attribute("t2", "Tension at end 2, hypot(H, V1 + w L0) (N).",
              [](Call& c) -> PyObject* {
                // v2() is V1 + w L0, so the whole weight lies between the two ends. With H = 300,
                // V1 = -200 and w L0 = 400 N, v2 is 200 N and T2 equals T1, about 361 N, as in a
                // level cable.
                const auto& s = c.self<CableEndForces>();
                return to_py(std::hypot(s.h, s.v2()));
              }),
    attribute("l0", "Unstrained length L0 (m).", [](Call& c) -> PyObject* { return to_py(c.self<CableEndForces>().l0); }),
    attribute("iters", "Newton iterations of the solve that produced the state.",
              [](Call& c) -> PyObject* { return to_py(c.self<CableEndForces>().iters); }),
    attribute("regime", "\"exact\" or \"linear_surrogate\".",
              [](Call& c) -> PyObject* { return to_py(cable_regime_name(c.self<CableEndForces>().regime)); }),
    attribute("taut_series", "Whether the taut-limit series branch evaluated the state.",
              [](Call& c) -> PyObject* { return to_py(c.self<CableEndForces>().taut_series); }),
    method_noargs("force_end1($self)", "(H, V1): the force of the cable on anchor 1 (N).",
                  [](Call& c) -> PyObject* {
                    const auto& s = c.self<CableEndForces>();
                    return to_py(Pair{s.h, s.v1});
                  }),
    method_noargs("force_end2($self)", "(-H, -(V1 + w L0)): the force of the cable on anchor 2 (N).",
                  [](Call& c) -> PyObject* {
                    // Both signs are turned so that this is again a force on the anchor. Added to
                    // force_end1 it gives (0, -w L0), the weight of the cable: with V1 = -200 and
                    // w L0 = 400 N each anchor is pulled down by 200 N.
                    const auto& s = c.self<CableEndForces>();
                    return to_py(Pair{-s.h, -s.v2()});
                  }),
    method_noargs("d_dl0($self)", "(dH/dL0, dV1/dL0) at fixed chord (N/m).",
                  [](Call& c) -> PyObject* {
                    // With the chord held, a change of L0 must be made up by the end forces: F
                    // d(H, V1) + d(lx, lz)/dL0 dL0 = 0, where F is the flexibility. The result is
                    // minus the inverse of F times the length derivatives, written out by Cramer's
                    // rule.
                    const CatenaryProjection p = projection_of(c.self<CableEndForces>());
                    const double det = p.f11 * p.f22 - p.f12 * p.f12;
                    // With f11 = 2, f22 = 1, f12 = 0 and length derivatives (1, 0), det is 2 and
                    // the pair is (-0.5, 0): lengthening the cable lowers H.
                    return to_py(Pair{-(p.f22 * p.dlx_dl0 - p.f12 * p.dlz_dl0) / det,
                                      -(p.f11 * p.dlz_dl0 - p.f12 * p.dlx_dl0) / det});
                  }),
    method_noargs("flexibility($self)", "((f11, f12), (f12, f22)): d(lx, lz)/d(H, V1) at the state (m/N).",
                  [](Call& c) -> PyObject* {
                    // The matrix is symmetric, so f12 fills both off-diagonal places. Rows are lx
                    // and lz, columns H and V1.
                    const CatenaryProjection p = projection_of(c.self<CableEndForces>());
                    return to_py(std::tuple<Pair, Pair>{{p.f11, p.f12}, {p.f12, p.f22}});
                  }),
    method_noargs("stiffness($self)", "The inverse of the flexibility: d(H, V1)/d(lx, lz) (N/m).",
                  [](Call& c) -> PyObject* {
                    const CatenaryProjection p = projection_of(c.self<CableEndForces>());
                    // Closed inverse of a symmetric 2 by 2 matrix: the diagonal terms change
                    // places and the others change sign. For f11 = 2, f12 = 1, f22 = 1, det is 1
                    // and the stiffness is ((1, -1), (-1, 2)).
                    const double det = p.f11 * p.f22 - p.f12 * p.f12;
                    return to_py(std::tuple<Pair, Pair>{{p.f22 / det, -p.f12 / det}, {-p.f12 / det, p.f11 / det}});
                  }),
    method("position_at($self, s)",
           "(x, z) relative to end 1 of the point at unstrained coordinate s (m); s is not limited to [0, L0].",
           [](Call& c) -> PyObject* {
             const double s = c.f64(0);
             const auto& e = c.self<CableEndForces>();
             // The piece of cable from end 1 to s carries the same H and V1 at end 1 as the whole
             // cable, so its own projections are the position of its far end. At s = L0 this
             // evaluates the same projections as the full cable, hence the position of end 2.
             const CatenaryProjection p = catenary_projections(e.h, e.v1, s, e.ea, e.w);
             return to_py(Pair{p.lx, p.lz});
           }),
    method_noargs("stretched_length($self)", "Deformed length L0 + (integral of T ds)/EA (m).",
                  [](Call& c) -> PyObject* { return to_py(stretched_length_of(c.self<CableEndForces>())); }));

// The frame results and the displacements both come from the one load case that the solver
// accepts, which is why u_full reads case 0. The cable channel stands beside those results and is
// not part of the Results copy.
TAVO_CLASS(
    CableStaticResults, "CableStaticResults",
    "tavo.CableStaticResults: the converged cable statics: the frame solution, the per-cable force "
    "channel and the Newton iteration count. The state is not superposable.",

    method_noargs("results($self)",
                  "The frame results as a new one-case Results, flagged non-superposable so that "
                  "combinations refuse it.",
                  [](Call& c) -> PyObject* { return leading_results_copy<CableStaticResults>(c); }),
    attribute("iterations", "Newton iterations of all substeps together.",
              [](Call& c) -> PyObject* { return iteration_count<CableStaticResults>(c); }),
    method_noargs("u_full($self)",
                  "Displacements of the state, six per node in node creation order, global axes: the "
                  "warm start of Model.solve_cable_static_about.",
                  [](Call& c) -> PyObject* { return to_py(c.self<CableStaticResults>().results.cases.at(0).u_full); }),
    method_noargs("cable_forces($self)",
                  "One tuple per cable in model order: (cable_id, (fx, fy, fz) on anchor 1, (fx, fy, fz) on "
                  "anchor 2, h, t1, t2, regime, taut_series), forces in N, global axes.",
                  [](Call& c) -> PyObject* {
                    // Each entry goes through channel_to_py, and the list keeps the order in which
                    // the solver stored the cables.
                    return list_of(c.self<CableStaticResults>().cable_forces, channel_to_py);
                  }));

TAVO_FUNCTION("cable_catenary(dx, dz, l0, ea, w)",
              "Solves an elastic catenary of unstrained length l0 (m), axial rigidity ea (N) and weight w "
              "(N/m of unstrained length) hanging over the chord (dx, dz) (m, z up). Returns a "
              "CableEndForces.",
              [](Call& c) -> PyObject* {
                const double dx = c.f64(0), dz = c.f64(1), l0 = c.f64(2), ea = c.f64(3), w = c.f64(4);
                // A chord, length or load that the solver refuses leaves through unwrap as an
                // exception, so no object is made for an unsolved cable.
                return new_object(unwrap(solve_catenary(dx, dz, l0, ea, w, kCatenary)));
              });

TAVO_FUNCTION("cable_tension_control(dx, dz, ea, w, h=None, t1=None, t2=None)",
              "The unstrained length that gives a cable over the chord (dx, dz) exactly one target "
              "tension: the horizontal force h, or the end tension t1 or t2 (N). Returns (l0, "
              "CableEndForces).",
              [](Call& c) -> PyObject* {
                const double dx = c.f64(0), dz = c.f64(1), ea = c.f64(2), w = c.f64(3);
                const auto h = c.opt_f64(4), t1 = c.opt_f64(5), t2 = c.opt_f64(6);
                // Counts the targets given. None (sum 0) and two or more (h with t1 gives 2) are
                // both refused, since the solve takes a single condition.
                if (int(h.has_value()) + int(t1.has_value()) + int(t2.has_value()) != 1)
                  raise_value_error("give exactly one tension target: h=, t1= or t2=");
                // The last branch reads *t2 without a test. It relies on the count above: exactly
                // one target is set, so when h and t1 are absent t2 is there.
                const TensionTarget target = h ? TensionTarget{TensionKind::H, *h}
                                             : t1 ? TensionTarget{TensionKind::T1, *t1}
                                                  : TensionTarget{TensionKind::T2, *t2};
                auto [l0, state] = unwrap(brent_tension_control(dx, dz, target, ea, w, kCatenary));
                // The state is moved into the Python object and must not be read after this. l0 is
                // a separate value and is still good for the conversion below.
                PyObject* obj = new_object(std::move(state));
                PyObject* len = nullptr;
                // From here obj is a reference this function owns. If the conversion of l0 throws,
                // nothing else would release it, so it is dropped before the exception goes on.
                try {
                  len = to_py(l0);
                } catch (...) {
                  Py_DECREF(obj);
                  throw;
                }
                // tuple_steal takes over both references, so neither is released here. The length
                // comes first, as documented.
                return tuple_steal({len, obj});
              });

TAVO_FUNCTION("cable_k_comb(ea, lc, w, h, inclination=0.0)",
              "Ernst's equivalent chord stiffness of a cable: the axial force per unit lengthening of its "
              "chord, for EA (N), chord length lc (m), weight w (N/m), horizontal force h (N) and the chord "
              "inclined at `inclination` (rad) from the horizontal (a stay's angle; 0 for a level chord). "
              "1/k_comb = lc/EA + w^2 lc^3 cos^5(inclination) / (12 h^3): Ernst's sag term with the "
              "horizontal projection lc cos and the tension h/cos along the chord. Returns (k_comb (N/m), sag "
              "parameter w*lc/h, note or None). The note flags a sag parameter above 0.1, where the linear "
              "surrogate is too coarse: use the exact catenary there. Refused: a value that is not finite, "
              "ea, lc or h not > 0, w < 0, an inclination not strictly between -pi/2 and pi/2, and a cable whose "
              "sag parameter or ea/lc exceeds the range of a double (h negligible against w*lc: a slack cable).",
              [](Call& c) -> PyObject* {
                const double ea = c.f64(0), lc = c.f64(1), w = c.f64(2), h = c.f64(3), incl = c.f64(4);
                // For EA = 1e8 N, lc = 100 m, w = 1000 N/m, h = 1e6 N and a level chord, the
                // documented formula gives 1e-6 + 8.33e-8 m/N, so k_comb is about 9.23e5 N/m, and
                // the sag parameter is 0.1.
                const ErnstStiffness k = unwrap(ernst_k_comb(ea, lc, w, h, incl));
                std::optional<std::string> note;
                // Only the text of the note is passed on. Without a note the optional stays empty
                // and Python gets None.
                if (k.note) note = k.note->text;
                return to_py(std::tuple<double, double, std::optional<std::string>>{k.k_comb, k.sag_parameter, note});
              });

TAVO_EXTEND(
    "Model",
    method("solve_cable_static($self, max_iterations=60, tol_rel=1e-10, substeps=1)",
           "Coupled cable-and-frame statics of the model's one load case: the frame stays linear, every "
           "cable is an exact elastic catenary whose weight (element data) always acts. Newton on the "
           "free displacements with `substeps` load steps, converged when the largest out-of-balance force "
           "is at most tol_rel times the largest force plus what rounding leaves in the sums it is made of "
           "(so a tol_rel below that rounding is met where it sits). Returns CableStaticResults. Refused "
           "(ValueError): no cables, not one load case, a free DOF nothing holds, a cable the catenary "
           "refuses at the start; a Newton step that a cable's catenary refuses (a stay asked past 5 % mean "
           "strain: its EA in kN, an L0 far too short) names that cable, its EA and L0.",
           [](Call& c) -> PyObject* {
             // The options are read before the solve starts, so a bad argument raises before any
             // analysis work is done.
             const CableStaticOptions o = static_options(c, 0);
             // The lambda returns the solver's result unopened. Unwrapping it, which may raise,
             // and building the Python object are left until released has returned.
             auto computed = released([&] { return solve_cable_static(c.self<PyModel>().model, o); });
             return new_object(unwrap(std::move(computed), "cable-static analysis failed: "));
           }),
    method("solve_cable_static_about($self, u0, max_iterations=60, tol_rel=1e-10, substeps=1)",
           "The same, with the Newton iteration started from the full-layout displacements u0 (six per "
           "node, global axes), typically the u_full of an earlier CableStaticResults.",
           [](Call& c) -> PyObject* {
             // u0 is a local vector that outlives the solve. The solver receives a span over it,
             // so the vector must stay in this scope and unchanged until the lambda has run.
             const std::vector<double> u0 = c.f64_seq(0);
             const CableStaticOptions o = static_options(c, 1);
             auto computed = released([&] {
               return solve_cable_static(c.self<PyModel>().model, o, std::span<const double>(u0));
             });
             // The prefix differs from that of solve_cable_static, so the message tells which of
             // the two entry points failed.
             return new_object(unwrap(std::move(computed), "cable-static (about state) failed: "));
           }));

// Here the end tensions and anchor forces are stored numbers, read back as they are, whereas
// CableEndForces derives its own from H, V1 and w L0. The state offers no flexibility or position
// methods.
TAVO_CLASS(
    CablePhaseState, "CablePhaseState",
    "tavo.CablePhaseState: one active cable at the end of a cable-aware phasing run: its unstrained length and "
    "the catenary forces between its accumulated anchor positions (global axes, z up, N and m).",

    attribute("cable", "Cable element id.",
              [](Call& c) -> PyObject* { return to_py(static_cast<std::int64_t>(c.self<CablePhaseState>().cable)); }),
    attribute("l0", "Current unstrained length (m).",
              [](Call& c) -> PyObject* { return to_py(c.self<CablePhaseState>().l0); }),
    attribute("h", "Horizontal tension H (N).",
              [](Call& c) -> PyObject* { return to_py(c.self<CablePhaseState>().h); }),
    attribute("t1", "Tension at end 1, hypot(H, V1) (N).",
              [](Call& c) -> PyObject* { return to_py(c.self<CablePhaseState>().t1); }),
    attribute("t2", "Tension at end 2, hypot(H, V1 + w L0) (N).",
              [](Call& c) -> PyObject* { return to_py(c.self<CablePhaseState>().t2); }),
    method_noargs("force_anchor1($self)", "(fx, fy, fz): the force of the cable on anchor 1, global axes (N).",
                  [](Call& c) -> PyObject* {
                    // Gives the stored array as a plain tuple of three floats in the order x, y,
                    // z. The force on the other anchor is read from its own field and is not
                    // derived from this one.
                    const auto& f = c.self<CablePhaseState>().force_anchor1;
                    return to_py(std::tuple<double, double, double>{f[0], f[1], f[2]});
                  }),
    method_noargs("force_anchor2($self)", "(fx, fy, fz): the force of the cable on anchor 2, global axes (N).",
                  [](Call& c) -> PyObject* {
                    const auto& f = c.self<CablePhaseState>().force_anchor2;
                    return to_py(std::tuple<double, double, double>{f[0], f[1], f[2]});
                  }));

}  // namespace tavo::py

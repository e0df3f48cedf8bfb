// Material-nonlinear statics with force-based fibre bars: Model.solve_material_nl
// and its result class.
#include "bind_model.hpp"
#include "bind_shared.hpp"
#include "frame/bind.hpp"
#include "tavo/analysis/matnl/matnl.hpp"
#include "tavo/model/words.hpp"

namespace tavo::py {

using fiber::MaterialNlResults;

namespace {

// The first entry of a per-fibre-bar list with the id of argument 0.
template <class T>
const T& fiber_bar_entry(Call& c, const std::vector<std::pair<Id, T>>& entries) {
  // The id is taken from slot 0, so a method using this helper must have `bar` as its first
  // parameter.
  const Id bar = c.i64(0);
  // Entries are matched by bar id, not by position: with fibre bars 3 and 7, asking for 7 returns
  // the second entry and asking for 2 raises. The result is a reference into `entries`, so it must
  // not outlive the result object the list belongs to.
  for (const auto& [id, value] : entries)
    if (id == bar) return value;
  raise_value_error("unknown fiber bar " + std::to_string(bar));
}

}  // namespace

// The queries read values stored in the result; none of them solves again. Nodal queries go
// through full_layout_value, bar queries through fiber_bar_entry.
TAVO_CLASS(MaterialNlResults, "MaterialNlResults",
           "Converged material-nonlinear equilibrium state from `Model.solve_material_nl`. NONLINEAR:\n"
           "non-superposable by regime \u2014 no combination surface.",
           method("node_disp($self, node, dof)",
                  "Displacement component (DOF words \"dx\" to \"rz\") of node `node` at the converged state. A DOF "
                  "the structure option leaves out (dz of a \"plane\" model) is refused, naming those it keeps.",
                  [](Call& c) -> PyObject* {
                    const auto& r = c.self<MaterialNlResults>();
                    // Displacements and reactions are looked up with the same node_ids and option,
                    // so both vectors have to follow one node layout. The NodalRead value tells
                    // the two kinds of read apart.
                    return full_layout_value(c, r.node_ids, r.u_full, r.option, NodalRead::Displacement);
                  }),
           method("reaction($self, node, dof)",
                  "Reaction component (DOF words \"dx\" to \"rz\") of node `node` at the converged state, "
                  "meaningful at blocked DOFs (the near-zero residual at a free one).",
                  [](Call& c) -> PyObject* {
                    const auto& r = c.self<MaterialNlResults>();
                    return full_layout_value(c, r.node_ids, r.reactions, r.option, NodalRead::Reaction);
                  }),
           method("bar_basic_force($self, bar)",
                  "Basic forces `[N, T, Mz1, Mz2, My1, My2]` of fiber bar `bar` (force-based natural\n"
                  "system; the internal moment diagram is `Mz_sec(xi) = -Mz1*(1-xi) + Mz2*xi`).",
                  [](Call& c) -> PyObject* {
                    const auto& q = fiber_bar_entry(c, c.self<MaterialNlResults>().basic_forces);
                    return to_py(q);
                  }),
           method("bar_section_states($self, bar)",
                  "Per-station section states of fiber bar `bar`:\n"
                  "`(xi, (eps0, theta_y, theta_z), (n, mz_sigma, my_sigma))` ascending xi.",
                  [](Call& c) -> PyObject* {
                    const auto& st = fiber_bar_entry(c, c.self<MaterialNlResults>().section_states);
                    // Stations keep their stored order. The two inner tuples order their axes
                    // differently: the strains give theta_y before theta_z, the forces give mz
                    // before my. A caller pairing them by position would mix the axes.
                    return list_of(st, [](const fiber::MaterialNlStation& s) {
                      return to_py(std::make_tuple(s.xi, std::make_tuple(s.eps0, s.theta_y, s.theta_z),
                                                   std::make_tuple(s.n, s.mz, s.my)));
                    });
                  }),
           attribute("iterations", "Total Newton iterations over all substeps.",
                     [](Call& c) -> PyObject* { return to_py(c.self<MaterialNlResults>().iterations); }),
           attribute("residual_trace",
                     "`|r|_inf` after every Newton iteration (each substep pushes its entry residual\nfirst).",
                     [](Call& c) -> PyObject* { return to_py(c.self<MaterialNlResults>().residual_trace); }));

// The method is added to the Model class, so `self` is a PyModel. The solver needs two parts of
// it, the model and the fibre specifications kept beside it.
TAVO_EXTEND(
    "Model",
    method("solve_material_nl($self, max_iterations=60, tol_rel=1e-10, tol_abs=0.0, substeps=1, max_backtracks=40)",
           "Material-nonlinear statics of the model's single load case of nodal forces, small displacements: "
           "bars promoted with add_fiber_bar / add_fiber_hinge become force-based fibre elements, every other bar "
           "stays linear elastic. The load is applied in `substeps` equal increments, each solved by Newton on "
           "the consistent tangent with a halving line search (at most `max_backtracks` trials per iteration) "
           "until the residual infinity norm is within max(tol_abs, tol_rel * force level). That norm, the line "
           "search's merit and the residual trace count a moment as the force that makes it at the structure's "
           "size (the diagonal of the box of its nodes), so a consistent change of units changes no result "
           "beyond rounding (the fibre laws are stated in Pa: forces and lengths in units whose stress is the "
           "Pa, N and m, MN and km). Refuses cables, "
           "non-rigid or rotated supports, non-nodal loads, and releases, offsets, soil or variable sections on "
           "fibre bars. A load beyond the collapse mechanism raises ValueError: never a state beyond the "
           "section capacities.",
           [](Call& c) -> PyObject* {
             fiber::MaterialNlOptions o;
             // Slot numbers follow the signature, which also holds the defaults; a reordered
             // parameter must move here too.
             o.max_iterations = c.u64(0);
             o.tol_rel = c.f64(1);
             o.tol_abs = c.f64(2);
             o.substeps = c.u64(3);
             o.max_backtracks = c.u64(4);
             const PyModel& pm = c.self<PyModel>();
             // Options are converted before this call and the Python result is built after it, so
             // the lambda creates no Python object. It captures by reference, which works because
             // `pm` and `o` outlive the call.
             auto computed = released([&] { return fiber::material_nl_solve(pm.model, pm.fiber_specs, o); });
             // A failed solve raises here behind the prefix, so no result object is made for it.
             // On success the whole result is moved into the new object.
             return new_object(unwrap(std::move(computed), "material-NL analysis failed: "));
           }));

}  // namespace tavo::py

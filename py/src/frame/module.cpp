// Module start-up: one execution step adds the public names in the fixed order
// of the registration table, each also appended to __all__.
#include <set>

#include "frame/bind.hpp"
#include "frame/frame_internal.hpp"
#include "frame/registry.hpp"
#include "tavo/analysis/traffic/f61.hpp"
#include "tavo/analysis/traffic/rail.hpp"
#include "tavo/analysis/traffic/vehicles.hpp"

namespace tavo::py {

// Builds the `tavo` extension module through CPython's multi-phase initialisation: the init
// function only hands over a definition, and the interpreter later calls the execution slot on the
// module object it created. That step first checks the class and function declarations against the
// registration table, then walks the table row by row, turning each row into a type, a function
// object or a constant and publishing it. Signal handling is set up last, once the names are in
// place. The helpers report failure as false with a Python error set, while the slot's guard turns
// C++ exceptions into Python errors, so both paths end in -1.
PyTypeObject* try_type_object(ClassDecl& decl);

namespace {

// help(tavo) opens with this overview: where each family of analyses starts.
constexpr const char* kModuleDoc = R"doc(The `tavo` Python module.

Structural analysis of bridges and frame structures. A Model is built node by
node and bar by bar, loaded through load cases or a construction timeline,
then solved by one of the analyses below. Units are SI (m, N, Pa, kg, s,
rad) unless an entry says otherwise: the Fascicule 61 traffic helpers work in
tonnes and metres, the EN 1991-2 ones in kN. help(tavo.Model) lists every
analysis of a model; help(tavo.<name>) documents one entry.

An analysis runs without holding the interpreter lock: other threads run
meanwhile, and several models solved from a thread pool are solved side by
side, with the numbers each gives alone. A call that would change an object
another thread's call is using (a model being solved) raises RuntimeError
"Already borrowed" instead of waiting. Ctrl-C stops the call running on the
main thread within a fraction of a second (KeyboardInterrupt); calls on other
threads run to their end.

Entry points by family
----------------------
Model building
    Model(option) with option "plane", "grill" or "spatiale" (the default);
    Model.add_material, add_section (add_section_var_lin, add_section_var_para),
    add_node, add_bar, add_cable_element, support, elastic_support,
    elastic_full_support, unilateral_support, soil_spring, bar_soil,
    bar_soil_zones; Model.load_case returns a LoadCase that takes the loads.
    solve_yaml(path) reads and solves a YAML model deck.

Statics and results
    Model.solve (linear statics), solve_uplift, solve_plastic_soil,
    solve_plastic_soil_bars return Results: node_disp, reaction,
    bar_force_at, combine, envelope, table and contrg_table (ResuTable).

Stability and nonlinear analysis
    Model.buckling_loads, buckling_lambda_bisection, solve_second_order
    (SecondOrderResults), solve_nonlinear (NonlinearResults), ruin_load
    (RuinLoad), arc_length_trace (ArcTrace); a saved tangent (TangentState,
    from tangent_of_case or tangent_of_snapshot_json) feeds
    modal_frequencies_on_state, modal_analysis_on_state, buckling_on_state
    and influence_line_about. Material nonlinearity:
    add_fiber_bar, add_fiber_hinge, solve_material_nl (MaterialNlResults).

Cables and reglage
    add_cable_element, Model.solve_cable_static (CableStaticResults),
    cable_catenary (CableEndForces), cable_tension_control, cable_k_comb;
    form finding and tuning: solve_initial_state (FormFindingResults),
    solve_reglage (ReglageResults), solve_uelm and uelm_stage1
    (UelmResults), solve_deck_camber (CamberResults).

Construction phasing
    Concrete (creep, shrinkage and ageing laws), Tendon, PassageProfile;
    Timeline (activate, charg with PhaseLoads, prestress, date, etat,
    sauver, ...) run by Model.solve_phasage and its variants into a Phasage
    (CablePhaseState for cable-aware runs); Stage and
    Model.solve_staged_construction for stage lists.

Dynamics and seismic
    Model.modal_frequencies (rad/s), modal_analysis and modal_analysis_full
    (ModalResult, frequencies in Hz), Spectrum and
    ModalResult.response_spectrum; modal combinations srss, cqc,
    combine_ten_percent, combine_double_sum, combine_directional_srss,
    combine_directional_30pct; masses line_mass_lumped,
    consistent_line_mass_block, eccentric_point_mass, nodal_mass_from_lower;
    damping rayleigh_from_damping, rayleigh_modal_ratio,
    strain_energy_damping, modal_strain_energy. Model.time_history with
    seismic_force, harmonic_force and moving_convoy_force, their histories
    and bar_force_history's end forces held as History (8-byte floats, rows
    read as lists, numpy in place, pickled for worker processes);
    Model.hslm_resonance_sweep. Isolation bearings: bilinear_lrb,
    bilinear_lrb_from_yield (BilinearLrb), hdr_bearing (Hdr).

Traffic and influence lines
    Model.influence_line (InfluenceLine) and influence_surface
    (InfluenceSurface) give the effect of a unit force along +DOF;
    Model.add_carriageway (Carriageway) and the placements
    GoverningPlacement, Lm3Placement, EnLm1Placement. EN 1991-2 road and
    rail: en_notional_lanes, psi_frequent, special_vehicle_pattern,
    lm71_pattern, sw0, sw2, unloaded_train, phi2, phi3, dynamic_factor,
    hslm_a, hslm_a_params, hslm_b, hslm_b_nd, LM71_ALPHA_CLASSES.
    Fascicule 61: al_magnitude, system_a_intensity, coef_bc, coef_bt,
    coef_majoration_dynamique, bc_truck, bc_convoy, bc_truck_wheels,
    br_wheel, bt_tandem, bt_tandem_wheels, mc80, mc120, me80, me120,
    convoi_d, convoi_e, convoi_type, EXCEPTIONAL_CONVOY_FACTOR,
    DELTA_CAP_THIRD_CLASS_DECK; courbon_coefficient for the transverse
    distribution.

Fibre sections and fire
    AmbientLaw from fiber_law_ec2_parabola_rectangle, fiber_law_ec3_bilinear
    and fiber_law_tension_softening; fiber_resultants, fiber_solve_axial,
    fiber_m_kappa, fiber_interaction. Fire: SteelFireMaterial
    (steel_fire_reinforcing, steel_fire_prestressing,
    steel_fire_structural), ExposureCurve (exposure_curve_standard,
    exposure_curve_hydrocarbon, exposure_curve_modified_hydrocarbon,
    exposure_curve_external, exposure_curve_constant,
    exposure_curve_table), protection_layer_resistance.

Thin-walled sections
    ThinWallSection (its properties in ThinWallProperties) and
    thinwall_resal for the web shear of a variable-depth girder.

Code tools
    Calculation note: Report, Section, ReportRow, require_citation.
    Seismic checks: ductility_demand, ductility_check (DuctilityCheck),
    residual_displacement, residual_displacement_settled,
    residual_displacement_check (ResidualCheck), jra_note. Prestress
    losses: friction_force, anchorage_setback, anchorage_setback_bounded,
    anchorage_setback_double_end, elastic_shortening_loss, ec2_relaxation,
    deferred_loss. Stress coefficients along a bar: contrg_coeffs.
    Refusals that say what to use instead: hslm_resonance_sweep (use
    Model.hslm_resonance_sweep), isolation_full_nl_coupling_reject.)doc";

// Appends the name to __all__ (created on first use), then sets the attribute.
// Returns false with the interpreter's error set: an allocation that fails
// (the list, the name, the append) fails the import with MemoryError.
bool add_to_module(PyObject* module, const char* name, PyObject* value) {
  // A new reference, so each path below has to release it. A missing attribute is the one expected
  // failure; another error is left set and stops the import.
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = PyList_New(0);
    if (!all) return false;
    // The module takes its own reference to the new list, so the local one stays valid for the
    // append below and is released there like a list that was found.
    if (PyObject_SetAttrString(module, "__all__", all) < 0) {
      Py_DECREF(all);
      return false;
    }
  }
  // PyList_Append needs a real list, and `__all__` is an ordinary attribute that could hold
  // another type.
  if (!PyList_Check(all)) {
    Py_DECREF(all);
    PyErr_SetString(PyExc_TypeError, "'__all__' of the module is not a list");
    return false;
  }
  PyObject* name_obj = PyUnicode_FromString(name);
  // A name that could not be created and an append that failed both give -1, so the two references
  // are released once for either outcome. The list keeps its own reference to the name.
  const int rc = name_obj ? PyList_Append(all, name_obj) : -1;
  Py_XDECREF(name_obj);
  Py_DECREF(all);
  if (rc < 0) return false;
  // Setting the attribute takes a new reference and leaves the caller's alone: a caller that owns
  // `value` must still release it.
  return PyObject_SetAttrString(module, name, value) == 0;
}

// Declarations must name a row of the table with their own kind: a
// declaration outside the table would never be reachable.
bool check_declarations() {
  const auto& rows = registry_rows();
  // Linear search by name. `kind` is written only when a row is found, so callers must test the
  // result before reading it, as the `||` chains below do.
  auto row_kind = [&](std::string_view name, RowKind& kind) {
    for (const auto& r : rows)
      if (name == r.name) {
        kind = r.kind;
        return true;
      }
    return false;
  };
  // Shared by both loops, so a name declared twice is refused even when one declaration is a class
  // and the other a function.
  std::set<std::string> seen;
  for (ClassDecl* c : all_classes()) {
    RowKind k;
    // The order of the tests matters: `k` is read only after the lookup succeeded, and the name is
    // recorded only once its kind matched. The check runs one way: a table row without a
    // declaration passes here and is skipped by populate_module.
    if (!row_kind(c->name, k) || k != RowKind::Class || !seen.insert(c->name).second) {
      PyErr_Format(PyExc_SystemError, "class declaration '%s' does not match the registration table", c->name);
      return false;
    }
  }
  for (FunctionDecl* f : all_functions()) {
    if (!f->sig_error.empty()) {
      // The message goes through "%s" so that a percent sign inside it is not read as a format
      // directive.
      PyErr_Format(PyExc_SystemError, "%s", f->sig_error.c_str());
      return false;
    }
    RowKind k;
    // The calling convention is part of the match. A declaration with `noargs` set whose row says
    // Function looks for FunctionNoArgs, finds Function, and fails the import with SystemError.
    RowKind want = f->noargs ? RowKind::FunctionNoArgs : RowKind::Function;
    if (!row_kind(f->sig.name, k) || k != want || !seen.insert(f->sig.name).second) {
      PyErr_Format(PyExc_SystemError, "function declaration '%s' does not match the registration table",
                   f->sig.name.c_str());
      return false;
    }
  }
  return true;
}

// Publishes the table's rows on `module`; false means a Python error is set. It stops at the first
// failure without removing names already added, so the caller must fail the whole import.
bool populate_module(PyObject* module) {
  if (!check_declarations()) return false;
  PyObject* modname = PyModule_GetNameObject(module);
  if (!modname) return false;
  // Releases the module name on every way out, the early returns in the loop and a thrown
  // exception included.
  struct DropName {
    PyObject* o;
    ~DropName() { Py_DECREF(o); }
  } drop{modname};

  for (const RegistryRow& row : registry_rows()) {
    switch (row.kind) {
      case RowKind::Class: {
        ClassDecl* c = find_class(row.name);
        // Inside the switch, `continue` moves on to the next table row: a row with no class
        // declared is left out of the module and of `__all__`.
        if (!c) continue;
        PyTypeObject* t = try_type_object(*c);
        if (!t) return false;
        // The type's reference is not released here, unlike those of the function objects and
        // constants below.
        if (!add_to_module(module, row.name, reinterpret_cast<PyObject*>(t))) return false;
        break;
      }
      case RowKind::Function:
      case RowKind::FunctionNoArgs: {
        FunctionDecl* f = find_function(row.name);
        if (!f) continue;
        *f->cell = f;
        // Kept in the declaration because the method definition stores bare pointers: it must be
        // filled before `c_str()` is taken from it below, and not changed while the function
        // object can still read it.
        f->full_doc = docstring(f->sig, f->doc);
        // The function object keeps a pointer to this definition instead of a copy, so it lives in
        // the declaration and not on the stack. METH_STATIC makes CPython pass a null `self` to
        // the C function, although the object is created with the module as its self.
        f->def = PyMethodDef{f->sig.name.c_str(), reinterpret_cast<PyCFunction>(f->cfunc),
                             f->noargs ? (METH_NOARGS | METH_STATIC)
                                       : (METH_FASTCALL | METH_KEYWORDS | METH_STATIC),
                             f->full_doc.c_str()};
        PyObject* fn = PyCMethod_New(&f->def, module, modname, nullptr);
        if (!fn) return false;
        bool ok = add_to_module(module, row.name, fn);
        // The module holds its own reference by now, or adding failed; either way this one is
        // finished with, so it is dropped before `ok` is tested.
        Py_DECREF(fn);
        if (!ok) return false;
        break;
      }
      case RowKind::Constant: {
        PyObject* value = nullptr;
        std::string_view name = row.name;
        // Constants are told apart by name, and the last branch takes whatever the first two did
        // not match: a new Constant row needs a branch of its own, or it would be published with
        // the last branch's value.
        if (name == "LM71_ALPHA_CLASSES")
          value = to_py(std::vector<double>(traffic::kLm71AlphaClasses.begin(), traffic::kLm71AlphaClasses.end()));
        else if (name == "EXCEPTIONAL_CONVOY_FACTOR")
          value = to_py(traffic::kExceptionalConvoyFactor);
        else
          value = to_py(traffic::kDeltaCapThirdClassDeck);
        bool ok = add_to_module(module, row.name, value);
        Py_DECREF(value);
        if (!ok) return false;
        break;
      }
    }
  }
  return true;
}

// The execution slot: 0 on success, -1 with a Python error set. The body runs inside `guarded`
// because a C++ exception, such as std::bad_alloc from the name set, must not unwind into the
// interpreter's C code.
int module_exec(PyObject* module) {
  return guarded<int>(-1, [&]() -> int {
    // Rethrows the error already set, or a SystemError when there is none.
    if (!module) throw_current();
    if (!PyModule_Check(module))
      raise_type_error("'" + qualname_of_type(Py_TYPE(module)) + "' object is not an instance of 'module'");
    // The error is already set, so -1 is returned directly and no exception is needed.
    if (!populate_module(module)) return -1;
    // After the names, so that a failed import leaves the process's SIGINT handler as it was. Both
    // calls clear the Python errors they meet, which matters because a slot returning 0 with an
    // error set would itself be reported as a failure.
    note_main_thread();
    chain_sigint();
    return 0;
  });
}

// The interpreter reads slots until the one with id 0, so that entry must stay last.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
    {0, nullptr},
};

// The size 0 says the module keeps no per-module state; multi-phase initialisation does not accept
// a negative size. The method table is null because the execution step adds the functions. The
// definition must have static lifetime, since the interpreter keeps pointing to it.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "tavo",
    kModuleDoc,
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace tavo::py

// The import system looks this symbol up as `PyInit_` followed by the module's name, so the two
// must change together. It returns the definition, not a module: the interpreter creates the
// module from it and then runs the slots.
PyMODINIT_FUNC PyInit_tavo(void) { return PyModuleDef_Init(&tavo::py::module_def); }

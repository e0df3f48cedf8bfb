// Modal, response-spectrum and time-history analyses: the ModalResult class
// and the dynamics methods of Model. Arguments are converted in signature
// order; engine failures are raised as ValueError behind the operation's
// prefix, the queries of ModalResult with the bare message.
#include "bind_model.hpp"
#include "frame/bind.hpp"
#include "tavo/analysis/dynamics/excitation.hpp"
#include "tavo/analysis/dynamics/modal.hpp"
#include "tavo/analysis/dynamics/on_state.hpp"
#include "tavo/analysis/dynamics/response_spectrum.hpp"
#include "tavo/analysis/dynamics/time_history.hpp"

namespace tavo::py {

namespace {

namespace an = ::tavo::analysis;

std::vector<double> f64_list(PyObject* o) {
  std::vector<double> v;
  for_each_in_sequence(o, [&](PyObject* x) { v.push_back(as_f64(x)); });
  return v;
}

// A sequence (not a str) of exactly n items, each read by `item`.
template <class F>
void fixed_sequence(PyObject* o, std::size_t n, F item) {
  if (PyUnicode_Check(o)) raise_type_error("Can't extract `str` to `Vec`");
  if (!PySequence_Check(o)) raise_not_instance(o, "Sequence");
  const Py_ssize_t len = PySequence_Size(o);
  if (len < 0) throw PyErrSet{};
  if (static_cast<std::size_t>(len) != n)
    raise_value_error("expected a sequence of length " + std::to_string(n) + " (got " + std::to_string(len) + ")");
  for (std::size_t k = 0; k < n; ++k) {
    PyObject* x = PySequence_GetItem(o, static_cast<Py_ssize_t>(k));
    if (!x) throw PyErrSet{};
    try {
      item(k, x);
    } catch (...) {
      Py_DECREF(x);
      throw;
    }
    Py_DECREF(x);
  }
}

an::NodalMass nodal_mass(PyObject* o) {
  const auto it = as_tuple(o, 2);
  an::NodalMass m;
  m.node = as_u64(it[0]);
  fixed_sequence(it[1], 6, [&](std::size_t k, PyObject* x) { m.m[k] = as_f64(x); });
  return m;
}

an::NodalMassBlock nodal_block(PyObject* o) {
  const auto it = as_tuple(o, 2);
  an::NodalMassBlock b;
  b.node = as_u64(it[0]);
  fixed_sequence(it[1], 6, [&](std::size_t i, PyObject* row) {
    fixed_sequence(row, 6, [&](std::size_t j, PyObject* x) { b.m[i][j] = as_f64(x); });
  });
  return b;
}

std::pair<std::uint64_t, double> path_entry(PyObject* o) {
  const auto it = as_tuple(o, 2);
  return {as_u64(it[0]), as_f64(it[1])};
}

traffic::ConvoyAxle axle(PyObject* o) {
  const auto it = as_tuple(o, 2);
  return {as_f64(it[0]), as_f64(it[1])};
}

traffic::ConvoySegment segment(PyObject* o) {
  const auto it = as_tuple(o, 3);
  return {as_f64(it[0]), as_f64(it[1]), as_f64(it[2])};
}

an::RayleighDamping rayleigh_of(Call& c, std::size_t i) {
  return c.convert(i, [](PyObject* o) {
    const auto it = as_tuple(o, 2);
    return an::RayleighDamping{as_f64(it[0]), as_f64(it[1])};
  });
}

PyObject* rows_to_py(const std::vector<std::vector<double>>& rows) { return to_py(rows); }

const an::ModalResult& modal(Call& c) { return c.self<an::ModalResult>(); }

std::size_t direction(Call& c, std::size_t i) {
  const std::uint64_t d = c.u64(i);
  unwrap(an::check_direction(d));
  return static_cast<std::size_t>(d);
}

template <class F>
PyObject* per_mode(Call& c, F value) {
  const std::size_t d = direction(c, 0);
  return list_of(modal(c).modes, [&](const an::ModeData& m) { return to_py(value(m, d)); });
}

PyObject* spectrum_tuple(const an::ResponseSpectrumResult& r) {
  return to_py(std::tuple{r.base_shear, r.modal_base_shears, r.displacements});
}

PyObject* new_modal_result(an::ModalResult r) { return new_object(std::move(r)); }

constexpr std::string_view kModalPrefix = "modal analysis failed: ";
constexpr std::string_view kOnStatePrefix = "on-state modal analysis failed: ";

}  // namespace

TAVO_CLASS(
    an::ModalResult, "ModalResult", "Result of a full modal analysis (`tavo.ModalResult`).",
    method_noargs("n_modes($self)", "Number of modes held.",
                  [](Call& c) -> PyObject* { return to_py(static_cast<std::uint64_t>(modal(c).modes.size())); }),
    method_noargs("omegas($self)", "Angular frequency of every mode (rad/s), ascending.",
                  [](Call& c) -> PyObject* {
                    return list_of(modal(c).modes, [](const an::ModeData& m) { return to_py(m.omega); });
                  }),
    method_noargs("frequencies($self)", "Frequency f = omega / (2 pi) of every mode (Hz), ascending.",
                  [](Call& c) -> PyObject* {
                    return list_of(modal(c).modes, [](const an::ModeData& m) { return to_py(m.frequency); });
                  }),
    method_noargs("periods($self)", "Period of every mode (s); +inf for a mode without positive frequency.",
                  [](Call& c) -> PyObject* {
                    return list_of(modal(c).modes, [](const an::ModeData& m) { return to_py(m.period); });
                  }),
    method("total_mass($self, d)",
           "Total directional mass r_d^T M r_d of direction d (0..5: dx, dy, dz, then the rigid rotations about "
           "the global axes through the origin, in kg m2).",
           [](Call& c) -> PyObject* { return to_py(modal(c).total_mass[direction(c, 0)]); }),
    method("participation($self, d)", "Participation factor of every mode in direction d (mass-normalised shapes).",
           [](Call& c) -> PyObject* {
             return per_mode(c, [](const an::ModeData& m, std::size_t d) { return m.participation[d]; });
           }),
    method("effective_mass($self, d)", "Effective modal mass of every mode in direction d.",
           [](Call& c) -> PyObject* {
             return per_mode(c, [](const an::ModeData& m, std::size_t d) { return m.effective_mass[d]; });
           }),
    method("mass_ratio($self, d)", "Effective-mass ratio of every mode in direction d.",
           [](Call& c) -> PyObject* {
             return per_mode(c, [](const an::ModeData& m, std::size_t d) { return m.mass_ratio[d]; });
           }),
    method("cumulative_ratio($self, d)", "Cumulative effective-mass ratio after every mode in direction d.",
           [](Call& c) -> PyObject* {
             const std::size_t d = direction(c, 0);
             return list_of(modal(c).cumulative_ratio, [d](const std::array<double, 6>& row) { return to_py(row[d]); });
           }),
    method("mode_shape($self, i)",
           "Mass-normalised shape of mode i: six values per node in node creation order (dx, dy, dz, rx, ry, "
           "rz, global axes), 0 at blocked DOFs.",
           [](Call& c) -> PyObject* {
             const std::uint64_t i = c.u64(0);
             if (i >= modal(c).modes.size()) raise_value_error("mode " + std::to_string(i) + " out of range");
             return to_py(modal(c).modes[static_cast<std::size_t>(i)].shape);
           }),
    method("select_modes_by_ratio($self, target, directions=(0, 1, 2))",
           "Number of leading modes after which any listed direction (default [0, 1, 2]) reaches the cumulative "
           "mass ratio `target`; all modes when none does.",
           [](Call& c) -> PyObject* {
             const double target = c.f64(0);
             const auto dirs = c.u64_seq(1);
             return to_py(static_cast<std::uint64_t>(an::select_modes_by_ratio(modal(c), target, dirs)));
           }),
    method("select_modes_each_direction($self, target, directions=(0, 1, 2))",
           "Number of leading modes after which every listed direction that carries mass (default [0, 1, 2]) "
           "reaches `target` (EN 1998-2 4.3.3.3.1); 0 when no listed direction has mass.",
           [](Call& c) -> PyObject* {
             const double target = c.f64(0);
             const auto dirs = c.u64_seq(1);
             return to_py(static_cast<std::uint64_t>(an::select_modes_each_direction(modal(c), target, dirs)));
           }),
    method("select_modes_by_frequency($self, f_max)", "Number of leading modes whose frequency is at most f_max (Hz).",
           [](Call& c) -> PyObject* {
             const double f = c.f64(0);
             return to_py(static_cast<std::uint64_t>(an::select_modes_by_frequency(modal(c), f)));
           }),
    method("average_modal_damping($self, ratios, direction=0)",
           "Effective-mass-weighted mean of per-mode damping ratios in `direction` (plain mean when the modes "
           "carry no mass there; 0.0 for a direction of 6 or more).",
           [](Call& c) -> PyObject* {
             const auto ratios = c.f64_seq(0);
             const std::uint64_t d = c.u64(1);
             return to_py(unwrap(an::average_modal_damping(modal(c), ratios, d)));
           }),
    method("response_spectrum($self, dir, spectrum, xi=0.05, rule=\"srss\")",
           "Peak response to a ground acceleration along `dir` described by `spectrum`: (base shear, modal base "
           "shears, combined peak displacement of every DOF). Modes are combined by \"srss\" or \"cqc\" (xi is "
           "read by CQC only); the residual mass (missing_mass times Sa at period 0) is left to the script.",
           [](Call& c) -> PyObject* {
             const std::uint64_t d = c.u64(0);
             const an::Spectrum& sp = c.ref<an::Spectrum>(1);
             const double xi = c.f64(2);
             const std::string rule = c.str(3);
             unwrap(an::check_direction(d));
             const auto parsed = unwrap(an::parse_combination_rule(rule));
             return spectrum_tuple(
                 unwrap(an::response_spectrum(modal(c), static_cast<std::size_t>(d), sp, xi, parsed)));
           }),
    method("response_spectrum_modal_damping($self, dir, spectrum, xis, rule=\"cqc\")",
           "The same with one damping ratio per mode (EN 1998-2 4.1.3 composite modal damping), the CQC "
           "correlation taking its unequal-damping form.",
           [](Call& c) -> PyObject* {
             const std::uint64_t d = c.u64(0);
             const an::Spectrum& sp = c.ref<an::Spectrum>(1);
             const auto xis = c.f64_seq(2);
             const std::string rule = c.str(3);
             unwrap(an::check_direction(d));
             const std::size_t modes = modal(c).modes.size();
             if (xis.size() != modes)
               raise_value_error("xis has " + std::to_string(xis.size()) + " ratios but there are " +
                                 std::to_string(modes) + " modes");
             const auto parsed = unwrap(an::parse_combination_rule(rule));
             return spectrum_tuple(unwrap(
                 an::response_spectrum_modal_damping(modal(c), static_cast<std::size_t>(d), sp, xis, parsed)));
           }),
    method("missing_mass($self, dir)",
           "Mass of direction `dir` that the modes held do not capture (never negative): times Sa at period 0 "
           "it is the residual-mode base shear.",
           [](Call& c) -> PyObject* { return to_py(an::missing_mass(modal(c), direction(c, 0))); }));

TAVO_EXTEND(
    "Model",
    method_noargs("modal_frequencies($self)",
                  "Angular frequencies omega (rad/s, not Hz), ascending, with the consistent bar mass alone (no "
                  "nodal masses: modal_analysis adds them and its ModalResult.frequencies() are in Hz, "
                  "omega / 2 pi). Up to 1000 unknowns (free DOFs, and those of the released bars: see "
                  "modal_analysis) every mode; beyond, the lowest modes of the sparse solver. DOFs without "
                  "mass (bars without density) have no finite frequency and give none; a model without any mass "
                  "is refused, and so is a structure free to move as a rigid body or with a mechanism inside "
                  "it (as in modal_analysis).",
                  [](Call& c) -> PyObject* {
                    return to_py(unwrap(an::modal_frequencies(c.self<PyModel>().model), kModalPrefix));
                  }),
    method("modal_analysis($self, nodal_masses=())",
           "Natural modes with the consistent bar mass plus lumped nodal masses [(node, [mx, my, mz, Ix, Iy, "
           "Iz])]. DOFs without mass (the rotations of a model whose mass is lumped on the translations, bars "
           "of no or negligible density) have no finite frequency and give no mode, so fewer modes come back "
           "where fewer exist; no mass on any free DOF, or a negative mass, is refused. A bar released at an "
           "end turns there on its own and bends between its ends as its member does: its released rotations "
           "and six bending modes in each plane of its releases are unknowns of the eigenproblem, with their "
           "share of the bar's mass, so a pinned member drawn as one bar vibrates at its own frequencies. Up "
           "to 1000 unknowns (free DOFs and those) the dense solver keeps every mode; beyond, the sparse "
           "shift-invert "
           "solver keeps the lowest modes: at least 24, then the fewest with which every translational "
           "direction with mass reaches 90 % of its mass (EN 1998-1 4.3.3.3.1) or the last mode reaches 33 Hz "
           "(rigid range, carried by missing_mass), at most 200. Returns a ModalResult. A structure with a "
           "part free to move as a rigid body, or a mechanism inside it (hinges that let a part fold, a node "
           "whose every bar is released about one axis), is refused (ValueError naming a node and DOF of the "
           "motion, as Model.solve names it) rather than given a mode at 0 Hz.",
           [](Call& c) -> PyObject* {
             const auto masses = c.seq(0, nodal_mass);
             return new_modal_result(unwrap(an::modal_analysis(c.self<PyModel>().model, masses), kModalPrefix));
           }),
    method("modal_analysis_full($self, nodal_blocks=())",
           "Natural modes with the consistent bar mass plus full 6x6 nodal mass blocks [(node, 6 rows of 6)] "
           "(MASSE, MASSE SUP, eccentric masses). Returns a ModalResult; refusals as in modal_analysis.",
           [](Call& c) -> PyObject* {
             const auto blocks = c.seq(0, nodal_block);
             return new_modal_result(unwrap(an::modal_analysis_full(c.self<PyModel>().model, blocks), kModalPrefix));
           }),
    method("modal_frequencies_on_state($self, tangent)",
           "Angular frequencies (rad/s), ascending, about a saved tangent state: K_eff = K_T - KG(N_state) on "
           "the structure the state lived on, with its consistent bar mass. Compression lowers them; beyond the "
           "state's buckling load the first ones are 0.",
           [](Call& c) -> PyObject* {
             const TangentState& t = c.ref<TangentState>(0);
             return to_py(unwrap(an::modal_frequencies_on_state(c.self<PyModel>().model, t), kOnStatePrefix));
           }),
    method("modal_analysis_on_state($self, tangent, nodal_masses=())",
           "Natural modes about a saved tangent state (K_eff = K_T - KG(N_state), the consistent bar mass of "
           "the structure the state lived on) plus lumped nodal masses [(node, [mx, my, mz, Ix, Iy, Iz])] on "
           "that structure's nodes; modes of a state beyond its buckling load have omega 0 and an infinite "
           "period. Returns a ModalResult.",
           [](Call& c) -> PyObject* {
             const TangentState& t = c.ref<TangentState>(0);
             const auto masses = c.seq(1, nodal_mass);
             return new_modal_result(
                 unwrap(an::modal_analysis_on_state(c.self<PyModel>().model, t, masses), kOnStatePrefix));
           }),
    method("time_history($self, dt, force, u0=None, v0=None, rayleigh=(0.0, 0.0), scheme=\"average\", alpha=0.0)",
           "Integrates M u'' + C u' + K u = F(t) on the free DOFs at the constant step dt. `force` is the "
           "free-DOF load of every step (nsteps + 1 rows); u0 and v0 None start from rest; rayleigh = (alpha, beta) "
           "gives C = alpha M + beta K. Schemes: \"average\" (gamma 1/2, beta 1/4), \"linear\" (1/2, 1/6; "
           "refused beyond its stability limit), \"hht\" ((1 - 2 alpha)/2, (1 - alpha)^2/4, alpha in [-1/3, "
           "0]). Returns (displacements, velocities, accelerations, energy). Build `force` with seismic_force, "
           "harmonic_force or moving_convoy_force. A structure free to move as a rigid body or with a "
           "mechanism inside it is refused (ValueError naming a node and DOF of the motion, as Model.solve "
           "names it) rather than integrated as a drift.",
           [](Call& c) -> PyObject* {
             const double dt = c.f64(0);
             const auto force = c.seq(1, f64_list);
             const auto u0 = c.empty(2) ? std::vector<double>{} : c.f64_seq(2);
             const auto v0 = c.empty(3) ? std::vector<double>{} : c.f64_seq(3);
             const auto ray = rayleigh_of(c, 4);
             const std::string scheme = c.str(5);
             const double alpha = c.f64(6);
             const auto sch = unwrap(an::parse_integration_scheme(scheme, alpha));
             auto h = unwrap(an::time_integrate(c.self<PyModel>().model, dt, force, u0, v0, ray, sch),
                             "time history failed: ");
             return to_py(std::tuple{h.displacements, h.velocities, h.accelerations, h.energy});
           }),
    method("moving_convoy_force($self, path, axles, segments, speed, comp, r0, dt, nsteps)",
           "Force history of a convoy (Fascicule 61 or EN) crossing the deck path [(node, s)] (ascending s) at "
           "constant speed along DOF `comp` (0..5, 2 vertical): axles [(offset, load)] and uniformly loaded "
           "blocks [(start, length, total)], reference at r0 + speed dt n. Pass negative loads for a downward "
           "convoy when comp is 2 and +z points up. The moving-load path behind the HSLM resonance sweeps; feed "
           "the result to time_history.",
           [](Call& c) -> PyObject* {
             const auto path = c.seq(0, path_entry);
             traffic::ConvoyPattern pattern;
             pattern.axles = c.seq(1, axle);
             pattern.segments = c.seq(2, segment);
             const double speed = c.f64(3);
             const std::uint64_t comp = c.u64(4);
             const double r0 = c.f64(5);
             const double dt = c.f64(6);
             const std::uint64_t nsteps = c.u64(7);
             return rows_to_py(unwrap(
                 an::moving_convoy_force_history(c.self<PyModel>().model, path, pattern, speed, comp, r0, dt, nsteps),
                 "moving convoy force failed: "));
           }),
    method("hslm_resonance_sweep($self, path, axles, segments, comp, privileged_free_dof, speeds, rayleigh=(0.0, 0.0), "
           "scheme=\"average\", alpha=0.0, r0=None, nsteps_per_crossing=1000)",
           "Dynamic resonance sweep of a railway deck under a high-speed train: for each speed (m/s) the train "
           "crosses the deck path and the peak absolute displacement of free DOF `privileged_free_dof` is kept. "
           "The pattern reference starts at `r0`, by default where the foremost axle or block end stands on the "
           "first station (the train enters the deck), and travels the path length plus the pattern's length. "
           "Loads in kN (EN units), negated for a downward train when comp is 2 and +z points up. The peak sits "
           "near the critical speed v = D f0 (coach length D, EN 1991-2 6.4.6.4 and Annex F); the railway "
           "damping of EN 1991-2 6.4.6.3.1 Table 6.6 is the caller's rayleigh pair. Returns [(speed, peak)]. "
           "A deck free to move as a rigid body or with a mechanism inside it is refused as by time_history.",
           [](Call& c) -> PyObject* {
             const auto path = c.seq(0, path_entry);
             traffic::ConvoyPattern pattern;
             pattern.axles = c.seq(1, axle);
             pattern.segments = c.seq(2, segment);
             const std::uint64_t comp = c.u64(3);
             const std::uint64_t watch = c.u64(4);
             const auto speeds = c.f64_seq(5);
             const auto ray = rayleigh_of(c, 6);
             const std::string scheme = c.str(7);
             const double alpha = c.f64(8);
             const std::optional<double> r0 = c.opt_f64(9);
             const std::uint64_t steps = c.u64(10);
             const auto sch = unwrap(an::parse_integration_scheme(scheme, alpha));
             return to_py(unwrap(an::hslm_resonance_sweep_dynamic(c.self<PyModel>().model, path, pattern, comp, watch,
                                                                  speeds, ray, sch, r0, steps),
                                 "HSLM resonance sweep failed: "));
           }),
    method("bar_force_history($self, u, bar)",
           "Local end forces f_local = Ke_local (R u_global_12) of bar `bar` at every row of a displacement "
           "history: [N, Ty, Tz, Mx, My, Mz] at the origin then at the extremity (N, N.m). A row holds either the "
           "model's free DOFs (the first element returned by time_history) or six values a node in node order "
           "(a mode_shape, global axes; an imposed displacement at a blocked DOF is read too); a row of any other "
           "length raises ValueError naming both lengths. Bars with releases (ART), rigid offsets (EXC) or a "
           "rotated support frame (ROT) at an end are refused: outside the elastic recovery.",
           [](Call& c) -> PyObject* {
             const auto u = c.seq(0, f64_list);
             const std::uint64_t bar = c.u64(1);
             const auto rows = unwrap(an::bar_force_history(c.self<PyModel>().model, u, bar), "bar force history failed: ");
             return list_of(rows, [](const std::array<double, 12>& r) {
               return list_of(r, [](double v) { return to_py(v); });
             });
           }),
    method("seismic_force($self, dir, accel)",
           "Force history F_n = -(M r_dir) a_g(t_n) of a ground accelerogram `accel` (m/s2) in global direction "
           "`dir` (0..5); feed it to time_history.",
           [](Call& c) -> PyObject* {
             const std::uint64_t dir = c.u64(0);
             const auto accel = c.f64_seq(1);
             return rows_to_py(
                 unwrap(an::seismic_force_history(c.self<PyModel>().model, dir, accel), "seismic force failed: "));
           }),
    method("harmonic_force($self, node, comp, amplitude, omega, dt, nsteps)",
           "Force history F(t) = amplitude sin(omega t) on DOF `comp` of `node`, nsteps + 1 samples at dt; "
           "feed it to time_history.",
           [](Call& c) -> PyObject* {
             const std::uint64_t node = c.u64(0);
             const std::uint64_t comp = c.u64(1);
             const double amplitude = c.f64(2);
             const double omega = c.f64(3);
             const double dt = c.f64(4);
             const std::uint64_t nsteps = c.u64(5);
             return rows_to_py(unwrap(
                 an::harmonic_force_history(c.self<PyModel>().model, node, comp, amplitude, omega, dt, nsteps),
                 "harmonic force failed: "));
           }));

}  // namespace tavo::py

// Seismic and dynamics calculators: response spectra, modal and directional
// combination rules, isolation bearings, ductility and residual-displacement
// checks, line and nodal masses, damping values. Bodies convert arguments in
// signature order, then call the engine; its refusals are raised as
// ValueError with the bare message.
#include "frame/bind.hpp"
#include "tavo/analysis/dynamics/combination.hpp"
#include "tavo/analysis/dynamics/mass_damping.hpp"
#include "tavo/analysis/dynamics/seismic_checks.hpp"
#include "tavo/analysis/dynamics/seismic_isolation.hpp"
#include "tavo/analysis/dynamics/spectra.hpp"
#include "tavo/analysis/present/report.hpp"

using namespace tavo::py;
namespace an = tavo::analysis;

namespace {

// (a, b) pairs from tuples of exactly two floats.
std::pair<double, double> f64_pair(PyObject* o) {
  // Element converter handed to c.seq by Spectrum.table and strain_energy_damping. The pair
  // carries no meaning of its own: it is (period, Sa) in the first and (xi, E) in the second, so
  // the order inside the Python tuple decides the result. The braces in the return convert the
  // first item before the second.
  const auto it = as_tuple(o, 2);
  return {as_f64(it[0]), as_f64(it[1])};
}

// Element converter for nested input: modal_strain_energy passes it to c.seq, so one Python row
// becomes one vector. Row lengths are not compared here, so a ragged matrix reaches the engine as
// given, and an empty row gives an empty vector.
std::vector<double> f64_list(PyObject* o) {
  std::vector<double> v;
  for_each_in_sequence(o, [&](PyObject* x) { v.push_back(as_f64(x)); });
  return v;
}

// A template, so that mass blocks of different sizes share one conversion. The outer list_of walks
// the rows and the inner one the values of a row, which gives Python a list of row lists indexed
// as block[i][j].
template <class Block>
PyObject* rows_to_py(const Block& b) {
  return list_of(b, [](const auto& row) { return list_of(row, [](double v) { return to_py(v); }); });
}

// Shared by the report_rows methods of DuctilityCheck and ResidualCheck. A row becomes a Python
// object of its own rather than a formatted string, so its fields stay separate for the caller.
PyObject* report_rows_to_list(const std::vector<an::ReportRow>& rows) {
  return list_of(rows, [](const an::ReportRow& r) { return new_object(r); });
}

// Common exit of the Spectrum factories. The Result is taken by value and moved into unwrap, so a
// refusal leaves from there and new_object is reached with a built spectrum only.
PyObject* new_spectrum(tavo::Result<an::Spectrum, std::string> r) {
  return new_object(unwrap(std::move(r)));
}

// Takes the argument index because the quantity sits at a different place in its two callers: 2 in
// ductility_demand, 3 in ductility_check. Adding a parameter before it in either signature means
// changing the index passed there.
an::ResponseQuantity quantity_of(Call& c, std::size_t i) {
  return unwrap(an::parse_response_quantity(c.str(i)));
}

}  // namespace

// ---------------------------------------------------------------- checks

TAVO_CLASS(
    an::DuctilityCheck, "DuctilityCheck",
    "tavo.DuctilityCheck: a completed ductility check (JRA Part V): demand ratio mu = "
    "delta_max/delta_y, the peak and its step, the capacity mu_a, the margin 1 - mu/mu_a and the "
    "verdict. Made by `ductility_check`.",
    attribute("mu", "Demand ratio peak / yield.",
           [](Call& c) -> PyObject* { return to_py(c.self<an::DuctilityCheck>().mu); }),
    attribute("peak_abs", "Largest absolute response of the series.",
           [](Call& c) -> PyObject* { return to_py(c.self<an::DuctilityCheck>().peak_abs); }),
    attribute("peak_step", "First step index at which the peak occurs.",
           [](Call& c) -> PyObject* { return to_py(c.self<an::DuctilityCheck>().peak_step); }),
    attribute("mu_capacity", "The capacity mu_a given by the caller.",
           [](Call& c) -> PyObject* { return to_py(c.self<an::DuctilityCheck>().mu_capacity); }),
    attribute("margin", "Reserve margin 1 - mu/mu_a (negative when the check fails).",
           [](Call& c) -> PyObject* { return to_py(c.self<an::DuctilityCheck>().margin); }),
    attribute("ok", "True when mu <= mu_a.",
           [](Call& c) -> PyObject* {
             // Reads the stored verdict instead of comparing mu with mu_capacity again, so `ok`
             // cannot disagree with the verdict held by the check. A verdict other than Pass gives
             // False. On the limit, mu equal to mu_a, the margin is 0 and the check still counts
             // as ok.
             return to_py(c.self<an::DuctilityCheck>().verdict == an::Verdict::Pass);
           }),
    method("report_rows($self, entity)",
           "The two calculation-report rows of the check for `entity`: the demand (with its "
           "peak and step) and the capacity with the provenance note, verdict and margin.",
           [](Call& c) -> PyObject* {
             // Index 0 is `entity`: $self is not counted in argument indices, and the object
             // itself is reached through c.self.
             const std::string entity = c.str(0);
             return report_rows_to_list(
                 an::ductility_check_report_rows(c.self<an::DuctilityCheck>(), entity));
           }));

// Holds a finished result: the attributes read fields stored when the check was made, and nothing
// is recomputed from the history, which is not reachable from here. `unit` is therefore asked for
// in report_rows, since the check stores bare numbers.
TAVO_CLASS(
    an::ResidualCheck, "ResidualCheck",
    "tavo.ResidualCheck: a completed residual-displacement check (JRA Part V): residual "
    "delta_R, allowable delta_Ra, margin 1 - abs(delta_R)/delta_Ra and the verdict. Made by "
    "`residual_displacement_check`.",
    attribute("residual", "Signed residual displacement (the final sample).",
           [](Call& c) -> PyObject* { return to_py(c.self<an::ResidualCheck>().residual); }),
    attribute("allowable", "The allowable delta_Ra given by the caller.",
           [](Call& c) -> PyObject* { return to_py(c.self<an::ResidualCheck>().allowable); }),
    attribute("margin", "Reserve margin 1 - abs(delta_R)/delta_Ra.",
           [](Call& c) -> PyObject* { return to_py(c.self<an::ResidualCheck>().margin); }),
    attribute("ok", "True when abs(delta_R) <= delta_Ra.",
           [](Call& c) -> PyObject* {
             // The sign of the residual plays no part in the verdict: -0.03 and 0.03 against an
             // allowable of 0.05 both pass with margin 1 - 0.03/0.05 = 0.4.
             return to_py(c.self<an::ResidualCheck>().verdict == an::Verdict::Pass);
           }),
    method("report_rows($self, entity, unit)",
           "The two calculation-report rows of the check for `entity`, values in `unit`.",
           [](Call& c) -> PyObject* {
             // Separate statements fix the conversion order, so when both arguments are bad the
             // complaint is about `entity`.
             const std::string entity = c.str(0);
             const std::string unit = c.str(1);
             return report_rows_to_list(
                 an::residual_check_report_rows(c.self<an::ResidualCheck>(), entity, unit));
           }));

// Takes no arguments and has no refusal to handle, so the text goes straight to to_py without
// unwrap.
TAVO_FUNCTION_NOARGS("jra_note()",
                     "The provenance note carried by the capacity rows of the seismic checks.",
                     [](Call&) -> PyObject* { return to_py(an::jra_note()); });

TAVO_FUNCTION("ductility_demand(history, yield_value, quantity=\"displacement\")",
              "Ductility demand of a response series: (mu, peak_abs, peak_step). `quantity` is "
              "\"displacement\" (or \"depla\", \"delta\") or \"curvature\" (or \"phi\").",
              [](Call& c) -> PyObject* {
                // The three inputs are converted before the engine runs, so an unusable history is
                // reported ahead of an unknown quantity word.
                const auto h = c.f64_seq(0);
                const double y = c.f64(1);
                const auto q = quantity_of(c, 2);
                const auto d = unwrap(an::ductility_demand(h, y, q));
                // The tuple order is part of the Python interface, since callers unpack by
                // position. For the history 0.01, -0.06, 0.03 and yield 0.02 the peak is 0.06,
                // taken without sign, and mu is 3.
                return to_py(std::tuple{d.mu, d.peak_abs, d.peak_step});
              });

TAVO_FUNCTION("residual_displacement(history)",
              "Residual displacement: the final sample of the history.",
              [](Call& c) -> PyObject* {
                const auto h = c.f64_seq(0);
                // The result is the last sample with its sign, not the peak: 0.0, 0.08, -0.03
                // gives -0.03. Whether the motion has died out is not asked here;
                // residual_displacement_settled adds that condition.
                return to_py(unwrap(an::residual_displacement(h)));
              });

TAVO_FUNCTION("residual_displacement_settled(disp, vel, tol=0.02)",
              "The final displacement once the motion has settled: the final speed must be at "
              "most `tol` times the peak speed of `vel`.",
              [](Call& c) -> PyObject* {
                // The displacement supplies the answer and the velocity only decides whether it is
                // accepted. With a peak speed of 0.5 and the default tol of 0.02, the final speed
                // may be at most 0.01. tol is a ratio, so it does not depend on the velocity unit.
                const auto d = c.f64_seq(0);
                const auto v = c.f64_seq(1);
                const double tol = c.f64(2);
                return to_py(unwrap(an::residual_displacement_settled(d, v, tol)));
              });

TAVO_FUNCTION("ductility_check(history, yield_value, mu_capacity, quantity=\"displacement\")",
              "Ductility check mu = peak/yield <= mu_capacity. The capacity has no default "
              "(JRA Part V). Returns a DuctilityCheck.",
              [](Call& c) -> PyObject* {
                const auto h = c.f64_seq(0);
                const double y = c.f64(1);
                // The capacity comes before the optional quantity because it must be given, which
                // is what moves quantity to index 3. With a peak of 0.06, a yield value of 0.02
                // and a capacity of 4, mu is 3 and the margin 1 - 3/4 = 0.25.
                const double cap = c.f64(2);
                const auto q = quantity_of(c, 3);
                return new_object(unwrap(an::ductility_check(h, y, cap, q)));
              });

TAVO_FUNCTION("residual_displacement_check(history, delta_ra)",
              "Residual-displacement check abs(final sample) <= delta_ra. The allowable has no "
              "default (JRA Part V). Returns a ResidualCheck.",
              [](Call& c) -> PyObject* {
                // The whole history is taken although the check rests on its final sample, so a
                // large peak earlier in the series does not fail it.
                const auto h = c.f64_seq(0);
                const double ra = c.f64(1);
                return new_object(unwrap(an::residual_displacement_check(h, ra)));
              });

// ---------------------------------------------------------------- spectra

TAVO_CLASS(
    an::Spectrum, "Spectrum",
    "An acceleration response spectrum (`tavo.Spectrum`): build with `table` / `ec8_elastic` / "
    "`ec8_design`.",
    static_method("table(points)",
                  "Spectrum from (period s, Sa) tuples in ascending period: linear inside, flat "
                  "outside the table.",
                  [](Call& c) -> PyObject* {
                    // f64_pair is applied to the points one by one. With the table (0.5, 2.0),
                    // (1.0, 1.0), a later sa(0.75) gives 1.5 by interpolation, while sa(2.0) stays
                    // at the last value, 1.0.
                    return new_spectrum(an::spectrum_table(c.seq(0, f64_pair)));
                  }),
    static_method("ec8_elastic(ag, s, tb, tc, td, eta)",
                  "EN 1998-1 3.2.2.2 elastic spectrum: ground acceleration ag, soil factor s, "
                  "corner periods tb, tc, td (s), damping correction eta = sqrt(10 / (5 + xi)) with the "
                  "viscous damping xi in percent (1 at 5 %): refused outside 0.55 (the code's floor) to "
                  "sqrt(2) (no viscous damping), as a damping ratio given for eta.",
                  [](Call& c) -> PyObject* {
                    // The last argument is the correction factor, not the damping itself. For 10 %
                    // damping eta is sqrt(10 / 15), about 0.816; passing 0.05 or 5 instead falls
                    // outside the accepted range and is refused.
                    return new_spectrum(an::spectrum_ec8_elastic(c.f64(0), c.f64(1), c.f64(2),
                                                                 c.f64(3), c.f64(4), c.f64(5)));
                  }),
    static_method("ec8_design(ag, s, tb, tc, td, q, beta=0.2)",
                  "EN 1998-1 3.2.2.5 design spectrum with behaviour factor q and lower-bound "
                  "factor beta, a fraction of ag (0.2 recommended; refused outside 0 to 1, as one in "
                  "percent).",
                  [](Call& c) -> PyObject* {
                    return new_spectrum(an::spectrum_ec8_design(c.f64(0), c.f64(1), c.f64(2),
                                                                c.f64(3), c.f64(4), c.f64(5),
                                                                c.f64(6)));
                  }),
    static_method("ps92(ag, site, q=1.0, design=True)",
                  "PS-92 normalized spectrum (NF P06-013 5.23) on site S0..S3; ag is aN*tau*rho. "
                  "`design` False gives the elastic spectrum (q unused).",
                  [](Call& c) -> PyObject* {
                    const double ag = c.f64(0);
                    const std::string site = c.str(1);
                    // q is converted even when `design` is False, so it must still be a number
                    // although the elastic spectrum does not use it.
                    const double q = c.f64(2);
                    const bool design = c.boolean(3);
                    return new_spectrum(an::spectrum_ps92(ag, site, q, design));
                  }),
    method("sa($self, t)", "Spectral acceleration at period t (s), in the unit of ag.",
           [](Call& c) -> PyObject* {
             // The same lookup serves spectra from all the factories, because they end in one
             // Spectrum type.
             const double t = c.f64(0);
             return to_py(unwrap(an::spectrum_sa(c.self<an::Spectrum>(), t)));
           }));

// ---------------------------------------------------------------- mass and damping

TAVO_FUNCTION("rayleigh_from_damping(z1, w1, z2, w2)",
              "Rayleigh coefficients (alpha, beta) of C = alpha M + beta K giving damping ratio "
              "z1 at angular frequency w1 and z2 at w2 (rad/s). The ratios are fractions of critical damping "
              "(0.05 for 5 %): a ratio of 1 or more is refused.",
              [](Call& c) -> PyObject* {
                // Declarators in one declaration are evaluated from left to right, so the values
                // are converted in signature order. Damping and frequency alternate; they are all
                // plain doubles, so the compiler would not notice a swap.
                const double z1 = c.f64(0), w1 = c.f64(1), z2 = c.f64(2), w2 = c.f64(3);
                // Example: 0.05 at both 10 and 30 rad/s gives beta = 2 * 0.05 / 40 = 0.0025 and
                // alpha = 0.0025 * 10 * 30 = 0.75. rayleigh_modal_ratio is the way back from the
                // coefficients to a damping ratio.
                return to_py(unwrap(an::rayleigh_from_damping(z1, w1, z2, w2)));
              });

TAVO_FUNCTION("line_mass_lumped(kind, params, l)",
              "Two end masses (origin, extremity) of a line mass \"uni\" [p0], \"lin\" [p0, p1] "
              "or \"parabol\" [p0, pmid, p1] (kg/m) on a bar of length l (m); total mass and "
              "centroid are kept.",
              [](Call& c) -> PyObject* {
                const std::string kind = c.str(0);
                const auto params = c.f64_seq(1);
                const double l = c.f64(2);
                // The kind and its values are parsed together because the kind sets how many
                // values are expected. The length is not part of the law and joins at the next
                // step.
                const auto law = unwrap(an::parse_line_mass_law(kind, params));
                // Example: "lin" with values 0 and 30 kg/m over 2 m has a mass of 30 kg centred at
                // two thirds of the length, so the ends receive 10 and 20 kg. A plain
                // half-and-half split would keep the mass but move the centroid.
                return to_py(unwrap(an::line_mass_lumped(law, l)));
              });

TAVO_FUNCTION(
    "consistent_line_mass_block(mu_kind, mu_params, l, iota_kind=\"uni\", iota_params=[0.0], "
    "riy_kind=\"uni\", riy_params=[0.0], riz_kind=\"uni\", riz_params=[0.0])",
    "Consistent 12x12 local mass block of a bar: translational line mass mu, polar density iota "
    "(torsion), rotary densities rho*Iy and rho*Iz, each a line-mass law. Omitted laws are "
    "\"uni\" [0.0].",
    [](Call& c) -> PyObject* {
      // All nine arguments are converted before a law is parsed, so a wrong type in a late
      // argument is reported ahead of an unknown kind in an early one.
      const std::string mu_kind = c.str(0);
      const auto mu_params = c.f64_seq(1);
      const double l = c.f64(2);
      const std::string iota_kind = c.str(3);
      const auto iota_params = c.f64_seq(4);
      const std::string riy_kind = c.str(5);
      const auto riy_params = c.f64_seq(6);
      const std::string riz_kind = c.str(7);
      const auto riz_params = c.f64_seq(8);
      const auto mu = unwrap(an::parse_line_mass_law(mu_kind, mu_params));
      const auto iota = unwrap(an::parse_line_mass_law(iota_kind, iota_params));
      const auto riy = unwrap(an::parse_line_mass_law(riy_kind, riy_params));
      const auto riz = unwrap(an::parse_line_mass_law(riz_kind, riz_params));
      // The four laws have the same C++ type, so exchanging two of them would compile and silently
      // put inertia on the wrong axis. The length is third in the Python signature but last here.
      // A law left at its default has zero density and so adds no mass.
      return rows_to_py(unwrap(an::consistent_line_mass_block(mu, iota, riy, riz, l)));
    });

TAVO_FUNCTION("eccentric_point_mass(m, d, j=(0.0, 0.0, 0.0))",
              "6x6 nodal mass block of a mass m (kg) offset by d = (dx, dy, dz) (m) from its "
              "node, with its own centroidal inertia j = (Jxx, Jyy, Jzz) (kg m2, default zero).",
              [](Call& c) -> PyObject* {
                const double m = c.f64(0);
                const auto d = c.f64_group<3>(1);
                // The inertia is about the mass's own centroid, so the caller must not include the
                // effect of the offset in it. For 100 kg offset by 2 m along z, the offset alone
                // accounts for 100 * 2^2 = 400 kg m2 about both x and y at the node.
                const auto j = c.f64_group<3>(2);
                return rows_to_py(unwrap(an::eccentric_point_mass(m, d, j)));
              });

TAVO_FUNCTION("nodal_mass_from_lower(terms)",
              "6x6 nodal mass block from its lower triangle read row by row: 6 terms for a plane "
              "node (dx, dy, rz) or 21 for a spatial node.",
              [](Call& c) -> PyObject* {
                const auto t = c.f64_seq(0);
                // The number of terms selects the kind of node: 3 * 4 / 2 = 6 for three DOFs, 6 *
                // 7 / 2 = 21 for six. Read row by row, the fourth of six terms is the rz-dx
                // coupling, not a diagonal mass. The result is 6x6 in both cases.
                return rows_to_py(unwrap(an::nodal_mass_from_lower(t)));
              });

TAVO_FUNCTION("strain_energy_damping(contributions)",
              "Composite modal damping ratio of EN 1998-2 4.1.3 from (xi, E) tuples: "
              "sum(xi E) / sum(E).",
              [](Call& c) -> PyObject* {
                const auto contrib = c.seq(0, f64_pair);
                // The energies act as weights, so their common scale cancels. Pairs (0.05, 300)
                // and (0.15, 100) give (15 + 15) / 400 = 0.075. modal_strain_energy can supply the
                // E values.
                return to_py(unwrap(an::strain_energy_damping(contrib)));
              });

TAVO_FUNCTION("modal_strain_energy(phi, k_sub)",
              "Strain energy 1/2 phi^T K phi of a mode shape phi in a substructure stiffness "
              "k_sub (rows over the same DOFs).",
              [](Call& c) -> PyObject* {
                const auto phi = c.f64_seq(0);
                // The stiffness is read as a list of rows, and its order must follow that of phi.
                // With phi = 1, 2 and rows (2, -1), (-1, 2), K phi is (0, 3), the product with phi
                // is 6 and the energy is 3.
                const auto k = c.seq(1, f64_list);
                return to_py(unwrap(an::modal_strain_energy(phi, k)));
              });

TAVO_FUNCTION("rayleigh_modal_ratio(alpha, beta, omega, pond=1.0)",
              "Damping ratio that Rayleigh damping (alpha, beta) gives a mode of angular "
              "frequency omega, times the weighting pond.",
              [](Call& c) -> PyObject* {
                const double a = c.f64(0), b = c.f64(1), w = c.f64(2), p = c.f64(3);
                // With alpha 0.75 and beta 0.0025, a mode at 20 rad/s gets 0.75 / 40 + 0.0025 * 20
                // / 2 = 0.04375 before weighting. That is below the 0.05 these coefficients give
                // at 10 and 30 rad/s, because the curve dips between the fitted points.
                return to_py(unwrap(an::rayleigh_modal_ratio(a, b, w, p)));
              });

// ---------------------------------------------------------------- combination rules

TAVO_FUNCTION("srss(vals)", "Square root of the sum of squares of the modal values.",
              [](Call& c) -> PyObject* {
                const auto v = c.f64_seq(0);
                // Signs are lost in the squares: 3 and -4 give 5, just as 3 and 4 do.
                return to_py(unwrap(an::combine_srss(v)));
              });

TAVO_FUNCTION("cqc(vals, omegas, xi)",
              "Complete quadratic combination (Der Kiureghian) of modal values with angular "
              "frequencies omegas (rad/s) and one damping ratio xi, a fraction of critical damping (0.05 for "
              "5 %; 1 or more is refused).",
              [](Call& c) -> PyObject* {
                // Signs matter here, unlike in srss, so modal values must be passed signed. For
                // two modes of equal frequency, 3 and 4 combine to 7 but 3 and -4 to 1; for widely
                // spaced modes the result approaches the SRSS value of 5.
                const auto v = c.f64_seq(0);
                const auto w = c.f64_seq(1);
                const double xi = c.f64(2);
                return to_py(unwrap(an::combine_cqc(v, w, xi)));
              });

TAVO_FUNCTION("combine_ten_percent(vals, omegas)",
              "US NRC RG 1.92 ten-percent rule: SRSS plus 2|v_i v_j| for every pair of modes "
              "within 10 % in frequency.",
              [](Call& c) -> PyObject* {
                const auto v = c.f64_seq(0);
                const auto w = c.f64_seq(1);
                // The cross term is added under the root and uses absolute values, so close modes
                // can only raise the result. Values 3 and 4 at 10 and 10.5 rad/s give sqrt(25 +
                // 24) = 7; at 10 and 12 rad/s they give 5.
                return to_py(unwrap(an::combine_ten_percent(v, w)));
              });

TAVO_FUNCTION("combine_double_sum(vals, omegas, xis, t_d)",
              "Double-sum combination (Rosenblueth, US NRC RG 1.92) with per-mode damping xis "
              "(fractions of critical damping, below 1) and strong-motion duration t_d (s).",
              [](Call& c) -> PyObject* {
                const auto v = c.f64_seq(0);
                const auto w = c.f64_seq(1);
                // Damping is a sequence here, one ratio per mode in the order of vals and omegas,
                // where cqc takes a single number for the whole set.
                const auto x = c.f64_seq(2);
                const double td = c.f64(3);
                return to_py(unwrap(an::combine_double_sum(v, w, x, td)));
              });

TAVO_FUNCTION("combine_directional_srss(per_direction)",
              "Square root of the sum of squares of the directional values.",
              [](Call& c) -> PyObject* {
                const auto r = c.f64_seq(0);
                return to_py(unwrap(an::combine_directional_srss(r)));
              });

TAVO_FUNCTION("combine_directional_30pct(per_direction)",
              "Newmark 30 % rule: the largest of |r_i| + 0.3 sum of the other |r_j|.",
              [](Call& c) -> PyObject* {
                const auto r = c.f64_seq(0);
                // Each direction takes a turn as the leading one. For 10, 20, 30 the candidates
                // are 10 + 15 = 25, 20 + 12 = 32 and 30 + 9 = 39, so the result is 39.
                return to_py(unwrap(an::combine_directional_30pct(r)));
              });

// ---------------------------------------------------------------- isolation bearings

TAVO_CLASS(
    an::BilinearLrb, "BilinearLrb",
    "tavo.BilinearLrb: a bilinear lead-rubber bearing (AASHTO Guide Specifications for Seismic "
    "Isolation Design / EN 15129) with elastic stiffness k1, post-yield stiffness k2 and "
    "characteristic strength Qd; made by `bilinear_lrb` (k1, k2, Qd) or "
    "`bilinear_lrb_from_yield` (k2, Fy, dy). Every datum is required.",
    method_noargs("dy($self)", "Yield displacement Qd / (k1 - k2) (m).",
                  [](Call& c) -> PyObject* { return to_py(an::lrb_dy(c.self<an::BilinearLrb>())); }),
    method_noargs("fy($self)", "Yield force dy * k1 (N).",
                  [](Call& c) -> PyObject* { return to_py(an::lrb_fy(c.self<an::BilinearLrb>())); }),
    method("k_eff($self, d)", "Effective secant stiffness Qd/d + k2 at cyclic amplitude d (N/m).",
           [](Call& c) -> PyObject* {
             // The amplitude comes from the caller and divides Qd, so this result passes through
             // unwrap, while dy and fy depend on the stored bearing alone and do not. With k1 =
             // 1e7, k2 = 1e6 and Qd = 9e4, an amplitude of 0.1 m gives 9e5 + 1e6 = 1.9e6 N/m.
             const double d = c.f64(0);
             return to_py(unwrap(an::lrb_k_eff(c.self<an::BilinearLrb>(), d)));
           }),
    method("edc($self, d)", "Energy dissipated per cycle 4 Qd (d - dy) at amplitude d (J).",
           [](Call& c) -> PyObject* {
             // For the same bearing dy is 9e4 / 9e6 = 0.01 m, so at 0.1 m the loop holds 4 * 9e4 *
             // 0.09 = 32400 J. The formula falls to zero at d = dy, where the bearing has not yet
             // yielded.
             const double d = c.f64(0);
             return to_py(unwrap(an::lrb_edc(c.self<an::BilinearLrb>(), d)));
           }),
    method("xi_eff($self, d)", "Equivalent viscous damping EDC / (2 pi k_eff d^2) at amplitude d.",
           [](Call& c) -> PyObject* {
             // Combines the two quantities above: 32400 / (2 pi * 1.9e6 * 0.1^2) is about 0.27, a
             // fraction of critical damping and not a percentage.
             const double d = c.f64(0);
             return to_py(unwrap(an::lrb_xi_eff(c.self<an::BilinearLrb>(), d)));
           }),
    method_noargs("params($self)", "(k1, k2, Qd).",
                  [](Call& c) -> PyObject* {
                    // The order matches the arguments of bilinear_lrb, so the tuple can be
                    // unpacked into it to rebuild the bearing. For one made from yield data it
                    // shows the derived k1 and Qd.
                    const auto& b = c.self<an::BilinearLrb>();
                    return to_py(std::tuple{b.k1, b.k2, b.qd});
                  }),
    method("history($self, disp, q0=None)",
           "Exact bilinear hysteresis along the displacement path `disp` (m), from rest or from "
           "the hysteretic force q0: (forces, q, loop area).",
           [](Call& c) -> PyObject* {
             const auto disp = c.f64_seq(0);
             // Kept optional up to the engine, so that None, a start from rest, stays distinct
             // from a force given by the caller.
             const auto q0 = c.opt_f64(1);
             auto h = unwrap(an::bilinear_lrb_history(c.self<an::BilinearLrb>(), disp, q0));
             return to_py(std::tuple{h.forces, h.q, h.area});
           }));

// The methods form two layers: g_at and xi_at take a shear strain, while k_eff, xi_eff and edc
// take a displacement that is first divided by Tr. Both are plain floats, so passing one for the
// other raises no type error.
TAVO_CLASS(
    an::Hdr, "Hdr",
    "tavo.Hdr: a strain-dependent high-damping-rubber bearing (EN 15129) of bonded area A and "
    "rubber thickness Tr; G(gamma) and xi(gamma) are user data from the manufacturer or EN 15129 "
    "prototype tests, interpolated without extrapolation. Made by `hdr_bearing`.",
    method("shear_strain($self, d)", "Shear strain d / Tr.",
           [](Call& c) -> PyObject* {
             const double d = c.f64(0);
             return to_py(unwrap(an::hdr_shear_strain(c.self<an::Hdr>(), d)));
           }),
    method("g_at($self, gamma)", "Shear modulus G at shear strain gamma (Pa).",
           [](Call& c) -> PyObject* {
             // `g` is the shear strain gamma, not the modulus G that the call returns.
             const double g = c.f64(0);
             return to_py(unwrap(an::hdr_g_at(c.self<an::Hdr>(), g)));
           }),
    method("xi_at($self, gamma)", "Damping ratio at shear strain gamma.",
           [](Call& c) -> PyObject* {
             const double g = c.f64(0);
             return to_py(unwrap(an::hdr_xi_at(c.self<an::Hdr>(), g)));
           }),
    method("k_eff($self, d)", "Effective stiffness G(d/Tr) A / Tr at displacement d (N/m).",
           [](Call& c) -> PyObject* {
             // With A = 0.5 m2, Tr = 0.1 m and d = 0.1 m the strain is 1; if the table gives G =
             // 0.8e6 Pa there, the stiffness is 0.8e6 * 0.5 / 0.1 = 4e6 N/m.
             const double d = c.f64(0);
             return to_py(unwrap(an::hdr_k_eff(c.self<an::Hdr>(), d)));
           }),
    method("xi_eff($self, d)", "Damping ratio xi(d/Tr) at displacement d.",
           [](Call& c) -> PyObject* {
             // Takes a displacement where xi_at takes a strain: for Tr = 0.1 m, xi_eff(0.05)
             // corresponds to xi_at(0.5).
             const double d = c.f64(0);
             return to_py(unwrap(an::hdr_xi_eff(c.self<an::Hdr>(), d)));
           }),
    method("edc($self, d)", "Energy dissipated per cycle 2 pi k_eff xi d^2 at amplitude d (J).",
           [](Call& c) -> PyObject* {
             // Stiffness and damping are both taken at the strain of this amplitude. With 4e6 N/m
             // and xi = 0.15 at 0.1 m, the energy is 2 pi * 4e6 * 0.15 * 0.01, about 37700 J.
             const double d = c.f64(0);
             return to_py(unwrap(an::hdr_edc(c.self<an::Hdr>(), d)));
           }));

TAVO_FUNCTION("bilinear_lrb(k1, k2, qd)",
              "Bilinear lead-rubber bearing from k1 (N/m), k2 (N/m) and Qd (N).",
              [](Call& c) -> PyObject* {
                const double k1 = c.f64(0), k2 = c.f64(1), qd = c.f64(2);
                return new_object(unwrap(an::compute_bilinear_lrb(k1, k2, qd)));
              });

TAVO_FUNCTION("bilinear_lrb_from_yield(k2, fy, dy)",
              "Bilinear lead-rubber bearing from k2 (N/m), the yield force Fy (N) and the yield "
              "displacement dy (m).",
              [](Call& c) -> PyObject* {
                const double k2 = c.f64(0), fy = c.f64(1), dy = c.f64(2);
                // The yield point fixes the missing data: k1 = Fy / dy and Qd = Fy - k2 dy. For k2
                // = 1e6, Fy = 1e5 and dy = 0.01 that is k1 = 1e7 and Qd = 9e4.
                return new_object(unwrap(an::compute_bilinear_lrb_from_yield(k2, fy, dy)));
              });

TAVO_FUNCTION("hdr_bearing(area, tr, table)",
              "High-damping-rubber bearing from A (m2), Tr (m) and a table of (gamma, G Pa, xi) "
              "tuples in strictly ascending strain.",
              [](Call& c) -> PyObject* {
                const double a = c.f64(0), tr = c.f64(1);
                // Not const, so that the rows can be moved into the bearing call below. The braces
                // fill HdrStrainRow by position, so the tuple order (gamma, G, xi) must follow the
                // field order of that struct.
                auto table = c.seq(2, [](PyObject* o) {
                  const auto it = as_tuple(o, 3);
                  return an::HdrStrainRow{as_f64(it[0]), as_f64(it[1]), as_f64(it[2])};
                });
                return new_object(unwrap(an::compute_hdr_bearing(a, tr, std::move(table))));
              });

TAVO_FUNCTION("isolation_full_nl_coupling_reject(device)",
              "Refuses the full nonlinear coupling of a yielding device into the time "
              "integrator; always raises.",
              [](Call& c) -> PyObject* {
                const std::string device = c.str(0);
                // The engine call yields the refusal itself rather than a Result, so its text is
                // raised directly instead of through unwrap. No return follows, so the lambda
                // relies on raise_value_error not coming back.
                raise_value_error(to_string(an::isolation_full_nl_coupling_reject(device)));
              });

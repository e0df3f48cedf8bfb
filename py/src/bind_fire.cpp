// Fire exposure curves, protection layers and steel at elevated temperature.
#include "frame/bind.hpp"
#include "tavo/fire/curves.hpp"
#include "tavo/fire/steel.hpp"

namespace tavo::py {

using fire::ExposureCurve;
using fire::SteelFireMaterial;

// The methods for the modulus and the two stress levels go through the same steel_fire_reduction
// as reduction_factors, so they agree with the factors a script reads at the same temperature. The
// material itself holds only one set of reference values, which those factors scale.
TAVO_CLASS(SteelFireMaterial, "SteelFireMaterial",
           "tavo.SteelFireMaterial: one steel at elevated temperature (EN 1993-1-2 structural steel, "
           "EN 1992-1-2 reinforcing or prestressing steel), built via the steel_fire_* factories. "
           "Temperatures in \u00b0C (clamped to [20, 1200]), stresses in Pa, strains tension-positive.",
           method("reduction_factors($self, theta_c)",
                  "The reduction factors (k_strength, k_proportional, k_E) at theta_c.",
                  [](Call& c) -> PyObject* {
                    // The second argument, -273.15, is absolute zero in degrees Celsius; every
                    // method of this class passes it with the temperature. The order of the
                    // returned tuple is strength, proportional limit, modulus.
                    const auto k = fire::steel_fire_reduction(c.self<SteelFireMaterial>(), c.finite(0, -273.15));
                    return to_py(std::tuple{k.k_strength, k.k_proportional, k.k_e});
                  }),
           method("e_modulus($self, theta_c)", "Elastic modulus (Pa) at theta_c.",
                  [](Call& c) -> PyObject* {
                    const auto& m = c.self<SteelFireMaterial>();
                    // The factor scales the modulus at 20 °C: with e_20 = 210e9 and k_e = 0.6 the
                    // result is 126e9 Pa.
                    return to_py(fire::steel_fire_reduction(m, c.finite(0, -273.15)).k_e * m.e_20);
                  }),
           method("f_y($self, theta_c)", "Maximum stress level (Pa) at theta_c.",
                  [](Call& c) -> PyObject* {
                    const auto& m = c.self<SteelFireMaterial>();
                    // The factor scales f_ref, which need not be the strength the caller typed. By
                    // the text of the prestressing factory the reference is beta*f_pk, so f_pk =
                    // 1860e6 with beta = 0.9 makes 1674e6, and a factor of 0.5 then gives 837e6
                    // Pa.
                    return to_py(fire::steel_fire_reduction(m, c.finite(0, -273.15)).k_strength * m.f_ref);
                  }),
           method("f_p($self, theta_c)", "Proportional limit (Pa) at theta_c.",
                  [](Call& c) -> PyObject* {
                    const auto& m = c.self<SteelFireMaterial>();
                    // Both stress levels scale f_ref directly and the two factors are not chained.
                    // With f_ref = 500e6, k_strength = 0.78 and k_proportional = 0.36, f_y is
                    // 390e6 and f_p is 180e6, not 0.36 times 390e6.
                    return to_py(fire::steel_fire_reduction(m, c.finite(0, -273.15)).k_proportional * m.f_ref);
                  }),
           method("thermal_strain($self, theta_c)", "Free thermal strain at theta_c, from 20 \u00b0C.",
                  [](Call& c) -> PyObject* {
                    return to_py(fire::steel_fire_thermal_strain(c.self<SteelFireMaterial>(), c.finite(0, -273.15)));
                  }),
           method("stress($self, theta_c, eps)",
                  "Stress (Pa) at the total strain eps and theta_c: elastic, elliptic transition, plateau "
                  "from 0.02, linear descent to zero at the ultimate strain; odd in eps.",
                  [](Call& c) -> PyObject* {
                    // Only the temperature is read with the -273.15; the strain may have either
                    // sign, since compression is negative here.
                    const double th = c.finite(0, -273.15), eps = c.finite(1);
                    return to_py(fire::steel_fire_stress(c.self<SteelFireMaterial>(), th, eps));
                  }),
           method("tangent($self, theta_c, eps)", "Tangent modulus d(stress)/d(strain) (Pa); even in eps.",
                  [](Call& c) -> PyObject* {
                    // The arguments are read exactly as in stress, so a script can evaluate stress
                    // and tangent at the same point with the same two values.
                    const double th = c.finite(0, -273.15), eps = c.finite(1);
                    return to_py(fire::steel_fire_tangent(c.self<SteelFireMaterial>(), th, eps));
                  }));

TAVO_FUNCTION("steel_fire_reinforcing(e_20, f_yk, kind)",
              "Reinforcing steel at elevated temperature, EN 1992-1-2 \u00a73.2.3: modulus e_20 and "
              "characteristic yield strength f_yk (Pa) at 20 \u00b0C; kind \"N_hot\" (\"N_hot_rolled\"), "
              "\"N_cold\" (\"N_cold_worked\") for class N (Table 3.2a) or \"X\" for class X (Table 3.2b). "
              "e_20 within 50,000 to 300,000 MPa and f_yk within 10 to 3000 MPa, each given in Pa (a steel in MPa "
              "or GPa is refused). Returns a SteelFireMaterial.",
              [](Call& c) -> PyObject* {
                const double e = c.f64(0), f = c.f64(1);
                const std::string kind = c.str(2);
                // The kind is parsed before the material is built, so a misspelt kind is reported
                // ahead of a modulus or strength that is out of range.
                const auto cls = unwrap(fire::parse_rebar_kind(kind));
                return new_object(unwrap(fire::steel_fire_reinforcing(e, f, cls)));
              });

TAVO_FUNCTION("steel_fire_prestressing(e_20, f_pk, beta, kind)",
              "Prestressing steel at elevated temperature, EN 1992-1-2 \u00a73.2.4: modulus e_20 and "
              "characteristic tensile strength f_pk (Pa) at 20 \u00b0C, beta in (0, 1] (strength reference "
              "beta*f_pk); kind \"cw_A\" (\"cold_worked_A\"), \"cw_B\" (\"cold_worked_B\") or \"qt\" "
              "(\"quenched_tempered\"), Table 3.3. e_20 within 50,000 to 300,000 MPa and f_pk within 10 to 3000 MPa, "
              "each given in Pa (a steel in MPa or GPa is refused). Returns a SteelFireMaterial.",
              [](Call& c) -> PyObject* {
                const double e = c.f64(0), f = c.f64(1), beta = c.f64(2);
                // The kind sits in slot 3 here, because beta takes slot 2. As for reinforcing
                // steel, it is parsed before the three numbers are judged.
                const std::string kind = c.str(3);
                const auto cls = unwrap(fire::parse_prestress_kind(kind));
                return new_object(unwrap(fire::steel_fire_prestressing(e, f, beta, cls)));
              });

TAVO_FUNCTION("steel_fire_structural(e_20, f_y)",
              "Structural (carbon) steel at elevated temperature, EN 1993-1-2 \u00a73.2.1: modulus e_20 and "
              "yield strength f_y (Pa) at 20 \u00b0C, reductions of Table 3.1. e_20 within 50,000 to 300,000 MPa and "
              "f_y within 10 to 3000 MPa, each given in Pa (a steel in MPa or GPa is refused). Returns a "
              "SteelFireMaterial.",
              [](Call& c) -> PyObject* {
                const double e = c.f64(0), f = c.f64(1);
                // Structural steel has no kind argument, so the factory's own result is the only
                // thing that can be refused once the two numbers are read.
                return new_object(unwrap(fire::steel_fire_structural(e, f)));
              });

// One type holds every kind of curve: the functions below build it from a tag such as
// fire::Standard or through constant_curve and table_curve. The methods call the same free
// functions whatever the kind, so a caller need not know which curve it holds.
TAVO_CLASS(ExposureCurve, "ExposureCurve",
           "tavo.ExposureCurve: one fire exposure curve (gas temperature in \u00b0C against time in minutes "
           "since ignition) with the convection coefficient of the exposed boundary, made by the "
           "exposure_curve_* functions: CN / ISO 834, external, HC, HCM, the TEMP constant curve or a "
           "LOI_GAZ / LOI_PAROI table.",
           method("gas_temperature_c($self, t_min)",
                  "Gas temperature (\u00b0C) at t_min minutes; times before ignition read as 0.",
                  [](Call& c) -> PyObject* {
                    return to_py(fire::gas_temperature_c(c.self<ExposureCurve>(), c.finite(0)));
                  }),
           method_noargs("alpha_conv($self)", "Convection coefficient (W/(m2 K)).",
                         [](Call& c) -> PyObject* { return to_py(fire::alpha_conv(c.self<ExposureCurve>())); }),
           method("edge_bc($self, t_min, emissivity, resistance)",
                  "Gas boundary values at t_min minutes: (gas temperature, convection coefficient, emissivity, "
                  "resistance); emissivity and resistance are passed through.",
                  [](Call& c) -> PyObject* {
                    const double t = c.finite(0), em = c.finite(1), r = c.finite(2);
                    const auto& curve = c.self<ExposureCurve>();
                    // The last two values are returned unchanged so that the tuple holds a
                    // complete set of boundary values. On the standard curve, edge_bc(0, 0.7, 0.0)
                    // gives (20, 25, 0.7, 0.0), as log10(1) is 0.
                    return to_py(std::tuple{fire::gas_temperature_c(curve, t), fire::alpha_conv(curve), em, r});
                  }));

// There is no input to refuse, so the curve is built directly without unwrap. At 30 minutes the
// formula gives 20 + 345 log10(241), about 842 °C.
TAVO_FUNCTION_NOARGS("exposure_curve_standard()",
                     "Standard fire curve CN / ISO 834, EN 1991-1-2 \u00a73.2.1: 20 + 345 log10(8t + 1); "
                     "convection 25 W/(m2 K).",
                     [](Call&) -> PyObject* { return new_object(ExposureCurve{fire::Standard{}}); });

// The two exponential weights add up to 1, so the curve starts at 20 °C at t = 0 and tends to 1080
// + 20 = 1100 °C.
TAVO_FUNCTION_NOARGS("exposure_curve_hydrocarbon()",
                     "Hydrocarbon curve HC, EN 1991-1-2 \u00a73.2.3: 1080 (1 - 0.325 e^-0.167t - 0.675 e^-2.5t) "
                     "+ 20; convection 50 W/(m2 K).",
                     [](Call&) -> PyObject* { return new_object(ExposureCurve{fire::Hydrocarbon{}}); });

// Same shape as the hydrocarbon curve with a larger amplitude: it also starts at 20 °C, but tends
// to 1300 °C.
TAVO_FUNCTION_NOARGS("exposure_curve_modified_hydrocarbon()",
                     "Modified hydrocarbon curve HCM: 1280 (1 - 0.325 e^-0.167t - 0.675 e^-2.5t) + 20; "
                     "convection 50 W/(m2 K).",
                     [](Call&) -> PyObject* { return new_object(ExposureCurve{fire::ModifiedHydrocarbon{}}); });

// Here too the weights 0.687 and 0.313 add up to 1, which gives 20 °C at ignition; the limit is
// 680 °C.
TAVO_FUNCTION_NOARGS("exposure_curve_external()",
                     "External fire curve, EN 1991-1-2 \u00a73.2.2: 660 (1 - 0.687 e^-0.32t - 0.313 e^-3.8t) + 20; "
                     "convection 25 W/(m2 K).",
                     [](Call&) -> PyObject* { return new_object(ExposureCurve{fire::External{}}); });

// Unlike the four curves above, this one takes a value that can be refused, hence the unwrap.
TAVO_FUNCTION("exposure_curve_constant(t_const_c)",
              "TEMP curve: a constant gas temperature t_const_c (\u00b0C, finite and above -273); convection "
              "25 W/(m2 K).",
              [](Call& c) -> PyObject* { return new_object(unwrap(fire::constant_curve(c.f64(0)))); });

TAVO_FUNCTION("exposure_curve_table(knots, alpha_c)",
              "LOI_GAZ / LOI_PAROI curve: (time_minutes, temperature_c) knots with strictly increasing "
              "times, linear between knots and constant beyond them, and the convection coefficient alpha_c "
              "(W/(m2 K), >= 0).",
              [](Call& c) -> PyObject* {
                // Each knot is (time, temperature), and the knots are passed on in the order
                // given, without sorting. With knots (0, 20) and (10, 620), linear interpolation
                // gives 320 °C at 5 minutes, and 620 °C holds after 10.
                auto knots = c.seq(0, [](PyObject* o) {
                  const auto it = as_tuple(o, 2);
                  return std::pair<double, double>{as_f64(it[0]), as_f64(it[1])};
                });
                const double alpha = c.f64(1);
                // The check of the knots and of alpha belongs to table_curve; its refusal is
                // raised here before any Python object is made.
                return new_object(unwrap(fire::table_curve(std::move(knots), alpha)));
              });

TAVO_FUNCTION("protection_layer_resistance(thickness, conductivity)",
              "PROTECTION resistance of a protection layer: thickness (m, 0 to 0.2: one in mm is refused) "
              "over conductivity (W/(m K), 0.01 to 2: one in mW/(m K) is refused), in m2 K/W.",
              [](Call& c) -> PyObject* {
                const double t = c.f64(0), k = c.f64(1);
                // The result is thickness over conductivity: 0.02 m at 0.1 W/(m K) gives 0.2 m2
                // K/W.
                return to_py(unwrap(fire::protection_layer_resistance(t, k)));
              });

}  // namespace tavo::py

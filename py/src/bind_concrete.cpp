// Concrete ageing and prestress: the Concrete, Tendon and PassageProfile
// classes and the prestress-loss functions. Every formula lives in the model
// library; this file only converts arguments and results.
#include "frame/bind.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/materials/hereditary.hpp"
#include "tavo/model/materials/prestress.hpp"

namespace tavo::py {
namespace {

using hereditary::TimeDependentConcrete;
using prestress::PassageProfile;
using prestress::Tendon;

// Converter for one passage point (x, e), handed to c.seq by profile_of. as_tuple is asked for
// exactly two items, which the two index reads rely on.
std::pair<double, double> float_pair(PyObject* o) {
  auto items = as_tuple(o, 2);
  return {as_f64(items[0]), as_f64(items[1])};
}

// Gate for the tendons built here: the constructor, from_passage_points and to_tendon all pass
// through it, so the three routes refuse the same tendons with the same text. An accepted tendon
// comes back unchanged.
Tendon checked(Tendon t) {
  refuse_out_of_range(prestress::tendon_refusal(t));
  return t;
}

// Reads the points from argument i, which is 0 for the PassageProfile constructor and 1 for
// Tendon.from_passage_points. Both therefore apply the same refusals, such as fewer than three
// points or x not increasing.
PassageProfile profile_of(Call& c, std::size_t i) {
  auto points = c.seq(i, float_pair);
  return unwrap(prestress::build_passage_profile(points));
}

// The age at which a fibre takes its load: positive, and old enough for the
// concrete to have a modulus (the strength law gives none to concrete a few
// seconds old), else J(t, t0) = 1/E(t0) + ... is infinite; likewise the
// strength its basic creep reads.
double loading_age(Call& c, std::size_t i) {
  const double t0 = c.finite_positive(i);
  // The check depends on the law of the object itself, since codes differ in how early they give a
  // modulus or strength. The argument's own name is passed along so that the message can quote it.
  if (auto why = hereditary::loading_age_refusal(c.self<TimeDependentConcrete>(), c.param_name(i), t0))
    raise_value_error(*why);
  return t0;
}

// The stress (MPa, compression positive) a creep coefficient or strain is
// read at, argument i, for a load at age t0: one of a concrete (in Pa or
// kPa a stress is far beyond the strongest), and where the creep depends on
// it (linear_creep False) not above the strength at loading, where the
// concrete crushes.
double creep_stress(Call& c, std::size_t i, double t0) {
  const double s = c.f64(i);
  // The range check comes before the strength comparison, so a stress given in Pa is reported as a
  // wrong unit and not as crushed concrete.
  refuse_out_of_range(prestress::concrete_stress_refusal(s));
  const TimeDependentConcrete& law = c.self<TimeDependentConcrete>();
  // With linear creep the stress does not alter the coefficient, so the strength is not consulted:
  // at fc(t0) = 30 MPa, a stress of 35 MPa is refused with linear_creep False and accepted with
  // True. t0 must already have passed loading_age.
  if (!law.linear_creep)
    if (auto why = hereditary::crushing_refusal(s, hereditary::strength(law, t0))) raise_value_error(*why);
  return s;
}

// A number of the law at the ages given, refused by the field that drives it
// past the finite numbers, else by the ages.
template <class F>
PyObject* law_value(Call& c, const std::string& quantity, F of) {
  // Shared exit of the methods that evaluate the law at given ages. The callable receives the law
  // as a parameter and does not capture it, because the search for the guilty field below
  // evaluates the same quantity on laws handed to it.
  const TimeDependentConcrete& law = c.self<TimeDependentConcrete>();
  const double v = of(law);
  // Infinities and NaN both fail this test, so neither reaches Python as a number.
  if (std::isfinite(v)) return to_py(v);
  // First asks whether a field of the law is to blame and, if so, raises with its name. The
  // predicate tells for a given law whether the quantity is finite.
  refuse_out_of_range(hereditary::non_finite_field(law, quantity + " is",
                                                   [&](const TimeDependentConcrete& l) { return std::isfinite(of(l)); }));
  // Reached when no single field was named. The inputs that remain are the ages, so the message
  // gives the call with its values and the number that came out.
  raise_value_error(quantity + " = " + fmt::shortest(v) + ": the ages given take the law outside its formulas");
}

// The draw-in of one anchor on a tendon of length l, arguments 0..3 of the
// bounded set-back functions.
struct BoundedDrawIn {
  // Units follow the public functions: ep in MPa, delta in m, p_slope in MPa/m and l in m.
  double ep, delta, p_slope, l;
};

// Common front end of anchorage_setback_bounded and anchorage_setback_double_end, so both read
// arguments 0 to 3 alike and refuse the same values. The second function reads its fifth argument
// itself.
BoundedDrawIn bounded_draw_in(Call& c) {
  double ep = c.finite(0, 0.0), delta = c.finite(1), p = c.finite(2);
  // a NaN length is refused by the set-back itself, with the draw-in text
  double l = c.f64(3);
  refuse_out_of_range(prestress::steel_modulus_refusal(ep));
  // The draw-in limit depends on the length, 2 % of it. On a 50 m tendon that is 1 m, so a 6 mm
  // draw-in passed as 6 is refused, and passed as 0.006 is accepted.
  refuse_out_of_range(prestress::draw_in_refusal(delta, l));
  return {ep, delta, p, l};
}

}  // namespace

// The constructor refuses a bad law as a whole, and the methods then have to guard against their
// own arguments alone. Those that take ages follow one pattern: read and check the ages, check a
// stress if there is one, then evaluate through law_value, whose label repeats the call for the
// error text.
TAVO_CLASS(
    TimeDependentConcrete, "Concrete",
    "tavo.Concrete: time-dependent concrete for the phasing analysis: strength and modulus "
    "growth, free shrinkage, creep coefficient and compliance per design code.\n\n"
    "`code` is one of \"ec2\" (EN 1992-1-1), \"bpel91\", \"ceb90\", \"bpel_bl\", \"fib2010\", "
    "\"aci_b3\", \"bhp1\", \"bhp2\", \"ec2_bhp1\", \"ec2_bhp2\" (EN 1992-2 Annex B); `cement` is "
    "\"slow\", \"normal\" or \"rapid\" (EN classes S, N, R). Units: MPa for fck and every "
    "stress and modulus, days for ages (ts, jb, jp, t, t0), percent for rh, mm for h0, cm for "
    "the BPEL mean radius rm (0 means h0/20), kg/m3 for the B3 mix (w, c, ag). `km` scales every "
    "modulus (a km past which a modulus would be infinite is refused, naming the largest it may be); "
    "`rho_s` and `n` set the reinforcement divisor 1 + n rho_s (n = 0: 15, or 9 for "
    "60 <= fck < 80). `material` limits creep and shrinkage to bars of that material id (a "
    "phasing run refuses an id no bar of its model has). "
    "`linear_creep=False` amplifies creep above 0.45 fc(t0); `tensile_creep=False` stops creep "
    "of fibres in tension. In the phasing runs (every kernel of solve_phasage, and "
    "solve_creep_phasing) they act on a bar under an axial force alone, at its mean stress N/A at "
    "mid-length, and on the concrete at a tendon; a run that creeps a bar that bends under either "
    "option is refused (its fibres stand at stresses its creep strains cannot follow one by one). "
    "Stresses are compression positive. Refused (ValueError naming the field, its range and unit): what "
    "is not a concrete in these units, a number in another unit among it (fck in Pa or GPa, h0 in m, rh as a "
    "fraction, the mix in t/m3): fck outside 1 to 1000 MPa, rh outside 1 to 100 %, h0 below 5 mm, "
    "rm above 0 and below 0.25 cm, km not above 0, rho_s outside 0 to 1, a negative ts or jb, w, c or ag "
    "other than 0 (not given) or 10 to 8000 kg/m3, and for aci_b3 a mix missing any of w, c and ag (the B3 "
    "creep and shrinkage are defined by the mix); then a field that still drives a modulus, creep or "
    "shrinkage past the finite numbers (a km so small that 1/E overflows), by name. A method whose value at the ages given would not be finite is refused the "
    "same way, and a loading age t0 at which the concrete has no modulus yet, or (ec2_bhp2) no strength at "
    "t0 - jb, which its basic creep reads.",

    ctor("Concrete(code, fck, cement=\"normal\", rh=80.0, h0=200.0, rm=0.0, ts=7.0, km=1.0, "
         "rho_s=0.0, n=0.0, jb=0.0, jp=0.0, theta_max=20.0, tpa=0.0, w=0.0, c=0.0, ag=0.0, "
         "material=None, linear_creep=True, tensile_creep=True)",
         [](Call& c) -> PyObject* {
           // The code and cement words are kept as text until all the arguments have been read. An
           // argument of the wrong type is therefore reported before an unknown word.
           std::string code_word = c.str(0);
           TimeDependentConcrete law;
           law.fck = c.finite(1);
           std::string cement_word = c.str(2);
           law.rh = c.finite(3);
           law.h0 = c.finite(4);
           law.rm = c.finite(5);
           law.ts = c.finite(6);
           law.km = c.finite(7);
           law.rho_s = c.finite(8);
           law.n = c.finite(9);
           law.jb = c.finite(10);
           law.jp = c.finite(11);
           law.theta_max = c.finite(12);
           law.tpa = c.finite(13);
           law.w = c.finite(14);
           law.c = c.finite(15);
           law.ag = c.finite(16);
           // Left empty when None is given, which means that creep and shrinkage are not limited
           // to the bars of one material.
           law.material = c.opt_i64(17);
           law.linear_creep = c.boolean(18);
           law.tensile_creep = c.boolean(19);
           // The code word is judged before the cement word.
           law.code = unwrap(hereditary::parse_concrete_code(code_word));
           law.cement = unwrap(hereditary::parse_cement(cement_word));
           // This must come after both words are parsed, because some refusals depend on the code:
           // aci_b3 needs w, c and ag, which the other codes may leave at 0.
           refuse_out_of_range(hereditary::concrete_law_refusal(law));
           // The law is moved into the new object, so nothing may read it after this line.
           return c.make_self(std::move(law));
         }),

    method_noargs("fcm($self)", "Mean compressive strength fck + 8 (MPa), for every code.",
                  [](Call& c) -> PyObject* {
                    // Goes straight to to_py without law_value: fck was held to 1 to 1000 MPa at
                    // construction, so fck + 8 lies between 9 and 1008 and cannot be infinite.
                    return to_py(hereditary::fcm(c.self<TimeDependentConcrete>()));
                  }),
    method("modulus($self, t)", "Elastic modulus E(t) in MPa at age t (days).",
           [](Call& c) -> PyObject* {
             double t = c.finite(0, 0.0);
             // The lambda takes the law as l and captures only the age, as law_value requires.
             // Using c.self inside it would make the search for the field at fault look at the
             // same law each time.
             return law_value(c, "modulus(" + fmt::shortest(t) + ")",
                              [&](const TimeDependentConcrete& l) { return hereditary::modulus(l, t); });
           }),
    method("strength($self, t)", "Mean compressive strength fc(t) in MPa at age t (days).",
           [](Call& c) -> PyObject* {
             double t = c.finite(0, 0.0);
             return law_value(c, "strength(" + fmt::shortest(t) + ")",
                              [&](const TimeDependentConcrete& l) { return hereditary::strength(l, t); });
           }),
    method("shrinkage($self, t)",
           "Free shrinkage strain at age t (days), shortening positive.",
           [](Call& c) -> PyObject* {
             double t = c.finite(0, 0.0);
             return law_value(c, "shrinkage(" + fmt::shortest(t) + ")",
                              [&](const TimeDependentConcrete& l) { return hereditary::shrinkage(l, t); });
           }),
    method("creep_coefficient($self, t, t0)",
           "Creep coefficient phi(t, t0) of concrete loaded at age t0 > 0 and observed at age t "
           "(days); 0 when t <= t0.",
           [](Call& c) -> PyObject* {
             // The two ages are read in the order of the signature, but only t0 goes through
             // loading_age. An observation age t at or before t0 is not an error and gives 0.
             double t = c.finite(0, 0.0);
             double t0 = loading_age(c, 1);
             return law_value(c, "creep_coefficient(" + fmt::shortest(t) + ", " + fmt::shortest(t0) + ")",
                              [&](const TimeDependentConcrete& l) { return hereditary::creep_coefficient(l, t, t0); });
           }),
    method("compliance($self, t, t0)",
           "Creep compliance J(t, t0) = 1/E(t0) + phi(t, t0)/Ec in 1/MPa (ages in days, loading age t0 > 0).",
           [](Call& c) -> PyObject* {
             double t = c.finite(0, 0.0);
             // The first term of J divides by E(t0), so a loading age without a modulus has to be
             // stopped here. With E(t0) = Ec = 30000 MPa and phi = 2, J is (1 + 2)/30000 = 1e-4
             // per MPa.
             double t0 = loading_age(c, 1);
             return law_value(c, "compliance(" + fmt::shortest(t) + ", " + fmt::shortest(t0) + ")",
                              [&](const TimeDependentConcrete& l) { return hereditary::compliance(l, t, t0); });
           }),
    method_noargs("creep_strain_ratio($self)",
                  "Rescaling factor of creep strain E(28)/Ec: 1/1.05 for the EN 1992 codes, "
                  "whose creep is referred to 1.05 Ecm, and 1 otherwise.",
                  [](Call& c) -> PyObject* {
                    // The library returns a pair, and only its first member, the ratio, is exposed
                    // to Python.
                    return to_py(
                        hereditary::creep_strain_ratio(c.self<TimeDependentConcrete>()).first);
                  }),
    method("creep_coefficient_nl($self, t, t0, sigma_c)",
           "Creep coefficient under the compressive stress sigma_c (MPa): phi(t, t0) times the "
           "nonlinear creep factor at fc(t0) when linear_creep is False (loading age t0 > 0). Refused: a "
           "sigma_c outside -1000 to 1000 MPa (one in Pa or kPa), and with linear_creep False one above "
           "fc(t0), which crushes the concrete.",
           [](Call& c) -> PyObject* {
             double t = c.finite(0, 0.0);
             double t0 = loading_age(c, 1);
             // Must follow the reading of t0, since the strength it compares with is taken at that
             // age. Swapping the two lines would not compile, and an unchecked t0 could ask for a
             // strength the law does not have.
             double s = creep_stress(c, 2, t0);
             return law_value(c,
                              "creep_coefficient_nl(" + fmt::shortest(t) + ", " + fmt::shortest(t0) + ", " +
                                  fmt::shortest(s) + ")",
                              [&](const TimeDependentConcrete& l) { return hereditary::creep_coefficient_nl(l, t, t0, s); });
           }),
    method("creep_strain_increment($self, t1, t2, t0, sigma_c)",
           "Creep strain over [t1, t2] (days) of a fibre loaded at age t0 > 0 under sigma_c (MPa, "
           "compression positive): sigma_c (phi(t2, t0) - phi(t1, t0))/Ec. sigma_c is refused as by "
           "creep_coefficient_nl.",
           [](Call& c) -> PyObject* {
             double t1 = c.finite(0, 0.0);
             double t2 = c.finite(1, 0.0);
             // The loading age is argument 2 here, after the two ends of the interval, and the
             // stress is argument 3. In creep_coefficient_nl they are arguments 1 and 2.
             double t0 = loading_age(c, 2);
             double s = creep_stress(c, 3, t0);
             return law_value(c,
                              "creep_strain_increment(" + fmt::shortest(t1) + ", " + fmt::shortest(t2) + ", " +
                                  fmt::shortest(t0) + ", " + fmt::shortest(s) + ")",
                              [&](const TimeDependentConcrete& l) {
                                // Takes the difference of two coefficients with the same loading
                                // age, so t1 and t2 share one origin. With 10 MPa, phi rising from
                                // 1.5 to 2.0 and Ec = 30000 MPa, the increment is 10 * 0.5 /
                                // 30000, about 1.67e-4.
                                return hereditary::creep_strain_increment(l, t1, t2, t0, s);
                              });
           }),
    static_method("nonlinear_creep_factor(sigma_c, fcm_t0)",
                  "Amplification factor of nonlinear creep, EN 1992-1-1 eq. 3.7: "
                  "exp(1.5 (max(sigma_c/fcm_t0, 0.45) - 0.45)), 1 when fcm_t0 <= 0 (MPa).",
                  [](Call& c) -> PyObject* {
                    double s = c.finite(0);
                    double f = c.finite(1);
                    // No law is at hand in a static method, so there is no linear_creep to look at
                    // and the crushing check applies whatever the caller intends.
                    if (auto why = hereditary::crushing_refusal(s, f)) raise_value_error(*why);
                    // At 12 MPa on a strength of 20 the ratio is 0.6 and the factor is exp(1.5 *
                    // 0.15), about 1.25. At 8 MPa the ratio 0.4 is raised to 0.45 and the factor
                    // is 1.
                    return to_py(hereditary::nonlinear_creep_factor(s, f));
                  }));

// Three eccentricities and a force define the parabola, and the methods derive the rest. Length is
// not stored, so balancing_udl and anchor_tangents take it as an argument, and the caller must
// give both the same one for their forces to balance.
TAVO_CLASS(
    Tendon, "Tendon",
    "tavo.Tendon: a parabolic prestressing tendon over one bar: eccentricities along the bar's "
    "local +y at the origin (e_start), mid-span (e_mid) and extremity (e_end), in m, and the "
    "effective force delivered to the concrete (force, N, compression positive, refused when "
    "negative).",

    ctor("Tendon(bar, e_start, e_mid, e_end, force)",
         [](Call& c) -> PyObject* {
           Tendon t;
           t.bar = c.i64(0);
           t.e_start = c.finite(1);
           t.e_mid = c.finite(2);
           t.e_end = c.finite(3);
           t.force = c.finite(4);
           // The tendon is checked before it becomes the Python object, so a negative force leaves
           // no half-made Tendon behind.
           return c.make_self(checked(t));
         }),

    method_noargs("sag($self)", "Parabolic sag e_mid - (e_start + e_end)/2 (m).",
                  [](Call& c) -> PyObject* { return to_py(prestress::sag(c.self<Tendon>())); }),
    method("balancing_udl($self, length)",
           "Equivalent uniform load of the tendon's curvature over a bar of the given length: "
           "-8 P sag / L^2 along local +y (N/m); 0 when length <= 0. It balances the anchor "
           "transverse forces +P e'(0) and -P e'(L) of anchor_tangents.",
           [](Call& c) -> PyObject* {
             double l = c.finite(0);
             // The refusal is asked with the same tendon and length as the computation below and
             // has to come first, since the formula divides by the square of the length.
             refuse_out_of_range(prestress::balancing_udl_refusal(c.self<Tendon>(), l));
             // With eccentricities (0, -0.3, 0) m, P = 1e6 N and L = 20 m, the sag is -0.3 m and
             // the load is -8 * 1e6 * (-0.3) / 400 = 6000 N/m, an upward 120 kN in total if +y is
             // up.
             return to_py(prestress::balancing_udl(c.self<Tendon>(), l));
           }),
    method_noargs("axial_force($self)", "Anchor force P (N).",
                  [](Call& c) -> PyObject* { return to_py(c.self<Tendon>().force); }),
    method_noargs("end_moments($self)", "Anchor moments (P e_start, P e_end) (N m).",
                  [](Call& c) -> PyObject* {
                    refuse_out_of_range(prestress::end_moments_refusal(c.self<Tendon>()));
                    return to_py(prestress::end_moments(c.self<Tendon>()));
                  }),
    method("anchor_tangents($self, length)",
           "Slopes (e'(0), e'(L)) of the tendon at both anchors over the given length; (0, 0) "
           "when length <= 0.",
           [](Call& c) -> PyObject* {
             double l = c.finite(0);
             refuse_out_of_range(prestress::anchor_tangents_refusal(c.self<Tendon>(), l));
             // For eccentricities (0, -0.3, 0) m over 20 m the slopes are -0.06 and +0.06. With P
             // = 1e6 N the anchor forces +P e'(0) and -P e'(L) are -60 kN each, which cancel the
             // 120 kN of the balancing load.
             return to_py(prestress::anchor_tangents(c.self<Tendon>(), l));
           }),
    method("e_at($self, xi)",
           "Eccentricity (m) at the relative abscissa xi along the bar (not clamped to [0, 1]).",
           [](Call& c) -> PyObject* {
             double xi = c.finite(0);
             refuse_out_of_range(prestress::e_at_refusal(c.self<Tendon>(), xi));
             // Outside [0, 1] the same parabola is continued: eccentricities (0, -0.3, 0) m give
             // +0.9 m at xi = 1.5, well off the bar, so the caller has to keep xi in range.
             return to_py(prestress::e_at(c.self<Tendon>(), xi));
           }),
    static_method("from_passage_points(bar, points, force)",
                  "A Tendon through passage points: the same as "
                  "PassageProfile(points).to_tendon(bar, force).",
                  [](Call& c) -> PyObject* {
                    std::int64_t bar = c.i64(0);
                    // The points are validated and the profile built before the force is read, so
                    // a bad profile is reported ahead of a bad force.
                    PassageProfile p = profile_of(c, 1);
                    double force = c.finite(2);
                    return new_object(checked(prestress::profile_to_tendon(p, bar, force)));
                  }));

// Holds the whole curve, unlike Tendon, which keeps three eccentricities. The profile serves to
// find alpha for the friction loss, and to_tendon then reduces it to what the bar analysis takes.
TAVO_CLASS(
    PassageProfile, "PassageProfile",
    "tavo.PassageProfile: a tendon profile through passage points (x, e) in m, at least three "
    "with strictly increasing x: piecewise parabolic with tangent continuity, giving e(x), "
    "e'(x) and the cumulative angular deviation alpha(x) (rad) that the friction loss uses. "
    "Slopes steeper than 0.4 are refused.",

    ctor("PassageProfile(points)",
         [](Call& c) -> PyObject* { return c.make_self(profile_of(c, 0)); }),

    method("e($self, x)", "Eccentricity (m) at abscissa x (m).",
           [](Call& c) -> PyObject* {
             double x = c.finite(0);
             return to_py(prestress::profile_e(c.self<PassageProfile>(), x));
           }),
    method("slope($self, x)", "Slope e'(x) at abscissa x (m).",
           [](Call& c) -> PyObject* {
             double x = c.finite(0);
             return to_py(prestress::profile_slope(c.self<PassageProfile>(), x));
           }),
    method("alpha($self, x)",
           "Cumulative absolute angular deviation (rad) from the first point to abscissa x: the "
           "alpha of friction_force.",
           [](Call& c) -> PyObject* {
             double x = c.finite(0);
             // Deviations add up as absolute values, so a curve that bends down and then up does
             // not cancel out. The result can be given directly to friction_force as alpha, with
             // the distance from the same end as s.
             return to_py(prestress::profile_alpha(c.self<PassageProfile>(), x));
           }),
    method_noargs("x_range($self)", "(first, last) abscissa of the passage points (m).",
                  [](Call& c) -> PyObject* {
                    return to_py(prestress::profile_x_range(c.self<PassageProfile>()));
                  }),
    method("to_tendon($self, bar, force)",
           "A Tendon on bar `bar` with force `force` whose eccentricities are the profile's at "
           "the first point, mid-way and the last point.",
           [](Call& c) -> PyObject* {
             std::int64_t bar = c.i64(0);
             double force = c.finite(1);
             // Only three readings of the profile survive. For points at x = 0, 5, 10 and 20 m the
             // eccentricities are taken at 0, 10 and 20, so the point at 5 no longer shapes the
             // tendon. The result is checked like a Tendon built by hand.
             return new_object(checked(prestress::profile_to_tendon(c.self<PassageProfile>(), bar, force)));
           }));

// ---------------------------------------------------------------- loss functions

TAVO_FUNCTION("ec2_relaxation(relax_class, t_hours, sigma_pi, fpk)",
              "Relaxation loss of prestressing steel, EN 1992-1-1 eq. 3.28-3.30, in MPa. "
              "relax_class: \"1\"/\"class1\"/\"ordinary\", \"2\"/\"class2\"/\"low\"/"
              "\"low_relaxation\" or \"3\"/\"class3\"/\"bars\"; t_hours: time in hours; "
              "sigma_pi: initial steel stress (MPa); fpk: characteristic tensile strength (MPa). "
              "0 when t_hours, sigma_pi or fpk is 0 or, for t_hours, negative. Refused (ValueError naming the "
              "field): an fpk other than 0 or 10 to 3000 MPa (the strengths of tendons: fpk in Pa or GPa is "
              "refused), a negative sigma_pi, and sigma_pi above fpk (steel stressed beyond its strength has "
              "broken).",
              [](Call& c) -> PyObject* {
                // opt_word is tried first against the list of class words, and when it yields
                // nothing the argument is read as an ordinary string. Either way one text reaches
                // the parser below.
                auto given = c.opt_word(0, prestress::kRelaxationClassWords);
                std::string word = given ? *given : c.str(0);
                double t = c.finite(1);
                double s = c.finite(2);
                double fpk = c.finite(3);
                // The class is parsed after the three numbers have been read, so a number of the
                // wrong type is reported before an unknown class word.
                auto cls = unwrap(prestress::parse_relaxation_class(word));
                // Stress and strength are judged together because the upper limit of sigma_pi is
                // fpk itself. This has to stand before the computation, which works with their
                // ratio.
                refuse_out_of_range(prestress::relaxation_stress_refusal(s, fpk));
                return to_py(prestress::ec2_relaxation(cls, t, s, fpk));
              });

TAVO_FUNCTION("friction_force(p0, mu, alpha, k, s)",
              "Tendon force after friction P = p0 exp(-(mu |alpha| + k max(s, 0))), in the unit "
              "of p0. mu per radian, alpha the cumulative angular deviation (rad), k the wobble "
              "coefficient per metre, s the distance from the stressing anchor (m). Refused (ValueError naming "
              "the field): a negative mu or k, a mu above 1 per rad, and a k other than 0 or 0.0001 to 0.1 per m, "
              "more or less than any duct has (mu in percent, k per km or per mm).",
              [](Call& c) -> PyObject* {
                double p0 = c.finite(0), mu = c.finite(1, 0.0), alpha = c.finite(2), k = c.finite(3, 0.0), s = c.finite(4);
                // The friction and wobble coefficients are checked one at a time, mu first, so the
                // message names a single field even when both are out of range.
                refuse_out_of_range(prestress::friction_refusal(mu));
                refuse_out_of_range(prestress::wobble_refusal(k));
                // With p0 = 1000 kN, mu = 0.2, alpha = 0.3 rad, k = 0.005 per m and s = 20 m the
                // exponent is -(0.06 + 0.1), which leaves about 852 kN. A negative s counts as 0
                // in the wobble term.
                return to_py(prestress::friction_force(p0, mu, alpha, k, s));
              });

TAVO_FUNCTION("anchorage_setback(ep, delta, p_slope)",
              "Anchorage set-back (draw-in) without a length bound: the tuple (omega, dsigma) "
              "with omega = sqrt(ep delta / p_slope) in m and dsigma = 2 p_slope omega in MPa. "
              "ep: steel modulus (MPa); delta: draw-in (m); p_slope: friction loss gradient of the "
              "steel stress (MPa/m). (0, 0) unless all three are positive. Refused (ValueError naming the "
              "field): an ep other than 0 or 50,000 to 300,000 MPa (the moduli of tendons: ep in Pa or GPa is "
              "refused), a delta above 0.05 m, beyond the draw-in of any anchorage (delta in mm).",
              [](Call& c) -> PyObject* {
                double ep = c.finite(0, 0.0), delta = c.finite(1), p = c.finite(2);
                refuse_out_of_range(prestress::steel_modulus_refusal(ep));
                // The modulus was checked alone just above, so a wrong unit in ep is reported
                // first. This second check sees all three inputs, on which the set-back depends
                // together.
                refuse_out_of_range(prestress::anchorage_setback_refusal(ep, delta, p));
                // For ep = 195000 MPa, delta = 0.006 m and p_slope = 10 MPa/m, omega is sqrt(117),
                // about 10.8 m, and dsigma is 2 * 10 * 10.8, about 216 MPa.
                return to_py(prestress::anchorage_setback(ep, delta, p));
              });

TAVO_FUNCTION("anchorage_setback_bounded(ep, delta, p_slope, l)",
              "Anchorage set-back of one anchor bounded by the tendon length l (m): the tuple "
              "(regime, omega, dsigma), regime \"wedge\" when the slipped zone omega (m) ends "
              "inside the tendon and \"full_length\" otherwise, dsigma the stress loss at the "
              "anchor (MPa). ep in MPa, delta in m, p_slope in MPa/m. Refused (ValueError naming the "
              "field): a draw-in on a tendon of non-positive length, an ep other than 0 or 50,000 to 300,000 "
              "MPa (the moduli of tendons: ep in Pa or GPa), and a draw-in delta above 2 % of l, more than "
              "any tendon stretches (delta in mm).",
              [](Call& c) -> PyObject* {
                const BoundedDrawIn d = bounded_draw_in(c);
                // Takes the values that bounded_draw_in has already checked. An unbounded slip of
                // 10.8 m ends inside a 50 m tendon and is a "wedge", while on an 8 m tendon it
                // reaches the far end and the regime is "full_length".
                auto r = unwrap(prestress::anchorage_setback_bounded(d.ep, d.delta, d.p_slope, d.l));
                // The regime is turned into its word for Python, so callers compare text. Renaming
                // a regime in the library changes what this function returns.
                return to_py(std::make_tuple(std::string(prestress::regime_name(r.regime)),
                                             r.omega, r.dsigma));
              });

TAVO_FUNCTION("anchorage_setback_double_end(ep, delta, p_slope, l, ends)",
              "Anchorage set-back by tensioning ends: the tuple (dsigma_origin, omega_origin, "
              "dsigma_extremity, omega_extremity, overlap), stresses in MPa and lengths in m. "
              "ends (exact words): \"or\" or \"ex\" for one anchor, \"or_ex\" or \"ex_or\" for "
              "both, locked off in that order; overlap tells that the two slipped zones meet. "
              "ep in MPa, delta and l in m, p_slope in MPa/m; refused as anchorage_setback_bounded refuses "
              "them.",
              [](Call& c) -> PyObject* {
                const BoundedDrawIn d = bounded_draw_in(c);
                std::string word = c.str(4);
                // The word is parsed after the numbers have been checked, and the order of the
                // ends within it matters: "or_ex" and "ex_or" lock off the same two anchors in
                // opposite sequence.
                auto ends = unwrap(prestress::parse_tensioning_ends(word));
                auto r = unwrap(prestress::setback_bounded(d.ep, d.delta, d.p_slope, d.l, ends));
                // The five values follow the documented order, stress before length for each end,
                // which is the reverse of omega before dsigma in the single-anchor functions.
                return to_py(std::make_tuple(r.dsigma_origin, r.omega_origin, r.dsigma_extremity,
                                             r.omega_extremity, r.overlap));
              });

TAVO_FUNCTION("elastic_shortening_loss(ep, ec, sigma_c)",
              "Elastic shortening loss (ep/ec) sigma_c in MPa; ep and ec the steel and concrete "
              "moduli (MPa), sigma_c the concrete stress at the tendon (MPa, compression "
              "positive). 0 when ec = 0. Refused (ValueError naming the field): an ep other than 0 or 50,000 "
              "to 300,000 MPa (the moduli of tendons: ep in Pa or GPa), an ec other than 0 or 1,000 to "
              "100,000 MPa (the moduli of concretes: ec in Pa or GPa), and a sigma_c beyond 1,000 MPa either "
              "way, the strength of the strongest concrete (sigma_c in Pa or kPa).",
              [](Call& c) -> PyObject* {
                double ep = c.finite(0, 0.0), ec = c.finite(1, 0.0), s = c.finite(2);
                refuse_out_of_range(prestress::elastic_shortening_refusal(ep, ec, s));
                // The concrete strain sigma_c/ec is imposed on the steel: with ep = 195000, ec =
                // 32500 and sigma_c = 10 MPa the ratio is 6 and the loss is 60 MPa. An ec of 0
                // passes the check above and gives 0, not a division by zero.
                return to_py(prestress::elastic_shortening_loss(ep, ec, s));
              });

TAVO_FUNCTION("deferred_loss(ep, ec, eps_shrinkage, phi_creep, sigma_c, relaxation, cf)",
              "Combined deferred loss in MPa: cf relaxation + ep eps_shrinkage + (ep/ec) "
              "phi_creep sigma_c (the creep term only when ec > 0). ep, ec, sigma_c (compression "
              "positive) and relaxation in MPa; cf scales the relaxation term alone (5/6 when "
              "shrinkage and creep act with relaxation, 1 otherwise, BPEL 91); eps_shrinkage the free "
              "shrinkage strain (m/m). Refused (ValueError naming the field): ep, ec and sigma_c as "
              "elastic_shortening_loss refuses them, an eps_shrinkage below 0 or above 0.01 (a strain in per "
              "mille or micro-strain), a phi_creep below 0 or above 10 (one in percent), a relaxation below 0 "
              "or above 3000 MPa (one in Pa), a cf below 0 or above 1.",
              [](Call& c) -> PyObject* {
                double ep = c.finite(0, 0.0), ec = c.finite(1, 0.0), eps = c.finite(2), phi = c.finite(3), s = c.finite(4),
                       relax = c.finite(5), cf = c.finite(6);
                // One call checks all seven inputs before anything is added up. A strain in per
                // mille or a creep coefficient in percent would otherwise give a finite but far
                // too large loss with no sign of the mistake.
                refuse_out_of_range(prestress::deferred_loss_refusal(ep, ec, eps, phi, s, relax, cf));
                // With cf = 5/6, relaxation 60, ep = 195000, ec = 32500 and sigma_c = 10 MPa,
                // shrinkage 0.0003 and phi = 2, the terms are 50 + 58.5 + 120 = 228.5 MPa. With ec
                // = 0 the creep term drops out and 108.5 MPa is left.
                return to_py(prestress::deferred_loss(ep, ec, eps, phi, s, relax, cf));
              });

}  // namespace tavo::py

#pragma once
// Prestressing tendons and the classical prestress losses.
//
// Units of the loss formulas: steel stresses and moduli (ep, ec, sigma_c,
// sigma_pi, fpk, the returned stress losses) in MPa; lengths (delta, l, s,
// the set-back length) in m; angles in rad; mu per radian, k per metre;
// relaxation time in hours; forces in the caller's unit. The p_slope of the
// set-back formulas is the friction loss gradient of the steel stress in
// MPa/m. These are not the model's N and Pa: a caller working in model
// units converts before calling.
//
// Tendon geometry is in the caller's length unit, eccentricities along the
// bar's local +y, slopes dimensionless.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavo/model/materials/hereditary.hpp"
#include "tavo/model/materials/steel.hpp"
#include "tavo/model/services/result.hpp"
#include "tavo/model/text/range.hpp"

namespace tavo::prestress {

// A parabolic tendon over one bar.
struct Tendon {
  std::int64_t bar = 0;
  double e_start = 0.0;  // eccentricity at the bar origin
  double e_mid = 0.0;    // at mid-length
  double e_end = 0.0;    // at the extremity
  double force = 0.0;    // effective force delivered to the concrete, compression positive
};

// The first field outside what a tendon can be: finite eccentricities and a
// force that compresses the concrete (a tendon pulls, it never pushes).
std::optional<RangeRefusal> tendon_refusal(const Tendon& t);

double sag(const Tendon& t);                  // e_mid - (e_start + e_end)/2
double e_at(const Tendon& t, double xi);      // quadratic through the three values, any xi
std::pair<double, double> end_moments(const Tendon& t);  // (P e_start, P e_end)
// Uniform load balancing the tendon's curvature: -8 P sag / L^2; 0 when L <= 0.
double balancing_udl(const Tendon& t, double length);
// (e'(0), e'(L)); (0, 0) when L <= 0.
std::pair<double, double> anchor_tangents(const Tendon& t, double length);
// The field that drives balancing_udl beyond the finite numbers (a sag, a
// force or a length whose load overflows); nothing when the load is finite.
// Likewise for the anchor moments (the force), the anchor slopes (the
// length) and the eccentricity at a relative abscissa (xi).
std::optional<RangeRefusal> balancing_udl_refusal(const Tendon& t, double length);
std::optional<RangeRefusal> end_moments_refusal(const Tendon& t);
std::optional<RangeRefusal> anchor_tangents_refusal(const Tendon& t, double length);
std::optional<RangeRefusal> e_at_refusal(const Tendon& t, double xi);

// One parabola e(x) = a x^2 + b x + c in absolute abscissa over [x_start, x_end].
struct ProfileSpan {
  double x_start, x_end, a, b, c;
};
// Piecewise parabola with tangent continuity through passage points.
struct PassageProfile {
  std::vector<ProfileSpan> spans;  // never empty, ascending
};

// Steepest duct slope the parabolic (small-slope) model accepts.
inline constexpr double kMaxProfileSlope = 0.4;

Result<PassageProfile, std::string> build_passage_profile(
    const std::vector<std::pair<double, double>>& points);
double profile_e(const PassageProfile& p, double x);
double profile_slope(const PassageProfile& p, double x);
// Cumulative absolute angular deviation from the first point (rad).
double profile_alpha(const PassageProfile& p, double x);
std::pair<double, double> profile_x_range(const PassageProfile& p);
Tendon profile_to_tendon(const PassageProfile& p, std::int64_t bar, double force);

// ---------------------------------------------------------------- physical ranges
// What a tendon's numbers can be in the units of the losses. Outside, a
// number is in another unit, and the formulas would answer without a word.

// The moduli of the tendons prestressed structures are built with, MPa:
// steels near 195,000 to 205,000, carbon, aramid and glass fibre tendons
// down to some 50,000. Outside, ep is in another unit (Pa, GPa, ksi).
inline constexpr double kMinSteelModulus = steel::kMinModulus, kMaxSteelModulus = steel::kMaxModulus;
// The stresses a tendon is jacked to, and the strengths of its steel, MPa:
// above any strand's strength, or so low that the draw-in of its wedges
// would take it all, a stress is in another unit (a force in kN, an area in
// mm2 or cm2, a strength in Pa or GPa).
inline constexpr double kMinTendonStress = steel::kMinStrength, kMaxTendonStress = steel::kMaxStrength;
// No tendon stretches by 2 % of its length when jacked: a draw-in beyond
// that is in mm, not m.
inline constexpr double kMaxDrawInShare = 0.02;
// Where no length bounds it, a draw-in is that of the wedges of an
// anchorage, some 4 to 12 mm: 50 mm is beyond every system, and one in mm
// (6 for 0.006) is far above.
inline constexpr double kMaxDrawIn = 0.05;
inline constexpr double kMinConcreteModulus = hereditary::kMinModulus,
                        kMaxConcreteModulus = hereditary::kMaxModulus;
// A free shrinkage strain, dimensionless: ultimate values of concretes
// stay near 0.0002 to 0.0015; in per mille or micro-strain (0.3, 300) a
// strain is far above 1 %.
inline constexpr double kMaxShrinkage = 0.01;
// Friction of a tendon in its duct: mu per radian of deviation, 0.05 to
// 0.5 for strands and bars in steel or plastic ducts; k per metre of the
// unintended wobble, some 0.0005 to 0.01. A mu in percent, or a k per km,
// is far above them; a k per mm far below, where 0 still means no wobble.
inline constexpr double kMaxFriction = 1.0, kMinWobble = 1e-4, kMaxWobble = 0.1;
// A creep coefficient phi(t, t0) of concrete, dimensionless: some 1 to 4,
// up to 6 or so for concrete loaded young in dry air; in percent (200 for
// 2) it is far above 10.
inline constexpr double kMaxCreepCoefficient = 10.0;

// ">= 50000 and <= 300000 MPa", the moduli of tendons as a refusal words them.
std::string steel_modulus_range();
// A modulus ep (MPa) other than 0 (not given) or one of a tendon.
std::optional<RangeRefusal> steel_modulus_refusal(double ep);
// ">= 10 and <= 3000 MPa", the stresses of tendons as a refusal words them.
std::string tendon_stress_range();
// A concrete modulus ec (MPa) other than 0 (not given) or one of a concrete.
std::optional<RangeRefusal> concrete_modulus_refusal(double ec);
// A concrete stress sigma_c (MPa, compression positive) beyond the strength
// of the strongest concrete made (hereditary::kMaxFck), either way: in Pa
// or kPa a stress is far beyond it.
std::optional<RangeRefusal> concrete_stress_refusal(double sigma_c);
// A shrinkage strain eps_shrinkage below 0 or above kMaxShrinkage.
std::optional<RangeRefusal> shrinkage_refusal(double eps_shrinkage);
// A friction coefficient mu (per rad) below 0 or above kMaxFriction; a
// wobble k (per m) other than 0 (none) or within kMinWobble, kMaxWobble.
std::optional<RangeRefusal> friction_refusal(double mu);
std::optional<RangeRefusal> wobble_refusal(double k);
// A draw-in delta (m) beyond 2 % of the length (m) of the tendon it slips
// on, more than any tendon stretches: a draw-in in mm. Nothing on a length
// that is not positive, which has no tendon to measure it by.
std::optional<RangeRefusal> draw_in_refusal(double delta, double length);
// A draw-in delta (m) above kMaxDrawIn, where no tendon length bounds it.
std::optional<RangeRefusal> anchor_draw_in_refusal(double delta);

// ---------------------------------------------------------------- losses

// P(s) = p0 exp(-(k max(s, 0) + mu |alpha|)).
double friction_force(double p0, double mu, double alpha, double k, double s);

// Unbounded draw-in: (omega, dsigma) with omega = sqrt(ep delta / p_slope)
// and dsigma = 2 p_slope omega; (0, 0) unless ep, delta and p_slope are > 0.
std::pair<double, double> anchorage_setback(double ep, double delta, double p_slope);
// A draw-in above kMaxDrawIn (anchor_draw_in_refusal), then the argument
// that makes the unbounded draw-in infinite (a friction slope so flat that
// the slipped zone has no end); nothing when both are finite.
std::optional<RangeRefusal> anchorage_setback_refusal(double ep, double delta, double p_slope);

enum class SetbackRegime : std::uint8_t { Wedge, FullLength };
std::string_view regime_name(SetbackRegime r);  // "wedge", "full_length"

struct Setback {
  SetbackRegime regime;
  double omega;   // length of the slipped zone, m
  double dsigma;  // stress loss at the anchor, MPa
};
// Draw-in of one anchor bounded by the tendon length l (m). Refuses a
// non-positive length when there is a slip to absorb, and a length (or
// draw-in) that makes the loss infinite.
Result<Setback, std::string> anchorage_setback_bounded(double ep, double delta, double p_slope,
                                                       double l);

enum class TensioningEnds : std::uint8_t { Or, Ex, OrEx, ExOr };
// Matched exactly: "or", "ex", "or_ex", "ex_or".
Result<TensioningEnds, std::string> parse_tensioning_ends(std::string_view word);

struct DoubleEndSetback {
  double dsigma_origin, omega_origin, dsigma_extremity, omega_extremity;
  bool overlap;  // the slipped zones of two anchors meet
};
Result<DoubleEndSetback, std::string> setback_bounded(double ep, double delta, double p_slope,
                                                      double l, TensioningEnds ends);

// One stretch of a tendon drawn over several bars, in the order the tendon
// runs from its origin anchor. Friction grows with the exponent
// beta = mu alpha + k x: by `kink` where the stretch starts (the angle
// between its duct and the previous one's, times mu; 0 for the first) and
// at the constant `rate` along it (a parabola's slope changes linearly,
// so mu |e'(L) - e'(0)| / L + k, per m).
struct TendonStretch {
  double length = 0.0;  // m
  double kink = 0.0;
  double rate = 0.0;
};

// The force of one stretch after the losses at tensioning: where it starts
// (past the kink), its mean along the stretch and where it ends.
struct StretchForce {
  double start = 0.0, mean = 0.0, end = 0.0;
};

// The force along a tendon of several stretches after friction and the
// draw-in at each stressed anchor, stretch by stretch (in the unit of p0).
// Jacked to p0 and locked off one anchor after the other in the order of
// `ends`: each slip reverses the friction from its anchor over the set-back
// length, where the force is the mirror image of the diagram about its level
// there, and the force lost along the tendon is slip_area = ep delta ap
// (force times m). A slip that reaches the lowest force of the diagram
// shortens the whole tendon evenly by the rest (the full-length trapezoid of
// one anchor). With both ends, the second jack takes the tendon from its
// anchor up to where its friction diagram meets what the first lock-off
// left (the first anchor's force rises when it reaches it), and the second
// slip runs on past the first set-back length, down to the force the first
// lock-off left; where it crosses steel the second jack did not move, the
// friction keeps its way and the force falls by the loss reached there. The
// force at every point depends on the tendon alone, not on how it is cut
// into stretches. Refused when the draw-in would leave the tendon slack. A
// tendon without force (p0 = 0) has no draw-in.
Result<std::vector<StretchForce>, std::string> tendon_chain_forces(const std::vector<TendonStretch>& stretches, double p0,
                                                             TensioningEnds ends, double slip_area);

// (ep/ec) sigma_c; 0 when ec <= 0. sigma_c compression positive, MPa.
double elastic_shortening_loss(double ep, double ec, double sigma_c);
// The first argument outside its range: ep (steel_modulus_refusal), ec
// (concrete_modulus_refusal), sigma_c (concrete_stress_refusal). Within
// them the loss is finite.
std::optional<RangeRefusal> elastic_shortening_refusal(double ep, double ec, double sigma_c);

// Steel relaxation classes of EN 1992-1-1 3.3.2.
enum class RelaxationClass : std::uint8_t { Class1Ordinary, Class2LowRelaxation, Class3Bars };
// "1"/"class1"/"ordinary", "2"/"class2"/"low"/"low_relaxation",
// "3"/"class3"/"bars", after ASCII lower-casing.
Result<RelaxationClass, std::string> parse_relaxation_class(std::string_view word);
// Those words, as a refusal lists them.
inline constexpr std::string_view kRelaxationClassWords =
    "\"1\"/\"class1\"/\"ordinary\", \"2\"/\"class2\"/\"low\"/\"low_relaxation\" or \"3\"/\"class3\"/\"bars\"";
// The save-point words "class1_ordinary", "class2_low_relaxation", "class3_bars".
std::string_view relaxation_class_word(RelaxationClass c);

// Relaxation loss of EN 1992-1-1 eq. 3.28 to 3.30 after t_hours (MPa). The
// single definition of relaxation: the loss chain of a phasing run evaluates
// rho(tau) with this same function so that both always agree to the bit.
double ec2_relaxation(RelaxationClass cls, double t_hours, double sigma_pi, double fpk);
// The stresses of the relaxation loss: a strength fpk of 0 (not given) or
// one of a tendon (kMinTendonStress to kMaxTendonStress MPa: in Pa or GPa
// the law, a ratio of stresses, answers in that unit), then an initial
// stress sigma_pi that is not negative, and not above fpk when fpk is given:
// steel stressed beyond its strength has broken, and the relaxation law,
// whose stress ratio stops at 1, would return losses no steel shows
// (147,762 MPa for 1e6 MPa against fpk 1860).
std::optional<RangeRefusal> relaxation_stress_refusal(double sigma_pi, double fpk);

// cf relaxation + ep eps_shrinkage + (ep/ec) phi_creep sigma_c (the creep
// term only when ec > 0). cf scales the relaxation term alone.
double deferred_loss(double ep, double ec, double eps_shrinkage, double phi_creep, double sigma_c,
                     double relaxation, double cf);
// The first of ep, ec, eps_shrinkage, phi_creep, sigma_c, relaxation and
// cf outside its range: ep, ec and sigma_c as elastic_shortening_refusal,
// eps_shrinkage as shrinkage_refusal, phi_creep within 0 and
// kMaxCreepCoefficient, the relaxation loss within 0 and kMaxTendonStress
// MPa (in Pa it is far above), cf within 0 and 1. Within them the loss is
// finite.
std::optional<RangeRefusal> deferred_loss_refusal(double ep, double ec, double eps_shrinkage, double phi_creep,
                                                  double sigma_c, double relaxation, double cf);

}  // namespace tavo::prestress

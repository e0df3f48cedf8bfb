/*
 * Turns design-spectrum parameters into a checked Spectrum value and reads spectral acceleration
 * from it at a given period. Four constructors refuse bad input with a text naming the datum, and
 * otherwise store their parameters in one shape: a point table, the two EN 1998-1 forms or PS-92.
 * spectrum_sa then picks the evaluator that fits the stored shape. The evaluators divide by corner
 * periods and q without testing them again, so they rely on what the constructors let through.
 * Nothing is cached or changed between calls.
 */
#include "tavo/analysis/dynamics/spectra.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include "tavo/model/text/format.hpp"
#include "tavo/model/text/range.hpp"

namespace tavo::analysis {
namespace {

using fmt::shortest;

bool finite(double v) { return std::isfinite(v); }

// Refusal texts name the constructor and the clause the datum comes from.
std::string need(std::string_view ctor, std::string_view what, std::string_view rule, double got) {
  return std::string(ctor) + ": " + std::string(what) + " must be " + std::string(rule) +
         " (got " + shortest(got) + ")";
}

// Zero ag is accepted and gives a spectrum of zeros; zero s is refused. Both EN 1998-1
// constructors share this test, and ctor only labels the refusal.
Result<Unit, std::string> check_ag_s(std::string_view ctor, double ag, double s) {
  if (!(finite(ag) && ag >= 0.0))
    return fail(need(ctor, "ag (design ground acceleration)", "finite and >= 0", ag));
  if (!(finite(s) && s > 0.0))
    return fail(need(ctor, "s (soil factor, EN 1998-1 Tables 3.2/3.3)", "finite and > 0", s));
  return Unit{};
}

// Corner periods of the EN 1998-1 shapes: a zero TB divides 0/0 at T = 0 and a
// TD below TC makes the last branch read zero acceleration beyond TC.
Result<Unit, std::string> check_corners(std::string_view ctor, double tb, double tc, double td) {
  if (!(finite(tb) && finite(tc) && finite(td) && tb > 0.0 && tb <= tc && tc <= td))
    return fail(std::string(ctor) +
                ": corner periods must be finite with 0 < tb <= tc <= td (EN 1998-1 Tables "
                "3.2/3.3) (got tb=" +
                shortest(tb) + ", tc=" + shortest(tc) + ", td=" + shortest(td) + ")");
  return Unit{};
}

// The damping correction of EN 1998-1 eq. 3.6, eta = sqrt(10 / (5 + xi))
// with xi in percent: at least 0.55 by the code, and at most sqrt(2), its
// value without viscous damping; a ratio given where eta goes (5 for 5 %)
// is far above.
constexpr double kMinEta = 0.55, kMaxEta = std::numbers::sqrt2;

// Larger of two values; a not-a-number side is ignored.
double larger(double a, double b) { return std::fmax(a, b); }

// Serves both as the amplitude at T = 0 in sa_ec8_design and as a decay exponent in sa_ps92, so
// changing it moves both.
constexpr double kTwoThirds = 2.0 / 3.0;
constexpr double kFiveThirds = 5.0 / 3.0;

double sa_table(const SpectrumTable& tab, double t) {
  const auto& p = tab.points;
  if (p.empty()) return 0.0;
  if (p.front().first >= t) return p.front().second;
  if (t >= p.back().first) return p.back().second;
  for (std::size_t k = 0; k + 1 < p.size(); ++k) {
    const auto [t0, s0] = p[k];
    const auto [t1, s1] = p[k + 1];
    if (t0 <= t && t <= t1) {
      const double w = std::fabs(t1 - t0) < std::numeric_limits<double>::epsilon()
                           ? 0.0
                           : (t - t0) / (t1 - t0);
      return s0 + (s1 - s0) * w;
    }
  }
  // Not reached for ascending periods: the end tests leave t strictly inside the table, so some
  // segment brackets it.
  return p.back().second;
}

// The branches run in ascending period, each relying on the earlier ones having failed, so T is
// above zero wherever it divides. At T = 0 the result is ag * s whatever eta is. With ag = s = eta
// = 1, tc = 0.5 and td = 2, T = 1 reads 1.25 and T = 4 reads 1 / 16 * 2.5 = 0.15625.
double sa_ec8_elastic(const Ec8Elastic& e, double T) {
  const double plateau = e.ag * e.s * e.eta * 2.5;
  if (e.tb >= T) return ((2.5 * e.eta - 1.0) * (T / e.tb) + 1.0) * (e.ag * e.s);
  if (e.tc >= T) return plateau;
  if (e.td >= T) return (e.tc / T) * plateau;
  return (e.tc * e.td) / (T * T) * plateau;
}

// Starts at two thirds of ag * s and reaches the plateau A at tb. The floor carries ag but not s:
// with ag = 2, s = 1, q = 5, beta = 0.2, tc = 0.5 and td = 2, A is 1 and T = 2 would give 0.25, so
// the floor of 0.4 is read.
double sa_ec8_design(const Ec8Design& e, double T) {
  const double A = (2.5 / e.q) * (e.ag * e.s);
  if (e.tb >= T) return ((2.5 / e.q - kTwoThirds) * (T / e.tb) + kTwoThirds) * (e.ag * e.s);
  if (e.tc >= T) return A;
  const double floor = e.beta * e.ag;  // lower bound only beyond TC (EN 1998-1 eq. 3.15/3.16)
  if (e.td >= T) return larger((e.tc / T) * A, floor);
  return larger((e.tc * e.td) / (T * T) * A, floor);
}

// r is a multiple of ag, applied once at the end. Beyond tc the design form falls more slowly than
// the other: for site S1 at T = 3.2 it reads 2.5 * 0.125^(2/3) = 0.625 against 2.5 * 0.4 / 3.2 =
// 0.3125.
double sa_ps92(const Ps92& p, double T) {
  double r;
  if (p.design) {
    if (p.tb >= T)
      r = larger(p.rm / p.q, p.ra + (p.rm - p.ra) * T / p.tb);
    else if (p.tc >= T)
      r = p.rm;
    else if (p.td >= T)
      r = p.rm * std::pow(p.tc / T, kTwoThirds);
    else
      r = p.rm * std::pow(p.tc / p.td, kTwoThirds) * std::pow(p.td / T, kFiveThirds);
  } else {
    // Falls as 1 / T up to td and as 1 / T^2 beyond; the two branches agree at T = td, where the
    // added factor is 1.
    if (p.tb >= T)
      r = p.ra + (p.rm - p.ra) * T / p.tb;
    else if (p.tc >= T)
      r = p.rm;
    else if (p.td >= T)
      r = p.rm * p.tc / T;
    else
      r = (p.rm * p.tc / T) * (p.td / T);
  }
  return p.ag * r;
}

// ra is the amplitude at T = 0 and rm the plateau. Rows do not pass through check_corners, so a
// new one must itself keep 0 < tb <= tc <= td.
struct Ps92Site {
  const char* name;
  double tb, tc, td, ra, rm;
};
// NF P06-013 5.22: corner periods and normalized amplitudes per site class.
constexpr Ps92Site kPs92Sites[] = {
    {"S0", 0.15, 0.30, 2.67, 1.0, 2.5},
    {"S1", 0.20, 0.40, 3.20, 1.0, 2.5},
    {"S2", 0.30, 0.60, 3.85, 0.9, 2.25},
    {"S3", 0.45, 0.90, 4.44, 0.8, 2.0},
};

// The range from tab to carriage return also takes in newline, vertical tab and form feed. Plain
// comparisons do not depend on the locale and are defined for negative char values.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

Result<Spectrum, std::string> spectrum_table(std::vector<std::pair<double, double>> points) {
  if (points.empty())
    return fail(
        "spectrum table is empty: supply at least one (period, Sa) point (an empty table would "
        "read zero acceleration at every period)");
  for (std::size_t k = 0; k < points.size(); ++k) {
    const auto [t, sa] = points[k];
    if (!(finite(t) && t >= 0.0))
      return fail("spectrum table point " + std::to_string(k) + ": period must be finite and >= 0 (got " +
                  shortest(t) + ")");
    if (!finite(sa))
      return fail("spectrum table point " + std::to_string(k) + ": Sa must be finite (got " +
                  shortest(sa) + ")");
    // Equal periods pass, which lets a table hold a step. The previous period has already been
    // found finite, so the comparison is meaningful.
    if (k > 0 && t < points[k - 1].first)
      return fail("spectrum table periods must be ascending: point " + std::to_string(k) +
                  " has period " + shortest(t) + " after " + shortest(points[k - 1].first));
  }
  return Spectrum{SpectrumTable{std::move(points)}};
}

Result<Spectrum, std::string> spectrum_ec8_elastic(double ag, double s, double tb, double tc,
                                                   double td, double eta) {
  constexpr std::string_view c = "ec8_elastic";
  if (auto r = check_ag_s(c, ag, s); !r) return fail(std::move(r).error());
  if (auto r = check_corners(c, tb, tc, td); !r) return fail(std::move(r).error());
  // The sense is reversed from the checks above: here a value that tests true is the refusal.
  if (auto r = explained(refuse_unless_within("eta (damping correction factor, EN 1998-1 3.2.2.2(3))", eta,
                                              kMinEta, kMaxEta),
                         "sqrt(10 / (5 + xi)) for a viscous damping xi of 0 % or more"))
    return fail(std::string(c) + ": " + to_string(*r));
  return Spectrum{Ec8Elastic{ag, s, tb, tc, td, eta}};
}

Result<Spectrum, std::string> spectrum_ec8_design(double ag, double s, double tb, double tc,
                                                  double td, double q, double beta) {
  constexpr std::string_view c = "ec8_design";
  if (auto r = check_ag_s(c, ag, s); !r) return fail(std::move(r).error());
  if (auto r = check_corners(c, tb, tc, td); !r) return fail(std::move(r).error());
  if (!(finite(q) && q > 0.0))
    return fail(need(c, "q (behaviour factor, EN 1998-1 3.2.2.5)", "finite and > 0", q));
  if (auto r = explained(refuse_unless_within("beta (lower-bound factor, EN 1998-1 3.2.2.5(4))", beta, 0.0, 1.0),
                         "a fraction of ag (0.2 recommended)"))
    return fail(std::string(c) + ": " + to_string(*r));
  return Spectrum{Ec8Design{ag, s, tb, tc, td, q, beta}};
}

// The site is matched without regard to outer blanks or letter case: " s1 " becomes "S1", but "S
// 1" is refused. It is looked up before ag and q are checked, so an unknown site is reported
// first.
Result<Spectrum, std::string> spectrum_ps92(double ag, std::string_view site, double q,
                                            bool design) {
  std::size_t b = 0, e = site.size();
  while (b < e && is_space(site[b])) ++b;
  while (e > b && is_space(site[e - 1])) --e;
  std::string key(site.substr(b, e - b));
  for (char& ch : key)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  const Ps92Site* row = nullptr;
  for (const auto& r : kPs92Sites)
    if (key == r.name) row = &r;
  if (!row) return fail("unknown PS-92 site '" + std::string(site) + "' (use S0..S3)");
  if (!(finite(ag) && ag >= 0.0))
    return fail(need("ps92", "ag (aN*tau*rho, NF P06-013 5.21)", "finite and >= 0", ag));
  // Checked for both forms, so a caller with design false must still pass a positive q.
  if (!(finite(q) && q > 0.0))
    return fail(need("ps92", "q (behaviour coefficient, NF P06-013 5.23)", "finite and > 0", q));
  return Spectrum{Ps92{design, ag, row->tb, row->tc, row->td, row->ra, row->rm, q}};
}

Result<double, std::string> spectrum_sa(const Spectrum& sp, double t) {
  // Must come before the clamp: fmax ignores a NaN side, so a NaN period would otherwise read as T
  // = 0.
  if (!finite(t)) return fail("sa: period t must be finite (got " + shortest(t) + ")");
  const double T = std::fmax(t, 0.0);
  return std::visit(
      [&](const auto& v) -> double {
        using V = std::decay_t<decltype(v)>;
        // The table takes t unclamped, since a negative period reads its first point anyway. The
        // last branch takes whatever shape is left, so a new one needs its own branch before it.
        if constexpr (std::is_same_v<V, SpectrumTable>)
          return sa_table(v, t);
        else if constexpr (std::is_same_v<V, Ec8Elastic>)
          return sa_ec8_elastic(v, T);
        else if constexpr (std::is_same_v<V, Ec8Design>)
          return sa_ec8_design(v, T);
        else
          return sa_ps92(v, T);
      },
      sp.shape);
}

}  // namespace tavo::analysis

// Prestress losses: friction, draw-in, elastic shortening, relaxation and
// the combined deferred loss. Stresses in MPa, lengths in m.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "tavo/model/text/format.hpp"
#include "tavo/model/text/format_debug.hpp"
#include "tavo/model/materials/hereditary.hpp"
#include "tavo/model/materials/prestress.hpp"

namespace tavo::prestress {

namespace {

// The draw-in's two overflows, named by the argument that drives them: the
// slip ep delta, and the wedge's loss at the anchor.
RangeRefusal slip_overflow(double delta) { return {"delta", "small enough that ep delta is finite", delta}; }
RangeRefusal wedge_loss_overflow(double p_slope) {
  return {"p_slope", "small enough that dsigma = 2 p_slope omega is finite", p_slope};
}

}  // namespace

std::string steel_modulus_range() { return within_text(kMinSteelModulus, kMaxSteelModulus, "MPa"); }

std::optional<RangeRefusal> steel_modulus_refusal(double ep) {
  return refuse_unless_unset_or_within("ep", ep, kMinSteelModulus, kMaxSteelModulus, "MPa");
}

std::string tendon_stress_range() { return within_text(kMinTendonStress, kMaxTendonStress, "MPa"); }

std::optional<RangeRefusal> concrete_modulus_refusal(double ec) {
  return refuse_unless_unset_or_within("ec", ec, kMinConcreteModulus, kMaxConcreteModulus, "MPa");
}

std::optional<RangeRefusal> concrete_stress_refusal(double sigma_c) {
  return refuse_unless_within("sigma_c", sigma_c, -hereditary::kMaxFck, hereditary::kMaxFck, "MPa");
}

std::optional<RangeRefusal> shrinkage_refusal(double eps_shrinkage) {
  return refuse_unless_within("eps_shrinkage", eps_shrinkage, 0.0, kMaxShrinkage, "m/m");
}

std::optional<RangeRefusal> friction_refusal(double mu) {
  return refuse_unless_within("mu", mu, 0.0, kMaxFriction, "per rad");
}

std::optional<RangeRefusal> wobble_refusal(double k) {
  return refuse_unless_unset_or_within("k", k, kMinWobble, kMaxWobble, "per m");
}

std::optional<RangeRefusal> draw_in_refusal(double delta, double length) {
  const double most = kMaxDrawInShare * length;
  if (!(length > 0.0) || !(delta > most)) return std::nullopt;
  return RangeRefusal{"delta",
                      "<= " + fmt::shortest(most) + " m, 2 % of the tendon's length of " + fmt::shortest(length) + " m",
                      delta};
}

std::optional<RangeRefusal> anchor_draw_in_refusal(double delta) {
  return explained(refuse_unless_at_most("delta", delta, kMaxDrawIn, "m"), "the draw-in of an anchorage's wedges");
}

double friction_force(double p0, double mu, double alpha, double k, double s) {
  return p0 * std::exp(-(k * std::fmax(s, 0.0) + mu * std::fabs(alpha)));
}

std::pair<double, double> anchorage_setback(double ep, double delta, double p_slope) {
  if (ep > 0.0 && delta > 0.0 && p_slope > 0.0) {
    double omega = std::sqrt(ep * delta / p_slope);
    return {omega, 2.0 * p_slope * omega};
  }
  return {0.0, 0.0};
}

std::optional<RangeRefusal> anchorage_setback_refusal(double ep, double delta, double p_slope) {
  if (auto r = anchor_draw_in_refusal(delta)) return r;
  const auto [omega, dsigma] = anchorage_setback(ep, delta, p_slope);
  if (std::isfinite(omega) && std::isfinite(dsigma)) return std::nullopt;
  if (!std::isfinite(ep * delta)) return slip_overflow(delta);
  if (!std::isfinite(omega))
    return RangeRefusal{"p_slope", "large enough that omega = sqrt(ep delta / p_slope) is finite", p_slope};
  return wedge_loss_overflow(p_slope);
}

std::string_view regime_name(SetbackRegime r) {
  return r == SetbackRegime::Wedge ? "wedge" : "full_length";
}

Result<Setback, std::string> anchorage_setback_bounded(double ep, double delta, double p_slope,
                                                       double l) {
  if (ep <= 0.0 || delta <= 0.0) return Setback{SetbackRegime::Wedge, 0.0, 0.0};
  if (!(l > 0.0))
    return fail("anchorage_setback_bounded: draw-in delta = " + fmt::shortest(delta) +
                " requested on a tendon of non-positive length l = " + fmt::shortest(l) +
                " (no geometry to absorb the slip)");
  if (!std::isfinite(ep * delta))
    return fail(to_string(slip_overflow(delta)));
  double p = std::fmax(p_slope, 0.0);
  if (p > 0.0) {
    double omega = std::sqrt(ep * delta / p);
    if (omega < l) {
      const double dsigma = 2.0 * p * omega;
      if (!std::isfinite(dsigma))
        return fail(to_string(wedge_loss_overflow(p_slope)));
      return Setback{SetbackRegime::Wedge, omega, dsigma};
    }
  }
  // The slip reaches the far end: the loss diagram is a trapezoid over the
  // whole tendon whose area is still ep * delta.
  const double dsigma = p * l + ep * delta / l;
  if (!std::isfinite(dsigma))
    return fail(to_string(
        RangeRefusal{"l", "such that dsigma = p_slope l + ep delta / l is finite (the full-length draw-in)", l}));
  return Setback{SetbackRegime::FullLength, l, dsigma};
}

Result<TensioningEnds, std::string> parse_tensioning_ends(std::string_view word) {
  if (word == "or") return TensioningEnds::Or;
  if (word == "ex") return TensioningEnds::Ex;
  if (word == "or_ex") return TensioningEnds::OrEx;
  if (word == "ex_or") return TensioningEnds::ExOr;
  return fail("unknown tensioning ends " + fmt::debug_str(word) +
              " (expected one of \"or\", \"ex\", \"or_ex\", \"ex_or\")");
}

Result<DoubleEndSetback, std::string> setback_bounded(double ep, double delta, double p_slope,
                                                      double l, TensioningEnds ends) {
  TAVO_TRY(Setback one, anchorage_setback_bounded(ep, delta, p_slope, l));
  switch (ends) {
    case TensioningEnds::Or: return DoubleEndSetback{one.dsigma, one.omega, 0.0, 0.0, false};
    case TensioningEnds::Ex: return DoubleEndSetback{0.0, 0.0, one.dsigma, one.omega, false};
    default: break;
  }
  // Without a slip neither anchor loses anything, whatever the length.
  if (ep <= 0.0 || delta <= 0.0) return DoubleEndSetback{0.0, 0.0, 0.0, 0.0, false};
  if (l >= 2.0 * one.omega)
    return DoubleEndSetback{one.dsigma, one.omega, one.dsigma, one.omega, false};

  // The zones overlap: the second anchor's slip acts on a tendon whose first
  // stretch (length t) already lost stress to the first lock-off.
  double t = std::fmin(one.omega, l);
  double first_ds = one.dsigma, first_w = t;
  double u = std::fmax(l - t, 0.0);
  double p = std::fmax(p_slope, 0.0);
  double second_ds, second_w;
  if (p > 0.0) {
    double omega = std::sqrt(ep * delta / p);
    if (omega <= u) {
      second_ds = 2.0 * p * omega;
      second_w = omega;
    } else {
      second_ds = (ep * delta + 2.0 * p * u * l - p * u * u) / l;
      second_w = l;
    }
  } else {
    second_ds = ep * delta / l;
    second_w = l;
  }
  if (!std::isfinite(second_ds))
    return fail(to_string(
        RangeRefusal{"l", "such that the second anchor's draw-in over the overlapping zones is finite", l}));
  if (ends == TensioningEnds::OrEx)
    return DoubleEndSetback{first_ds, first_w, second_ds, second_w, true};
  return DoubleEndSetback{second_ds, second_w, first_ds, first_w, true};
}

namespace {

// P = k + cm exp(-beta) + cp exp(beta), beta the friction exponent from the
// origin: the friction diagram seen from either anchor and its mirror images
// after a draw-in all have this form.
struct Term {
  double k = 0.0, cm = 0.0, cp = 0.0;
  double at(double beta) const { return k + cm * std::exp(-beta) + cp * std::exp(beta); }
  Term mirrored(double level) const { return {2.0 * level - k, -cm, -cp}; }
  bool operator==(const Term&) const = default;
};

// A piece of the diagram over [x0, x1] of one stretch (local abscissa).
struct Segment {
  std::size_t stretch;
  double x0, x1;
  Term t;
};

struct Duct {
  const std::vector<TendonStretch>& st;
  std::vector<double> start;  // beta where each stretch starts (past its kink)
  double beta(const Segment& g, double x) const { return start[g.stretch] + st[g.stretch].rate * x; }
  double at(const Segment& g, double x) const { return g.t.at(beta(g, x)); }
  // Exact integral of an exponential of x.
  double integral(const Segment& g) const {
    const double r = st[g.stretch].rate, w = g.x1 - g.x0, b0 = beta(g, g.x0);
    auto e = [&](double rr) { return rr != 0.0 ? std::expm1(rr * w) / rr : w; };
    return g.t.k * w + g.t.cm * std::exp(-b0) * e(-r) + g.t.cp * std::exp(b0) * e(r);
  }
  double integral(const std::vector<Segment>& d) const {
    double a = 0.0;
    for (const Segment& g : d) a += integral(g);
    return a;
  }
  // The abscissae inside (x0, x1) where the segment's force equals `level`,
  // ascending: a quadratic in y = exp(beta).
  std::vector<double> crossings(const Segment& g, double level) const {
    std::vector<double> xs;
    const double r = st[g.stretch].rate;
    if (!(r > 0.0)) return xs;
    const double qa = g.t.cp, qb = g.t.k - level, qc = g.t.cm;
    std::vector<double> ys;
    if (qa == 0.0) {
      if (qb != 0.0) ys.push_back(-qc / qb);
    } else {
      const double disc = qb * qb - 4.0 * qa * qc;
      if (disc >= 0.0) {
        const double q = -0.5 * (qb + std::copysign(std::sqrt(disc), qb));
        if (q != 0.0) ys.push_back(q / qa), ys.push_back(qc / q);
      }
    }
    for (double y : ys)
      if (y > 0.0) {
        const double x = (std::log(y) - start[g.stretch]) / r;
        if (x > g.x0 && x < g.x1) xs.push_back(x);
      }
    std::sort(xs.begin(), xs.end());
    return xs;
  }
};

// Whether the steel of a segment last moved toward the anchor at the origin
// (or at the extremity): the force then falls away from that anchor, as
// friction leaves it after jacking there or after the other anchor's
// draw-in. Steel that last moved away from it (jacked from the other end)
// rises toward it.
bool toward(const Duct& td, const Segment& g, bool origin) {
  const double b = td.beta(g, 0.5 * (g.x0 + g.x1));
  const double slope = -g.t.cm * std::exp(-b) + g.t.cp * std::exp(b);  // dP / dbeta
  return origin ? !(slope > 0.0) : !(slope < 0.0);
}

// The draw-in of the anchor at the origin (or at the extremity) locked off
// at the level `level`: the slip moves the steel away from the anchor.
// Where it last moved toward the anchor the slip reverses the friction, and
// the force is the mirror image of the diagram about the level, from the
// anchor to the first point where the force falls to that level (the
// textbook rule for the set-back length); where it last moved away from it
// (the other anchor's jacking) the friction keeps its way and the force
// falls by the loss reached there, up to where the friction turns again and
// the mirror image resumes about the level that meets the new diagram.
// Beyond, the diagram stays. `whole` tells whether the slipped zone reaches
// the far end.
std::vector<Segment> locked_off(const Duct& td, const std::vector<Segment>& d, double level, bool origin,
                                bool* whole = nullptr) {
  std::vector<Segment> out;
  const std::size_t n = d.size();
  bool slipping = true, mirror = true;
  std::optional<Term> last;      // the new diagram of the previous slipped segment
  std::optional<Term> last_old;  // and the diagram it replaced
  for (std::size_t m = 0; m < n; ++m) {
    const Segment& g = d[origin ? m : n - 1 - m];
    if (!slipping) {
      out.push_back(g);
      continue;
    }
    const double near = origin ? g.x0 : g.x1;
    const bool reversed = toward(td, g, origin);
    // The loss where the segment starts: the new diagram of the previous
    // one carried on (across a kink, its own friction there).
    const auto loss_here = [&] {
      if (!last) return 2.0 * (td.at(g, near) - level);
      return td.at(g, near) - last->at(td.beta(g, near));
    };
    if (!reversed) {
      const double loss = loss_here();
      if (!(loss > 0.0)) {
        slipping = false;
        out.push_back(g);
        continue;
      }
      last = Term{g.t.k - loss, g.t.cm, g.t.cp};
      last_old = g.t;
      out.push_back({g.stretch, g.x0, g.x1, *last});
      mirror = false;
      continue;
    }
    // Where the diagram changes its law (past a shift, or where a jack met
    // what the tendon held, at a kink that stopped it), the mirror image
    // resumes about the level that meets the new diagram carried on.
    if (!mirror || (last_old && !(*last_old == g.t))) {
      level = td.at(g, near) - 0.5 * loss_here();
      mirror = true;
    }
    // The slipped zone stops where the force first falls to the level.
    if (!(td.at(g, near) > level)) {
      slipping = false;
      out.push_back(g);
      continue;
    }
    auto xs = td.crossings(g, level);
    if (xs.empty()) {
      last = g.t.mirrored(level);
      last_old = g.t;
      out.push_back({g.stretch, g.x0, g.x1, *last});
      continue;
    }
    slipping = false;
    const double x = origin ? xs.front() : xs.back();
    Segment slipped{g.stretch, origin ? g.x0 : x, origin ? x : g.x1, g.t.mirrored(level)};
    Segment held{g.stretch, origin ? x : g.x0, origin ? g.x1 : x, g.t};
    out.push_back(slipped);
    out.push_back(held);
  }
  if (whole) *whole = slipping;
  if (!origin) std::reverse(out.begin(), out.end());
  return out;
}

// The smallest force along the diagram: at the ends of each segment or where
// cm exp(-beta) + cp exp(beta) turns.
double lowest(const Duct& td, const std::vector<Segment>& d) {
  double m = std::numeric_limits<double>::infinity();
  for (const Segment& g : d) {
    m = std::fmin(m, std::fmin(td.at(g, g.x0), td.at(g, g.x1)));
    const double r = td.st[g.stretch].rate;
    if (r > 0.0 && g.t.cm > 0.0 && g.t.cp > 0.0) {
      const double x = (0.5 * std::log(g.t.cm / g.t.cp) - td.start[g.stretch]) / r;
      if (x > g.x0 && x < g.x1) m = std::fmin(m, td.at(g, x));
    }
  }
  return m;
}

// The anchor at the origin (or at the extremity) jacked to the force of
// `jack` there: from the anchor to where that friction diagram meets the
// one the tendon holds, the steel moves toward the anchor and takes it;
// beyond, nothing moves.
std::vector<Segment> jacked(const Duct& td, const std::vector<Segment>& d, const Term& jack, bool origin) {
  std::vector<Segment> out;
  const std::size_t n = d.size();
  bool moving = true;
  for (std::size_t m = 0; m < n; ++m) {
    const Segment& g = d[origin ? m : n - 1 - m];
    const Segment gain{g.stretch, g.x0, g.x1, {jack.k - g.t.k, jack.cm - g.t.cm, jack.cp - g.t.cp}};
    if (moving && !(td.at(gain, origin ? g.x0 : g.x1) > 0.0)) moving = false;
    if (!moving) {
      out.push_back(g);
      continue;
    }
    auto xs = td.crossings(gain, 0.0);
    if (xs.empty()) {
      out.push_back({g.stretch, g.x0, g.x1, jack});
      continue;
    }
    moving = false;
    const double x = origin ? xs.front() : xs.back();
    out.push_back({g.stretch, origin ? g.x0 : x, origin ? x : g.x1, jack});
    out.push_back({g.stretch, origin ? x : g.x0, origin ? g.x1 : x, g.t});
  }
  if (!origin) std::reverse(out.begin(), out.end());
  return out;
}

// One anchor locked off: the diagram after its draw-in takes up slip_area
// (force times length) along the tendon, and the level the slipped zone
// ends at, when it ends inside the tendon.
struct LockOff {
  std::vector<Segment> d;
  std::optional<double> level;
};

Result<LockOff, std::string> lock_off(const Duct& td, const std::vector<Segment>& d, double slip_area, bool origin,
                                      double length) {
  const double held = td.integral(d);
  auto lost = [&](double level) { return held - td.integral(locked_off(td, d, level, origin)); };
  // The slipped zone ends inside the tendon while it takes up the slip
  // before reaching the lowest force; a slip beyond that shortens the
  // whole tendon evenly (for a diagram falling from the anchor, the
  // textbook full-length trapezoid).
  const double floor = lowest(td, d);
  const Segment& a = origin ? d.front() : d.back();
  double lo = floor, hi = td.at(a, origin ? a.x0 : a.x1);
  LockOff out;
  // The lock-off at the lowest force, once: what it takes decides the way,
  // and below the floor the search starts from it.
  bool reaches_end = false;
  out.d = locked_off(td, d, floor, origin, &reaches_end);
  double taken = held - td.integral(out.d);
  bool bisect = taken > slip_area;
  if (!bisect) {
    // One friction diagram falling all the way from the anchor slips whole
    // at its lowest force.
    bool whole = std::all_of(d.begin(), d.end(),
                             [&](const Segment& g) { return g.t == d.front().t && toward(td, g, origin); }) ||
                 reaches_end;
    // Where the steel was jacked from the other end, the slipped zone runs
    // on below the lowest force: lower the level until it takes up the slip
    // or reaches the far end (the loss grows by at most twice the tendon's
    // length per unit of level).
    double step = 0.0;
    for (int it = 0; it < 200; ++it) {
      if (taken > slip_area) {
        bisect = true;
        break;
      }
      if (whole) break;
      hi = lo;
      step = std::fmax(2.0 * step, (slip_area - taken) / (2.0 * length));
      lo -= step;
      out.d = locked_off(td, d, lo, origin, &whole);
      taken = held - td.integral(out.d);
    }
    if (!bisect) {
      const double even = (slip_area - taken) / length;
      for (Segment& g : out.d) g.t.k -= even;
    }
  }
  if (bisect) {
    for (int it = 0; it < 200; ++it) {
      const double mid = 0.5 * (lo + hi);
      if (!(mid > lo && mid < hi)) break;
      (lost(mid) > slip_area ? lo : hi) = mid;
    }
    out.level = 0.5 * (lo + hi);
    out.d = locked_off(td, d, *out.level, origin);
  }
  if (!(lowest(td, out.d) > 0.0))
    return fail("the draw-in takes ep delta ap = " + fmt::shortest(slip_area) +
                " (force times length) where the tendon holds " + fmt::shortest(held) +
                " along its length after friction: the wedges would let it go slack");
  return out;
}

}  // namespace

Result<std::vector<StretchForce>, std::string> tendon_chain_forces(const std::vector<TendonStretch>& stretches, double p0,
                                                             TensioningEnds ends, double slip_area) {
  const std::size_t n = stretches.size();
  Duct td{stretches, std::vector<double>(n)};
  double beta = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    beta += i > 0 ? stretches[i].kink : 0.0;
    td.start[i] = beta;
    beta += stretches[i].rate * stretches[i].length;
  }
  const double total = beta;
  std::vector<StretchForce> out(n);
  if (n == 0 || !(p0 > 0.0)) return out;
  double length = 0.0;
  for (const TendonStretch& k : stretches) length += k.length;

  const Term from_origin{0.0, p0, 0.0}, from_extremity{0.0, 0.0, p0 * std::exp(-total)};
  const bool both = ends == TensioningEnds::OrEx || ends == TensioningEnds::ExOr;
  const bool first_origin = ends != TensioningEnds::Ex && ends != TensioningEnds::ExOr;
  // Both ends jacked: each point keeps the larger force, that of the nearer
  // end in friction (beta below or above half).
  std::vector<Segment> d;
  for (std::size_t i = 0; i < n; ++i) {
    const double l = stretches[i].length, b0 = td.start[i], b1 = b0 + stretches[i].rate * l;
    if (ends == TensioningEnds::Or || (ends != TensioningEnds::Ex && b1 <= 0.5 * total))
      d.push_back({i, 0.0, l, from_origin});
    else if (ends == TensioningEnds::Ex || b0 >= 0.5 * total)
      d.push_back({i, 0.0, l, from_extremity});
    else {
      const double x = (0.5 * total - b0) / stretches[i].rate;
      d.push_back({i, 0.0, x, from_origin});
      d.push_back({i, x, l, from_extremity});
    }
  }

  if (slip_area > 0.0 && !both) {
    TAVO_TRY(LockOff one, lock_off(td, d, slip_area, first_origin, length));
    d = std::move(one.d);
  } else if (slip_area > 0.0) {
    // Jacked and locked off one end after the other: as long as each
    // slipped zone ends short of where the two friction diagrams meet,
    // jacking the second end before the first lock-off changes nothing.
    const double meet = lowest(td, d);
    std::optional<LockOff> second;
    auto first = lock_off(td, d, slip_area, first_origin, length);
    if (first.ok() && first->level && *first->level > meet) {
      auto s = lock_off(td, first->d, slip_area, !first_origin, length);
      if (s.ok() && s->level && *s->level > meet) second = std::move(*s);
    }
    if (!second) {
      // The first anchor jacked and locked off alone, then the second
      // jacked up to where its friction meets what the first left, and
      // locked off on that diagram: its slip runs on into the first
      // anchor's set-back zone, down to the force that lock-off left.
      std::vector<Segment> alone;
      for (std::size_t i = 0; i < n; ++i)
        alone.push_back({i, 0.0, stretches[i].length, first_origin ? from_origin : from_extremity});
      TAVO_TRY(LockOff one, lock_off(td, alone, slip_area, first_origin, length));
      TAVO_TRY(second, lock_off(td, jacked(td, one.d, first_origin ? from_extremity : from_origin, !first_origin),
                                slip_area, !first_origin, length));
    }
    d = std::move(second->d);
  }
  for (const Segment& g : d) {
    StretchForce& f = out[g.stretch];
    if (g.x0 == 0.0) f.start = td.at(g, 0.0);
    if (g.x1 == stretches[g.stretch].length) f.end = td.at(g, g.x1);
    f.mean += td.integral(g);
  }
  for (std::size_t i = 0; i < n; ++i) out[i].mean = stretches[i].length > 0.0 ? out[i].mean / stretches[i].length : out[i].start;
  return out;
}

double elastic_shortening_loss(double ep, double ec, double sigma_c) {
  if (ec <= 0.0) return 0.0;
  return (ep / ec) * sigma_c;
}

std::optional<RangeRefusal> elastic_shortening_refusal(double ep, double ec, double sigma_c) {
  if (auto r = steel_modulus_refusal(ep)) return r;
  if (auto r = concrete_modulus_refusal(ec)) return r;
  return concrete_stress_refusal(sigma_c);
}

Result<RelaxationClass, std::string> parse_relaxation_class(std::string_view word) {
  std::string low = fmt::ascii_lower(std::string(word));
  if (low == "1" || low == "class1" || low == "ordinary") return RelaxationClass::Class1Ordinary;
  if (low == "2" || low == "class2" || low == "low" || low == "low_relaxation")
    return RelaxationClass::Class2LowRelaxation;
  if (low == "3" || low == "class3" || low == "bars") return RelaxationClass::Class3Bars;
  return fail("unknown relaxation class '" + std::string(word) + "' (expected 1/2/3)");
}

std::string_view relaxation_class_word(RelaxationClass c) {
  switch (c) {
    case RelaxationClass::Class1Ordinary: return "class1_ordinary";
    case RelaxationClass::Class2LowRelaxation: return "class2_low_relaxation";
    case RelaxationClass::Class3Bars: return "class3_bars";
  }
  return "class1_ordinary";
}

namespace {

// EN 1992-1-1 eq. 3.28-3.30: A the exponent coefficient and B the class
// factor times rho1000 (8 %, 2.5 %, 4 %).
struct RelaxConstants {
  double a, b;
};
RelaxConstants relax_constants(RelaxationClass c) {
  switch (c) {
    case RelaxationClass::Class1Ordinary: return {6.7, 5.39 * 8.0};
    case RelaxationClass::Class2LowRelaxation: return {9.1, 0.66 * 2.5};
    case RelaxationClass::Class3Bars: return {8.0, 1.98 * 4.0};
  }
  return {6.7, 5.39 * 8.0};
}

}  // namespace

double ec2_relaxation(RelaxationClass cls, double t_hours, double sigma_pi, double fpk) {
  if (t_hours <= 0.0 || sigma_pi <= 0.0 || fpk <= 0.0) return 0.0;
  RelaxConstants k = relax_constants(cls);
  double mu = std::fmin(sigma_pi / fpk, 1.0);
  return std::pow(t_hours / 1000.0, 0.75 * (1.0 - mu)) * (std::exp(k.a * mu) * k.b) * 1e-5 *
         sigma_pi;
}

std::optional<RangeRefusal> relaxation_stress_refusal(double sigma_pi, double fpk) {
  if (auto r = refuse_unless_unset_or_within("fpk", fpk, kMinTendonStress, kMaxTendonStress, "MPa")) return r;
  if (fpk > 0.0 && !(sigma_pi >= 0.0 && sigma_pi <= fpk))
    return RangeRefusal{"sigma_pi", ">= 0 and <= fpk = " + fmt::shortest(fpk), sigma_pi};
  return refuse_unless_at_least("sigma_pi", sigma_pi, 0.0);
}

double deferred_loss(double ep, double ec, double eps_shrinkage, double phi_creep, double sigma_c,
                     double relaxation, double cf) {
  double creep = ec > 0.0 ? (ep / ec) * phi_creep * sigma_c : 0.0;
  return cf * relaxation + (ep * eps_shrinkage + creep);
}

std::optional<RangeRefusal> deferred_loss_refusal(double ep, double ec, double eps_shrinkage, double phi_creep,
                                                  double sigma_c, double relaxation, double cf) {
  if (auto r = steel_modulus_refusal(ep)) return r;
  if (auto r = concrete_modulus_refusal(ec)) return r;
  if (auto r = shrinkage_refusal(eps_shrinkage)) return r;
  if (auto r = explained(refuse_unless_within("phi_creep", phi_creep, 0.0, kMaxCreepCoefficient),
                         "a creep coefficient (a ratio of strains)"))
    return r;
  if (auto r = concrete_stress_refusal(sigma_c)) return r;
  if (auto r = explained(refuse_unless_within("relaxation", relaxation, 0.0, kMaxTendonStress, "MPa"),
                         "a loss of the stress of a tendon"))
    return r;
  // Within these ranges every term, and so the loss, is finite.
  return explained(refuse_unless_within("cf", cf, 0.0, 1.0), "a reduction of the relaxation (5/6 or 1)");
}

}  // namespace tavo::prestress

// Prestress losses: friction, draw-in, elastic shortening, relaxation and
// the combined deferred loss. Stresses in MPa, lengths in m.
#include <algorithm>
#include <cmath>

#include "tavo/model/text/format.hpp"
#include "tavo/model/text/format_debug.hpp"
#include "tavo/model/materials/prestress.hpp"

namespace tavo::prestress {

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
  const auto [omega, dsigma] = anchorage_setback(ep, delta, p_slope);
  if (std::isfinite(omega) && std::isfinite(dsigma)) return std::nullopt;
  if (!std::isfinite(ep * delta)) return RangeRefusal{"delta", "small enough that ep delta is finite", delta};
  if (!std::isfinite(omega))
    return RangeRefusal{"p_slope", "large enough that omega = sqrt(ep delta / p_slope) is finite", p_slope};
  return RangeRefusal{"p_slope", "small enough that dsigma = 2 p_slope omega is finite", p_slope};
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
    return fail(to_string(RangeRefusal{"delta", "small enough that ep delta is finite", delta}));
  double p = std::fmax(p_slope, 0.0);
  if (p > 0.0) {
    double omega = std::sqrt(ep * delta / p);
    if (omega < l) {
      const double dsigma = 2.0 * p * omega;
      if (!std::isfinite(dsigma))
        return fail(to_string(RangeRefusal{"p_slope", "small enough that dsigma = 2 p_slope omega is finite", p_slope}));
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

// c exp(s beta): a friction diagram seen from one anchor (s = -1 from the
// origin, +1 from the extremity) or a slip's reverse friction.
struct Curve {
  double c;
  int s;
  double at(double beta) const { return c * std::exp(s * beta); }
};

// The force along a tendon as the friction curves (their maximum: each
// stressed end holds the larger) cut by the reverse curves of the anchors
// locked off (their minimum).
struct Diagram {
  std::vector<Curve> friction, slips;
  double at(double beta) const {
    double p = 0.0;
    for (const Curve& f : friction) p = std::fmax(p, f.at(beta));
    for (const Curve& r : slips) p = std::fmin(p, r.at(beta));
    return p;
  }
  // The curve that gives the value at beta.
  const Curve& active(double beta) const {
    const Curve* a = &friction.front();
    for (const Curve& f : friction)
      if (f.at(beta) > a->at(beta)) a = &f;
    for (const Curve& r : slips)
      if (r.at(beta) < a->at(beta)) a = &r;
    return *a;
  }
  // Integral over x in [0, len] with beta = b0 + rate x: each curve is an
  // exponential of x, so the integral is exact between the points where
  // two curves cross.
  double integral(double b0, double rate, double len) const {
    std::vector<double> cuts{0.0, len};
    if (rate > 0.0) {
      std::vector<Curve> all = friction;
      all.insert(all.end(), slips.begin(), slips.end());
      for (std::size_t i = 0; i < all.size(); ++i)
        for (std::size_t k = i + 1; k < all.size(); ++k) {
          if (all[i].s == all[k].s || !(all[i].c > 0.0) || !(all[k].c > 0.0)) continue;
          const double beta = std::log(all[k].c / all[i].c) / (all[i].s - all[k].s);
          const double x = (beta - b0) / rate;
          if (x > 0.0 && x < len) cuts.push_back(x);
        }
    }
    std::sort(cuts.begin(), cuts.end());
    double sum = 0.0;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      const double x1 = cuts[i], w = cuts[i + 1] - x1;
      if (!(w > 0.0)) continue;
      const Curve& c = active(b0 + rate * (x1 + 0.5 * w));
      const double sr = c.s * rate;
      sum += c.at(b0 + rate * x1) * (sr != 0.0 ? std::expm1(sr * w) / sr : w);
    }
    return sum;
  }
};

}  // namespace

Result<std::vector<StretchForce>, std::string> tendon_chain_forces(const std::vector<TendonStretch>& stretches, double p0,
                                                             TensioningEnds ends, double slip_area) {
  const std::size_t n = stretches.size();
  std::vector<double> start(n);  // beta from the origin where each stretch starts
  double beta = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    beta += i > 0 ? stretches[i].kink : 0.0;
    start[i] = beta;
    beta += stretches[i].rate * stretches[i].length;
  }
  const double total = beta;
  std::vector<StretchForce> out(n);
  if (!(p0 > 0.0)) return out;

  const Curve from_origin{p0, -1}, from_extremity{p0 * std::exp(-total), +1};
  const bool at_origin = ends != TensioningEnds::Ex, at_extremity = ends != TensioningEnds::Or;
  Diagram d;
  if (at_origin) d.friction.push_back(from_origin);
  if (at_extremity) d.friction.push_back(from_extremity);
  auto area = [&](const Diagram& g) {
    double a = 0.0;
    for (std::size_t i = 0; i < n; ++i) a += g.integral(start[i], stretches[i].rate, stretches[i].length);
    return a;
  };

  std::vector<bool> order;  // true: the origin anchor
  if (slip_area > 0.0) {
    if (ends == TensioningEnds::Or || ends == TensioningEnds::OrEx) order.push_back(true);
    if (ends != TensioningEnds::Or) order.push_back(false);
    if (ends == TensioningEnds::ExOr) order.push_back(true);
  }
  for (bool origin : order) {
    const double held = area(d);
    if (!(held > slip_area))
      return fail("the draw-in takes ep delta ap = " + fmt::shortest(slip_area) +
                  " (force times length) where the tendon holds " + fmt::shortest(held) +
                  " along its length after friction: the wedges would let it go slack");
    // The force left at the anchor: the reverse friction from it meets the
    // diagram where the slip has been taken up.
    const double b_anchor = origin ? 0.0 : total;
    double lo = 0.0, hi = d.at(b_anchor);
    auto slip = [&](double pa) { return origin ? Curve{pa, +1} : Curve{pa * std::exp(total), -1}; };
    for (int it = 0; it < 200; ++it) {
      const double mid = 0.5 * (lo + hi);
      if (!(mid > lo && mid < hi)) break;
      Diagram g = d;
      g.slips.push_back(slip(mid));
      (held - area(g) > slip_area ? lo : hi) = mid;
    }
    d.slips.push_back(slip(0.5 * (lo + hi)));
  }
  for (std::size_t i = 0; i < n; ++i) {
    const TendonStretch& k = stretches[i];
    out[i].start = d.at(start[i]);
    out[i].end = d.at(start[i] + k.rate * k.length);
    out[i].mean = k.length > 0.0 ? d.integral(start[i], k.rate, k.length) / k.length : out[i].start;
  }
  return out;
}

double elastic_shortening_loss(double ep, double ec, double sigma_c) {
  if (ec <= 0.0) return 0.0;
  return (ep / ec) * sigma_c;
}

std::optional<RangeRefusal> elastic_shortening_refusal(double ep, double ec, double sigma_c) {
  if (std::isfinite(elastic_shortening_loss(ep, ec, sigma_c))) return std::nullopt;
  if (!std::isfinite(ep / ec)) return RangeRefusal{"ec", "large enough that ep/ec is finite", ec};
  return RangeRefusal{"sigma_c", "small enough that (ep/ec) sigma_c is finite", sigma_c};
}

Result<RelaxationClass, std::string> parse_relaxation_class(std::string_view word) {
  std::string low = fmt::ascii_lower(std::string(word));
  if (low == "1" || low == "class1" || low == "ordinary") return RelaxationClass::Class1Ordinary;
  if (low == "2" || low == "class2" || low == "low" || low == "low_relaxation")
    return RelaxationClass::Class2LowRelaxation;
  if (low == "3" || low == "class3" || low == "bars") return RelaxationClass::Class3Bars;
  return fail("unknown relaxation class '" + low + "' (expected 1/2/3)");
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
  if (std::isfinite(fpk) && fpk > 0.0 && !(sigma_pi >= 0.0 && sigma_pi <= fpk))
    return RangeRefusal{"sigma_pi", ">= 0 and <= fpk = " + fmt::shortest(fpk), sigma_pi};
  if (auto r = refuse_unless_at_least("sigma_pi", sigma_pi, 0.0)) return r;
  return refuse_unless_at_least("fpk", fpk, 0.0);
}

double deferred_loss(double ep, double ec, double eps_shrinkage, double phi_creep, double sigma_c,
                     double relaxation, double cf) {
  double creep = ec > 0.0 ? (ep / ec) * phi_creep * sigma_c : 0.0;
  return cf * relaxation + (ep * eps_shrinkage + creep);
}

namespace {

struct Factor {
  const char* name;
  double value;
};
// The factor of an overflowing product that drives it: the larger one.
RangeRefusal overflowing(Factor a, Factor b, const char* product) {
  const Factor& f = std::fabs(a.value) >= std::fabs(b.value) ? a : b;
  return RangeRefusal{f.name, std::string("small enough that ") + product + " is finite", f.value};
}

}  // namespace

std::optional<RangeRefusal> deferred_loss_refusal(double ep, double ec, double eps_shrinkage, double phi_creep,
                                                  double sigma_c, double relaxation, double cf) {
  if (std::isfinite(deferred_loss(ep, ec, eps_shrinkage, phi_creep, sigma_c, relaxation, cf))) return std::nullopt;
  if (!std::isfinite(cf * relaxation)) return overflowing({"cf", cf}, {"relaxation", relaxation}, "cf relaxation");
  if (!std::isfinite(ep * eps_shrinkage))
    return overflowing({"ep", ep}, {"eps_shrinkage", eps_shrinkage}, "ep eps_shrinkage");
  if (ec > 0.0) {
    if (!std::isfinite(ep / ec)) return RangeRefusal{"ec", "large enough that ep/ec is finite", ec};
    if (!std::isfinite(phi_creep * sigma_c))
      return overflowing({"phi_creep", phi_creep}, {"sigma_c", sigma_c}, "phi_creep sigma_c");
    if (!std::isfinite((ep / ec) * phi_creep * sigma_c))
      return overflowing({"phi_creep", phi_creep}, {"sigma_c", sigma_c}, "(ep/ec) phi_creep sigma_c");
  }
  // Finite terms whose sum overflows: the largest term's larger factor.
  const double t1 = std::fabs(cf * relaxation), t2 = std::fabs(ep * eps_shrinkage),
               t3 = ec > 0.0 ? std::fabs((ep / ec) * phi_creep * sigma_c) : 0.0;
  if (t1 >= t2 && t1 >= t3) return overflowing({"cf", cf}, {"relaxation", relaxation}, "the sum of the terms");
  if (t2 >= t3) return overflowing({"ep", ep}, {"eps_shrinkage", eps_shrinkage}, "the sum of the terms");
  return overflowing({"phi_creep", phi_creep}, {"sigma_c", sigma_c}, "the sum of the terms");
}

}  // namespace tavo::prestress

// Proof of every optimiser answer: the four Karush-Kuhn-Tucker conditions in
// scaled form, and the subgradient conditions of the non-smooth L1 and
// L-infinity objectives. A failed proof is a hard error: the reglage never
// hands the engineer factors it could not verify.
#include <cmath>
#include <limits>

#include "reglage/optim/optim.hpp"
#include "tavo/model/text/format.hpp"

namespace tavo {

std::string to_string(const ReglageConstraintLabel& l) {
  using K = ReglageConstraintLabel::Kind;
  const std::string i = std::to_string(l.index);
  switch (l.kind) {
    case K::TargetEquality: return "target " + i + " (equality)";
    case K::TargetUpper: return "target " + i + " (upper range side)";
    case K::TargetLower: return "target " + i + " (lower range side)";
    case K::UnknownUpper: return "unknown " + i + " (upper bound)";
    case K::UnknownLower: return "unknown " + i + " (lower bound)";
  }
  // Reached only when kind holds none of the five enumerators; the text is then empty.
  return {};
}

// An empty list leaves the text ending at "offending: ", which is what an Infeasible without
// labels, as dual_active_set returns it, prints.
std::string reglage::infeasible_text(const std::vector<std::string>& offending) {
  std::string s = "infeasible constraint set; offending: ";
  for (std::size_t i = 0; i < offending.size(); ++i) {
    if (i) s += ", ";
    s += offending[i];
  }
  return s;
}

std::string to_string(const KktError& e) {
  // One overload per error alternative; std::visit does not compile if an alternative has no
  // matching overload, so a new error kind needs its text here.
  struct V {
    std::string operator()(const kkt_error::Infeasible& x) const {
      std::vector<std::string> offending;
      for (const ReglageConstraintLabel& l : x.labels) offending.push_back(to_string(l));
      return reglage::infeasible_text(offending);
    }
    std::string operator()(const kkt_error::PivotCap& x) const {
      return std::string(x.stage) + ": pivot cap hit after " + std::to_string(x.iterations) + " iterations";
    }
    std::string operator()(const kkt_error::SingularKkt& x) const {
      return std::string("singular KKT system in ") + x.stage;
    }
    std::string operator()(const kkt_error::InvariantViolated& x) const {
      return std::string("KKT invariant violated at the candidate solution: ") + x.what + " residual " +
             fmt::exp3(x.residual) + " > " + fmt::exp_digits(x.tol, 1) +
             " (solver bug \u2014 hard error by construction)";
    }
  };
  return std::visit(V{}, e);
}

namespace reglage {

namespace {

// Largest of the running value and v; a NaN operand poisons the result, so
// that a candidate holding a NaN can never pass as proved.
double max_nan(double acc, double v) {
  // Comparisons with NaN are false, so v > acc alone would keep acc and lose the NaN.
  if (std::isnan(acc) || std::isnan(v)) return std::numeric_limits<double>::quiet_NaN();
  return v > acc ? v : acc;
}

double dot(const std::vector<double>& a, const std::vector<double>& x) {
  double s = 0;
  // Entries past the shorter vector count as zero.
  const std::size_t n = a.size() < x.size() ? a.size() : x.size();
  for (std::size_t i = 0; i < n; ++i) s += a[i] * x[i];
  return s;
}

KktError violated(const char* what, double residual, double tol = kKktTol) {
  return kkt_error::InvariantViolated{what, residual, tol};
}

}  // namespace

// The rows' coeffs are indexed up to x.size(), and lambda and mu by row, so they must be at least
// that long. Each residual is divided by a scale of at least 1, which makes the one tolerance
// relative for large data and absolute for small.
Result<std::array<double, 4>, KktError> kkt_verify(const std::vector<double>& x, const std::vector<double>& g,
                                                   const std::vector<Row>& eq, const std::vector<Row>& ineq,
                                                   const std::vector<double>& lambda,
                                                   const std::vector<double>& mu, double scale) {
  const std::size_t n = x.size();
  double xmax = 0;
  for (double v : x) xmax = max_nan(xmax, std::fabs(v));
  const double big_x = xmax + 1;

  // r accumulates g + sum lambda a + sum mu a, which vanishes at a stationary point; a g shorter
  // than x is padded with zeros.
  std::vector<double> r(g.begin(), g.end());
  r.resize(n, 0.0);
  double c = 0;
  for (std::size_t e = 0; e < eq.size(); ++e) {
    c = max_nan(c, std::fabs(lambda[e]));
    for (std::size_t j = 0; j < n; ++j) r[j] += lambda[e] * eq[e].coeffs[j];
  }
  for (std::size_t k = 0; k < ineq.size(); ++k) {
    c = max_nan(c, std::fabs(mu[k]));
    for (std::size_t j = 0; j < n; ++j) r[j] += mu[k] * ineq[k].coeffs[j];
  }
  double rmax = 0;
  for (double v : r) rmax = max_nan(rmax, std::fabs(v));
  // With rmax = 4e-9 and scale + c = 8 the residual is 5e-10 and passes.
  const double stationarity = rmax / std::fmax(1.0, scale + c);

  double primal = 0;
  for (const Row& row : eq) primal = max_nan(primal, std::fabs(dot(row.coeffs, x) - row.rhs));
  // The sign is kept here: a slack inequality gives a negative value and leaves the maximum alone,
  // while an equality counts in both directions.
  for (const Row& row : ineq) primal = max_nan(primal, dot(row.coeffs, x) - row.rhs);
  primal /= big_x;

  // Only inequality multipliers are tested, since an equality's may have either sign.
  double neg = 0;
  for (double m : mu) neg = max_nan(neg, -m);
  // std::fmax drops a NaN operand, so a NaN c has to be carried over by hand.
  const double cc = std::isnan(c) ? c : std::fmax(1.0, c);
  const double dual = neg / cc;

  // Slack times multiplier must vanish for each row, so one of the two is zero. Slack 0.5 with mu
  // = 2, largest |x| 3 and c = 2 gives 1 / (4 * 2) = 0.125, a failure.
  double comp = 0;
  for (std::size_t k = 0; k < ineq.size(); ++k)
    comp = max_nan(comp, std::fabs((ineq[k].rhs - dot(ineq[k].coeffs, x)) * mu[k]));
  const double complementarity = comp / (big_x * cc);

  const auto bad = [](double v) { return std::isnan(v) || v > kKktTol; };
  if (bad(stationarity)) return fail(violated("stationarity", stationarity));
  if (bad(primal)) return fail(violated("primal feasibility", primal));
  if (bad(dual)) return fail(violated("dual feasibility", dual));
  if (bad(complementarity)) return fail(violated("complementary slackness", complementarity));
  return std::array<double, 4>{stationarity, primal, dual, complementarity};
}

namespace {

struct SubgradientScales {
  double w_big, r_big, eps;
};

// Both floors of 1 keep the scales usable when x or the weights are tiny; eps is the tolerance on
// quantities of the size of a weight.
SubgradientScales subgradient_scales(const std::vector<double>& x, const std::vector<double>& w) {
  double wmax = 0, xmax = 0;
  for (double v : w) wmax = std::fmax(wmax, v);
  for (double v : x) xmax = std::fmax(xmax, std::fabs(v));
  const double big_w = std::fmax(1.0, wmax);
  return {big_w, xmax + 1, big_w * kKktTol};
}

}  // namespace

// With w = 2, x = -3 demands s = -2, while x = 0 admits any s from -2 to 2.
Status<KktError> check_l1_subgradient(const std::vector<double>& x, const std::vector<double>& s,
                                      const std::vector<double>& w) {
  const SubgradientScales q = subgradient_scales(x, w);
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::fabs(s[i]) > q.eps + w[i])
      return fail(violated("L1 subgradient bound |g| <= w", (std::fabs(s[i]) - w[i]) / q.w_big));
    // Smaller entries count as zero and need only the bound above; with largest |x| 3 the
    // threshold is 4e-9.
    if (std::fabs(x[i]) > q.r_big * kKktTol) {
      const double sigma = x[i] < 0 ? -1.0 : 1.0;
      const double gap = std::fabs(s[i] - sigma * w[i]);
      if (gap > q.eps) return fail(violated("L1 subgradient tightness at x != 0", gap / q.w_big));
    }
  }
  return Unit{};
}

Status<KktError> check_linf_subgradient(const std::vector<double>& x, const std::vector<double>& s,
                                        const std::vector<double>& w, double nu) {
  const SubgradientScales q = subgradient_scales(x, w);
  const double floor = -kKktTol * q.w_big * q.r_big;
  // At x = 0 shares summing to less than 1 are valid too, so the sum is demanded only when nu is
  // clearly positive.
  const bool active = nu > q.eps;
  double mass = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i] * s[i] < floor) return fail(violated("Linf subgradient sign vs x", -x[i] * s[i]));
    if (!active) continue;
    // Divides by the weight, which must therefore be nonzero.
    const double qi = std::fabs(s[i] / w[i]);
    const double off = std::fabs(w[i] * std::fabs(x[i]) - nu);
    if (qi > kKktTol && off > q.r_big * q.eps)
      return fail(violated("Linf subgradient support on the argmax set", off));
    mass += qi;
  }
  // The sum gathers the error of every share, hence a tolerance 100 times wider, 1e-7.
  if (active && std::fabs(mass - 1) > 100 * kKktTol)
    return fail(violated("Linf subgradient mass sum |s| = 1", std::fabs(mass - 1)));
  return Unit{};
}

}  // namespace reglage
}  // namespace tavo

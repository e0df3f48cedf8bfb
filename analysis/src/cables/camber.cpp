#include <cmath>
#include <limits>
#include <optional>

#include "tavo/analysis/statics/statics.hpp"
#include "tavo/analysis/cables/suspension.hpp"
#include "tavo/analysis/cables/form_finding.hpp"
#include "tavo/assembly/dofs.hpp"
#include "tavo/model/queries.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/services/interrupt.hpp"

namespace tavo {

namespace ce = camber_error;

double span_scale_of(const Model& m) {
  const auto [lo, hi] = node_bounds(m);
  double d2 = 0;
  for (int k = 0; k < 3; ++k)
    if (hi[k] >= lo[k]) d2 += (hi[k] - lo[k]) * (hi[k] - lo[k]);
  return std::fmax(std::sqrt(d2), 1.0);
}

double max_abs_deviation(const std::vector<double>& v) {
  double m = 0;
  for (double x : v) m = std::fmax(m, std::fabs(x));
  return m;
}

const char* camber_state_kind_name(CamberStateKind k) { return k == CamberStateKind::Cable ? "cable" : "linear"; }

const Results& CamberResults::results() const {
  if (const auto* c = std::get_if<CableStaticResults>(&state)) return c->results;
  return std::get<Results>(state);
}

std::string to_string(const CamberError& e) {
  struct V {
    std::string operator()(const ce::BadOptions& x) const { return std::string("bad suspension options: ") + x.text; }
    std::string operator()(const ce::NotCableTangent&) const {
      return "the tangent is not the tangent of a cable state \u2014 build it with tangent_of_cable_state of a "
             "solve_cable_static result (a frame tangent would silently drop the cable coupling)";
    }
    std::string operator()(const ce::TangentDofMismatch& x) const {
      return "the saved tangent has " + std::to_string(x.tangent) + " free DOFs but the model has " +
             std::to_string(x.model) + " \u2014 the tangent does not belong to this model";
    }
    std::string operator()(const ce::LiveSupportDisplacement&) const {
      return "the live load case imposes support displacements, which the one linear solve about the cable state "
             "does not take \u2014 solve the settlement with solve_cable_static_about, or in a phasing timeline";
    }
    std::string operator()(const ce::NoTargets&) const { return "camber needs at least one (node, target) pair"; }
    std::string operator()(const ce::DuplicateTarget& x) const {
      return "duplicate camber node at target index " + std::to_string(x.index);
    }
    std::string operator()(const ce::MissingNode& x) const {
      return "camber target references missing node " + std::to_string(x.node);
    }
    std::string operator()(const ce::BlockedTarget& x) const {
      return "camber target on node " + std::to_string(x.node) +
             ": its vertical translation is blocked by a support, so the profile there cannot respond to "
             "fabrication camber (zero sensitivity row \u2014 the target is out of reach)";
    }
    std::string operator()(const ce::CaseCount& x) const {
      return "camber is defined for exactly one combined dead-load case (got " + std::to_string(x.cases) + ")";
    }
    std::string operator()(const ce::Equilibrium& x) const {
      return "dead-load equilibrium failed at camber pass " + std::to_string(x.pass) +
             (x.pass == 0 ? " (camber on an unconverged initial state is rejected)" : "") + ": " + to_string(x.error);
    }
    std::string operator()(const ce::FrameSolve& x) const {
      return "dead-load frame solve failed at camber pass " + std::to_string(x.pass) + ": " + to_string(x.error);
    }
    std::string operator()(const ce::Analysis& x) const { return "tangent consumer failed: " + to_string(x.error); }
    std::string operator()(const ce::NotConverged& x) const {
      const std::string node = std::to_string(x.node);
      return "no convergence after " + std::to_string(x.passes) + " camber passes (largest deviation " +
             fmt::exp3(x.max_deviation) + " m, at node " + node + ", > tolerance " + fmt::exp3(x.tol) +
             " m = tol_dev_rel times the span scale) \u2014 " +
             (x.stalled ? "no change of the camber lowers it any further: loosen tol_dev_rel, or lower "
                          "inner_tol_rel, if the equilibria are not solved that closely; otherwise camber cannot "
                          "meet the levels together: change the target at node " + node +
                          ", or reach the levels through the stays' unstrained lengths (solve_initial_state, "
                          "solve_reglage)"
                        : std::string("raise max_iterations, or loosen tol_dev_rel"));
    }
  };
  return std::visit(V{}, e);
}

namespace {

// Forward-difference step of the deviations' Jacobian, on the span scale:
// far above the rounding of the node coordinates and of each equilibrium,
// far below the curvature of the stays' response.
constexpr double kCamberDifferenceStep = 1e-6;
// Step halvings per Newton step.
constexpr std::uint64_t kCamberHalvings = 8;

// Whether the fixed point, contracting the largest deviation as it did over
// the last pass, would still be above the tolerance after the passes left:
// then Newton steps take over. A fixed point that gets there keeps its
// passes, and its numbers.
bool fixed_point_falls_short(const std::vector<double>& trace, double tol, std::uint64_t max_passes) {
  const std::size_t p = trace.size() - 1;
  const double rate = trace[p] / trace[p - 1];
  if (!(rate < 1.0)) return true;
  const double needed = std::log(tol / trace[p]) / std::log(rate);
  return !(static_cast<double>(p) + needed <= static_cast<double>(max_passes));
}

}  // namespace

Result<CamberResults, CamberError> solve_deck_camber(const Model& m, const std::vector<CamberTarget>& targets,
                                                     const CamberOptions& opt) {
  if (opt.max_iterations == 0) return fail(CamberError(ce::BadOptions{"max_iterations must be >= 1"}));
  if (!(std::isfinite(opt.tol_dev_rel) && opt.tol_dev_rel > 0))
    return fail(CamberError(ce::BadOptions{"tol_dev_rel must be finite and > 0"}));
  if (targets.empty()) return fail(CamberError(ce::NoTargets{}));
  for (std::size_t j = 0; j < targets.size(); ++j) {
    for (std::size_t i = 0; i < j; ++i)
      if (targets[i].node == targets[j].node) return fail(CamberError(ce::DuplicateTarget{j}));
    if (!std::isfinite(targets[j].z)) return fail(CamberError(ce::BadOptions{"target value must be finite"}));
  }
  if (m.load_cases.size() != 1) return fail(CamberError(ce::CaseCount{m.load_cases.size()}));
  auto maps = validate_model(m);
  if (!maps) return fail(CamberError(ce::Analysis{analysis_error::ModelFailure{maps.error()}}));
  auto map = number_dofs(m, *maps);
  if (!map) return fail(CamberError(ce::Analysis{assembly_failure_of(map.error())}));
  std::vector<std::size_t> node_of(targets.size());
  for (std::size_t k = 0; k < targets.size(); ++k) {
    const auto idx = maps->nodes.find(targets[k].node);
    if (!idx) return fail(CamberError(ce::MissingNode{targets[k].node}));
    if (!map->dofs[6 * *idx + 2]) return fail(CamberError(ce::BlockedTarget{targets[k].node}));
    node_of[k] = *idx;
  }

  const double span = span_scale_of(m);
  const double tol = opt.tol_dev_rel * span;
  const bool cables = !m.cables.empty();
  const std::size_t n = targets.size();
  std::vector<double> z0(n);
  for (std::size_t k = 0; k < n; ++k) z0[k] = m.nodes[node_of[k]].pos.z;
  Model work = m;

  // One dead-load equilibrium of the structure cambered by `c`.
  struct Pass {
    std::variant<CableStaticResults, Results> state;
    std::vector<double> dev;
    double worst = 0;
  };
  const auto solve_at = [&](const std::vector<double>& c, std::uint64_t pass) -> Result<Pass, CamberError> {
    poll_interrupt();
    // Assigned, not added: the offsets never accumulate in the geometry.
    for (std::size_t k = 0; k < n; ++k) work.nodes[node_of[k]].pos.z = z0[k] + c[k];
    Pass out;
    if (cables) {
      auto st = solve_cable_static(work, opt.cable);
      if (!st) return fail(CamberError(ce::Equilibrium{pass, std::move(st).error()}));
      out.state = std::move(*st);
    } else {
      auto st = solve_static(work);
      if (!st) return fail(CamberError(ce::FrameSolve{pass, std::move(st).error()}));
      out.state = std::move(*st);
    }
    const Results& res = cables ? std::get<CableStaticResults>(out.state).results : std::get<Results>(out.state);
    const std::vector<double>& u = res.cases.front().u_full;
    out.dev.resize(n);
    for (std::size_t k = 0; k < n; ++k)
      out.dev[k] = work.nodes[node_of[k]].pos.z + u[6 * node_of[k] + 2] - targets[k].z;
    out.worst = max_abs_deviation(out.dev);
    return out;
  };

  // The target of the largest deviation, the one a refusal names.
  const auto worst_node = [&](const std::vector<double>& dev) {
    std::size_t k = 0;
    for (std::size_t j = 1; j < n; ++j)
      if (std::fabs(dev[j]) > std::fabs(dev[k])) k = j;
    return targets[k].node;
  };
  std::vector<double> camber(n, 0.0);
  TAVO_TRY(Pass cur, solve_at(camber, 0));
  std::vector<double> trace{cur.worst};
  const auto answer = [&](Pass&& p, std::vector<double>&& c, std::uint64_t passes) {
    CamberResults out;
    out.state_kind = cables ? CamberStateKind::Cable : CamberStateKind::Linear;
    out.state = std::move(p.state);
    out.camber = std::move(c);
    out.deviations = std::move(p.dev);
    out.deviation_trace = std::move(trace);
    out.max_deviation = p.worst;
    out.span_scale = span;
    out.iterations = passes;
    return out;
  };

  // The fixed point: a full step takes the deviation off the camber as it is.
  // Each pass contracts the deviation by how little the deck's own
  // deflection changes with its camber; where the camber also changes what
  // holds the deck (a stay's chord shortens as its anchorage rises, and the
  // stay gives back much of the camber), that contraction comes near 1, or
  // past it, and the passes are taken over by the Newton steps below.
  std::uint64_t pass = 0;
  std::vector<double> before, before_dev;
  while (!(tol >= cur.worst)) {
    if (pass >= opt.max_iterations)
      return fail(CamberError(ce::NotConverged{pass, cur.worst, tol, std::move(trace), false, worst_node(cur.dev)}));
    if (pass >= 1 && fixed_point_falls_short(trace, tol, opt.max_iterations)) break;
    before = camber;
    before_dev = cur.dev;
    for (std::size_t k = 0; k < n; ++k) camber[k] -= cur.dev[k];
    ++pass;
    TAVO_TRY(Pass next, solve_at(camber, pass));
    cur = std::move(next);
    trace.push_back(cur.worst);
  }
  if (tol >= cur.worst) return answer(std::move(cur), std::move(camber), pass);

  // Newton on the deviations: their Jacobian to the offsets by forward
  // differences, one equilibrium per target, then Broyden's update after
  // each step, taken afresh only when a step fails to lower the largest
  // deviation. The step is the least-squares one of least length, so that
  // offsets the deviations do not answer to are left where they are. The
  // steps start from the better of the last two passes.
  std::vector<double> c = camber, d = cur.dev;
  double g = cur.worst;
  if (trace[trace.size() - 2] < g) {
    c = std::move(before);
    d = std::move(before_dev);
    g = trace[trace.size() - 2];
  }
  const double h = kCamberDifferenceStep * span;
  std::vector<std::vector<double>> jac(n, std::vector<double>(n, 0.0));  // by columns: one offset each
  const auto differences = [&]() -> Status<CamberError> {
    for (std::size_t j = 0; j < n; ++j) {
      std::vector<double> cj = c;
      cj[j] += h;
      TAVO_TRY(Pass p, solve_at(cj, pass));
      for (std::size_t k = 0; k < n; ++k) jac[j][k] = (p.dev[k] - d[k]) / h;
    }
    return Unit{};
  };
  TAVO_TRY([[maybe_unused]] Unit first, differences());
  bool fresh = true;
  for (;;) {
    if (pass >= opt.max_iterations)
      return fail(CamberError(ce::NotConverged{pass, g, tol, std::move(trace), false, worst_node(d)}));
    std::vector<double> neg_d(n);
    for (std::size_t k = 0; k < n; ++k) neg_d[k] = -d[k];
    auto sol = min_norm_solve(jac, neg_d);
    if (!sol)
      return fail(
          CamberError(ce::Analysis{analysis_error::NotConverged{"the SVD of the camber's Jacobian", sol.error()}}));
    std::optional<Pass> taken;
    std::vector<double> step(n);
    double t = 1.0;
    for (std::uint64_t halving = 0; halving <= kCamberHalvings; ++halving, t *= 0.5) {
      std::vector<double> ct(n);
      for (std::size_t k = 0; k < n; ++k) ct[k] = c[k] + t * sol->x[k];
      auto p = solve_at(ct, pass + 1);
      // A trial the equilibrium refuses (a stay pushed slack) only shortens
      // the step.
      if (!p) {
        if (halving == kCamberHalvings) return fail(std::move(p).error());
        continue;
      }
      if (p->worst < g) {
        for (std::size_t k = 0; k < n; ++k) step[k] = ct[k] - c[k];
        c = std::move(ct);
        taken = std::move(*p);
        break;
      }
    }
    if (!taken) {
      if (fresh) return fail(CamberError(ce::NotConverged{pass, g, tol, std::move(trace), true, worst_node(d)}));
      TAVO_TRY([[maybe_unused]] Unit again, differences());
      fresh = true;
      continue;
    }
    // Broyden: the secant of the step taken, J += (dd - J dc) dc^T / dc.dc.
    double dc2 = 0;
    for (std::size_t k = 0; k < n; ++k) dc2 += step[k] * step[k];
    if (dc2 > 0) {
      std::vector<double> miss(n);
      for (std::size_t k = 0; k < n; ++k) {
        double jdc = 0;
        for (std::size_t j = 0; j < n; ++j) jdc += jac[j][k] * step[j];
        miss[k] = taken->dev[k] - d[k] - jdc;
      }
      for (std::size_t j = 0; j < n; ++j)
        for (std::size_t k = 0; k < n; ++k) jac[j][k] += miss[k] * step[j] / dc2;
    }
    d = taken->dev;
    g = taken->worst;
    fresh = false;
    ++pass;
    trace.push_back(g);
    if (tol >= g) return answer(std::move(*taken), std::move(c), pass);
  }
}

}  // namespace tavo

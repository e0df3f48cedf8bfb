#include <cmath>
#include <limits>

#include "tavo/analysis/statics/statics.hpp"
#include "tavo/analysis/cables/suspension.hpp"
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
      return "camber fixed point: no convergence after " + std::to_string(x.passes) + " passes (max deviation " +
             fmt::exp3(x.max_deviation) + " > tol " + fmt::exp3(x.tol) +
             "; trace attached) \u2014 raise max_iterations, or find the lengths with solve_initial_state, which "
             "follows the hanger/cable coupling through its Jacobian";
    }
  };
  return std::visit(V{}, e);
}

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
  std::vector<double> z0(targets.size()), camber(targets.size(), 0.0), dev(targets.size());
  for (std::size_t k = 0; k < targets.size(); ++k) z0[k] = m.nodes[node_of[k]].pos.z;
  Model work = m;
  std::vector<double> trace;
  for (std::uint64_t pass = 0;; ++pass) {
    poll_interrupt();
    // Assigned, not added: the offsets never accumulate in the geometry.
    for (std::size_t k = 0; k < targets.size(); ++k) work.nodes[node_of[k]].pos.z = z0[k] + camber[k];
    std::variant<CableStaticResults, Results> state;
    if (cables) {
      auto st = solve_cable_static(work, opt.cable);
      if (!st) return fail(CamberError(ce::Equilibrium{pass, std::move(st).error()}));
      state = std::move(*st);
    } else {
      auto st = solve_static(work);
      if (!st) return fail(CamberError(ce::FrameSolve{pass, std::move(st).error()}));
      state = std::move(*st);
    }
    const Results& res = cables ? std::get<CableStaticResults>(state).results : std::get<Results>(state);
    const std::vector<double>& u = res.cases.front().u_full;
    for (std::size_t k = 0; k < targets.size(); ++k)
      dev[k] = work.nodes[node_of[k]].pos.z + u[6 * node_of[k] + 2] - targets[k].z;
    const double worst = max_abs_deviation(dev);
    trace.push_back(worst);
    if (tol >= worst) {
      CamberResults out;
      out.state_kind = cables ? CamberStateKind::Cable : CamberStateKind::Linear;
      out.state = std::move(state);
      out.camber = std::move(camber);
      out.deviations = std::move(dev);
      out.deviation_trace = std::move(trace);
      out.max_deviation = worst;
      out.span_scale = span;
      out.iterations = pass;
      return out;
    }
    if (pass >= opt.max_iterations) return fail(CamberError(ce::NotConverged{pass, worst, tol, std::move(trace)}));
    // A full step: the deviation is taken off the camber as it is.
    for (std::size_t k = 0; k < targets.size(); ++k) camber[k] -= dev[k];
  }
}

}  // namespace tavo

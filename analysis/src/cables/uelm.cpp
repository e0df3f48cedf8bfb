// The two-stage suspension solver of a plane earth-anchored span.
#include <Eigen/Dense>
#include <cmath>
#include <optional>

#include "tavo/analysis/cables/form_finding.hpp"
#include "tavo/analysis/cables/suspension.hpp"
#include "tavo/model/services/interrupt.hpp"

namespace tavo {

namespace {

namespace ffe = form_finding_error;

FormFindingError layout(const char* text) { return ffe::UelmLayout{text}; }

// Bending moment at distance a from the left anchor of the simple beam of
// span L under w per horizontal length and the point loads P_i at a_i; a load
// exactly at a does not enter.
double simple_beam_moment(double a, double w, const std::vector<double>& ai,
                          const std::vector<double>& p, double reaction) {
  double m = reaction * a - w * a * a / 2;
  for (std::size_t i = 0; i < ai.size(); ++i)
    if (a > ai[i]) m -= p[i] * (a - ai[i]);
  return m;
}

}  // namespace

Result<UelmStageOne, FormFindingError> uelm_stage_one(const UelmInput& in, const UelmCorrection* correction,
                                                      const CatenaryOptions& opt) {
  const std::size_t n = in.hanger_x.size();
  if (n == 0) return fail(layout("no hanger points"));
  if (in.hanger_load.size() != n) return fail(layout("hanger_load length != hanger_x length"));
  const double span = in.x_right - in.x_left;
  if (!(std::isfinite(span) && span > 0)) return fail(layout("x_right must exceed x_left"));
  for (std::size_t i = 0; i < n; ++i) {
    const double x = in.hanger_x[i];
    if (!(in.x_left < x && x < in.x_right)) return fail(layout("hanger abscissa outside the open span"));
    if (i >= 1 && in.hanger_x[i - 1] >= x) return fail(layout("hanger abscissae must be strictly increasing"));
    if (!std::isfinite(in.hanger_load[i])) return fail(layout("non-finite hanger load"));
  }
  if (in.sag_node >= n) return fail(layout("sag_node out of range"));
  if (!(std::isfinite(in.sag) && in.sag > 0)) return fail(layout("sag must be finite and > 0"));
  if (!(in.w == 0.0 || (std::isfinite(in.w) && in.w > 0))) return fail(layout("w must be finite and >= 0"));
  const double sag = correction ? correction->sag : in.sag;
  if (!(std::isfinite(sag) && sag > 0))
    return fail(layout("virtual sag became non-positive (outer fixed point diverged)"));
  std::vector<double> xs = in.hanger_x;
  if (correction) {
    xs[in.sag_node] = correction->sag_x;
    if (correction->offsets.size() != n) return fail(layout("virtual profile correction length mismatch"));
  }

  std::vector<double> a(n);
  for (std::size_t i = 0; i < n; ++i) a[i] = xs[i] - in.x_left;
  double reaction = in.w * span / 2;
  for (std::size_t i = 0; i < n; ++i) reaction += in.hanger_load[i] * (in.x_right - xs[i]) / span;
  const double ms = simple_beam_moment(a[in.sag_node], in.w, a, in.hanger_load, reaction);
  if (!(std::isfinite(ms) && ms > 0))
    return fail(layout("simple-beam moment at the sag node must be > 0 (downward net load)"));
  const double h = ms / sag;

  // The funicular: the cable hangs below the anchor chord by M(a) / H.
  UelmStageOne out;
  out.h = h;
  out.node_z.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double offset = correction ? correction->offsets[i] : 0.0;
    out.node_z[i] = offset + in.z_left + a[i] * (in.z_right - in.z_left) / span -
                    simple_beam_moment(a[i], in.w, a, in.hanger_load, reaction) / h;
  }
  std::vector<double> px{in.x_left}, pz{in.z_left};
  for (std::size_t i = 0; i < n; ++i) {
    px.push_back(xs[i]);
    pz.push_back(out.node_z[i]);
  }
  px.push_back(in.x_right);
  pz.push_back(in.z_right);
  out.segment_l0.resize(n + 1);
  for (std::size_t j = 0; j <= n; ++j) {
    auto seg = solve_catenary_l0(px[j + 1] - px[j], pz[j + 1] - pz[j], h, in.ea, in.w, opt);
    if (!seg) return fail(FormFindingError(ffe::UelmSegment{j, seg.error()}));
    out.segment_l0[j] = seg->l0;
  }
  return out;
}

Result<UelmResults, FormFindingError> solve_uelm(const Model& m, const UelmInput& in, const UelmLayout& lay,
                                                 const FormFindingOptions& opt) {
  using E = FormFindingError;
  if (opt.max_iterations == 0) return fail(E(ffe::BadOptions{"max_iterations must be >= 1"}));
  if (!(std::isfinite(opt.tol_dev_rel) && opt.tol_dev_rel > 0))
    return fail(E(ffe::BadOptions{"tol_dev_rel must be finite and > 0"}));
  const std::size_t n = in.hanger_x.size();
  if (lay.segment_cables.size() != n + 1) return fail(layout("segment_cables must have hanger_x.len() + 1 entries"));
  if (lay.cable_nodes.size() != n) return fail(layout("cable_nodes must have hanger_x.len() entries"));
  Model work = m;
  std::vector<std::size_t> seg_index(n + 1);
  for (std::size_t j = 0; j <= n; ++j) {
    std::optional<std::size_t> found;
    for (std::size_t c = 0; c < m.cables.size() && !found; ++c)
      if (m.cables[c].id == lay.segment_cables[j]) found = c;
    if (!found) return fail(E(ffe::MissingCable{lay.segment_cables[j]}));
    for (std::size_t i = 0; i < j; ++i)
      if (seg_index[i] == *found) return fail(layout("duplicate cable id in segment_cables"));
    seg_index[j] = *found;
  }
  std::vector<std::size_t> node_index(n);
  for (std::size_t j = 0; j < n; ++j) {
    std::optional<std::size_t> found;
    for (std::size_t k = 0; k < m.nodes.size() && !found; ++k)
      if (m.nodes[k].id == lay.cable_nodes[j]) found = k;
    if (!found) return fail(E(ffe::MissingNode{lay.cable_nodes[j]}));
    if (m.nodes[*found].pos.y != 0.0)
      return fail(layout(
          "UELM span must lie in the global X-Z plane (y = 0); use solve_initial_state for spatial problems"));
    node_index[j] = *found;
  }
  const double span = span_scale_of(m);
  const double tol = opt.tol_dev_rel * span;

  TAVO_TRY(const UelmStageOne first, uelm_stage_one(in, nullptr, opt.cable.catenary));
  const std::vector<double> target_z = first.node_z;
  const double target_x = in.hanger_x[in.sag_node];

  // One pass: a set of segment lengths frozen in the working model, the
  // equilibrium, and the deviations of the cable nodes from the target.
  struct Pass {
    std::vector<double> l0;
    CableStaticResults state;
    std::vector<double> dev;
  };
  auto run_pass = [&](std::vector<double> l0) -> Result<Pass, FormFindingError> {
    for (std::size_t j = 0; j <= n; ++j) work.cables[seg_index[j]].l0 = l0[j];
    auto st = solve_cable_static(work, opt.cable);
    if (!st) return fail(E(ffe::Equilibrium{std::move(st).error()}));
    const std::vector<double>& u = st->results.cases.front().u_full;
    std::vector<double> dev(n + 1);
    for (std::size_t j = 0; j < n; ++j)
      dev[j] = m.nodes[node_index[j]].pos.z + u[6 * node_index[j] + 2] - target_z[j];
    const std::size_t s = node_index[in.sag_node];
    dev[n] = m.nodes[s].pos.x + u[6 * s] - target_x;
    return Pass{std::move(l0), std::move(*st), std::move(dev)};
  };

  // The first pass takes the stage-1 lengths. The later ones correct the
  // lengths themselves by a damped Newton (Levenberg-Marquardt) on the
  // squared deviations, with the sensitivities of the deviations to the
  // lengths measured by one extra equilibrium per segment and kept up to
  // date from every pass tried (Broyden); they are measured anew after a
  // step that failed. Lengths are the unknowns with a clean sensitivity: a
  // segment made longer lowers the nodes. Feeding the deviations back into
  // the stage-1 profile instead (each node's own offset, the sag node
  // through its virtual sag and abscissa) stalls with a weighted cable whose
  // hanger nodes slide horizontally: every correction moves all the nodes,
  // and near the low point of a weighted segment its length hardly responds
  // to its profile at all.
  const auto nn = static_cast<Eigen::Index>(n + 1);
  auto as_vector = [&](const std::vector<double>& v) {
    Eigen::VectorXd e(nn);
    for (std::size_t i = 0; i <= n; ++i) e(static_cast<Eigen::Index>(i)) = v[i];
    return e;
  };
  std::vector<double> trace;
  TAVO_TRY(Pass cur, run_pass(first.segment_l0));
  double worst = max_abs_deviation(cur.dev);
  trace.push_back(worst);
  Eigen::MatrixXd jac;
  double damping = 0.0;
  bool measure = true;
  for (std::uint64_t pass = 0;;) {
    poll_interrupt();
    if (tol >= worst) {
      UelmResults out;
      out.segment_l0 = std::move(cur.l0);
      out.target_z = target_z;
      out.deviations = cur.dev;
      out.deviation_trace = std::move(trace);
      out.state = std::move(cur.state);
      out.h = first.h;
      out.max_deviation = worst;
      out.span_scale = span;
      out.passes = pass;
      return out;
    }
    if (pass >= opt.max_iterations) return fail(E(ffe::NoConvergence{pass, worst, tol, std::move(trace)}));
    if (measure) {
      // Forward differences over a step small against the span, large
      // against the equilibrium tolerance; a segment whose longer version
      // has no equilibrium is measured shorter.
      measure = false;
      const double h = 1e-6 * span;
      jac = Eigen::MatrixXd::Zero(nn, nn);
      for (std::size_t k = 0; k <= n; ++k) {
        std::vector<double> l0 = cur.l0;
        l0[k] += h;
        double dh = h;
        auto q = run_pass(l0);
        if (!q) {
          l0[k] = cur.l0[k] - h;
          dh = -h;
          q = run_pass(l0);
        }
        if (!q) return fail(std::move(q).error());
        jac.col(static_cast<Eigen::Index>(k)) = (as_vector(q->dev) - as_vector(cur.dev)) / dh;
      }
      if (pass == 0) damping = 1e-10 * (jac.transpose() * jac).diagonal().maxCoeff();
    }
    const Eigen::VectorXd d0 = as_vector(cur.dev);
    const Eigen::MatrixXd jtj = jac.transpose() * jac;
    Eigen::MatrixXd a = jtj;
    a.diagonal().array() += damping;
    const Eigen::VectorXd step = -a.ldlt().solve(jac.transpose() * d0);
    std::vector<double> l0 = cur.l0;
    bool admissible = step.allFinite();
    for (std::size_t k = 0; k <= n; ++k) {
      l0[k] += step(static_cast<Eigen::Index>(k));
      admissible = admissible && std::isfinite(l0[k]) && l0[k] > 0;
    }
    ++pass;
    // A step to a length set without equilibrium counts as a failed step.
    std::optional<Pass> trial;
    if (admissible)
      if (auto t = run_pass(std::move(l0))) trial = std::move(*t);
    const double trial_worst = trial ? max_abs_deviation(trial->dev) : INFINITY;
    trace.push_back(trial_worst);
    bool better = false;
    if (trial) {
      const Eigen::VectorXd d1 = as_vector(trial->dev);
      const double ss = step.squaredNorm();
      if (ss > 0) jac += (d1 - d0 - jac * step) * step.transpose() / ss;
      better = d1.squaredNorm() < d0.squaredNorm();
    }
    if (better) {
      cur = std::move(*trial);
      worst = trial_worst;
      damping /= 4.0;
    } else {
      damping = std::fmax(damping * 8.0, 1e-12 * jtj.diagonal().maxCoeff());
      measure = true;
    }
  }
}

}  // namespace tavo

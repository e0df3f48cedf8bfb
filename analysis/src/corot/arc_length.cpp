// Cylindrical (Crisfield) arc-length continuation on the co-rotational
// kernel. Each step advances the free displacements by a fixed length (no
// load term in the constraint; a rotation counts as the displacement it makes
// at the structure's size) while the load factor follows, so the path passes
// limit points where load control must stop. Every converged
// point is stamped with the negative-pivot count of its tangent: a change
// between consecutive points marks a passed fold or bifurcation.
#include <cmath>
#include <optional>

#include "corot/work.hpp"
#include "tavo/analysis/corot/path.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/services/interrupt.hpp"

namespace tavo {

namespace {

using namespace corot_detail;
using namespace arc_length_error;

std::optional<std::string> options_fault(const ArcLengthOptions& o) {
  if (!(o.arc_length > 0.0 && std::isfinite(o.arc_length))) return "arc_length must be finite and > 0";
  if (o.max_steps == 0) return "max_steps must be >= 1";
  if (o.max_iterations == 0) return "max_iterations must be >= 1";
  if (!(o.tol_rel > 0.0 && std::isfinite(o.tol_rel))) return "tol_rel must be finite and > 0";
  if (!(o.tol_abs >= 0.0 && std::isfinite(o.tol_abs))) return "tol_abs must be finite and >= 0";
  if (!(o.stop_lambda > 0.0)) return "stop_lambda must be > 0 (or +inf)";
  if (!(o.stop_disp_inf > 0.0)) return "stop_disp_inf must be > 0 (or +inf)";
  return std::nullopt;
}

ArcLengthError corot(CorotError e) { return Corot{std::move(e)}; }

// One attempt of a step: converged, or failed with its last residual and
// what stopped it.
struct Attempt {
  bool converged = false;
  std::uint64_t iterations = 0;
  double residual = 0, tolerance = 0;
  std::string cause;
};

// An element guard met by an attempt, where: the node for a nodal rotation
// reaching the chart, the bar for the bar's own guards.
std::string guard_cause(const CorotSystem& sys, const BarFailure& f) {
  std::string where = "bar " + std::to_string(f.bar);
  if (const auto* chart = std::get_if<corot_element_error::ChartLimit>(&f.error)) {
    for (const CorotBar& b : sys.bars)
      if (b.bar == f.bar) {
        where = "node " + std::to_string(sys.node_ids[chart->end == 0 ? b.n1 : b.n2]) + " (" + where + ")";
        break;
      }
  }
  return where + ": " + to_string(f.error);
}

std::string step_failed_text(const StepFailed& e, std::size_t retained) {
  return "arc-length trace: step " + std::to_string(e.step) + " failed after " + std::to_string(e.cuts) +
         " cuts (last attempt: Delta l = " + fmt::exp3(e.arc_length) + ", " + std::to_string(e.iterations) +
         " iterations, residual " + fmt::exp3(e.residual) + " > tol " + fmt::exp3(e.tolerance) + "): " + e.cause +
         "; " + std::to_string(retained) + " converged points retained";
}

// The largest translation of a full-layout displacement (NaN entries
// ignored): the stop on displacements reads lengths, not rotations.
double max_translation(const std::vector<double>& v) {
  double m = 0;
  for (std::size_t g = 0; g < v.size(); ++g)
    if (is_translation(g) && std::abs(v[g]) > m) m = std::abs(v[g]);
  return m;
}

// a . b with each rotation counted as the displacement it makes at the
// structure's size, so that the constraint measures a length in any units.
double dot_weighted(const std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& weight) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * weight[i] * (b[i] * weight[i]);
  return s;
}

}  // namespace

Result<ArcTrace, ArcLengthError> arc_length_trace(const Model& m, const ArcLengthOptions& o) {
  if (auto fault = options_fault(o)) return fail(ArcLengthError{BadOptions{*fault}});
  auto prepared = corot_check_surface(m);
  if (!prepared) return fail(corot(std::move(prepared).error()));
  const CorotSystem& sys = *prepared;
  const std::vector<double>& F = sys.loads.rhs;
  // NaN counts as a load direction (it fails later, visibly).
  if (std::all_of(F.begin(), F.end(), [](double x) { return x == 0.0; })) return fail(ArcLengthError{ZeroLoad{}});

  const std::size_t nf = sys.n_free;
  CorotWork w(sys);
  CorotPoint conv{std::vector<double>(nf, 0.0), {}, {}};
  if (auto ok = w.evaluate(conv); !ok) return fail(corot(corot_invalid_state(ok.error())));
  if (auto ok = w.scatter_at(conv); !ok) return fail(corot(corot_invalid_state(ok.error())));
  if (auto st = w.factor(); !st) {
    if (is_singular(st.error())) return fail(ArcLengthError{TangentNotPositiveDefinite{0}});
    return fail(corot(corot_solver_failure(st.error())));
  }
  if (const auto neg = negative_pivots(w.slot); neg > 0)
    return fail(ArcLengthError{TangentNotPositiveDefinite{neg}});
  std::vector<Mat12> conv_tangents = w.tangents;

  ArcTrace trace;
  trace.node_ids = sys.node_ids;
  trace.option = m.option;
  trace.points.push_back({std::vector<double>(sys.n_full, 0.0), 0.0, 0});
  double lambda_n = 0.0;
  std::optional<std::vector<double>> du_prev;
  double dl = o.arc_length;
  const double dl_min = o.arc_length / 16.0, dl_max = 4.0 * o.arc_length;
  // The shortest step allowed: max_cuts halvings below the given length. A
  // trace whose steps shrink past it no longer advances; it fails rather than
  // fill its window with points that are all the same state.
  const double dl_floor = std::ldexp(o.arc_length, -static_cast<int>(std::min<std::uint64_t>(o.max_cuts, 1000)));

  CorotPoint cur;
  std::vector<double> ut, dr, du(nf), ubar(nf), cand(nf);
  // A trace that cannot go on keeps its converged points: each is an
  // equilibrium with its inertia, and the reason says where the path ends.
  // Only a trace that never left its start has nothing to return.
  const auto stop = [&](std::uint64_t step, std::uint64_t cuts, const Attempt& at) -> Result<ArcTrace, ArcLengthError> {
    StepFailed failed{std::move(trace), step, dl, cuts, at.iterations, at.residual, at.tolerance,
                      at.cause + ", from the equilibrium at load factor " + fmt::exp3(lambda_n)};
    if (failed.trace.points.size() < 2) return fail(ArcLengthError{std::move(failed)});
    ArcTrace kept = std::move(failed.trace);
    kept.stopped = step_failed_text(failed, kept.points.size());
    return kept;
  };

  for (std::uint64_t step = 1; step <= o.max_steps; ++step) {
    poll_interrupt();
    std::uint64_t cuts = 0;
    double lambda = 0;
    Attempt at;
    for (;;) {
      at = Attempt{};
      // Predictor on the tangent of the last converged state.
      w.solve(F, ut);
      const double nt2 = dot_weighted(ut, ut, w.weight);
      if (!(std::isfinite(nt2) && nt2 > 0.0)) {
        at.residual = std::numeric_limits<double>::infinity();
        at.cause = "the tangent gives no finite load direction";
      } else {
        double dlam = dl / std::sqrt(nt2);
        if (du_prev && dot_weighted(*du_prev, ut, w.weight) < 0.0) dlam = -dlam;
        for (std::size_t i = 0; i < nf; ++i) du[i] = dlam * ut[i];
        lambda = lambda_n + dlam;
        cur.turns = conv.turns;
        for (;;) {
          cur.u.resize(nf);
          for (std::size_t i = 0; i < nf; ++i) cur.u[i] = conv.u[i] + du[i];
          if (auto ok = w.evaluate(cur); !ok) {
            at.residual = std::numeric_limits<double>::infinity();
            at.tolerance = 0;
            at.cause = guard_cause(sys, ok.error());
            break;
          }
          const ResidualNorm rn = w.residual_at(cur, lambda);
          at.residual = rn.finite ? rn.norm : std::numeric_limits<double>::quiet_NaN();
          at.tolerance = corot_residual_tolerance(rn, o.tol_rel, o.tol_abs);
          if (at.residual <= at.tolerance) {
            at.converged = true;
            break;
          }
          if (!std::isfinite(at.residual)) {
            at.cause = "the residual is not finite";
            break;
          }
          if (at.iterations >= o.max_iterations) {
            at.cause = "no convergence within max_iterations";
            break;
          }
          if (auto ok = w.scatter_at(cur); !ok) return fail(corot(corot_invalid_state(ok.error())));
          auto st = w.factor();
          ++at.iterations;
          if (!st) {
            if (is_singular(st.error())) {
              at.cause = "the tangent at an iterate is singular";
              break;
            }
            return fail(corot(corot_solver_failure(st.error())));
          }
          w.solve(w.residual, dr);
          w.solve(F, ut);
          for (std::size_t i = 0; i < nf; ++i) ubar[i] = du[i] + dr[i];
          const double a = dot_weighted(ut, ut, w.weight), b = 2.0 * dot_weighted(ubar, ut, w.weight),
                       c = dot_weighted(ubar, ubar, w.weight) - dl * dl;
          const double disc = b * b - 4.0 * a * c;
          if (!(a > 0.0) || !(disc >= 0.0) || !std::isfinite(disc)) {
            at.cause = "the arc-length constraint has no real root";
            break;
          }
          const double sq = std::sqrt(disc);
          const double l1 = (sq - b) / (2.0 * a), l2 = (-b - sq) / (2.0 * a);
          // The root that keeps going forward: the larger projection of the
          // new increment on the current one; ties to the linearised root.
          for (std::size_t i = 0; i < nf; ++i) cand[i] = ubar[i] + l1 * ut[i];
          const double d1 = dot_weighted(cand, du, w.weight);
          for (std::size_t i = 0; i < nf; ++i) cand[i] = ubar[i] + l2 * ut[i];
          const double d2 = dot_weighted(cand, du, w.weight);
          double dlam;
          if (d1 > d2) {
            dlam = l1;
          } else if (d2 > d1) {
            dlam = l2;
          } else {
            const double ref = b != 0.0 ? -c / b : 0.0;
            dlam = std::abs(l2 - ref) < std::abs(l1 - ref) ? l2 : l1;
          }
          for (std::size_t i = 0; i < nf; ++i) du[i] = ubar[i] + dlam * ut[i];
          lambda += dlam;
        }
      }
      if (at.converged) break;
      trace.total_iterations += at.iterations;
      if (cuts >= o.max_cuts || 0.5 * dl < dl_floor) return stop(step, cuts, at);
      // Back to the tangent of the last converged state, half the length.
      w.tangents = conv_tangents;
      scatter_symmetric_tangent(sys, w.tangents, w.k);
      if (auto st = w.factor(); !st) return fail(corot(corot_solver_failure(st.error())));
      ++cuts;
      ++trace.total_cuts;
      dl *= 0.5;
    }

    // Converged: stamp the point with the inertia of its tangent.
    if (auto ok = w.scatter_at(cur); !ok) return fail(corot(corot_invalid_state(ok.error())));
    trace.total_iterations += at.iterations;
    if (auto st = w.factor(); !st) {
      if (is_singular(st.error())) {
        at.residual = at.tolerance = 0.0;
        at.cause = "the tangent at the converged point is singular";
        return stop(step, cuts, at);
      }
      return fail(corot(corot_solver_failure(st.error())));
    }
    const std::uint64_t n_neg = negative_pivots(w.slot);
    if (n_neg != trace.points.back().n_neg) trace.crossings.push_back(trace.points.size());
    trace.points.push_back({reported_displacements(sys, cur), lambda, n_neg});
    du_prev = du;
    lambda_n = lambda;
    std::swap(conv, cur);
    conv_tangents = w.tangents;
    // A node turning about one fixed axis restarts its rotation vector from a
    // base angle (as in the load-controlled driver), so a path may turn it
    // any number of times. About that axis the chart shift changes neither
    // the state nor its tangent: the increments and the factor held stay.
    if (auto rebased = rebase_turns(w, conv); !rebased) return fail(corot(std::move(rebased).error()));

    if (o.desired_iterations > 0) {
      double f = std::sqrt(static_cast<double>(o.desired_iterations) /
                           static_cast<double>(std::max<std::uint64_t>(at.iterations, 1)));
      f = std::min(std::max(f, 0.5), 2.0);
      dl = std::min(std::max(dl * f, dl_min), dl_max);
    } else {
      // A cut answers a hard stretch of the path, not the whole trace: the
      // length grows back towards the given one once steps converge again.
      dl = std::min(2.0 * dl, o.arc_length);
    }
    if (std::abs(lambda) >= o.stop_lambda) break;
    if (max_translation(trace.points.back().displacements) >= o.stop_disp_inf) break;
  }
  return trace;
}

namespace {
struct Display {
  std::string operator()(const BadOptions& e) const { return "bad arc-length options: " + e.message; }
  std::string operator()(const Corot& e) const { return "arc-length trace: " + to_string(e.error); }
  std::string operator()(const ZeroLoad&) const { return corot_detail::zero_load_text("arc-length trace"); }
  std::string operator()(const TangentNotPositiveDefinite& e) const {
    return corot_detail::unstable_start_text("arc-length trace", e.negative, "path-following needs a stable start");
  }
  std::string operator()(const StepFailed& e) const { return step_failed_text(e, e.trace.points.size()); }
};
}  // namespace

std::string to_string(const ArcLengthError& e) { return std::visit(Display{}, e); }

}  // namespace tavo

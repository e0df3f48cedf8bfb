#include "tavo/analysis/dynamics/time_history.hpp"

#include <algorithm>
#include <cmath>

#include "tavo/analysis/dynamics/eigen.hpp"
#include "tavo/assembly/own_axial.hpp"
#include "tavo/assembly/own_bending.hpp"
#include "tavo/assembly/joints.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/services/finite.hpp"
#include "tavo/model/services/interrupt.hpp"
#include "tavo/solver/factor.hpp"
#include "tavo/model/words.hpp"

namespace tavo::analysis {

namespace {

using fmt::shortest;

constexpr const char* kTimeDriver = "linear time-history integration (Newmark/HHT)";
constexpr const char* kTimeLift =
    "draw each cable as a bar of its Ernst chord stiffness (cable_k_comb) for a linear time history";

AnalysisError refusal(const std::string& text) { return dynamics_refusal("time_history: " + text); }

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

Status<AnalysisError> check_finite(const char* name, std::span<const double> v) {
  for (std::size_t i = 0; i < v.size(); ++i)
    if (!std::isfinite(v[i]))
      return fail(refusal(std::string(name) + "[" + std::to_string(i) + "] must be finite (got " + shortest(v[i]) + ")"));
  return Unit{};
}

// K, M and C = alpha M + beta K on one pattern (the union of K's and M's),
// and Keff = M + g C + b K on the same pattern.
struct Operators {
  SparseMatrix k, m, c, keff;
};

Operators operators_of(const SparseMatrix& k, const SparseMatrix& m, RayleighDamping d, double g, double b) {
  Operators o;
  const std::size_t n = k.cols;
  SparseMatrix shape;
  shape.rows = shape.cols = n;
  shape.col_ptr.assign(n + 1, 0);
  std::vector<double> kv, mv;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = k.col_ptr[c], pe = k.col_ptr[c + 1], q = m.col_ptr[c], qe = m.col_ptr[c + 1];
    while (p < pe || q < qe) {
      const std::size_t rk = p < pe ? k.row_idx[p] : static_cast<std::size_t>(-1);
      const std::size_t rm = q < qe ? m.row_idx[q] : static_cast<std::size_t>(-1);
      const std::size_t r = std::min(rk, rm);
      shape.row_idx.push_back(r);
      kv.push_back(rk == r ? k.values[p++] : 0.0);
      mv.push_back(rm == r ? m.values[q++] : 0.0);
    }
    shape.col_ptr[c + 1] = shape.row_idx.size();
  }
  o.k = o.m = o.c = o.keff = shape;
  o.k.values = kv;
  o.m.values = mv;
  o.c.values.resize(kv.size());
  o.keff.values.resize(kv.size());
  for (std::size_t i = 0; i < kv.size(); ++i) {
    o.c.values[i] = d.beta * kv[i] + d.alpha * mv[i];
    o.keff.values[i] = mv[i] + g * o.c.values[i] + b * kv[i];
  }
  return o;
}

// An initial displacement or velocity is empty (at rest) or one value per free DOF.
Status<AnalysisError> check_initial_sizes(std::size_t n, std::span<const double> u0, std::span<const double> v0) {
  if (!u0.empty() && u0.size() != n)
    return fail(refusal("u0 has " + std::to_string(u0.size()) + " entries, expected " + std::to_string(n) +
                        " free DOFs"));
  if (!v0.empty() && v0.size() != n)
    return fail(refusal("v0 has " + std::to_string(v0.size()) + " entries, expected " + std::to_string(n) +
                        " free DOFs"));
  return Unit{};
}

Status<AnalysisError> check_parameters(double dt, RayleighDamping d, IntegrationScheme s, std::size_t n,
                                       std::span<const double> u0, std::span<const double> v0) {
  if (!(std::isfinite(dt) && dt > 0.0))
    return fail(refusal("dt must be a finite time step > 0 (got " + shortest(dt) + ")"));
  if (!(std::isfinite(d.alpha) && d.alpha >= 0.0))
    return fail(refusal("Rayleigh alpha must be finite and >= 0 (got " + shortest(d.alpha) + ")"));
  if (!(std::isfinite(d.beta) && d.beta >= 0.0))
    return fail(refusal("Rayleigh beta must be finite and >= 0 (got " + shortest(d.beta) + ")"));
  // Outside [-1/3, 0] the HHT scheme is no longer unconditionally stable and
  // its high-frequency modes grow without bound.
  if (!(std::isfinite(s.alpha) && s.alpha >= -1.0 / 3.0 && s.alpha <= 0.0))
    return fail(refusal("HHT alpha must lie in [-1/3, 0] (got " + shortest(s.alpha) + ")"));
  if (!(std::isfinite(s.gamma) && std::isfinite(s.beta) && s.gamma >= 0.5 && s.beta > 0.0))
    return fail(refusal("Newmark gamma must be >= 0.5 and beta > 0 (got gamma " + shortest(s.gamma) + ", beta " +
                        shortest(s.beta) + ")"));
  TAVO_TRY([[maybe_unused]] Unit sizes, check_initial_sizes(n, u0, v0));
  TAVO_TRY([[maybe_unused]] Unit a, check_finite("u0", u0));
  TAVO_TRY([[maybe_unused]] Unit b, check_finite("v0", v0));
  return Unit{};
}

AnalysisError mass_refusal(const SparseEigenFailure& f) {
  if (f.kind != SparseEigenFailure::Kind::NotPositiveDefinite)
    return sparse_eigen_refusal("time_history: the mass matrix could not be checked: ", f);
  if (f.detail == kNoMassDetail)
    return no_mass_refusal("time_history");
  return refusal("the mass matrix has a direction of negative mass (every nodal mass and block must be positive "
                 "semi-definite)");
}

// The initial acceleration where M is only semi-definite, from M a0 = r0:
// the DOFs that carry mass solve their own rows, and those without mass
// (zero rows and columns of M), which follow the loads statically, start
// without acceleration; it is the least-squares solution of least norm. At
// rest under a zero first load it is zero, and nothing is solved.
Status<AnalysisError> semidefinite_initial_acceleration(const SparseMatrix& m, const SparseMatrix* spin,
                                                        std::span<const double> r0, std::span<double> a0) {
  std::fill(a0.begin(), a0.end(), 0.0);
  if (std::all_of(r0.begin(), r0.end(), [](double x) { return x == 0.0; })) return Unit{};
  const std::size_t n = m.cols;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> at(n, kNone);
  for (std::size_t c = 0; c < n; ++c)
    for (std::size_t p = m.col_ptr[c]; p < m.col_ptr[c + 1]; ++p)
      if (m.values[p] != 0.0) at[c] = at[m.row_idx[p]] = 0;
  std::vector<std::size_t> massed;
  for (std::size_t i = 0; i < n; ++i)
    if (at[i] != kNone) {
      at[i] = massed.size();
      massed.push_back(i);
    }
  std::vector<Triplet> t;
  for (std::size_t c = 0; c < n; ++c)
    for (std::size_t p = m.col_ptr[c]; p < m.col_ptr[c + 1]; ++p)
      if (at[c] != kNone && at[m.row_idx[p]] != kNone) t.push_back({at[m.row_idx[p]], at[c], m.values[p]});
  auto mm = build_csc(massed.size(), massed.size(), t);
  if (!mm) return fail(assembly_failure(AssemblyError{sparse_build_failure(std::move(mm).error())}));
  auto f = factor_llt(*mm);
  // The low-rank term over the same rows: its columns lie on DOFs with mass.
  std::optional<SparseMatrix> low;
  std::optional<LessOuterSolve> less;
  if (f && spin) {
    std::vector<Triplet> s;
    for (std::size_t c = 0; c < spin->cols; ++c)
      for (std::size_t q = spin->col_ptr[c]; q < spin->col_ptr[c + 1]; ++q)
        if (at[spin->row_idx[q]] != kNone) s.push_back({at[spin->row_idx[q]], c, spin->values[q]});
    auto built = build_csc(massed.size(), spin->cols, s);
    if (!built) return fail(assembly_failure(AssemblyError{sparse_build_failure(std::move(built).error())}));
    low = std::move(built).value();
    less = less_outer_solve(f.value(), *low, 1.0);
  }
  if (!f || (spin && !less)) {
    if (!f && is_backend_failure(f.error())) return fail(AnalysisError{solver_failure_of(f.error())});
    return fail(refusal("the initial acceleration is not determined: the mass is singular among the DOFs that "
                        "carry it (a nodal block without rotary inertia on bars without density); start at rest "
                        "under a zero first force row, or give that block its rotary inertia"));
  }
  DenseMatrix rhs = DenseMatrix::zeros(massed.size(), 1);
  for (std::size_t k = 0; k < massed.size(); ++k) rhs.data[k] = r0[massed[k]];
  if (less) solve_less_outer(f.value(), *less, rhs);
  else solve_llt_in_place(f.value(), rhs);
  for (std::size_t k = 0; k < massed.size(); ++k) a0[massed[k]] = rhs.data[k];
  return Unit{};
}

// A ground motion that loads neither a node nor a bar's own unknown of the
// history, from rest: the supports take its inertia whole, and the run
// would answer an earthquake with rest.
bool moves_nothing(const HistoryRows& force, const std::vector<double>& own_inertia, std::span<const double> u0,
                   std::span<const double> v0) {
  const auto zero = [](double v) { return v == 0.0; };
  if (std::all_of(force.ground->accel.begin(), force.ground->accel.end(), zero)) return false;
  return std::all_of(force.values.begin(), force.values.end(), zero) &&
         std::all_of(own_inertia.begin(), own_inertia.end(), zero) && std::all_of(u0.begin(), u0.end(), zero) &&
         std::all_of(v0.begin(), v0.end(), zero);
}

}  // namespace

Result<IntegrationScheme, std::string> parse_integration_scheme(std::string_view text, double alpha) {
  const std::string t = fmt::ascii_lower(std::string(text));
  if (t == "average" || t == "average_acceleration") return IntegrationScheme{0.5, 0.25, 0.0};
  if (t == "linear" || t == "linear_acceleration") return IntegrationScheme{0.5, 1.0 / 6.0, 0.0};
  if (t == "hht") return IntegrationScheme{(1.0 - 2.0 * alpha) * 0.5, (1.0 - alpha) * (1.0 - alpha) * 0.25, alpha};
  static constexpr std::array<const char*, 5> kSchemeWords = {"average", "average_acceleration", "linear",
                                                               "linear_acceleration", "hht"};
  return fail(unknown_word_text("scheme", text, kSchemeWords));
}

Status<AnalysisError> integrate_system(const DynamicSystem& sys, double dt, std::size_t nsteps, const ForceAt& force,
                                       std::span<const double> u0, std::span<const double> v0,
                                       RayleighDamping damping, IntegrationScheme scheme, const StepSink& sink) {
  // The nodes' equations, then the bars' own unknowns (released rotations,
  // members bending on their own): those start at rest and take what
  // `force` writes past the nodes' equations (a ground motion's share).
  const std::size_t n = sys.k.rows;
  TAVO_TRY([[maybe_unused]] Unit checked, check_parameters(dt, damping, scheme, sys.dof_map.n_free, u0, v0));
  const double gm = scheme.gamma, bt = scheme.beta, al = scheme.alpha;
  const Operators op = operators_of(sys.k, sys.m, damping, gm * (1.0 + al) * dt, bt * (1.0 + al) * dt * dt);
  // A step so long that beta dt^2 K passes the largest number leaves no
  // effective matrix to factor: the step, not the structure, is at fault.
  if (!all_finite(op.keff.values))
    return fail(refusal("dt = " + shortest(dt) + " s makes the effective matrix M + gamma dt C + beta dt^2 K "
                        "overflow (beta dt^2 K passes the largest number): take a time step the response can "
                        "follow"));
  // The mass's low-rank term (DynamicSystem::spin): M = m - S S^T, so C =
  // c - alpha S S^T and Keff = keff - (1 + g alpha) S S^T, solved by
  // Woodbury on the factors of m and keff.
  const SparseMatrix* spin = low_rank_term(&sys.spin);
  const auto m_times = [&](const double* x, double* y) {
    if (spin) mass_times(op.m, *spin, x, y);
    else mat_vec(op.m, x, y);
  };
  const auto c_times = [&](const double* x, double* y) {
    mat_vec(op.c, x, y);
    if (spin) add_outer_times(*spin, -damping.alpha, x, y);
  };

  // The mass may be only semi-definite: DOFs without mass (a node between
  // two massless stubs, the rotations of a model whose mass is lumped on the
  // translations) follow the loads statically, held by Keff, which is
  // positive-definite with K. Only a model without mass, or with a negative
  // one, is refused.
  auto mf = factor_llt(op.m);
  if (!mf) {
    if (is_backend_failure(mf.error())) return fail(AnalysisError{solver_failure_of(mf.error())});
    if (auto semi = check_semi_definite(op.m); !semi) return fail(mass_refusal(semi.error()));
  }
  std::optional<LessOuterSolve> m_less, k_less;
  if (mf && spin) m_less = less_outer_solve(mf.value(), *spin, 1.0);
  const bool definite = mf && (!spin || m_less);
  auto kf = factor_llt(op.keff);
  if (kf && spin) k_less = less_outer_solve(kf.value(), *spin, 1.0 + gm * (1.0 + al) * dt * damping.alpha);
  if (!kf || (spin && !k_less)) {
    if (!kf && is_backend_failure(kf.error()))
      return fail(AnalysisError{solver_failure_of(kf.error())});
    return fail(refusal("effective matrix not positive-definite at dt = " + shortest(dt) + " s"));
  }

  // Newmark with beta < gamma / 2 is stable only while omega_max dt stays
  // below 1 / sqrt(gamma / 2 - beta) (sqrt(12) for linear acceleration);
  // beyond it the highest modes grow by a factor at every step.
  if (bt < 0.5 * gm) {
    if (!definite)
      return fail(refusal("dt = " + shortest(dt) + " s exceeds the stability limit of this conditionally stable "
                          "scheme: a DOF without mass has no finite natural frequency (use \"average\" or "
                          "\"hht\", or give every free DOF mass)"));
    auto top = largest_generalized_eigenvalue(op.k, op.m, mf.value(), m_less ? &*m_less : nullptr);
    if (!top) return fail(sparse_eigen_refusal("time_history: stability limit not found: ", top.error()));
    const double omega_max = std::sqrt(std::max(top.value(), 0.0));
    const double limit = 1.0 / std::sqrt(0.5 * gm - bt) / omega_max;
    if (dt > limit)
      return fail(refusal("dt = " + shortest(dt) + " s exceeds the stability limit " + fmt::exp3(limit) +
                          " s of this conditionally stable scheme at the highest natural frequency " +
                          fmt::exp3(omega_max) + " rad/s (use \"average\" or a smaller dt)"));
  }

  std::vector<double> u(n, 0.0), v(n, 0.0), a(n, 0.0), f0(n, 0.0), f1(n, 0.0);
  std::vector<double> up(n), vp(n), w1(n), w2(n), ku(n), mv(n);
  if (!u0.empty()) std::copy(u0.begin(), u0.end(), u.begin());
  if (!v0.empty()) std::copy(v0.begin(), v0.end(), v.begin());
  DenseMatrix rhs = DenseMatrix::zeros(n, 1);

  auto energy = [&] {
    mat_vec(op.k, u.data(), ku.data());
    m_times(v.data(), mv.data());
    return 0.5 * (dot(u, ku) + dot(v, mv));
  };
  auto nonfinite = [&](std::size_t k) {
    return refusal("the response is not finite at step " + std::to_string(k) + " (t = " +
                   shortest(static_cast<double>(k) * dt) + " s): check the loads and the time step");
  };

  force(0, f0);
  c_times(v.data(), w1.data());
  mat_vec(op.k, u.data(), w2.data());
  for (std::size_t i = 0; i < n; ++i) rhs.data[i] = f0[i] - w1[i] - w2[i];
  if (definite) {
    if (m_less) solve_less_outer(mf.value(), *m_less, rhs);
    else solve_llt_in_place(mf.value(), rhs);
    std::copy(rhs.data.begin(), rhs.data.end(), a.begin());
  } else {
    TAVO_TRY([[maybe_unused]] Unit started, semidefinite_initial_acceleration(op.m, spin, rhs.data, a));
  }
  if (!all_finite(a)) return fail(nonfinite(0));
  sink(0, u, v, a, energy());

  const double cu = (0.5 - bt) * dt * dt, cv = (1.0 - gm) * dt, ca = bt * dt * dt, cg = gm * dt;
  for (std::size_t k = 0; k < nsteps; ++k) {
    poll_interrupt();
    std::fill(f1.begin(), f1.end(), 0.0);
    force(k + 1, f1);
    for (std::size_t i = 0; i < n; ++i) {
      up[i] = u[i] + dt * v[i] + cu * a[i];
      vp[i] = v[i] + cv * a[i];
    }
    // Weighted states of the HHT balance (plain Newmark at alpha = 0).
    for (std::size_t i = 0; i < n; ++i) {
      w1[i] = (1.0 + al) * vp[i] - al * v[i];
      w2[i] = (1.0 + al) * up[i] - al * u[i];
    }
    c_times(w1.data(), ku.data());
    mat_vec(op.k, w2.data(), mv.data());
    for (std::size_t i = 0; i < n; ++i) rhs.data[i] = (1.0 + al) * f1[i] - al * f0[i] - ku[i] - mv[i];
    if (k_less) solve_less_outer(kf.value(), *k_less, rhs);
    else solve_llt_in_place(kf.value(), rhs);
    for (std::size_t i = 0; i < n; ++i) {
      a[i] = rhs.data[i];
      u[i] = up[i] + ca * a[i];
      v[i] = vp[i] + cg * a[i];
    }
    if (!all_finite(u) || !all_finite(v) || !all_finite(a)) return fail(nonfinite(k + 1));
    sink(k + 1, u, v, a, energy());
    std::swap(f0, f1);
  }
  return Unit{};
}

bool HistoryRows::uniform() const {
  for (std::size_t k = 1; k < ends.size(); ++k)
    if (ends[k] - ends[k - 1] != ends[0]) return false;
  return true;
}

std::vector<std::vector<double>> HistoryRows::rows() const {
  std::vector<std::vector<double>> out;
  out.reserve(size());
  for (std::size_t k = 0; k < size(); ++k) out.emplace_back((*this)[k].begin(), (*this)[k].end());
  return out;
}

HistoryRows HistoryRows::of(const std::vector<std::vector<double>>& rows) {
  HistoryRows h;
  std::size_t n = 0;
  for (const auto& r : rows) n += r.size();
  h.values.reserve(n);
  h.ends.reserve(rows.size());
  for (const auto& r : rows) h.append(r);
  return h;
}

namespace {

// A history takes a motion on its own where its member's first own
// frequency lies below this many times 1 / dt (the reach at the step's
// frequency 1 / dt), in words.
std::string own_frequency_words(double reach) { return std::to_string(std::lround(1.0 / std::sqrt(reach))); }

}  // namespace

HistoryOwnMotions history_own_motions(const OwnBending& own, const OwnAlong& axis, double dt) {
  const double top = 1.0 / (dt * dt);
  HistoryOwnMotions out;
  if (!bend_within(own, top, kOwnVibrationReach, out.bent, false)) out.bent.clear();
  if (!stretch_within(axis, top, kOwnAlongReach, out.along, false)) out.along.clear();
  return out;
}

Result<DynamicSystem, AnalysisError> history_system(const Model& model, const NodalMasses& masses,
                                                    std::string_view driver, IntegrationScheme scheme, double dt) {
  if (conditionally_stable(scheme)) return build_dynamic_system(model, true, masses, driver);
  TAVO_TRY(DynamicSystem sys, build_modal_system(model, masses, driver));
  // An invalid step is refused where the run checks its parameters.
  if (!(std::isfinite(dt) && dt > 0.0)) return sys;
  const HistoryOwnMotions own = history_own_motions(own_bending(sys.elements, model.option, {}),
                                                    own_along(sys.elements, sys.dof_map, model.option), dt);
  if (own.empty()) return sys;
  return build_modal_system(model, masses, driver, own.bent, own.along);
}

Result<TimeHistory, AnalysisError> time_integrate(const Model& model, double dt, const HistoryRows& force,
                                                  std::span<const double> u0, std::span<const double> v0,
                                                  RayleighDamping damping, IntegrationScheme scheme,
                                                  const NodalMasses& masses) {
  if (!model.cables.empty()) return fail(AnalysisError{analysis_error::CableModelRejected{kTimeDriver, kTimeLift}});
  TAVO_TRY(const DynamicSystem sys, history_system(model, masses, "time_history", scheme, dt));
  // Keff = M + beta dt^2 K is positive-definite whatever K: a mechanism
  // would drift through the run as a response.
  TAVO_TRY([[maybe_unused]] Unit stiff, check_no_mechanism(model, sys.dof_map, sys.k, released_diagonal(sys)));
  const std::size_t n = sys.dof_map.n_free;
  TAVO_TRY([[maybe_unused]] Unit sizes, check_initial_sizes(n, u0, v0));
  for (std::size_t k = 0; k < force.size(); ++k) {
    if (force[k].size() != n)
      return fail(refusal("force row " + std::to_string(k) + " has " + std::to_string(force[k].size()) +
                          " entries, expected " + std::to_string(n) + " free DOFs"));
    for (std::size_t i = 0; i < n; ++i)
      if (!std::isfinite(force[k][i]))
        return fail(refusal("force row " + std::to_string(k) + " entry " + std::to_string(i) +
                            " must be finite (got " + shortest(force[k][i]) + ")"));
    if (const UnheldRotation* r = loaded_unheld_rotation_on_equations(sys.dof_map, force[k]))
      return fail(refusal(unheld_load_text("force row " + std::to_string(k), *r)));
  }
  const std::size_t nsteps = force.empty() ? 0 : force.size() - 1;
  // The histories are held end to end, reserved whole at the start: a run
  // needs what its numbers need and no more.
  TimeHistory h;
  h.dt = dt;
  h.motion = {dt, scheme, damping, std::nullopt};
  if (force.ground && force.ground->accel.size() == force.size() && force.ground->direction < 6)
    h.motion.ground = force.ground;
  h.displacements.reserve(nsteps + 1, n);
  h.velocities.reserve(nsteps + 1, n);
  h.accelerations.reserve(nsteps + 1, n);
  h.energy.reserve(nsteps + 1);
  // The rows of a ground motion hold its inertia load on the nodes; the
  // members' own unknowns take their share of the same M r (their coupling
  // with the bars' ends, free or held), as the modes' participations do.
  std::vector<double> own_inertia;
  if (force.ground && sys.released.count > 0) {
    if (force.ground->accel.size() != force.size() || force.ground->direction >= 6)
      return fail(refusal("the ground motion of the force rows has " + std::to_string(force.ground->accel.size()) +
                          " samples along direction " + std::to_string(force.ground->direction) + " for " +
                          std::to_string(force.size()) + " rows"));
    TAVO_TRY(const GroundInertia ground, ground_inertia(model, sys, masses, "time_history"));
    const std::vector<double>& load = ground.load[force.ground->direction];
    own_inertia.assign(load.begin() + static_cast<std::ptrdiff_t>(n), load.end());
  }
  if (force.ground && moves_nothing(force, own_inertia, u0, v0))
    return fail(refusal(
        "the supports take all the mass along dir " + dof_index_text(force.ground->direction) +
        ": no free DOF carries any of it, and " +
        (conditionally_stable(scheme)
             ? std::string("this scheme integrates the nodes alone (use \"average\" or \"hht\", which move the "
                           "bars between their ends)")
             : "no bar moves on its own between its ends at dt = " + shortest(dt) +
                   " s (a bar stretches or twists on its own where its first own frequency lies below about " +
                   own_frequency_words(kOwnAlongReach) + " / dt, bends below about " +
                   own_frequency_words(kOwnVibrationReach) + " / dt): take a step that follows them")));
  auto rows = [&](std::size_t k, std::span<double> out) {
    if (k >= force.size()) return;
    std::copy(force[k].begin(), force[k].end(), out.begin());
    const double ag = own_inertia.empty() ? 0.0 : force.ground->accel[k];
    for (std::size_t j = 0; j < own_inertia.size(); ++j) out[n + j] = -own_inertia[j] * ag;
  };
  // The histories of the nodes' equations; the energy is the whole system's.
  auto keep = [&](std::size_t, std::span<const double> u, std::span<const double> v, std::span<const double> a,
                  double e) {
    h.displacements.append(u.first(n));
    h.velocities.append(v.first(n));
    h.accelerations.append(a.first(n));
    h.energy.push_back(e);
  };
  TAVO_TRY([[maybe_unused]] Unit done, integrate_system(sys, dt, nsteps, rows, u0, v0, damping, scheme, keep));
  return h;
}

}  // namespace tavo::analysis

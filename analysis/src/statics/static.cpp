#include <tbb/parallel_for.h>

#include <cmath>
#include <unordered_map>

#include "tavo/analysis/statics.hpp"
#include "tavo/model/format.hpp"

namespace tavo {

namespace {

AnalysisError model_failure(ModelError e) { return analysis_error::ModelFailure{std::move(e)}; }
AnalysisError assembly_failure(const AssemblyError& e) { return analysis_error::AssemblyFailure{to_string(e)}; }
AnalysisError solver_failure(const SolverError& e) { return analysis_error::SolverFailure{to_string(e)}; }

// Runs f(i) for i in [0, n) on the worker pool; each task writes only its own
// output slot, so the results never depend on the number of threads.
template <class F>
void parallel_each(std::size_t n, F&& f) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) f(i);
  });
}

bool all_finite(const std::vector<double>& v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

constexpr double kResidualTol = 1e-4;

// ||F - K u|| / ||F|| over the free equations, or nothing when F is zero.
std::optional<double> relative_residual(const SparseMatrix& k, const std::vector<double>& f, const double* u,
                                        std::vector<double>& work) {
  double ff = 0;
  for (double x : f) ff += x * x;
  if (ff == 0.0) return std::nullopt;
  sparse_mat_vec(k, u, work);
  double rr = 0;
  const std::size_t n = std::min(work.size(), f.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double d = f[i] - work[i];
    rr += d * d;
  }
  return std::sqrt(rr) / std::sqrt(ff);
}

std::string near_singular_text(Id case_id, double rel) {
  return "load case " + std::to_string(case_id) + ": relative residual \xE2\x80\x96K\xC2\xB7u \xE2\x88\x92 F\xE2\x80\x96/\xE2\x80\x96"
         "F\xE2\x80\x96 = " +
         fmt::exp_digits(rel, 2) +
         " (after one refinement step); the model is near-singular \xE2\x80\x94 check for a near-mechanism or "
         "under-restrained DOF";
}

// Checks each case's residual and refines a case at most once; the first
// case (in case order) still above the tolerance fails the analysis.
Status<AnalysisError> refine_cases(const StaticSystem& sys, const std::vector<LoadCase>& cases,
                                   const std::vector<LoadVector>& loads, DenseMatrix& block) {
  const std::size_t n = loads.size();
  if (n == 0) return Unit{};
  std::vector<std::optional<double>> failed(n);
  parallel_each(n, [&](std::size_t j) {
    std::vector<double> work;
    failed[j] = refine_column(sys, loads[j].rhs, block.column(j), work);
  });
  for (std::size_t j = 0; j < n; ++j)
    if (failed[j]) return fail(near_singular_error(cases[j].id, *failed[j]));
  return Unit{};
}

// A load vector that is not finite comes from the data, not from the
// structure: say so rather than let the solve report a mechanism.
Status<AnalysisError> check_loads_finite(const LoadCase& lc, const LoadVector& lv) {
  if (all_finite(lv.full) && all_finite(lv.rhs)) return Unit{};
  return fail(assembly_failure(assembly_error::Unsupported{
      "load case " + std::to_string(lc.id) +
      " has a non-finite load (check the load values, material densities and expansion coefficients)"}));
}

using SpanTerms = std::array<std::array<double, 3>, 3>;

void add_polynomial(SpanTerms& t, const Vec3& a, const Vec3& m, const Vec3& b, bool parabolic, bool linear) {
  const double av[3] = {a.x, a.y, a.z}, mv[3] = {m.x, m.y, m.z}, bv[3] = {b.x, b.y, b.z};
  for (int c = 0; c < 3; ++c) {
    t[c][0] += av[c];
    if (parabolic) {
      t[c][1] += 4 * mv[c] - 3 * av[c] - bv[c];
      t[c][2] += 2 * (av[c] + bv[c]) - 4 * mv[c];
    } else if (linear) {
      t[c][1] += bv[c] - av[c];
    }
  }
}

Vec3 to_vec3(const std::array<double, 3>& a) { return {a[0], a[1], a[2]}; }

Vec3 local_of(const Vec3& v, const BarFrame& f) {
  return {f.x_axis.x * v.x + f.x_axis.y * v.y + f.x_axis.z * v.z,
          f.y_axis.x * v.x + f.y_axis.y * v.y + f.y_axis.z * v.z,
          f.z_axis.x * v.x + f.z_axis.y * v.y + f.z_axis.z * v.z};
}

struct SpanData {
  std::vector<SpanTerms> terms;                       // per bar index
  std::vector<std::vector<SpanPointForce>> points;    // per bar index
  std::vector<std::vector<SpanDislocation>> jumps;    // per bar index
  std::vector<std::vector<SpanStrain>> strains;       // per bar index
  bool any = false;
};

// The span loads of one case per bar, in local axes: polynomial intensities,
// concentrated forces, the jumps of the dislocations and the imposed strains
// that vary along the bar.
SpanData span_data_of_case(const StaticSystem& sys, const LoadCase& lc) {
  SpanData s;
  const std::size_t nb = sys.elements.size();
  auto bar_of = [&](Id id) -> const ElementMatrices* {
    auto idx = sys.id_maps.bars.find(id);
    if (!idx || *idx >= nb) return nullptr;
    return &sys.elements[*idx];
  };
  auto ensure = [&] {
    if (!s.any) {
      s.terms.assign(nb, SpanTerms{});
      s.points.assign(nb, {});
      s.jumps.assign(nb, {});
      s.strains.assign(nb, {});
      s.any = true;
    }
  };
  for (const Load& load : lc.loads) {
    if (auto* u = std::get_if<BarUniform>(&load)) {
      const ElementMatrices* e = bar_of(u->bar);
      if (!e) continue;
      ensure();
      Vec3 a = resolve_load_direction(to_vec3(u->w), u->frame, e->frame);
      add_polynomial(s.terms[e->bar_index], a, a, a, false, false);
    } else if (auto* l = std::get_if<BarLinear>(&load)) {
      const ElementMatrices* e = bar_of(l->bar);
      if (!e) continue;
      ensure();
      Vec3 a = resolve_load_direction(to_vec3(l->w1), l->frame, e->frame);
      Vec3 b = resolve_load_direction(to_vec3(l->w2), l->frame, e->frame);
      add_polynomial(s.terms[e->bar_index], a, a, b, false, true);
    } else if (auto* p = std::get_if<BarParabolic>(&load)) {
      const ElementMatrices* e = bar_of(p->bar);
      if (!e) continue;
      ensure();
      Vec3 a = resolve_load_direction(to_vec3(p->w0), p->frame, e->frame);
      Vec3 m = resolve_load_direction(to_vec3(p->wm), p->frame, e->frame);
      Vec3 b = resolve_load_direction(to_vec3(p->w1), p->frame, e->frame);
      add_polynomial(s.terms[e->bar_index], a, m, b, true, false);
    } else if (auto* c = std::get_if<BarConcentrated>(&load)) {
      const ElementMatrices* e = bar_of(c->bar);
      if (!e) continue;
      ensure();
      Vec3 f = resolve_load_direction({c->fx, c->fy, c->fz}, c->frame, e->frame);
      s.points[e->bar_index].push_back({c->at, {f.x, f.y, f.z}});
    } else if (auto jump = span_dislocation_of(load)) {
      const auto* d = std::get_if<Dislocation>(&load);
      const ElementMatrices* e = bar_of(d ? d->bar : std::get<ShearDislocation>(load).bar);
      if (!e) continue;
      ensure();
      s.jumps[e->bar_index].push_back(*jump);
    } else if (auto strain = span_strain_of(load)) {
      const auto* l = std::get_if<ImposedStrainLinear>(&load);
      const ElementMatrices* e = bar_of(l ? l->bar : std::get<ImposedStrainParabolic>(load).bar);
      if (!e) continue;
      ensure();
      s.strains[e->bar_index].push_back(*strain);
    } else if (auto* w = std::get_if<SelfWeight>(&load)) {
      ensure();
      const Vec3 g{w->gx, w->gy, w->gz};
      for (const ElementMatrices& e : sys.elements) {
        if (e.rho == 0.0) continue;
        auto weight = [&](double xi) {
          const double a = section_props_at(e.section_kind, xi).sx;
          return local_of({e.rho * a * g.x, e.rho * a * g.y, e.rho * a * g.z}, e.frame);
        };
        SpanTerms& t = s.terms[e.bar_index];
        if (std::holds_alternative<SectionConstant>(e.section_kind)) {
          Vec3 q = weight(0.5);
          add_polynomial(t, q, q, q, false, false);
        } else if (std::holds_alternative<SectionVarLin>(e.section_kind)) {
          Vec3 q0 = weight(0.0), q1 = weight(1.0);
          add_polynomial(t, q0, q0, q1, false, true);
        } else {
          add_polynomial(t, weight(0.0), weight(0.5), weight(1.0), true, false);
        }
      }
    }
  }
  return s;
}


AnalysisError non_finite(Id case_id) { return non_finite_solution_error(case_id); }

}  // namespace

CaseResults recover_column(const StaticSystem& sys, const Model& m, const LoadCase& lc, const LoadVector& lv,
                           const double* solution) {
  CaseResults out;
  out.u_full = full_displacement_vector(sys.dof_map, sys.support_transforms, solution, lv.prescribed);
  SpanData span = span_data_of_case(sys, lc);
  std::vector<double> r(out.u_full.size(), 0.0);
  out.bar_forces.reserve(sys.elements.size());
  for (const ElementMatrices& e : sys.elements) {
    Vec12 u_e{};
    for (std::size_t k = 0; k < 6; ++k) {
      u_e[k] = out.u_full[6 * e.node_or + k];
      u_e[6 + k] = out.u_full[6 * e.node_ex + k];
    }
    BarEndState st = bar_local_end_forces(e, u_e);
    for (std::size_t k = 0; k < 6; ++k) {
      r[6 * e.node_or + k] += st.f_nodes[k];
      r[6 * e.node_ex + k] += st.f_nodes[6 + k];
    }
    BarForces b = bar_forces_of(e, m.bars[e.bar_index].id, st, lv.fixed_end[e.bar_index]);
    // At a hinge the bar end turns apart from its node: report its own
    // rotation, which the values along the bar interpolate.
    if (!e.condensed.empty() && !lv.released.empty())
      b.d_local = restore_released_dofs(e.condensed, st.d, lv.released[e.bar_index]);
    if (span.any) {
      b.span_load = span.terms[e.bar_index];
      b.point_forces = std::move(span.points[e.bar_index]);
      b.dislocations = std::move(span.jumps[e.bar_index]);
      b.strains = std::move(span.strains[e.bar_index]);
    }
    out.bar_forces.push_back(std::move(b));
  }
  const std::size_t n = std::min(r.size(), lv.full.size());
  for (std::size_t i = 0; i < n; ++i) r[i] -= lv.full[i];
  out.reactions = std::move(r);
  out.case_id = lc.id;
  out.non_superposable = false;
  return out;
}

AnalysisError non_finite_solution_error(Id case_id) {
  return solver_failure(SolverError{SolverError::Kind::NonFinite, "load case " + std::to_string(case_id)});
}

AnalysisError near_singular_error(Id case_id, double residual) {
  return solver_failure(SolverError{SolverError::Kind::NearSingular, near_singular_text(case_id, residual)});
}

std::optional<double> refine_column(const StaticSystem& sys, const std::vector<double>& rhs, double* u,
                                    std::vector<double>& work) {
  auto rel = relative_residual(sys.k, rhs, u, work);
  if (!rel || *rel <= kResidualTol) return std::nullopt;
  const std::size_t nf = sys.dof_map.n_free;
  DenseMatrix du = DenseMatrix::zeros(nf, 1);
  for (std::size_t i = 0; i < nf && i < rhs.size(); ++i) du.data[i] = rhs[i] - work[i];
  solve_llt_in_place(sys.factor, du);
  std::vector<double> u1(u, u + nf);
  for (std::size_t i = 0; i < nf; ++i) u1[i] += du.data[i];
  auto rel1 = relative_residual(sys.k, rhs, u1.data(), work);
  if (!rel1 || !(*rel1 <= kResidualTol)) return rel1.value_or(NAN);
  std::copy(u1.begin(), u1.end(), u);
  return std::nullopt;
}

BarForces bar_forces_of(const ElementMatrices& e, Id bar, const BarEndState& st, const Vec12& fixed_end) {
  BarForces b;
  b.bar = bar;
  b.length = e.frame.length;
  if (e.soil.empty()) {
    for (std::size_t k = 0; k < 12; ++k) b.f_local[k] = st.f_kd[k] - fixed_end[k];
  } else {
    for (std::size_t k = 0; k < 12; ++k) b.f_local[k] = st.f_kd[k] + st.f_soil[k] - fixed_end[k];
    b.soil = e.soil;
  }
  b.d_local = st.d;
  b.eiy = e.e * e.iy;
  b.eiz = e.e * e.iz;
  b.gasy = e.sy ? e.g * *e.sy : 0.0;
  b.gasz = e.sz ? e.g * *e.sz : 0.0;
  b.ea = e.e * e.sx;
  b.gj = e.g * e.ix;
  b.varying = e.varying;
  return b;
}

AnalysisError cable_model_rejected(std::string driver, std::string lifted_by) {
  return analysis_error::CableModelRejected{std::move(driver), std::move(lifted_by)};
}

void sparse_mat_vec(const SparseMatrix& k, const double* x, std::vector<double>& y) {
  y.assign(k.rows, 0.0);
  for (std::size_t c = 0; c < k.cols; ++c) {
    const double xc = x[c];
    if (xc == 0.0) continue;
    for (std::size_t p = k.col_ptr[c]; p < k.col_ptr[c + 1]; ++p) y[k.row_idx[p]] += k.values[p] * xc;
  }
}

void fold_prescribed_displacements(const std::vector<Triplet>& springs, const DofMap& map,
                                   const std::vector<std::pair<std::size_t, double>>& prescribed,
                                   std::vector<double>& rhs) {
  for (const Triplet& t : springs) {
    if (t.value == 0.0) continue;
    if (t.row >= map.dofs.size() || !map.dofs[t.row]) continue;
    for (const auto& [dof, value] : prescribed) {
      if (dof != t.col) continue;
      rhs[*map.dofs[t.row]] -= t.value * value;
      break;
    }
  }
}

void fill_full_displacement(const DofMap& map, const SupportTransforms& transforms, const double* solution,
                            const std::vector<std::pair<std::size_t, double>>& prescribed, std::vector<double>& u) {
  u.assign(map.dofs_per_node * map.n_nodes, 0.0);
  for (std::size_t g = 0; g < map.dofs.size() && g < u.size(); ++g)
    if (map.dofs[g]) u[g] = solution[*map.dofs[g]];
  for (const auto& [dof, value] : prescribed)
    if (dof < u.size()) u[dof] = value;
  for (std::size_t n = 0; n < transforms.size() && n < map.n_nodes; ++n) {
    if (!transforms[n]) continue;
    const Mat6& t = *transforms[n];
    double v[6], w[6];
    for (std::size_t k = 0; k < 6; ++k) v[k] = u[6 * n + k];
    for (std::size_t i = 0; i < 6; ++i) {
      w[i] = 0;
      for (std::size_t k = 0; k < 6; ++k) w[i] += t[6 * i + k] * v[k];
    }
    for (std::size_t k = 0; k < 6; ++k) u[6 * n + k] = w[k];
  }
}

std::vector<double> full_displacement_vector(const DofMap& map, const SupportTransforms& transforms,
                                             const double* solution,
                                             const std::vector<std::pair<std::size_t, double>>& prescribed) {
  std::vector<double> u;
  fill_full_displacement(map, transforms, solution, prescribed, u);
  return u;
}

std::array<double, 6> node_displacement_components(const DofMap& map, const SupportTransforms& transforms,
                                                   const double* solution,
                                                   const std::vector<std::pair<std::size_t, double>>& prescribed,
                                                   std::size_t node) {
  std::array<double, 6> v{};
  for (std::size_t k = 0; k < 6; ++k) {
    const std::size_t g = 6 * node + k;
    if (g < map.dofs.size() && map.dofs[g]) v[k] = solution[*map.dofs[g]];
  }
  for (const auto& [dof, value] : prescribed)
    if (dof / 6 == node) v[dof % 6] = value;
  if (node < transforms.size() && transforms[node]) {
    const Mat6& t = *transforms[node];
    std::array<double, 6> w{};
    for (std::size_t i = 0; i < 6; ++i)
      for (std::size_t k = 0; k < 6; ++k) w[i] += t[6 * i + k] * v[k];
    v = w;
  }
  return v;
}

BarEndState bar_local_end_forces(const ElementMatrices& e, const Vec12& u_nodes) {
  BarEndState s;
  const Vec12 u_end = e.offset_transform ? offset_to_ends(*e.offset_transform, u_nodes) : u_nodes;
  s.d = vec_to_local(u_end, e.frame);
  s.f_kd = mat12_mul_vec(e.k_local, s.d);
  s.f_soil = e.soil.empty() ? Vec12{} : mat12_mul_vec(e.soil_local, s.d);
  const Vec12 f_glob = vec_to_global(s.f_kd, e.frame);
  s.f_nodes = e.offset_transform ? offset_to_nodes(*e.offset_transform, f_glob) : f_glob;
  return s;
}

Result<StaticSystem, AnalysisError> build_static_system(const Model& m, IdMaps maps) {
  if (!m.cables.empty())
    return fail(cable_model_rejected(
        "the linear static pipeline (solve_static and everything composed on it)",
        "solve_cable_static (E2) is the cable-aware driver; linear consumption of the Card-1 K_comb surrogate "
        "(docs/24 s.3.1) is a separate, regime-stamped item"));
  StaticSystem sys;
  auto dof_map = number_dofs(m, maps);
  if (!dof_map) return fail(assembly_failure(dof_map.error()));
  sys.dof_map = std::move(*dof_map);
  sys.support_transforms = support_node_transforms(m, maps);
  auto elements = element_matrices(m, maps, sys.support_transforms);
  if (!elements) return fail(assembly_failure(elements.error()));
  sys.elements = std::move(*elements);
  auto springs = support_spring_triplets(m, maps);
  if (!springs) return fail(assembly_failure(springs.error()));
  sys.spring_triplets = std::move(*springs);
  auto k = assemble_stiffness(sys.elements, sys.dof_map, sys.spring_triplets);
  if (!k) return fail(assembly_failure(k.error()));
  sys.k = std::move(*k);
  auto factor = factor_llt(sys.k);
  if (!factor) return fail(solver_failure(factor.error()));
  sys.factor = std::move(*factor);
  sys.id_maps = std::move(maps);
  return sys;
}

Result<std::vector<CaseResults>, AnalysisError> recover_case_results(const StaticSystem& sys, const Model& m,
                                                                     const std::vector<LoadCase>& cases,
                                                                     const DenseMatrix& solved,
                                                                     const std::vector<LoadVector>& loads) {
  const std::size_t n = loads.size();
  std::vector<CaseResults> out(n);
  parallel_each(n, [&](std::size_t j) { out[j] = recover_column(sys, m, cases[j], loads[j], solved.column(j)); });
  for (std::size_t j = 0; j < n; ++j)
    if (!all_finite(out[j].u_full) || !all_finite(out[j].reactions)) return fail(non_finite(out[j].case_id));
  return out;
}

Result<std::vector<CaseResults>, AnalysisError> solve_cases(const StaticSystem& sys, const Model& m,
                                                            const std::vector<LoadCase>& cases) {
  const std::size_t n = cases.size();
  std::vector<std::optional<Result<LoadVector, AssemblyError>>> assembled(n);
  parallel_each(n, [&](std::size_t j) {
    assembled[j] = assemble_load_vector(cases[j], sys.id_maps, sys.elements, sys.dof_map, sys.support_transforms);
  });
  std::vector<LoadVector> loads;
  loads.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    if (!assembled[j]->ok()) return fail(assembly_failure(assembled[j]->error()));
    loads.push_back(std::move(*assembled[j]).value());
    TAVO_TRY(auto ok, check_loads_finite(cases[j], loads.back()));
    (void)ok;
  }
  if (!sys.spring_triplets.empty())
    for (LoadVector& lv : loads)
      if (!lv.prescribed.empty()) fold_prescribed_displacements(sys.spring_triplets, sys.dof_map, lv.prescribed, lv.rhs);

  const std::size_t nf = sys.dof_map.n_free;
  DenseMatrix block = DenseMatrix::zeros(nf, std::max<std::size_t>(n, 1));
  for (std::size_t j = 0; j < n; ++j)
    std::copy(loads[j].rhs.begin(), loads[j].rhs.begin() + std::min(nf, loads[j].rhs.size()), block.column(j));
  if (n > 0) solve_llt_in_place(sys.factor, block);
  TAVO_TRY(auto refined, refine_cases(sys, cases, loads, block));
  (void)refined;
  return recover_case_results(sys, m, cases, block, loads);
}

Result<SolvedCase, AnalysisError> solve_case_on_system(const StaticSystem& sys, const LoadCase& lc) {
  auto lv = assemble_load_vector(lc, sys.id_maps, sys.elements, sys.dof_map, sys.support_transforms);
  if (!lv) return fail(assembly_failure(lv.error()));
  TAVO_TRY(auto ok, check_loads_finite(lc, *lv));
  (void)ok;
  if (!lv->prescribed.empty() && !sys.spring_triplets.empty())
    fold_prescribed_displacements(sys.spring_triplets, sys.dof_map, lv->prescribed, lv->rhs);
  const std::size_t nf = sys.dof_map.n_free;
  DenseMatrix col = DenseMatrix::zeros(nf, 1);
  std::copy(lv->rhs.begin(), lv->rhs.begin() + std::min(nf, lv->rhs.size()), col.data.begin());
  solve_llt_in_place(sys.factor, col);
  std::vector<LoadCase> one{lc};
  std::vector<LoadVector> loads{*lv};
  TAVO_TRY(auto refined, refine_cases(sys, one, loads, col));
  (void)refined;
  SolvedCase s;
  s.u_full = full_displacement_vector(sys.dof_map, sys.support_transforms, col.data.data(), lv->prescribed);
  if (!all_finite(s.u_full)) return fail(non_finite(lc.id));
  s.loads = std::move(*lv);
  s.solution = std::move(col.data);
  return s;
}

Result<CaseResults, AnalysisError> solve_case_results(const StaticSystem& sys, const Model& m, const LoadCase& lc,
                                                      SolvedCase solved) {
  DenseMatrix col{solved.solution.size(), 1, std::move(solved.solution)};
  std::vector<LoadCase> one{lc};
  std::vector<LoadVector> loads{std::move(solved.loads)};
  TAVO_TRY(auto cases, recover_case_results(sys, m, one, col, loads));
  return std::move(cases.front());
}

Result<Results, AnalysisError> solve_static(const Model& m) {
  auto maps = validate_model(m);
  if (!maps) return fail(model_failure(maps.error()));
  TAVO_TRY(auto sys, build_static_system(m, std::move(*maps)));
  TAVO_TRY(auto cases, solve_cases(sys, m, m.load_cases));
  return results_of_cases(std::move(cases), m);
}

Results results_of_cases(std::vector<CaseResults> cases, const Model& m) {
  Results r;
  r.cases = std::move(cases);
  r.node_index.reserve(m.nodes.size());
  for (std::size_t i = 0; i < m.nodes.size(); ++i) r.node_index.emplace(m.nodes[i].id, i);
  r.dofs_per_node = 6;
  r.index_bars();
  r.structure = structure_of(m);
  return r;
}

}  // namespace tavo

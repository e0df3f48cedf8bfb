#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "statics/on_demand.hpp"
#include "tavo/analysis/statics/statics.hpp"
#include "tavo/model/services/interrupt.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/words.hpp"
#include "tavo/assembly/rigid_body.hpp"
#include "tavo/solver/stages.hpp"
#include "tavo/solver/workers.hpp"

namespace tavo {

namespace {

AnalysisError model_failure(ModelError e) { return analysis_error::ModelFailure{std::move(e)}; }
AnalysisError assembly_failure(const AssemblyError& e) { return assembly_failure_of(e); }
AnalysisError solver_failure(const SolverError& e) { return solver_failure_of(e); }

// Runs f(i) for i in [0, n) on the worker pool; each task writes only its own
// output slot, so the results never depend on the number of threads. Each
// item answers Ctrl-C first: a few thousand load cases on a large structure
// keep the pool busy for seconds at each stage.
template <class F>
void parallel_each(std::size_t n, F&& f) {
  within_address_space([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) {
        poll_interrupt();
        f(i);
      }
    });
  });
}

// A zero block, zeroed a slice at a time: the right-hand sides of thousands
// of cases on a large structure are gigabytes whose first touch takes
// seconds, through which Ctrl-C is answered.
DenseMatrix zero_block(std::size_t rows, std::size_t cols) {
  constexpr std::size_t kSlice = std::size_t{1} << 23;  // 64 MiB of doubles
  DenseMatrix b{rows, cols, {}};
  b.data.reserve(rows * cols);
  while (b.data.size() < rows * cols) {
    poll_interrupt();
    b.data.resize(std::min(rows * cols, b.data.size() + kSlice));
  }
  return b;
}

bool all_finite(const std::vector<double>& v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

constexpr double kResidualTol = 1e-4;

// ||F - K u|| / ||F|| over the free equations, or nothing when F is zero.
// Both sums run in equation order.
std::optional<double> relative_residual(const SparseMatrix& k, const std::vector<double>& f, const double* u,
                                        std::vector<double>& work) {
  sparse_mat_vec(k, u, work);
  double ff = 0;
  for (double x : f) ff += x * x;
  if (ff == 0.0) return std::nullopt;
  double rr = 0;
  const std::size_t n = std::min(work.size(), f.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double d = f[i] - work[i];
    rr += d * d;
  }
  return std::sqrt(rr) / std::sqrt(ff);
}

// K u of g <= G columns of `block` (c0 ..) at once, held by rows in y (n x G):
// one pass over K for all of them. Each column's products are summed as
// sparse_mat_vec sums them (columns of K in order, a zero entry of u
// skipped), so each is the product it would be alone.
template <std::size_t G>
void sparse_mat_block(const SparseMatrix& k, const DenseMatrix& block, std::size_t c0, std::size_t g,
                      std::vector<double>& y) {
  y.assign(k.rows * G, 0.0);
  for (std::size_t c = 0; c < k.cols; ++c) {
    double xc[G] = {};
    std::size_t nonzero = 0;
    for (std::size_t j = 0; j < g; ++j) {
      xc[j] = block(c, c0 + j);
      nonzero += xc[j] != 0.0;
    }
    if (nonzero == 0) continue;
    const std::size_t p0 = k.col_ptr[c], p1 = k.col_ptr[c + 1];
    if (nonzero == G) {
      for (std::size_t p = p0; p < p1; ++p) {
        const double v = k.values[p];
        double* yr = &y[k.row_idx[p] * G];
        for (std::size_t j = 0; j < G; ++j) yr[j] += v * xc[j];
      }
    } else {
      for (std::size_t p = p0; p < p1; ++p) {
        const double v = k.values[p];
        double* yr = &y[k.row_idx[p] * G];
        for (std::size_t j = 0; j < G; ++j)
          if (xc[j] != 0.0) yr[j] += v * xc[j];
      }
    }
  }
}

std::string near_singular_text(Id case_id, double rel) {
  return "load case " + std::to_string(case_id) + ": relative residual \xE2\x80\x96K\xC2\xB7u \xE2\x88\x92 F\xE2\x80\x96/\xE2\x80\x96"
         "F\xE2\x80\x96 = " +
         fmt::exp_digits(rel, 2) +
         " (after one refinement step); the model is near-singular \xE2\x80\x94 check for a near-mechanism or "
         "under-restrained DOF";
}

using Entries = std::vector<std::pair<std::uint32_t, double>>;

Entries nonzeros(const std::vector<double>& v) {
  Entries out;
  for (std::size_t i = 0; i < v.size(); ++i)
    if (v[i] != 0.0) out.emplace_back(static_cast<std::uint32_t>(i), v[i]);
  return out;
}

// One case's loads kept through the block solve, compact: the right-hand
// side again for the residual check (when its nonzeros are few: a load on
// every bar is assembled again there rather than held), the nodal loads for
// the reactions (on a state recovered on demand, only where a reaction can
// act) and the prescribed displacements for the recovery.
struct CaseLoads {
  std::optional<Entries> rhs;
  Entries full;
  std::vector<std::pair<std::size_t, double>> prescribed;
};

// A load vector that is not finite comes from the data, not from the
// structure: say so rather than let the solve report a mechanism.
Status<AnalysisError> check_loads_finite(const LoadCase& lc, const LoadVector& lv) {
  if (all_finite(lv.full) && all_finite(lv.rhs)) return Unit{};
  return fail(assembly_failure(assembly_error::Unsupported{
      "load case " + std::to_string(lc.id) +
      " has a non-finite load (check the load values, material densities and expansion coefficients)"}));
}

// A case's load vector, checked finite, its prescribed displacements folded
// through the support springs.
Result<LoadVector, AnalysisError> case_load_vector(const StaticSystem& sys, const LoadCase& lc,
                                                   BarLoadRecords records = BarLoadRecords::Kept) {
  auto lv = assemble_load_vector(lc, sys.id_maps, sys.elements, sys.dof_map, sys.support_transforms, records);
  if (!lv) return fail(assembly_failure(lv.error()));
  TAVO_TRY([[maybe_unused]] Unit finite, check_loads_finite(lc, *lv));
  if (!sys.spring_triplets.empty() && !lv->prescribed.empty())
    fold_prescribed_displacements(sys.spring_triplets, sys.dof_map, lv->prescribed, lv->rhs);
  return std::move(*lv);
}

// Checks each case's residual and refines a case at most once; the first
// case (in case order) still above the tolerance fails the analysis. Cases
// are checked by fixed groups that read K once for all their products and
// run their sums side by side, each in equation order as it runs alone.
Status<AnalysisError> refine_cases(const StaticSystem& sys, const std::vector<LoadCase>& cases,
                                   const std::vector<CaseLoads>& loads, DenseMatrix& block) {
  const std::size_t n = loads.size(), nf = sys.dof_map.n_free, rows = sys.k.rows;
  if (n == 0) return Unit{};
  constexpr std::size_t kGroup = 8;
  std::vector<std::optional<double>> failed(n);
  parallel_each((n + kGroup - 1) / kGroup, [&](std::size_t grp) {
    const std::size_t j0 = grp * kGroup, g = std::min(n, j0 + kGroup) - j0;
    // Each case's right-hand side: its non-zero entries as kept, ascending,
    // or the case assembled again (a load on every bar is not kept).
    std::vector<std::vector<double>> assembled(g);
    for (std::size_t jj = 0; jj < g; ++jj)
      if (!loads[j0 + jj].rhs) {
        auto lv = case_load_vector(sys, cases[j0 + jj], BarLoadRecords::Omitted);
        if (!lv) throw std::logic_error("refine_cases: a case that assembled no longer assembles");
        assembled[jj] = std::move(lv->rhs);
      }
    std::vector<double> ku, work;
    sparse_mat_block<kGroup>(sys.k, block, j0, g, ku);
    // ||F - K u|| / ||F|| as relative_residual sums it, in equation order
    // (an entry of F not kept is zero, and adds zero to ||F||).
    double ff[kGroup] = {}, rr[kGroup] = {};
    std::size_t at[kGroup] = {};
    for (std::size_t jj = 0; jj < g; ++jj) {
      if (loads[j0 + jj].rhs)
        for (const auto& [i, v] : *loads[j0 + jj].rhs) ff[jj] += v * v;
      else
        for (double v : assembled[jj]) ff[jj] += v * v;
    }
    for (std::size_t i = 0, m = std::min(rows, nf); i < m; ++i)
      for (std::size_t jj = 0; jj < g; ++jj) {
        double fi = 0.0;
        if (const auto& kept = loads[j0 + jj].rhs) {
          if (at[jj] < kept->size() && (*kept)[at[jj]].first == i) fi = (*kept)[at[jj]++].second;
        } else {
          fi = assembled[jj][i];
        }
        const double d = fi - ku[i * kGroup + jj];
        rr[jj] += d * d;
      }
    for (std::size_t jj = 0; jj < g; ++jj) {
      if (ff[jj] == 0.0 || std::sqrt(rr[jj]) / std::sqrt(ff[jj]) <= kResidualTol) continue;
      std::vector<double> rhs = std::move(assembled[jj]);
      if (const auto& kept = loads[j0 + jj].rhs) {
        rhs.assign(nf, 0.0);
        for (const auto& [i, v] : *kept) rhs[i] = v;
      }
      failed[j0 + jj] = refine_column(sys, rhs, block.column(j0 + jj), work);
    }
  });
  for (std::size_t j = 0; j < n; ++j)
    if (failed[j]) return fail(near_singular_error(cases[j].id, *failed[j]));
  return Unit{};
}

AnalysisError non_finite(Id case_id) { return non_finite_solution_error(case_id); }

}  // namespace

CaseResults recover_column(const StaticSystem& sys, const Model& m, const LoadCase& lc, const LoadVector& lv,
                           const double* solution) {
  CaseResults out;
  out.u_full = full_displacement_vector(sys.dof_map, sys.support_transforms, solution, lv.prescribed);
  recover_all_bars(sys.elements, element_bar_ids(sys.elements, m), any_release(sys.elements),
                   bar_case_loads(sys, lc), nonzeros(lv.full), out);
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
  full_to_global_axes(transforms, map.n_nodes, u);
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
  return to_global_axes(transforms, node, v.data());
}

BarEndState bar_local_end_forces(const ElementMatrices& e, const Vec12& u_nodes) {
  BarEndState s;
  const Vec12 u_end = offset_ends_of(e, u_nodes);
  s.d = vec_to_local(u_end, e.frame);
  s.f_kd = mat12_mul_vec(e.k_local, s.d);
  if (!e.soil_local) {
    s.f_nodes = offset_nodes_of(e, vec_to_global(s.f_kd, e.frame));
    return s;
  }
  // The bed bears on the bar, not on the supports: the nodes hand the bar
  // and its bed together what they need, so that k d - F at a node leaves
  // only what a support or a spring there carries.
  s.f_soil = mat12_mul_vec(*e.soil_local, s.d);
  Vec12 f_element;
  for (std::size_t k = 0; k < 12; ++k) f_element[k] = s.f_kd[k] + s.f_soil[k];
  s.f_nodes = offset_nodes_of(e, vec_to_global(f_element, e.frame));
  return s;
}

namespace {

// A free equation of each end node of every bar whose two ends have some:
// the node pairs the stiffness will couple.
std::vector<std::pair<std::size_t, std::size_t>> bar_couples(const Model& m, const IdMaps& maps, const DofMap& map) {
  auto equation_of = [&](Id node) -> std::optional<std::size_t> {
    const auto at = maps.nodes.find(node);
    if (!at) return std::nullopt;
    for (std::size_t c = 0; c < map.dofs_per_node; ++c)
      if (const auto& e = map.dofs[*at * map.dofs_per_node + c]) return e;
    return std::nullopt;
  };
  std::vector<std::pair<std::size_t, std::size_t>> couples;
  couples.reserve(m.bars.size());
  for (const Bar& b : m.bars) {
    const auto a = equation_of(b.n1), c = equation_of(b.n2);
    if (a && c) couples.emplace_back(*a, *c);
  }
  return couples;
}

// The node and DOF (0..5, dx..rz) a free equation belongs to.
std::optional<std::pair<Id, std::size_t>> site_of_equation(const Model& w, const DofMap& dofs, std::size_t eq) {
  for (std::size_t k = 0; k < dofs.dofs.size(); ++k)
    if (dofs.dofs[k] == eq) return std::pair{w.nodes[k / 6].id, k % 6};
  return std::nullopt;
}

// Appends the site to the solver's refusal: the mechanism as the engineer
// models it.
void name_site(AnalysisError& e, const std::pair<Id, std::size_t>& site) {
  std::get<analysis_error::SolverFailure>(e).error +=
      " at node " + std::to_string(site.first) + ", DOF " + dof_word(site.second);
}

// The support frames, the element matrices, the support springs and K, in
// that order of refusal.
Status<AnalysisError> assemble_system(const Model& m, const IdMaps& maps, StaticSystem& sys) {
  auto op = frame_operator(m, maps, sys.dof_map);
  if (!op) return fail(assembly_failure(op.error()));
  sys.support_transforms = std::move(op->transforms);
  sys.elements = std::move(op->elements);
  sys.spring_triplets = std::move(op->springs);
  sys.k = std::move(op->k);
  return Unit{};
}

}  // namespace

AnalysisError mechanism_refusal(const Model& m, const DofMap& dofs, const SolverError& e) {
  // A mechanism inside the structure is named by its node and DOF, as the
  // engineer models it.
  AnalysisError out = solver_failure(e);
  if (e.equation)
    if (auto site = site_of_equation(m, dofs, *e.equation)) name_site(out, *site);
  return out;
}

SolverError round_off_pivot_error(std::size_t eq, double fraction) {
  return SolverError{SolverError::Kind::NotPositiveDefinite,
                     "the pivot of free equation " + std::to_string(eq) + " is " + fmt::exp_digits(fraction, 2) +
                         " of its own diagonal term, the round-off of zero",
                     eq};
}

Result<StaticSystem, AnalysisError> build_static_system(const Model& m, IdMaps maps) {
  if (!m.cables.empty())
    return fail(cable_model_rejected(
        "the linear static pipeline (solve_static and everything composed on it)",
        "solve_cable_static (E2) is the cable-aware driver; linear consumption of the Card-1 K_comb surrogate "
        "(docs/24 s.3.1) is a separate, regime-stamped item"));
  // A part free to move as a rigid body is refused from its geometry: its
  // pivots round off to zero, to a negative or to a small positive number
  // depending on the sections, the material and the mesh.
  if (auto held = check_rigid_body_restraint(m, maps); !held) return fail(model_failure(std::move(held).error()));
  StaticSystem sys;
  auto dof_map = [&] {
    const StageTimer stage("numbering");
    return number_dofs(m, maps);
  }();
  if (!dof_map) return fail(assembly_failure(dof_map.error()));
  sys.dof_map = std::move(*dof_map);
  // Which nodes the bars join fixes the fill-reducing ordering, not their
  // stiffness: it is made from the bars while their matrices are computed
  // and assembled, off the critical path of a large structure. The factor
  // takes it only when K's own node graph is the one predicted, and it is
  // then the ordering the factor would have made itself; otherwise (a
  // spring between two nodes, a coupling that cancels exactly) the factor
  // orders K.
  std::shared_ptr<const NodeOrdering> ahead;
  std::optional<Status<AnalysisError>> assembled;
  within_address_space([&] {
    tbb::parallel_invoke(
        [&] {
          try {
            ahead = order_ahead(node_equation_runs(sys.dof_map), sys.dof_map.n_free, bar_couples(m, maps, sys.dof_map));
          } catch (...) {
            // The factor orders K itself and reports what stops it.
          }
        },
        [&] { tbb::this_task_arena::isolate([&] { assembled.emplace(assemble_system(m, maps, sys)); }); });
  });
  if (!assembled->ok()) return fail(std::move(*assembled).error());
  auto factor = factor_llt(sys.k, ahead.get());
  if (!factor) return fail(mechanism_refusal(m, sys.dof_map, factor.error()));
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

namespace {

// Every case's right-hand side in a column of `block` (assembled in
// parallel) and its loads kept compact, the nodal loads only at
// `reaction_dofs` when given; the first failure in case order.
Result<std::vector<CaseLoads>, AnalysisError> assemble_cases(const StaticSystem& sys, const std::vector<LoadCase>& cases,
                                                             DenseMatrix& block,
                                                             const std::vector<std::uint32_t>* reaction_dofs) {
  const std::size_t n = cases.size(), nf = sys.dof_map.n_free;
  std::vector<std::optional<AnalysisError>> failed(n);
  std::vector<CaseLoads> loads(n);
  parallel_each(n, [&](std::size_t j) {
    // The bars are recovered from the case's own loads: their records here
    // would be cleared and dropped.
    auto lv = case_load_vector(sys, cases[j], BarLoadRecords::Omitted);
    if (!lv) {
      failed[j] = std::move(lv).error();
      return;
    }
    std::copy(lv->rhs.begin(), lv->rhs.begin() + std::min(nf, lv->rhs.size()), block.column(j));
    Entries rhs = nonzeros(lv->rhs);
    if (rhs.size() <= nf / 8) loads[j].rhs = std::move(rhs);
    loads[j].full = nonzeros(lv->full);
    if (reaction_dofs)
      std::erase_if(loads[j].full, [&](const auto& e) {
        return !std::binary_search(reaction_dofs->begin(), reaction_dofs->end(), e.first);
      });
    loads[j].full.shrink_to_fit();
    loads[j].prescribed = std::move(lv->prescribed);
  });
  for (std::size_t j = 0; j < n; ++j)
    if (failed[j]) return fail(std::move(*failed[j]));
  return loads;
}

// Assembles, solves in one block and checks every case.
Result<std::vector<CaseLoads>, AnalysisError> solve_block(const StaticSystem& sys, const std::vector<LoadCase>& cases,
                                                          DenseMatrix& block,
                                                          const std::vector<std::uint32_t>* reaction_dofs = nullptr) {
  const std::size_t n = cases.size();
  block = zero_block(sys.dof_map.n_free, std::max<std::size_t>(n, 1));
  std::optional<StageTimer> stage(std::in_place, "load vectors");
  TAVO_TRY(auto loads, assemble_cases(sys, cases, block, reaction_dofs));
  stage.emplace("solves");
  if (n > 0) solve_llt_in_place(sys.factor, block);
  stage.emplace("residual check");
  TAVO_TRY([[maybe_unused]] Unit refined, refine_cases(sys, cases, loads, block));
  return loads;
}

Status<AnalysisError> check_finite(const std::vector<CaseResults>& out) {
  for (const CaseResults& c : out) {
    if (!all_finite(c.u_full) || !all_finite(c.reactions)) return fail(non_finite(c.case_id));
    if (c.on_demand && !all_finite(c.on_demand->reactions)) return fail(non_finite(c.case_id));
  }
  return Unit{};
}

}  // namespace

Result<std::vector<CaseResults>, AnalysisError> solve_cases(const StaticSystem& sys, const Model& m,
                                                            const std::vector<LoadCase>& cases) {
  DenseMatrix block;
  TAVO_TRY(auto loads, solve_block(sys, cases, block));
  const std::vector<Id> ids = element_bar_ids(sys.elements, m);
  const bool releases = any_release(sys.elements);
  std::vector<CaseResults> out(cases.size());
  parallel_each(cases.size(), [&](std::size_t j) {
    out[j].u_full =
        full_displacement_vector(sys.dof_map, sys.support_transforms, block.column(j), loads[j].prescribed);
    recover_all_bars(sys.elements, ids, releases, bar_case_loads(sys, cases[j]), loads[j].full, out[j]);
    out[j].case_id = cases[j].id;
  });
  TAVO_TRY([[maybe_unused]] Unit finite, check_finite(out));
  return out;
}

Result<SolvedCase, AnalysisError> solve_case_on_system(const StaticSystem& sys, const LoadCase& lc) {
  TAVO_TRY(auto lv, case_load_vector(sys, lc));
  const std::size_t nf = sys.dof_map.n_free;
  DenseMatrix col = DenseMatrix::zeros(nf, 1);
  std::copy(lv.rhs.begin(), lv.rhs.begin() + std::min(nf, lv.rhs.size()), col.data.begin());
  solve_llt_in_place(sys.factor, col);
  std::vector<double> work;
  if (auto failed = refine_column(sys, lv.rhs, col.data.data(), work)) return fail(near_singular_error(lc.id, *failed));
  SolvedCase s;
  s.u_full = full_displacement_vector(sys.dof_map, sys.support_transforms, col.data.data(), lv.prescribed);
  if (!all_finite(s.u_full)) return fail(non_finite(lc.id));
  s.loads = std::move(lv);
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

namespace {

// A near-singular refusal on a structure that is a mechanism (a sway with the
// rotations held, say, whose pivots round off to small positive numbers
// rather than to zero) names the node and DOF of its weakest pivot.
void name_near_mechanism(const StaticSystem& sys, const Model& m, AnalysisError& e) {
  const auto* solver = std::get_if<analysis_error::SolverFailure>(&e);
  if (!solver || solver->kind != SolverError::Kind::NearSingular || sys.dof_map.n_free == 0) return;
  const auto [eq, fraction] = llt_weakest_pivot(sys.factor, sys.k);
  if (!(fraction < kMechanismPivotFraction)) return;
  if (auto site = site_of_equation(m, sys.dof_map, eq)) name_site(e, *site);
}

}  // namespace

std::optional<std::pair<Id, std::size_t>> mechanism_site(const Model& w, const IdMaps& maps, const AnalysisError& e) {
  const auto* solver = std::get_if<analysis_error::SolverFailure>(&e);
  if (!solver || !solver->equation) return std::nullopt;
  auto dofs = number_dofs(w, maps);
  if (!dofs) return std::nullopt;
  return site_of_equation(w, *dofs, *solver->equation);
}

Result<Results, AnalysisError> solve_static(const Model& m, BarRecords records) {
  std::optional<StageTimer> stage(std::in_place, "validation");
  auto maps = validate_model(m);
  stage.reset();
  if (!maps) return fail(model_failure(maps.error()));
  TAVO_TRY(StaticSystem sys, build_static_system(m, std::move(*maps)));
  // A solve refused as near-singular names the mechanism's node and DOF.
  const auto refused = [&](AnalysisError e) {
    name_near_mechanism(sys, m, e);
    return fail(std::move(e));
  };
  if (records == BarRecords::Kept) {
    auto cases = solve_cases(sys, m, m.load_cases);
    if (!cases) return refused(std::move(cases).error());
    return results_of_cases(std::move(*cases), m);
  }
  DenseMatrix block;
  // The reactions read the nodal loads only where a reaction can act.
  StaticRecovery pattern;
  set_reaction_pattern(pattern, sys);
  auto solved = solve_block(sys, m.load_cases, block, &pattern.reaction_dofs);
  if (!solved) return refused(std::move(solved).error());
  auto loads = std::move(*solved);
  stage.emplace("result records");
  // The stiffness and its factor have done their work: give their memory
  // back before the displacements are spread out, so that the block is the
  // only large thing held twice.
  sys.k = SparseMatrix{};
  sys.factor = LltFactor{};
  std::shared_ptr<const StaticRecovery> structure = take_static_recovery(sys, m, std::move(pattern));
  std::vector<CaseResults> out(m.load_cases.size());
  std::vector<std::shared_ptr<OnDemandState>> states(out.size());
  parallel_each(out.size(), [&](std::size_t j) {
    CaseResults& c = out[j];
    c.u_full = full_displacement_vector(sys.dof_map, sys.support_transforms, block.column(j), loads[j].prescribed);
    states[j] = std::make_shared<OnDemandState>();
    states[j]->structure = structure;
    states[j]->reactions = pattern_reactions(*structure, c.u_full, loads[j].full);
    c.case_id = m.load_cases[j].id;
  });
  // The block is spread out: give it back before each state keeps its
  // case's loads inside bars (a load on every bar of every case would
  // otherwise sit beside it).
  block = DenseMatrix{};
  loads = {};
  parallel_each(out.size(), [&](std::size_t j) {
    states[j]->loads = case_bar_loads(sys.id_maps, structure->elements, m.load_cases[j]);
    out[j].on_demand = std::move(states[j]);
  });
  TAVO_TRY([[maybe_unused]] Unit finite, check_finite(out));
  return results_of_cases(std::move(out), m);
}

}  // namespace tavo

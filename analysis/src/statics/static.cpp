#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <variant>

#include "statics/on_demand.hpp"
#include "tavo/analysis/statics/statics.hpp"
#include "tavo/model/services/interrupt.hpp"
#include "tavo/model/services/out_of_memory.hpp"
#include "tavo/model/services/overloaded.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/words.hpp"
#include "tavo/assembly/rigid_body.hpp"
#include "tavo/solver/stages.hpp"
#include "tavo/solver/workers.hpp"
#include "tavo/model/services/finite.hpp"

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

std::string near_singular_text(Id case_id, double rel) {
  return load_case_subject(case_id) + ": relative residual \xE2\x80\x96K\xC2\xB7u \xE2\x88\x92 F\xE2\x80\x96/\xE2\x80\x96"
         "F\xE2\x80\x96 = " +
         fmt::exp_digits(rel, 2) +
         " (after one refinement step); the model is near-singular \xE2\x80\x94 check for a near-mechanism or "
         "under-restrained DOF";
}

using Entries = std::vector<std::pair<std::uint32_t, double>>;

// The entries of v other than +0, a -0 included: laid on zeros, they give v
// back bit for bit.
Entries entries_of(const std::vector<double>& v) {
  Entries out;
  for (std::size_t i = 0; i < v.size(); ++i)
    if (v[i] != 0.0 || std::signbit(v[i])) out.emplace_back(static_cast<std::uint32_t>(i), v[i]);
  return out;
}

// One case's loads kept through the block solve: its right-hand side
// (compact when its entries are few, whole when a load on every bar fills
// it), the nodal loads for the reactions (on a state recovered on demand,
// only where a reaction can act) and the prescribed displacements for the
// recovery.
struct CaseLoads {
  std::variant<Entries, std::vector<double>> rhs;
  Entries full;
  std::vector<std::pair<std::size_t, double>> prescribed;
};

// A load vector that is not finite comes from the data, not from the
// structure: say so rather than let the solve report a mechanism.
Status<AnalysisError> check_loads_finite(const LoadCase& lc, bool finite) {
  if (finite) return Unit{};
  return fail(assembly_failure(assembly_error::Unsupported{
      load_case_subject(lc.id) +
      " has a non-finite load (check the load values, material densities and expansion coefficients)"}));
}

Status<AnalysisError> check_loads_finite(const LoadCase& lc, const LoadVector& lv) {
  return check_loads_finite(lc, all_finite(lv.full) && all_finite(lv.rhs));
}

bool entries_finite(const Entries& entries) {
  return std::all_of(entries.begin(), entries.end(), [](const auto& e) { return std::isfinite(e.second); });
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

AnalysisError non_finite(Id case_id) { return non_finite_solution_error(case_id); }

}  // namespace

CaseResults recover_column(const StaticSystem& sys, const Model& m, const LoadCase& lc, const LoadVector& lv,
                           const double* solution) {
  CaseResults out;
  out.u_full = full_displacement_vector(sys.dof_map, sys.support_transforms, solution, lv.prescribed);
  recover_all_bars(sys.elements, element_bar_ids(sys.elements, m), any_release(sys.elements),
                   bar_case_loads(sys, lc), entries_of(lv.full), out);
  out.case_id = lc.id;
  out.non_superposable = false;
  return out;
}

AnalysisError non_finite_solution_error(Id case_id) {
  return solver_failure(SolverError{SolverError::Kind::NonFinite, load_case_subject(case_id)});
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
    b.bed = e.bed;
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

AnalysisError cable_model_rejected(std::string driver, std::string instead) {
  return analysis_error::CableModelRejected{std::move(driver), std::move(instead)};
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
  finish_full_displacement(map, transforms, prescribed, u);
}

void finish_full_displacement(const DofMap& map, const SupportTransforms& transforms,
                              const std::vector<std::pair<std::size_t, double>>& prescribed, std::vector<double>& u) {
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
Status<AnalysisError> assemble_system(const Model& m, const IdMaps& maps, StaticSystem& sys, BedModel bed) {
  auto op = frame_operator(m, maps, sys.dof_map, bed);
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
  AnalysisError out = analysis_error::SolverFailure{stiffness_failure_text(e), e.kind, e.equation};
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

Status<AnalysisError> check_structure_pivots(const Model& m, const DofMap& dofs, const LltFactor& f,
                                             const SparseMatrix& k, std::span<const double> released) {
  const auto [eq, fraction] = llt_weakest_pivot(f, k, released);
  if (!(fraction >= kMechanismPivotFraction))
    return fail(mechanism_refusal(m, dofs, round_off_pivot_error(eq, fraction)));
  return Unit{};
}

Status<AnalysisError> check_tangent_pivots(const Model& m, const DofMap& dofs, const LdltFactor& f,
                                           const SparseMatrix& k, std::span<const double> released) {
  const auto [eq, fraction] = ldlt_smallest_pivot(f, k, released);
  if (!(std::fabs(fraction) >= kMechanismPivotFraction))
    return fail(mechanism_refusal(m, dofs, round_off_pivot_error(eq, fraction)));
  return Unit{};
}

Result<LdltFactor, AnalysisError> factor_tangent_of_structure(const Model& m, const DofMap& dofs,
                                                              const SparseMatrix& k,
                                                              std::span<const double> released) {
  auto f = factor_ldlt(k);
  if (!f) {
    if (is_backend_failure(f.error())) return fail(AnalysisError{solver_failure_of(f.error())});
    return fail(mechanism_refusal(m, dofs, f.error()));
  }
  TAVO_TRY([[maybe_unused]] Unit stiff, check_tangent_pivots(m, dofs, *f, k, released));
  return std::move(*f);
}

Result<StaticSystem, AnalysisError> build_static_system(const Model& m, IdMaps maps, BedModel bed) {
  if (!m.cables.empty())
    return fail(cable_model_rejected(
        "the linear statics (solve and everything built on it)",
        "solve the model with solve_cable_static, or draw each cable as a bar of its Ernst chord stiffness "
        "(cable_k_comb) for a linear analysis"));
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
          } catch (const Interrupted&) {
            throw;  // the caller asked to stop: the assembly beside it stops too
          } catch (...) {
            // The factor orders K itself and reports what stops it.
          }
        },
        [&] { tbb::this_task_arena::isolate([&] { assembled.emplace(assemble_system(m, maps, sys, bed)); }); });
  });
  if (!assembled->ok()) return fail(std::move(*assembled).error());
  auto factor = factor_llt(sys.k, ahead.get());
  if (!factor) return fail(mechanism_refusal(m, sys.dof_map, factor.error()));
  {
    const StageTimer stage("mechanism check");
    TAVO_TRY([[maybe_unused]] Unit stiff,
             check_structure_pivots(m, sys.dof_map, *factor, sys.k,
                                    released_diagonal(sys.elements, sys.dof_map, sys.support_transforms)));
  }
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

// Every case's loads, kept compact where they are few (the nodal loads only
// at `reaction_dofs` when given), assembled in parallel; the first failure
// in case order.
Result<std::vector<CaseLoads>, AnalysisError> assemble_cases(const StaticSystem& sys, const std::vector<LoadCase>& cases,
                                                             const std::vector<std::uint32_t>* reaction_dofs) {
  const std::size_t n = cases.size(), nf = sys.dof_map.n_free;
  std::vector<std::optional<AnalysisError>> failed(n);
  std::vector<CaseLoads> loads(n);
  // A case of nodal forces alone (a point load on a large structure, case
  // after case) needs no vector over every DOF.
  const auto nodal_case = [&](const LoadCase& lc, CaseLoads& out) -> Status<AnalysisError> {
    auto e = assemble_nodal_load_entries(lc, sys.id_maps, sys.dof_map, sys.support_transforms);
    if (!e) return fail(assembly_failure(e.error()));
    TAVO_TRY([[maybe_unused]] Unit finite, check_loads_finite(lc, entries_finite(e->full) && entries_finite(e->rhs)));
    out.rhs = std::move(e->rhs);
    out.full = std::move(e->full);
    return Unit{};
  };
  parallel_each(n, [&](std::size_t j) {
    if (nodal_forces_only(cases[j])) {
      if (auto done = nodal_case(cases[j], loads[j]); !done) {
        failed[j] = std::move(done).error();
        return;
      }
    } else {
      // The bars are recovered from the case's own loads: their records
      // here would be cleared and dropped.
      auto lv = case_load_vector(sys, cases[j], BarLoadRecords::Omitted);
      if (!lv) {
        failed[j] = std::move(lv).error();
        return;
      }
      lv->rhs.resize(nf);
      if (Entries rhs = entries_of(lv->rhs); rhs.size() <= nf / 8) loads[j].rhs = std::move(rhs);
      else loads[j].rhs = std::move(lv->rhs);
      loads[j].full = entries_of(lv->full);
      loads[j].prescribed = std::move(lv->prescribed);
    }
    if (reaction_dofs)
      std::erase_if(loads[j].full, [&](const auto& e) {
        return !std::binary_search(reaction_dofs->begin(), reaction_dofs->end(), e.first);
      });
    loads[j].full.shrink_to_fit();
  });
  for (std::size_t j = 0; j < n; ++j)
    if (failed[j]) return fail(std::move(*failed[j]));
  return loads;
}

// Case j's right-hand side as column c of a block laid out by rows in the
// factor's order (equation e at x[position[e] * w + c]), on zeros.
void lay_rhs(const CaseLoads& loads, double* x, std::size_t w, const std::vector<std::uint32_t>& position,
             std::size_t c) {
  const auto at = [&](std::size_t e) -> double& { return x[std::size_t{position[e]} * w + c]; };
  std::visit(Overloaded{
                 [&](const Entries& kept) {
                   for (const auto& [i, v] : kept) at(i) = v;
                 },
                 [&](const std::vector<double>& whole) {
                   for (std::size_t i = 0; i < whole.size(); ++i) at(i) = whole[i];
                 },
             },
             loads.rhs);
}

// A block of the cases j0 .. j0 + w - 1 laid out by rows in the equations'
// order: equation e of column c at x[e * w + c].
struct RowBlock {
  double* x;
  std::size_t w;
  std::size_t j0;
};

// The right-hand side of a case, whole.
std::vector<double> whole_rhs(const CaseLoads& loads, std::size_t nf) {
  return std::visit(Overloaded{
                        [&](const Entries& kept) {
                          std::vector<double> whole(nf, 0.0);
                          for (const auto& [i, v] : kept) whole[i] = v;
                          return whole;
                        },
                        [](const std::vector<double>& whole) { return whole; },
                    },
                    loads.rhs);
}

// Checks the residual of the block's cases and refines a case at most once;
// a case still above the tolerance leaves its residual in failed[j]. One
// pass over K makes every column's product (`ku`, storage kept by the
// caller); each column's sums run in equation order as they run alone.
void check_block(const StaticSystem& sys, const std::vector<CaseLoads>& loads, const RowBlock& b,
                 std::vector<double>& ku, std::vector<std::optional<double>>& failed) {
  static_assert(kSolveBlockWidth <= kRowProductColumns);
  const std::size_t nf = sys.dof_map.n_free, rows = std::min(sys.k.rows, nf), w = b.w;
  const std::size_t lanes = row_product_lanes(w);
  sparse_mat_rows(sys.k, b.x, w, 0, w, ku);
  // ||F - K u|| / ||F|| as relative_residual sums it, in equation order (an
  // entry of F not kept is zero, and adds zero to ||F||), a slice of
  // equations at a time for all the columns, so that the slice of K u stays
  // in cache.
  double ff[kRowProductColumns] = {}, rr[kRowProductColumns] = {};
  std::size_t at[kRowProductColumns] = {};
  for (std::size_t c = 0; c < w; ++c)
    std::visit(Overloaded{
                   [&](const Entries& kept) {
                     for (const auto& [i, v] : kept) ff[c] += v * v;
                   },
                   [&](const std::vector<double>& whole) {
                     for (double v : whole) ff[c] += v * v;
                   },
               },
               loads[b.j0 + c].rhs);
  constexpr std::size_t kSlice = 256;
  for (std::size_t i0 = 0; i0 < rows; i0 += kSlice) {
    const std::size_t i1 = std::min(rows, i0 + kSlice);
    for (std::size_t c = 0; c < w; ++c) {
      const double* kuc = ku.data() + c;
      double r2 = rr[c];
      std::visit(Overloaded{
                     [&](const Entries& kept) {
                       std::size_t& a = at[c];
                       for (std::size_t i = i0; i < i1; ++i) {
                         double fi = 0.0;
                         if (a < kept.size() && kept[a].first == i) fi = kept[a++].second;
                         const double d = fi - kuc[i * lanes];
                         r2 += d * d;
                       }
                     },
                     [&](const std::vector<double>& whole) {
                       for (std::size_t i = i0; i < i1; ++i) {
                         const double d = whole[i] - kuc[i * lanes];
                         r2 += d * d;
                       }
                     },
                 },
                 loads[b.j0 + c].rhs);
      rr[c] = r2;
    }
  }
  std::vector<double> work;
  for (std::size_t c = 0; c < w; ++c) {
    if (ff[c] == 0.0 || std::sqrt(rr[c]) / std::sqrt(ff[c]) <= kResidualTol) continue;
    std::vector<double> u(nf);
    for (std::size_t i = 0; i < nf; ++i) u[i] = b.x[i * w + c];
    failed[b.j0 + c] = refine_column(sys, whole_rhs(loads[b.j0 + c], nf), u.data(), work);
    for (std::size_t i = 0; i < nf; ++i) b.x[i * w + c] = u[i];
  }
}

// Each case's displacements over all nodes (global axes), from its column
// of the block, in its results: fill_full_displacement for every column,
// reading each row once.
void spread_block(const StaticSystem& sys, const std::vector<CaseLoads>& loads, const RowBlock& b,
                  std::vector<CaseResults>& out) {
  const DofMap& map = sys.dof_map;
  const std::size_t size = map.dofs_per_node * map.n_nodes;
  for (std::size_t c = 0; c < b.w; ++c) out[b.j0 + c].u_full.assign(size, 0.0);
  for (std::size_t g = 0; g < map.dofs.size() && g < size; ++g)
    if (map.dofs[g]) {
      const double* row = b.x + *map.dofs[g] * b.w;
      for (std::size_t c = 0; c < b.w; ++c) out[b.j0 + c].u_full[g] = row[c];
    }
  for (std::size_t c = 0; c < b.w; ++c)
    finish_full_displacement(map, sys.support_transforms, loads[b.j0 + c].prescribed, out[b.j0 + c].u_full);
}

// Assembles every case, then solves them by the solve's blocks, each laid
// out by rows in the factor's order straight from its cases' loads, checked
// and spread into each case's displacements; the first failing case in case
// order. The blocks run in parallel; a case's numbers depend on its block
// alone.
Result<std::vector<CaseLoads>, AnalysisError> solve_all(const StaticSystem& sys, const std::vector<LoadCase>& cases,
                                                        std::vector<CaseResults>& out,
                                                        const std::vector<std::uint32_t>* reaction_dofs = nullptr) {
  const std::size_t n = cases.size(), nf = sys.dof_map.n_free;
  std::optional<StageTimer> stage(std::in_place, "load vectors");
  TAVO_TRY(auto loads, assemble_cases(sys, cases, reaction_dofs));
  stage.reset();
  out.resize(n);
  std::vector<std::uint32_t> position(nf);
  const auto order = llt_row_order(sys.factor);
  for (std::size_t r = 0; r < nf; ++r) position[static_cast<std::size_t>(order[r])] = static_cast<std::uint32_t>(r);
  const std::size_t nblocks = (n + kSolveBlockWidth - 1) / kSolveBlockWidth;
  std::vector<std::optional<double>> failed(n);
  // Each thread lays its blocks out in storage of its own, kept from one
  // block to the next: a block's first touch is paid once. The solved block
  // is laid back in the equations' order, where the residual and the
  // displacements read it row after row; the storage it leaves then holds
  // the stiffness's product with it.
  struct Storage {
    std::vector<double> solve, equations;
  };
  tbb::enumerable_thread_specific<Storage> storage;
  auto one_block = [&](std::size_t blk) {
    poll_interrupt();
    const std::size_t j0 = blk * kSolveBlockWidth, w = std::min(n, j0 + kSolveBlockWidth) - j0;
    Storage& st = storage.local();
    std::optional<StageTimer> stage(std::in_place, "solves");
    st.solve.assign(nf * w, 0.0);
    for (std::size_t c = 0; c < w; ++c) lay_rhs(loads[j0 + c], st.solve.data(), w, position, c);
    solve_llt_rows(sys.factor, st.solve.data(), w, nblocks == 1);
    st.equations.resize(nf * w);
    for (std::size_t e = 0; e < nf; ++e)
      std::copy_n(st.solve.data() + std::size_t{position[e]} * w, w, st.equations.data() + e * w);
    const RowBlock b{st.equations.data(), w, j0};
    stage.emplace("residual check");
    check_block(sys, loads, b, st.solve, failed);
    stage.emplace("result records");
    spread_block(sys, loads, b, out);
  };
  if (nblocks == 1) one_block(0);
  else
    within_address_space(
        [&] { tbb::this_task_arena::isolate([&] { tbb::parallel_for(std::size_t{0}, nblocks, one_block); }); });
  for (std::size_t j = 0; j < n; ++j)
    if (failed[j]) return fail(near_singular_error(cases[j].id, *failed[j]));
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
  std::vector<CaseResults> out;
  TAVO_TRY(auto loads, solve_all(sys, cases, out));
  const std::vector<Id> ids = element_bar_ids(sys.elements, m);
  const bool releases = any_release(sys.elements);
  parallel_each(cases.size(), [&](std::size_t j) {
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

std::optional<std::pair<Id, std::size_t>> mechanism_site(const Model& w, const IdMaps& maps, const AnalysisError& e) {
  const auto* solver = std::get_if<analysis_error::SolverFailure>(&e);
  if (!solver || !solver->equation) return std::nullopt;
  auto dofs = number_dofs(w, maps);
  if (!dofs) return std::nullopt;
  return site_of_equation(w, *dofs, *solver->equation);
}

namespace {
// What a structure holds, as a refusal for want of memory names it.
std::string structure_size(const Model& m) {
  return std::to_string(m.nodes.size()) + " nodes and " + std::to_string(m.bars.size()) + " bars";
}
std::string cases_size(const Model& m) {
  const std::size_t n = m.load_cases.size();
  return std::to_string(n) + (n == 1 ? " load case" : " load cases") + " on " + structure_size(m);
}

// The results of every case, kept as records that read each bar on demand.
Result<Results, AnalysisError> keep_results(const Model& m, StaticSystem sys) {
  // The reactions read the nodal loads only where a reaction can act.
  StaticRecovery pattern;
  set_reaction_pattern(pattern, sys);
  std::vector<CaseResults> out;
  auto solved = building("solving " + cases_size(m), [&] {
    return solve_all(sys, m.load_cases, out, &pattern.reaction_dofs);
  });
  if (!solved) return fail(std::move(solved).error());
  auto loads = std::move(*solved);
  std::optional<StageTimer> stage(std::in_place, "result records");
  // The stiffness and its factor have done their work: give their memory
  // back before each case's state is made.
  sys.k = SparseMatrix{};
  sys.factor = LltFactor{};
  std::shared_ptr<const StaticRecovery> structure = take_static_recovery(sys, m, std::move(pattern));
  std::vector<std::shared_ptr<OnDemandState>> states(out.size());
  parallel_each(out.size(), [&](std::size_t j) {
    CaseResults& c = out[j];
    states[j] = std::make_shared<OnDemandState>();
    states[j]->structure = structure;
    states[j]->reactions = pattern_reactions(*structure, c.u_full, loads[j].full);
    c.case_id = m.load_cases[j].id;
  });
  // Each state keeps its case's loads inside bars: the loads assembled for
  // the solve go first.
  loads = {};
  parallel_each(out.size(), [&](std::size_t j) {
    states[j]->loads = case_bar_loads(sys.id_maps, structure->elements, m.load_cases[j]);
    out[j].on_demand = std::move(states[j]);
  });
  TAVO_TRY([[maybe_unused]] Unit finite, check_finite(out));
  return results_of_cases(std::move(out), m);
}

}  // namespace

Result<Results, AnalysisError> solve_static(const Model& m, BarRecords records) {
  // Memory running out at any step says which step, and for how large a
  // structure: the element matrices say what they take themselves.
  std::optional<StageTimer> stage(std::in_place, "validation");
  auto maps = building("validating a model of " + structure_size(m), [&] { return validate_model(m); });
  stage.reset();
  if (!maps) return fail(model_failure(maps.error()));
  TAVO_TRY(StaticSystem sys, building("assembling and factoring the stiffness of " + structure_size(m),
                                      [&] { return build_static_system(m, std::move(*maps)); }));
  if (records == BarRecords::Kept) {
    auto cases = building("solving " + cases_size(m), [&] { return solve_cases(sys, m, m.load_cases); });
    if (!cases) return fail(std::move(cases).error());
    return results_of_cases(std::move(*cases), m);
  }
  return building("keeping the results of " + cases_size(m), [&] {
    return keep_results(m, std::move(sys));
  });
}

}  // namespace tavo

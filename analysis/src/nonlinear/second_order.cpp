// Second-order (P-Delta) statics: the fixed point of [K_e - KG(N(u))] u = F on
// one fixed tangent pattern, and the driver around it.
#include "tavo/analysis/nonlinear/second_order.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "statics/on_demand.hpp"
#include "tavo/assembly/released.hpp"
#include "tavo/analysis/nonlinear/rounding.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/services/interrupt.hpp"
#include "tavo/model/services/out_of_memory.hpp"
#include "tavo/model/services/finite.hpp"
#include "tavo/solver/workers.hpp"

namespace tavo {

namespace {

namespace soe = second_order_error;

constexpr double kTiny = 2.2250738585072014e-308;  // smallest positive normal double
// A refinement step estimates the rounding error of a solve to within a
// small factor; consecutive iterates each carry such an error.
constexpr double kSolveNoiseFactor = 4;

constexpr const char* kCableLift =
    "solve the model with solve_cable_static, which takes the cables' own large displacements";

AnalysisError model_failure(ModelError e) { return analysis_error::ModelFailure{std::move(e)}; }
AnalysisError assembly_failure(const AssemblyError& e) { return assembly_failure_of(e); }
AnalysisError solver_failure(const SolverError& e) { return solver_failure_of(e); }
AnalysisError non_finite(const char* what) { return solver_failure(SolverError{SolverError::Kind::NonFinite, what}); }

SecondOrderError analysis(AnalysisError e) { return soe::Analysis{std::move(e)}; }

// Largest magnitude; a NaN entry is skipped.
double max_abs(std::span<const double> v) {
  double m = 0;
  for (double x : v)
    if (std::abs(x) > m) m = std::abs(x);
  return m;
}

// Largest row of |A| |x|: the size of the terms A x sums before they cancel.
double largest_abs_product(const SparseMatrix& a, std::span<const double> x) {
  std::vector<double> y(a.rows, 0.0);
  for (std::size_t c = 0; c < a.cols; ++c) {
    const double xc = std::abs(x[c]);
    if (xc == 0.0) continue;
    for (std::size_t p = a.col_ptr[c]; p < a.col_ptr[c + 1]; ++p) y[a.row_idx[p]] += std::abs(a.values[p]) * xc;
  }
  return max_abs(y);
}

}  // namespace

// ---------------------------------------------------------------- options and texts

std::optional<std::string> second_order_options_fault(const SecondOrderOptions& o) {
  const auto finite_positive = [](double x) { return std::isfinite(x) && x > 0.0; };
  if (o.max_iterations == 0) return "max_iterations must be >= 1";
  if (!finite_positive(o.tol_rel_du)) return "tol_rel_du must be finite and > 0";
  if (!finite_positive(o.tol_rel_res)) return "tol_rel_res must be finite and > 0";
  if (!(finite_positive(o.lambda_tol_rel) && o.lambda_tol_rel < 1.0)) return "lambda_tol_rel must be finite, > 0 and < 1";
  if (!finite_positive(o.lambda_max)) return "lambda_max must be finite and > 0";
  return std::nullopt;
}

std::string to_string(const SecondOrderError& e) {
  struct V {
    std::string operator()(const soe::BadOptions& x) const { return "bad second-order options: " + x.message; }
    std::string operator()(const soe::CaseOutOfRange& x) const {
      return "second-order: " + x.role + " load case " + std::to_string(x.index) + " out of range (model has " +
             std::to_string(x.count) + ")";
    }
    std::string operator()(const soe::Unsupported& x) const {
      return "second-order: " + x.feature + " is not taken by the second-order analysis: " + x.instead;
    }
    std::string operator()(const soe::ZeroAxialVariable& x) const {
      return "lambda-bisection: variable load case " + std::to_string(x.var_case) +
             " produces zero axial force in every bar \xE2\x80\x94 there is no geometric stiffness to scale (no "
             "uniform unit compression is substituted by design \xE2\x80\x94 pass an explicit non-zero reference "
             "case)";
    }
    std::string operator()(const soe::NotPositiveDefiniteAtZero& x) const {
      if (!x.cte_case) return "lambda-bisection: stiffness matrix not positive-definite at lambda = 0";
      return "lambda-bisection: K \xE2\x88\x92 KG(constant case " + std::to_string(*x.cte_case) +
             ") is not positive-definite \xE2\x80\x94 the structure is already unstable under the constant state "
             "alone";
    }
    std::string operator()(const soe::NoInertiaFlip& x) const {
      return "lambda-bisection: no inertia flip below lambda_max = " + fmt::exp3(x.lambda_max) +
             " \xE2\x80\x94 this load direction does not buckle (e.g. an all-tension variable state)";
    }
    std::string operator()(const soe::TangentIndefinite& x) const {
      return "second-order: tangent K_e \xE2\x88\x92 KG(N) went indefinite at iteration " + std::to_string(x.iteration) +
             " (" + std::to_string(x.negative) +
             " negative pivots) \xE2\x80\x94 the load exceeds the critical load of the current axial state; reduce "
             "the load or run a buckling analysis for the critical multiplier";
    }
    std::string operator()(const soe::NoConvergence& x) const {
      return "second-order P-Delta iteration: " +
             pdelta_no_convergence_text(x.iterations, x.trace, x.tol_rel_du, x.tol_rel_res);
    }
    std::string operator()(const soe::Analysis& x) const { return "analysis layer failed: " + to_string(x.error); }
  };
  return std::visit(V{}, e);
}

// ---------------------------------------------------------------- kernels

std::vector<Triplet> scaled_triplets(const SparseMatrix& m, double factor) {
  std::vector<Triplet> out;
  out.reserve(m.values.size());
  for (std::size_t c = 0; c < m.cols; ++c)
    for (std::size_t k = m.col_ptr[c]; k < m.col_ptr[c + 1]; ++k)
      out.push_back({m.row_idx[k], c, factor * m.values[k]});
  return out;
}

Result<FixedPatternMatrix, std::string> FixedPatternMatrix::of(std::size_t n, std::span<const Triplet> list) {
  auto a = build_csc(n, n, list);
  if (!a) return fail(std::move(a).error().text);
  FixedPatternMatrix p;
  p.m_ = std::move(a).value();
  p.slot_.resize(list.size());
  p.first_.assign(list.size(), 0);
  std::vector<unsigned char> seen(p.m_.nnz(), 0);
  for (std::size_t k = 0; k < list.size(); ++k) {
    const Triplet& t = list[k];
    const auto first = p.m_.row_idx.begin() + static_cast<std::ptrdiff_t>(p.m_.col_ptr[t.col]);
    const auto last = p.m_.row_idx.begin() + static_cast<std::ptrdiff_t>(p.m_.col_ptr[t.col + 1]);
    const std::size_t s = static_cast<std::size_t>(std::lower_bound(first, last, t.row) - p.m_.row_idx.begin());
    p.slot_[k] = s;
    if (!seen[s]) p.first_[k] = seen[s] = 1;
  }
  return p;
}

const SparseMatrix& FixedPatternMatrix::refill(std::span<const Triplet> list) {
  for (std::size_t k = 0; k < list.size(); ++k) {
    double& v = m_.values[slot_[k]];
    v = first_[k] ? list[k].value : v + list[k].value;
  }
  return m_;
}

const SparseMatrix& FixedPatternMatrix::refill_tail(std::span<const Triplet> list, std::size_t from) {
  if (from == 0 || head_ != from) {
    head_ = from;
    head_sums_.assign(m_.nnz(), 0.0);
    for (std::size_t k = 0; k < from; ++k) {
      double& v = head_sums_[slot_[k]];
      v = first_[k] ? list[k].value : v + list[k].value;
    }
    return refill(list);
  }
  // A slot's sum restarts from its earlier entries' (a slot they miss is
  // assigned by its first later entry).
  for (std::size_t k = from; k < list.size(); ++k) m_.values[slot_[k]] = head_sums_[slot_[k]];
  for (std::size_t k = from; k < list.size(); ++k) {
    double& v = m_.values[slot_[k]];
    v = first_[k] ? list[k].value : v + list[k].value;
  }
  return m_;
}

std::vector<BarGeometricForces> case_axial_forces(const std::vector<ElementMatrices>& elements,
                                                  const CaseResults& c) {
  std::vector<BarGeometricForces> f(c.bar_forces.size());
  for (const ElementMatrices& em : elements)
    if (em.bar_index < f.size()) f[em.bar_index] = c.bar_forces[em.bar_index].geometric_forces(em);
  return f;
}

namespace {

// The case's loads inside each element (null where it puts none), element order.
struct IterateLoads {
  std::vector<BarCaseLoad> list;
  std::vector<const BarCaseLoad*> of_element;
  bool releases = false;
};

IterateLoads iterate_loads(const StaticSystem& sys, const LoadCase& lc) {
  IterateLoads l;
  l.list = bar_case_loads(sys, lc);
  l.of_element.assign(sys.elements.size(), nullptr);
  for (const BarCaseLoad& b : l.list)
    if (b.bar < l.of_element.size()) l.of_element[b.bar] = &b;
  l.releases = any_release(sys.elements);
  return l;
}

bool released(const ElementMatrices& em, int dof) {
  return std::any_of(em.condensed.begin(), em.condensed.end(), [&](const CondensedDof& c) { return c.dof == dof; });
}

// The planes of a bar (plane y, plane z) that bend as beam-columns, whatever
// its axial force: a plane whose force vanishes bends as the elastic bar,
// which is the beam-column without force.
BarPlanes beam_column_planes(const ElementMatrices& em, ModelOption option) {
  return {bends_as_beam_column(em.e * em.iz, option, em.frame, true),
          bends_as_beam_column(em.e * em.iy, option, em.frame, false)};
}

// The element's planes that bend as beam-columns under `axial` (moments the
// same force's), or nothing when none does.
std::optional<ElementBeamColumn> element_beam_column(const ElementMatrices& em, ModelOption option,
                                                     const AxialForceField& moments, const AxialAlong& axial,
                                                     const BarCaseLoad* load) {
  const BarPlanes planes = beam_column_planes(em, option);
  if (!planes[0] && !planes[1]) return std::nullopt;
  ElementBeamColumn out;
  out.planes = planes;
  out.axial = axial;
  if (load) out.uniform_strain = load->uniform_strain;
  out.dk = bar_geometric_local(em, moments);
  for (const bool plane_y : {true, false}) {
    if (!planes[plane_y ? 0 : 1]) continue;
    // A haunch's weight by its own law, as the load vector's fixed-end
    // forces take it: the beam-column without force is the linear bar.
    const PlaneLoads loads = load ? plane_loads(load->polynomial_load, load->point_forces, load->strains,
                                                load->dislocations, load->uniform_strain, plane_y, load->per_area)
                                  : PlaneLoads{};
    const std::optional<double>& area = plane_y ? em.sy : em.sz;
    PlaneBar bar;
    bar.length = em.frame.length;
    bar.rigidity = plane_rigidity(em.varying.get(), em.e * (plane_y ? em.iz : em.iy), area ? em.g * *area : 0.0,
                                  plane_y);
    bar.axial = &axial;
    bar.loads = &loads;
    if (!(loads.per_area == 0.0)) bar.area = area_along(em.varying.get(), em.sx);
    bar.bed = bed_spans(em.soil, bed_axis_of(plane_y));
    bar.released_or = released(em, plane_y ? 5 : 4);
    bar.released_ex = released(em, plane_y ? 11 : 10);
    // The linear fixed-end forces at a released end hold only what its
    // section carries itself (BarLoadEffect::on_ends), with the opposite sign.
    const Vec4 linear = load ? plane_of(load->fixed_end, plane_y) : Vec4{};
    if (bar.released_or) bar.moment_or = -linear[1];
    if (bar.released_ex) bar.moment_ex = -linear[3];
    const BeamColumnPlane bc = building(
        "building bar " + std::to_string(em.bar_id) + " as a beam-column", [&] { return BeamColumnPlane(bar); });
    out.negative += bc.negative();
    Mat12 exact{};
    add_plane(exact, bc.stiffness(), plane_y);
    // The element's own stiffness of the plane, its bed's included.
    const PlaneDofs& dofs = plane_y ? kPlaneY : kPlaneZ;
    for (const int r : dofs)
      for (const int c : dofs)
        out.dk[12 * r + c] = exact[12 * r + c] - em.k_local[12 * r + c] -
                             (em.soil_local ? (*em.soil_local)[12 * r + c] : 0.0);
    // Nodal loads are the negated actions that hold the ends.
    const Vec4 held = bc.fixed_end();
    set_plane(out.dq, {-held[0] - linear[0], -held[1] - linear[1], -held[2] - linear[2], -held[3] - linear[3]},
              plane_y);
  }
  return out;
}

// The released bars' unknowns of a second-order fixed point: those of every
// plane that is no beam-column's.
ReleasedUnknowns second_order_unknowns(const StaticSystem& sys, ModelOption option) {
  std::vector<BarPlanes> apart(sys.elements.size());
  for (std::size_t e = 0; e < sys.elements.size(); ++e)
    if (!sys.elements[e].condensed.empty()) apart[e] = beam_column_planes(sys.elements[e], option);
  return released_unknowns(sys.elements, sys.dof_map, apart);
}

// The unknowns of element e among a fixed point's released ones (those
// after the free equations); empty without them.
std::span<const double> unknowns_of(const ReleasedUnknowns& x, std::span<const double> released, std::size_t e) {
  if (released.empty() || e + 1 >= x.first.size()) return {};
  return released.subspan(x.first[e] - x.nodes, x.first[e + 1] - x.first[e]);
}

// The forces of the geometric stiffness at an iterate, and the bars bent as
// beam-columns under them (element order).
struct IterateGeometry {
  std::vector<BarGeometricForces> forces;
  std::vector<std::optional<ElementBeamColumn>> beam_columns;
  std::size_t negative = 0;
};

// `u` the nodes' displacements (six per node), `released` the released
// unknowns x numbers (empty: none).
IterateGeometry geometry_at(const StaticSystem& sys, ModelOption option, const IterateLoads& loads,
                            std::span<const BarGeometricForces> base, std::span<const AxialAlong> base_axial,
                            const std::vector<double>& u, const ReleasedUnknowns& x = {},
                            std::span<const double> released = {}) {
  const std::size_t n = std::min(sys.elements.size(), base.size());
  IterateGeometry out;
  out.forces.resize(n);
  out.beam_columns.resize(n);
  // Each bar on its own: fixed ranges on the worker pool, the counts summed
  // in bar order afterwards.
  constexpr std::size_t kChunk = 64;
  within_address_space([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, (n + kChunk - 1) / kChunk, 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t c = r.begin(); c != r.end(); ++c)
                          for (std::size_t i = c * kChunk; i < std::min(n, (c + 1) * kChunk); ++i) {
                            const ElementMatrices& em = sys.elements[i];
                            const BarCaseLoad* load = loads.of_element[i];
                            const BarForces rec = recover_bar(em, 0, u, load, loads.releases);
                            BarGeometricForces& f = out.forces[i];
                            f.axial = base[i].axial + rec.axial_force_field();
                            std::optional<ElementBeamColumn>& bc = out.beam_columns[i];
                            if (!is_zero(f.axial)) {
                              const AxialAlong along =
                                  i < base_axial.size() ? base_axial[i] + rec.axial_along() : rec.axial_along();
                              bc = element_beam_column(em, option, f.axial, along, load);
                            }
                            if (!em.offset_transform) continue;
                            // The arms turn the members' end forces as a
                            // second-order state reports them: with the
                            // member's own second-order term and what its
                            // released unknowns add.
                            Vec12 ends = rec.f_local;
                            const Vec12 df = mat12_mul_vec(bc ? bc->dk : bar_geometric_local(em, f.axial), rec.d_local);
                            for (std::size_t k = 0; k < 12; ++k) ends[k] += df[k] - (bc ? bc->dq[k] : 0.0);
                            const std::span<const double> own = unknowns_of(x, released, i);
                            if (!own.empty()) {
                              const Vec12 dr = released_end_forces(em, x.of(i), f.axial, own);
                              for (std::size_t k = 0; k < 12; ++k) ends[k] += dr[k];
                            }
                            const ArmWorks w = arm_works(em, ends);
                            for (std::size_t k = 0; k < 4; ++k) f.arms[k] = base[i].arms[k] + w[k];
                          }
                      });
  });
  for (const auto& bc : out.beam_columns)
    if (bc) out.negative += bc->negative;
  return out;
}

// The free-equation loads of the beam-columns' fixed-end load increments.
std::vector<double> beam_column_loads(const StaticSystem& sys, const IterateGeometry& g) {
  const std::size_t nn = sys.dof_map.n_nodes;
  std::vector<double> full(6 * nn, 0.0), out(sys.dof_map.n_free, 0.0);
  bool any = false;
  for (std::size_t i = 0; i < g.beam_columns.size(); ++i) {
    if (!g.beam_columns[i]) continue;
    const ElementMatrices& em = sys.elements[i];
    add_bar_node_forces(em, offset_nodes_of(em, vec_to_global(g.beam_columns[i]->dq, em.frame)), full);
    any = true;
  }
  if (!any) return out;
  for (std::size_t node = 0; node < nn; ++node) {
    const std::array<double, 6> v = to_support_axes(sys.support_transforms, node, full.data() + 6 * node);
    for (std::size_t c = 0; c < 6; ++c)
      if (const auto& f = sys.dof_map.dofs[6 * node + c]) out[*f] += v[c];
  }
  return out;
}

}  // namespace

std::vector<BarGeometricForces> bar_axial_forces(const StaticSystem& sys, const LoadCase& lc,
                                                 std::span<const BarGeometricForces> base,
                                                 const std::vector<double>& u) {
  return geometry_at(sys, ModelOption::Spatiale, iterate_loads(sys, lc), base, {}, u).forces;
}

bool all_exactly_zero(std::span<const BarGeometricForces> forces) {
  return std::all_of(forces.begin(), forces.end(), [](const BarGeometricForces& f) { return is_zero(f); });
}

void add_geometric_terms(const StaticSystem& sys, const PDeltaSolution& solution, CaseResults& cr) {
  const std::span<const BarGeometricForces> forces = solution.forces;
  const ReleasedUnknowns& x = solution.unknowns;
  const std::size_t nb = std::min(forces.size(), sys.elements.size());
  for (std::size_t e = 0; e < nb; ++e) {
    const ElementMatrices& em = sys.elements[e];
    const std::span<const double> own = unknowns_of(x, solution.released, e);
    if (!own.empty()) {
      // The released unknowns act on the bar's ends through its geometric
      // stiffness and its bed, and turn its released ends in their planes.
      const Vec12 f = released_end_forces(em, x.of(e), forces[e].axial, own);
      if (em.bar_index < cr.bar_forces.size()) {
        BarForces& bf = cr.bar_forces[em.bar_index];
        for (int k = 0; k < 12; ++k) bf.f_local[k] += f[k];
        bf.d_local = with_released_rotations(em, x.of(e), bf.d_local, own);
      }
      add_bar_node_forces(em, offset_nodes_of(em, vec_to_global(f, em.frame)), cr.reactions);
    }
    if (is_zero(forces[e])) continue;
    const ElementBeamColumn* bc = e < solution.beam_columns.size() && solution.beam_columns[e]
                                      ? &*solution.beam_columns[e]
                                      : nullptr;
    // The bar's geometric stiffness for its forces: the tangent K_e - KG
    // adds it, so the nodal actions on the bar are (k_e + kg) d: the member's
    // own at its ends, and at the nodes through the arms, whose turn under
    // the force belongs to the nodes' equilibrium alone. A beam-column's are
    // its exact end forces, k_e + dk on its displacements less its fixed-end
    // loads under the force.
    const Mat12 local = bc ? bc->dk : bar_geometric_local(em, forces[e].axial);
    if (em.bar_index < cr.bar_forces.size()) {
      BarForces& bf = cr.bar_forces[em.bar_index];
      const Vec12 df = mat12_mul_vec(local, bf.d_local);
      for (int k = 0; k < 12; ++k) bf.f_local[k] += df[k];
      if (bc) {
        for (int k = 0; k < 12; ++k) bf.f_local[k] -= bc->dq[k];
        BeamColumnPart part;
        part.axial = bc->axial;
        part.uniform_strain = bc->uniform_strain;
        part.planes = bc->planes;
        part.state = bf;
        // A hinged end turns as the beam-column's own field does.
        for (const bool plane_y : {true, false}) {
          if (!bc->planes[plane_y ? 0 : 1]) continue;
          const bool r_or = released(em, plane_y ? 5 : 4), r_ex = released(em, plane_y ? 11 : 10);
          if (!r_or && !r_ex) continue;
          const Vec4 d = beam_column_plane(part, plane_y, r_or, r_ex).with_released(plane_of(bf.d_local, plane_y));
          set_plane(bf.d_local, d, plane_y);
        }
        part.state.d_local = bf.d_local;
        auto state = std::make_shared<BeamColumnState>();
        state->parts.push_back(std::move(part));
        bf.beam_column = std::move(state);
      }
    }
    Vec12 f = mat12_mul_vec(bar_geometric_global(em, local, forces[e]), bar_node_displacements(em, cr.u_full));
    if (bc) {
      const Vec12 q = offset_nodes_of(em, vec_to_global(bc->dq, em.frame));
      for (int k = 0; k < 12; ++k) f[k] -= q[k];
    }
    add_bar_node_forces(em, f, cr.reactions);
  }
}

std::string pdelta_no_convergence_text(std::uint64_t iterations, const ConvergenceTrace& trace, double tol_rel_du,
                                       double tol_rel_res) {
  const double nan = std::nan("");
  const double du = trace.empty() ? nan : trace.back().first;
  const double res = trace.empty() ? nan : trace.back().second;
  return "no convergence after " + std::to_string(iterations) + " iterations (last rel_du " + fmt::exp3(du) +
         " vs tol " + fmt::exp3(tol_rel_du) + ", last rel_res " + fmt::exp3(res) + " vs tol " +
         fmt::exp3(tol_rel_res) + ")";
}

Result<PDeltaSolution, PDeltaFailure> pdelta_fixed_point(const PDeltaProblem& pb, std::vector<double> u0) {
  using namespace pdelta_failure;
  const StaticSystem& sys = *pb.sys;
  const std::size_t nf = sys.dof_map.n_free;
  const IterateLoads loads = iterate_loads(sys, *pb.loads);
  // A released bar's own unknowns (in its planes that are no beam-column's)
  // follow the free equations: n in all.
  const ReleasedUnknowns x = second_order_unknowns(sys, pb.option);
  const std::size_t n = x.size();
  const auto geometry_of = [&](std::span<const double> u) {
    const std::vector<double> full =
        full_displacement_vector(sys.dof_map, sys.support_transforms, u.data(), *pb.prescribed);
    return geometry_at(sys, pb.option, loads, pb.base, pb.base_axial, full, x, u.subspan(std::min(nf, u.size())));
  };
  PDeltaSolution out;
  IterateGeometry geo = geometry_of(u0);
  if (all_exactly_zero(geo.forces)) {
    out.u = std::move(u0);
    out.forces = std::move(geo.forces);
    return out;
  }
  // KG is given the tension-positive N: it returns the matrix the tangent
  // subtracts (compression positive-semidefinite). A beam-column's member
  // enters with its exact stiffness under the force, its fixed-end loads
  // under the force with the load.
  const auto kg_of = [&](const IterateGeometry& g) -> Result<SparseMatrix, PDeltaFailure> {
    std::vector<const Mat12*> members(sys.elements.size(), nullptr);
    for (std::size_t i = 0; i < g.beam_columns.size(); ++i)
      if (g.beam_columns[i]) members[sys.elements[i].bar_index] = &g.beam_columns[i]->dk;
    auto kg = assemble_geometric_stiffness(sys.elements, sys.dof_map, g.forces, sys.support_transforms, x, members);
    if (!kg) return fail(PDeltaFailure{Analysis{assembly_failure(kg.error())}});
    return std::move(kg).value();
  };
  // The tangent pattern: K_e, then one slot per position of every bar's
  // block (every position any KG(N) can reach, whatever its values round to).
  auto block = x.count == 0 ? element_block_pattern(sys.elements, sys.dof_map)
                            : element_block_pattern(sys.elements, sys.dof_map, x);
  if (!block) return fail(PDeltaFailure{Analysis{assembly_failure(block.error())}});
  const SparseMatrix tmpl = std::move(block).value();
  auto elastic = with_released_stiffness(sys.k, sys.elements, sys.dof_map, sys.support_transforms, x);
  if (!elastic) return fail(PDeltaFailure{Analysis{assembly_failure(elastic.error())}});
  const SparseMatrix& ke = *elastic;
  std::vector<Triplet> trip = scaled_triplets(ke, 1.0);
  const std::size_t slots = trip.size();
  for (Triplet t : scaled_triplets(tmpl, 1.0)) {
    t.value = 0.0;
    trip.push_back(t);
  }
  TAVO_TRY(SparseMatrix kg, kg_of(geo));
  std::vector<double> dF = beam_column_loads(sys, geo);

  auto pattern = FixedPatternMatrix::of(n, trip);
  if (!pattern) return fail(PDeltaFailure{Analysis{assembly_failure(assembly_error::SparseBuild{pattern.error()})}});

  // The loads: the nodes' (the case's, then the beam-columns' fixed-end
  // increments at each iterate) and the released unknowns' (what the case
  // puts inside their bars).
  std::vector<double> F0(pb.rhs.begin(), pb.rhs.begin() + static_cast<std::ptrdiff_t>(std::min(nf, pb.rhs.size())));
  F0.resize(n, 0.0);
  for (const BarCaseLoad& b : loads.list) {
    if (b.bar + 1 >= x.first.size() || x.first[b.bar + 1] == x.first[b.bar]) continue;
    const std::vector<double> f =
        released_loads(sys.elements[b.bar], x.of(b.bar), b.released, b.span_load, b.point_forces, b.strains);
    for (std::size_t k = 0; k < f.size(); ++k) F0[x.first[b.bar] + k] += f[k];
  }
  std::vector<double> F(n, 0.0);
  const auto set_rhs = [&] {
    for (std::size_t i = 0; i < n; ++i) F[i] = F0[i] + (i < nf ? dF[i] : 0.0);
  };
  set_rhs();
  u0.resize(n, 0.0);
  std::vector<double> u_prev = std::move(u0), u_new(n), ke_u, kg_u, kt_u;
  std::shared_ptr<const LdltSymbolic> symbolic;
  std::optional<LdltFactor> factor;
  DenseMatrix col = DenseMatrix::zeros(n, 1);
  for (std::uint64_t k = 1;; ++k) {
    poll_interrupt();
    // A bar whose axial force has passed a buckling load of its own, held
    // at its ends, leaves a structure beyond its critical load, whatever the
    // pivots of the tangent joined at the nodes say.
    if (geo.negative > 0) return fail(PDeltaFailure{Indefinite{k, geo.negative}});
    if (auto ok = template_negated_values(tmpl, kg, std::span<Triplet>(trip).subspan(slots)); !ok)
      return fail(PDeltaFailure{Analysis{std::move(ok).error()}});
    const SparseMatrix& kt = pattern->refill(trip);
    if (symbolic && factor) {
      if (auto st = ldlt_refactor(symbolic, *factor, kt); !st)
        return fail(PDeltaFailure{Analysis{solver_failure(st.error())}});
    } else {
      auto s = ldlt_symbolic(kt);
      if (!s) return fail(PDeltaFailure{Analysis{solver_failure(s.error())}});
      symbolic = std::move(*s);
      auto f = ldlt_numeric(symbolic, kt);
      if (!f) return fail(PDeltaFailure{Analysis{solver_failure(f.error())}});
      factor = std::move(*f);
    }
    if (const auto neg = ldlt_inertia(*factor).negative; neg > 0) return fail(PDeltaFailure{Indefinite{k, neg}});
    std::copy(F.begin(), F.end(), col.data.begin());
    solve_ldlt_in_place(*factor, col);
    std::copy(col.data.begin(), col.data.end(), u_new.begin());
    if (!all_finite(u_new)) return fail(PDeltaFailure{Analysis{non_finite(pb.iterate_label)}});
    double du_max = 0;
    for (std::size_t i = 0; i < n; ++i) du_max = std::max(du_max, std::abs(u_new[i] - u_prev[i]));
    const double rel_du = du_max / std::max(max_abs(u_new), kTiny);
    // What the solve itself leaves: one step of iterative refinement on the
    // tangent just factored measures the error rounding puts in u_new. Two
    // iterates that differ by no more than that have stopped moving: asking
    // them for more digits than the factorisation holds would stall a
    // converged iteration until it runs out of iterations (long members cut
    // into many bars are ill-conditioned, and every iterate repeats the
    // noise).
    sparse_mat_vec(kt, u_new.data(), kt_u);
    for (std::size_t i = 0; i < n; ++i) col.data[i] = F[i] - kt_u[i];
    solve_ldlt_in_place(*factor, col);
    const double noise = kSolveNoiseFactor * max_abs(col.data);

    geo = geometry_of(u_new);
    TAVO_TRY(kg, kg_of(geo));
    dF = beam_column_loads(sys, geo);
    set_rhs();
    sparse_mat_vec(ke, u_new.data(), ke_u);
    sparse_mat_vec(kg, u_new.data(), kg_u);
    double r_max = 0;
    for (std::size_t i = 0; i < n; ++i) r_max = std::max(r_max, std::abs(F[i] - ke_u[i] + kg_u[i]));
    const double scale = std::max({max_abs(F), max_abs(ke_u), max_abs(kg_u), kTiny});
    const double rel_res = r_max / scale;
    out.trace.emplace_back(rel_du, rel_res);
    // The residual sums stiffness terms far larger than the load (a short
    // bar of a long pier: 12 EI / h^3 times the sway); it is known only to
    // the rounding of those terms, which the tolerance allows for.
    const double res_round =
        rounding_allowance(std::max(largest_abs_product(ke, u_new), largest_abs_product(kg, u_new))) / scale;
    // A NaN ratio fails both comparisons: it never converges.
    if ((rel_du <= pb.tol_rel_du || du_max <= noise) && rel_res <= pb.tol_rel_res + res_round) break;
    if (k >= pb.max_iterations) return fail(PDeltaFailure{NoConvergence{k, std::move(out.trace)}});
    u_prev.swap(u_new);
  }
  out.released.assign(u_new.begin() + static_cast<std::ptrdiff_t>(nf), u_new.end());
  out.unknowns = x;
  u_new.resize(nf);
  out.u = std::move(u_new);
  out.forces = std::move(geo.forces);
  out.beam_columns = std::move(geo.beam_columns);
  return out;
}

// ---------------------------------------------------------------- driver

Result<SecondOrderResults, SecondOrderError> solve_second_order(const Model& m, std::uint64_t case_index,
                                                                const SecondOrderOptions& opts) {
  if (auto fault = second_order_options_fault(opts)) return fail(SecondOrderError{soe::BadOptions{*fault}});

  // What the geometric assembly cannot represent is refused before anything
  // is built: nothing falls back to a linear or approximate path.
  if (!m.cables.empty())
    return fail(analysis(cable_model_rejected("the second-order (P-Delta) machinery", kCableLift)));
  for (const Support& s : m.supports)
    if (std::holds_alternative<SupportUnilateral>(s.kind))
      return fail(SecondOrderError{soe::Unsupported{
          "a unilateral (compression-only) support",
          "make it a rigid support, or find which supports lift off with solve_uplift and hold only those that "
          "stay in contact"}});
  // Bars with end releases take part: a plane bent as a beam-column is free
  // to turn at its released ends, another takes its released rotations and
  // the bending of its member as unknowns of the fixed point, and a
  // released end carries no second-order moment.
  if (case_index >= m.load_cases.size())
    return fail(SecondOrderError{soe::CaseOutOfRange{case_index, m.load_cases.size(), "solved"}});
  const LoadCase& lc = m.load_cases[case_index];
  for (const Load& l : lc.loads)
    if (std::holds_alternative<SupportDisp>(l))
      return fail(SecondOrderError{soe::Unsupported{
          "an imposed support displacement in the solved case",
          "give the settlement a load case of its own and solve that case with solve, which leaves out its "
          "second-order share"}});

  auto maps = validate_model(m);
  if (!maps) return fail(analysis(model_failure(maps.error())));
  auto sys = build_static_system(m, std::move(*maps));
  if (!sys) return fail(analysis(std::move(sys).error()));
  auto solved = solve_case_on_system(*sys, lc);
  if (!solved) return fail(analysis(std::move(solved).error()));

  const std::vector<BarGeometricForces> base(sys->elements.size());
  PDeltaProblem pb;
  pb.sys = &*sys;
  pb.rhs = solved->loads.rhs;
  pb.loads = &lc;
  pb.base = base;
  pb.prescribed = &solved->loads.prescribed;
  pb.max_iterations = opts.max_iterations;
  pb.tol_rel_du = opts.tol_rel_du;
  pb.tol_rel_res = opts.tol_rel_res;
  pb.iterate_label = "second-order iterate";
  pb.option = m.option;
  auto fp = pdelta_fixed_point(pb, solved->solution);
  if (!fp) {
    struct V {
      const SecondOrderOptions& o;
      SecondOrderError operator()(pdelta_failure::Indefinite& x) const {
        return soe::TangentIndefinite{x.iteration, x.negative};
      }
      SecondOrderError operator()(pdelta_failure::NoConvergence& x) const {
        return soe::NoConvergence{x.iterations, o.tol_rel_du, o.tol_rel_res, std::move(x.trace)};
      }
      SecondOrderError operator()(pdelta_failure::Analysis& x) const { return soe::Analysis{std::move(x.error)}; }
    };
    return fail(std::visit(V{opts}, fp.error()));
  }

  const std::uint64_t iterations = fp->trace.size();
  const bool moved = iterations > 0;
  if (moved) {
    solved->solution = fp->u;
    solved->u_full = full_displacement_vector(sys->dof_map, sys->support_transforms, solved->solution.data(),
                                              solved->loads.prescribed);
  }
  auto cr = solve_case_results(*sys, m, lc, std::move(*solved));
  if (!cr) return fail(analysis(std::move(cr).error()));
  if (moved) add_geometric_terms(*sys, *fp, *cr);
  if (!all_finite(cr->reactions)) return fail(analysis(non_finite("second-order corrected reactions")));
  for (const BarForces& b : cr->bar_forces)
    if (!all_finite(b.f_local)) return fail(analysis(non_finite("second-order corrected bar forces")));
  cr->non_superposable = true;

  SecondOrderResults out;
  std::vector<CaseResults> one;
  one.push_back(std::move(*cr));
  out.results = results_of_cases(std::move(one), m);
  out.trace = std::move(fp->trace);
  out.iterations = iterations;
  return out;
}


Status<AnalysisError> template_negated_values(const SparseMatrix& tmpl, const SparseMatrix& kg, std::span<Triplet> out) {
  std::size_t i = 0;
  for (std::size_t j = 0; j < tmpl.cols; ++j) {
    std::size_t l = kg.col_ptr[j];
    const std::size_t l_end = kg.col_ptr[j + 1];
    for (std::size_t k = tmpl.col_ptr[j]; k < tmpl.col_ptr[j + 1]; ++k) {
      double v = 0.0;
      if (l < l_end && kg.row_idx[l] == tmpl.row_idx[k]) v = kg.values[l++];
      out[i++].value = -v;
    }
    if (l != l_end)
      return fail(AnalysisError{assembly_failure_of(AssemblyError{assembly_error::SparseBuild{
          "geometric pattern escaped the structural template (KG subset invariant violated)"}})});
  }
  return Unit{};
}

}  // namespace tavo

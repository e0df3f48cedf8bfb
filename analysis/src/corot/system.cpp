// What every co-rotational driver shares: the surface checks and the
// preparation of the system, the bar evaluations on the worker pool, the
// tangent scatter on a fixed pattern, the residual and the LDLT slot.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "tavo/analysis/corot/corot.hpp"
#include "tavo/analysis/nonlinear/rounding.hpp"
#include "tavo/model/queries.hpp"
#include "tavo/solver/workers.hpp"

namespace tavo {

namespace {

constexpr double kTiny = 2.2250738585072014e-308;  // smallest positive normal double


CorotError analysis_failure(AnalysisError e) { return corot_error::Analysis{std::move(e)}; }

std::optional<CorotError> refused_feature(const Model& m) {
  if (m.load_cases.size() != 1) return corot_error::SingleCaseRequired{m.load_cases.size()};
  if (!m.cables.empty()) return corot_error::CableElementsUnsupported{};
  for (const Bar& b : m.bars) {
    if (has_end_release(b)) return corot_error::ArtReleasesUnsupported{b.id};
    if (has_rigid_offset(b)) return corot_error::ExcOffsetsUnsupported{b.id};
    if (has_winkler_soil(b)) return corot_error::WinklerSoilUnsupported{b.id};
  }
  std::unordered_map<Id, std::size_t> section_of;
  section_of.reserve(m.sections.size());
  for (std::size_t i = 0; i < m.sections.size(); ++i) section_of.emplace(m.sections[i].id, i);
  for (const Bar& b : m.bars) {
    // A bar whose section is missing is left to model validation.
    auto it = section_of.find(b.section);
    if (it != section_of.end() && !std::holds_alternative<SectionConstant>(m.sections[it->second].kind))
      return corot_error::VariableSectionUnsupported{b.id};
  }
  // A support turned in plan is a rigid one in its own frame: it holds fixed
  // directions in space, which the bars reach through that frame.
  for (const Support& s : m.supports)
    if (const char* feature = support_kind_feature(s)) return corot_error::SupportUnsupported{s.node, feature};
  for (const Load& l : m.load_cases.front().loads)
    if (!std::holds_alternative<NodalForce>(l)) return corot_error::LoadUnsupported{load_kind_name(l)};
  return std::nullopt;
}

CorotBar make_bar(const Model& m, const ElementMatrices& em) {
  CorotBar b;
  b.k_local = em.k_local;
  b.n1 = em.node_or;
  b.n2 = em.node_ex;
  b.bar = m.bars[em.bar_index].id;
  b.x1 = m.nodes[em.node_or].pos;
  b.x2 = m.nodes[em.node_ex].pos;
  b.l0 = em.frame.length;
  b.r0 = frame_rotation(em.frame);
  static constexpr int kNatural[7] = {6, 3, 4, 5, 9, 10, 11};
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 7; ++c) b.k7[7 * r + c] = em.k_local[12 * kNatural[r] + kNatural[c]];
  return b;
}

// The lower-triangle pattern of the tangent and, bar by bar, where each of
// its element entries lands. Entries are listed with a as the outer and b as
// the inner loop, so the summation order at a shared position is bar order.
Status<CorotError> build_pattern(CorotSystem& sys) {
  const auto& dofs = sys.dof_map.dofs;
  std::vector<Triplet> trip;
  std::vector<CorotSystem::Scatter> sc;
  sys.scatter_begin.assign(1, 0);
  for (const CorotBar& b : sys.bars) {
    const auto eq = element_dof_entries(dofs, bar_global_dofs(b.n1, b.n2));
    for (int a = 0; a < 12; ++a) {
      if (!eq[a]) continue;
      for (int c = 0; c < 12; ++c) {
        if (!eq[c] || *eq[a] < *eq[c]) continue;
        trip.push_back({*eq[a], *eq[c], 0.0});
        sc.push_back({static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(c), 0});
      }
    }
    sys.scatter_begin.push_back(sc.size());
  }
  auto k = build_csc(sys.n_free, sys.n_free, trip);
  if (!k) return fail(analysis_failure(assembly_failure_of(sparse_build_failure(k.error()))));
  sys.pattern = std::move(*k);
  for (std::size_t t = 0; t < trip.size(); ++t) {
    const std::size_t c = trip[t].col;
    const auto first = sys.pattern.row_idx.begin() + static_cast<std::ptrdiff_t>(sys.pattern.col_ptr[c]);
    const auto last = sys.pattern.row_idx.begin() + static_cast<std::ptrdiff_t>(sys.pattern.col_ptr[c + 1]);
    sc[t].pos = static_cast<std::size_t>(std::lower_bound(first, last, trip[t].row) - sys.pattern.row_idx.begin());
  }
  sys.scatter = std::move(sc);
  return Unit{};
}

template <class F>
void parallel_bars(std::size_t n, F&& f) {
  within_address_space([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 16), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) f(i);
    });
  });
}

// The rotation block of a node's support frame (frame components to global
// ones), or null at a node without a frame.
const Mat6* frame_of(const CorotSystem& sys, std::size_t node) {
  return node < sys.frames.size() && sys.frames[node] ? &*sys.frames[node] : nullptr;
}

// The base orientation of a node turned by `angle` about its turn axis. The
// axis is one of the node's DOF axes: at a node with a support frame it is
// that frame's axis, whose turn in global axes is R q R^T.
std::optional<Mat3> turn_base(const CorotSystem& sys, std::span<const double> turns, std::size_t node) {
  if (turns.empty() || turns[node] == 0.0 || sys.turn_axis[node] < 0) return std::nullopt;
  const int a = sys.turn_axis[node], b = (a + 1) % 3, c = (a + 2) % 3;
  const double co = std::cos(turns[node]), si = std::sin(turns[node]);
  Mat3 q{};
  q[3 * a + a] = 1.0;
  q[3 * b + b] = co;
  q[3 * c + c] = co;
  q[3 * c + b] = si;
  q[3 * b + c] = -si;
  const Mat6* t = frame_of(sys, node);
  if (!t) return q;
  Mat3 rq{}, g{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) rq[3 * i + j] += (*t)[6 * i + k] * q[3 * k + j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) g[3 * i + j] += rq[3 * i + k] * (*t)[6 * j + k];
  return g;
}

EndBases end_bases(const CorotSystem& sys, std::span<const double> turns, const CorotBar& b) {
  return {turn_base(sys, turns, b.n1), turn_base(sys, turns, b.n2)};
}

// The bar's end displacements in global axes, as the element reads them: at
// an end whose node has a support frame, the node's DOFs are components in
// that frame (u_global = R u_frame, rotation vectors alike).
Vec12 gather(const CorotSystem& sys, const CorotBar& b, const std::vector<double>& u_full) {
  Vec12 d = bar_node_values(u_full, b.n1, b.n2);
  if (sys.frames.empty()) return d;
  const std::size_t ends[2] = {b.n1, b.n2};
  for (std::size_t e = 0; e < 2; ++e)
    if (frame_of(sys, ends[e])) {
      const std::array<double, 6> g = to_global_axes(sys.frames, ends[e], &d[6 * e]);
      std::copy(g.begin(), g.end(), d.begin() + static_cast<std::ptrdiff_t>(6 * e));
    }
  return d;
}

// The first failure in bar order, so the report does not depend on which
// worker met a failure first.
Result<Unit, BarFailure> first_failure(const CorotSystem& sys, const std::vector<std::optional<CorotElementError>>& errs) {
  for (std::size_t i = 0; i < errs.size(); ++i)
    if (errs[i]) return fail(BarFailure{sys.bars[i].bar, *errs[i]});
  return Unit{};
}

}  // namespace

Result<CorotSystem, CorotError> corot_check_surface(const Model& m) {
  if (auto refused = refused_feature(m)) return fail(std::move(*refused));
  auto maps = validate_model(m);
  if (!maps) return fail(analysis_failure(analysis_error::ModelFailure{maps.error()}));
  auto assembly = [](const AssemblyError& e) { return analysis_failure(assembly_failure_of(e)); };

  CorotSystem sys;
  auto dof_map = number_dofs(m, *maps);
  if (!dof_map) return fail(assembly(dof_map.error()));
  sys.dof_map = std::move(*dof_map);
  const SupportTransforms transforms = support_node_transforms(m, *maps);
  auto elements = element_matrices(m, *maps, transforms);
  if (!elements) return fail(assembly(elements.error()));
  auto loads = assemble_load_vector(m.load_cases.front(), *maps, *elements, sys.dof_map, transforms);
  if (!loads) return fail(assembly(loads.error()));
  sys.loads = std::move(*loads);
  sys.n_free = sys.dof_map.n_free;
  sys.n_full = sys.dof_map.dofs.size();
  sys.length = structure_length(m);
  sys.weights = free_weights(sys.dof_map, sys.length);

  if (std::any_of(transforms.begin(), transforms.end(), [](const auto& t) { return t.has_value(); }))
    sys.frames = transforms;

  sys.bars.reserve(elements->size());
  for (const ElementMatrices& em : *elements) sys.bars.push_back(make_bar(m, em));
  sys.node_ids.reserve(m.nodes.size());
  for (const Node& n : m.nodes) sys.node_ids.push_back(n.id);

  // A free DOF that no bar reaches has no stiffness at all.
  std::vector<char> attached(m.nodes.size(), 0);
  for (const CorotBar& b : sys.bars) attached[b.n1] = attached[b.n2] = 1;
  for (std::size_t g = 0; g < sys.n_full; ++g)
    if (sys.dof_map.dofs[g] && !attached[g / 6]) return fail(CorotError{corot_error::StiffnessFreeDof{m.nodes[g / 6].id, g % 6}});

  sys.turn_axis.assign(m.nodes.size(), -1);
  for (std::size_t n = 0; n < m.nodes.size(); ++n) {
    int free_rotations = 0;
    for (int c = 0; c < 3; ++c)
      if (sys.dof_map.dofs[6 * n + 3 + c]) {
        ++free_rotations;
        sys.turn_axis[n] = static_cast<std::int8_t>(c);
      }
    if (free_rotations != 1) sys.turn_axis[n] = -1;
  }

  TAVO_TRY(auto built, build_pattern(sys));
  (void)built;
  return sys;
}

void corot_full_vector(const CorotSystem& sys, const double* u_free, std::vector<double>& u_full) {
  u_full.assign(sys.n_full, 0.0);
  for (std::size_t g = 0; g < sys.n_full; ++g)
    if (const auto& eq = sys.dof_map.dofs[g]) u_full[g] = u_free[*eq];
}

namespace {

// Every bar's element at the state u_full on the worker pool, `take`
// keeping what the caller needs of each; the failure reported is the first
// in bar order, whatever the number of threads.
template <class Out, class Element, class Take>
Result<Unit, BarFailure> evaluate_bars(const CorotSystem& sys, const std::vector<double>& u_full,
                                       std::vector<Out>& out, std::span<const double> turns, Element element,
                                       Take take) {
  const std::size_t nb = sys.bars.size();
  out.resize(nb);
  std::vector<std::optional<CorotElementError>> errs(nb);
  parallel_bars(nb, [&](std::size_t i) {
    auto r = element(sys.bars[i], gather(sys, sys.bars[i], u_full), end_bases(sys, turns, sys.bars[i]));
    if (r)
      out[i] = take(sys.bars[i], *r);
    else
      errs[i] = r.error();
  });
  return first_failure(sys, errs);
}

}  // namespace

Result<Unit, BarFailure> evaluate_bar_forces(const CorotSystem& sys, const std::vector<double>& u_full,
                                             std::vector<CorotForces>& out, std::span<const double> turns) {
  return evaluate_bars(
      sys, u_full, out, turns, [](const auto&... a) { return corot_forces(a...); },
      [](const CorotBar&, const CorotForces& f) -> const CorotForces& { return f; });
}

Result<Unit, BarFailure> evaluate_bar_tangents(const CorotSystem& sys, const std::vector<double>& u_full,
                                               std::vector<Mat12>& out, std::span<const double> turns) {
  // The tangent on the nodes' own DOFs: rotated into the support frames at
  // the ends that have one, as the linear stiffness is.
  return evaluate_bars(
      sys, u_full, out, turns, [](const auto&... a) { return corot_beam(a...); },
      [&sys](const CorotBar& b, const auto& beam) -> Mat12 {
        if (sys.frames.empty()) return beam.k;
        return rotate_element_to_supports(beam.k, sys.frames, b.n1, b.n2);
      });
}

void scatter_symmetric_tangent(const CorotSystem& sys, const std::vector<Mat12>& tangents, SparseMatrix& k) {
  if (k.values.size() != sys.pattern.values.size()) k = sys.pattern;
  std::fill(k.values.begin(), k.values.end(), 0.0);
  for (std::size_t b = 0; b < sys.bars.size(); ++b) {
    const Mat12& t = tangents[b];
    for (std::size_t s = sys.scatter_begin[b]; s < sys.scatter_begin[b + 1]; ++s) {
      const CorotSystem::Scatter& e = sys.scatter[s];
      k.values[e.pos] += 0.5 * (t[12 * e.a + e.b] + t[12 * e.b + e.a]);
    }
  }
}

void assemble_internal_force(const CorotSystem& sys, const std::vector<CorotForces>& forces,
                             std::vector<double>& f_full) {
  f_full.assign(sys.n_full, 0.0);
  for (std::size_t b = 0; b < sys.bars.size(); ++b) {
    const CorotBar& bar = sys.bars[b];
    add_bar_node_values(f_full, bar.n1, bar.n2, forces[b].f);
  }
}

ResidualNorm residual_and_scale(const CorotSystem& sys, const std::vector<CorotForces>& forces,
                                const std::vector<double>& load_free, std::vector<double>& f_int_full,
                                std::vector<double>& r) {
  assemble_internal_force(sys, forces, f_int_full);
  // The rounding terms add up at a node as the forces do.
  std::vector<double> rounding_full(sys.n_full, 0.0);
  for (std::size_t b = 0; b < sys.bars.size(); ++b)
    add_bar_node_values(rounding_full, sys.bars[b].n1, sys.bars[b].n2, forces[b].rounding);
  // The equations of a node with a support frame are its components in that
  // frame (R^T f); each takes the rounding of the global components it mixes.
  for (std::size_t n = 0; n < sys.frames.size(); ++n) {
    const Mat6* t = frame_of(sys, n);
    if (!t) continue;
    const std::array<double, 6> f = to_support_axes(sys.frames, n, &f_int_full[6 * n]);
    std::array<double, 6> bound{};
    for (std::size_t i = 0; i < 6; ++i)
      for (std::size_t k = 0; k < 6; ++k) bound[i] += std::abs((*t)[6 * k + i]) * rounding_full[6 * n + k];
    std::copy(f.begin(), f.end(), f_int_full.begin() + static_cast<std::ptrdiff_t>(6 * n));
    std::copy(bound.begin(), bound.end(), rounding_full.begin() + static_cast<std::ptrdiff_t>(6 * n));
  }
  r.assign(sys.n_free, 0.0);
  double term = 0;
  // Maxima skip NaN operands (a NaN compares false); `finite` reports them.
  for (std::size_t g = 0; g < sys.n_full; ++g)
    if (const auto& eq = sys.dof_map.dofs[g]) {
      r[*eq] = -f_int_full[g];
      if (rounding_full[g] * sys.weights.force[*eq] > term) term = rounding_full[g] * sys.weights.force[*eq];
    }
  ResidualNorm out;
  double load_max = 0, fint_max = 0, rmax = 0;
  for (std::size_t i = 0; i < sys.n_free; ++i) {
    const double w = sys.weights.force[i];
    const double fi = -r[i];
    if (std::abs(fi) * w > fint_max) fint_max = std::abs(fi) * w;
    if (std::abs(load_free[i]) * w > load_max) load_max = std::abs(load_free[i]) * w;
    r[i] = load_free[i] - fi;
    if (!std::isfinite(r[i])) out.finite = false;
    if (std::abs(r[i]) * w > rmax) rmax = std::abs(r[i]) * w;
  }
  out.norm = rmax;
  out.scale = std::max({load_max, fint_max, kTiny});
  out.rounding = rounding_allowance(term);
  return out;
}

double corot_residual_tolerance(const ResidualNorm& rn, double tol_rel, double tol_abs) {
  const double t = tol_rel * rn.scale;
  return (std::isnan(t) ? t : std::max(t, tol_abs)) + rn.rounding;
}

Status<SolverError> factor_or_reuse(const SparseMatrix& k, LdltSlot& slot) {
  if (slot.symbolic && slot.factor) return ldlt_refactor(slot.symbolic, *slot.factor, k);
  auto s = ldlt_symbolic(k);
  if (!s) return fail(std::move(s).error());
  slot.symbolic = std::move(*s);
  auto f = ldlt_numeric(slot.symbolic, k);
  if (!f) return fail(std::move(f).error());
  slot.factor = std::move(*f);
  return Unit{};
}

std::uint64_t negative_pivots(const LdltSlot& slot) { return ldlt_inertia(*slot.factor).negative; }

}  // namespace tavo

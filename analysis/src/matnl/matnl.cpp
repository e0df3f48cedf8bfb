/*
 * Solves a model with one load case of nodal forces in which chosen bars are fibre elements and
 * the others stay linear, by load-stepped Newton iteration with a halving line search. Options and
 * unsupported features are refused first; then set_up builds a System holding the numbering,
 * loads, bars and scatter list, and build_pattern fixes the sparse tangent's layout. Each
 * iteration assembles and factors the tangent of the committed element states, solves for a step
 * and tries it at shrinking lengths. A trial replaces the committed displacements, states and
 * residual only when accepted, so rejected trials leave nothing behind. Reactions and fibre
 * section states are read from the last committed state.
 */
#include "tavo/analysis/matnl/matnl.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "tavo/analysis/corot/corot.hpp"
#include "tavo/assembly/element_matrices.hpp"
#include "tavo/assembly/load_vector.hpp"
#include "tavo/elements/bar.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/analysis/nonlinear/newton_options.hpp"
#include "tavo/analysis/nonlinear/rounding.hpp"
#include "tavo/analysis/nonlinear/scales.hpp"
#include "tavo/model/queries.hpp"
#include "tavo/model/validate.hpp"
#include "tavo/model/words.hpp"
#include "tavo/solver/factor.hpp"
#include "tavo/solver/sparse.hpp"
#include "tavo/model/services/interrupt.hpp"
#include "tavo/solver/workers.hpp"
#include "tavo/model/services/finite.hpp"

namespace tavo::fiber {

using matnl_error::Analysis;
using matnl_error::CablesPresent;
using matnl_error::CorotComposition;
using matnl_error::DuplicateFiberSpec;
using matnl_error::FiberElementFailed;
using matnl_error::LoadCaseCount;
using matnl_error::PhasingComposition;
using matnl_error::UnattachedFreeDof;
using matnl_error::UnknownFiberBar;
using matnl_error::UnsupportedFiberBar;
using matnl_error::UnsupportedLoad;
using matnl_error::UnsupportedSupport;

namespace {

// Floor under the force scale in residual_and_tolerance, so the relative tolerance is not taken
// from a zero scale when the load and the internal forces all vanish.
constexpr double kMinNormal = std::numeric_limits<double>::min();

// One overload per alternative of MaterialNlError. std::visit needs a match for each alternative,
// so a new error type needs its wording added here as well.
struct Display {
  std::string operator()(const matnl_error::BadOptions& e) const { return "bad material-NL options: " + std::string(e.text); }
  std::string operator()(const LoadCaseCount& e) const {
    return "material-NL analysis is nonlinear: exactly one load case is required (got " + std::to_string(e.count) +
           "; no superposition)";
  }
  std::string operator()(const CablesPresent&) const {
    return "model carries cable elements, which solve_material_nl does not take: solve the model with "
           "solve_cable_static, which takes the cables' own large displacements";
  }
  std::string operator()(const CorotComposition&) const {
    return "material nonlinearity under the co-rotational regime is not available: the fibre element takes small "
           "displacements; use solve_material_nl in small displacements, or solve_nonlinear without fibres";
  }
  std::string operator()(const PhasingComposition&) const {
    return "material NL on a phasing/staged working state is rejected: the holonomic (deformation-theory) element "
           "would discard the accumulated stage history";
  }
  std::string operator()(const UnknownFiberBar& e) const {
    return "fiber spec references unknown bar " + std::to_string(e.bar);
  }
  std::string operator()(const DuplicateFiberSpec& e) const {
    return "bar " + std::to_string(e.bar) + " carries two fiber specs (one per bar)";
  }
  std::string operator()(const UnsupportedFiberBar& e) const {
    return "fiber bar " + std::to_string(e.bar) + ": " + std::string(e.label) +
           " are not taken on a fibre bar: keep the bar linear (no add_fiber_bar), or draw it without them";
  }
  std::string operator()(const UnsupportedSupport& e) const {
    return "support at node " + std::to_string(e.node) + ": " + std::string(e.label) +
           ", which solve_material_nl does not take (it holds rigid supports square to the global axes): hold the "
           "node with support, without rot_alpha, or draw an elastic bearing as a bar of its stiffness to a node "
           "held by support";
  }
  std::string operator()(const UnsupportedLoad& e) const {
    // The advice depends on the nature of the load: a force along a bar can be replaced by nodal
    // forces, whereas other kinds are sent to a separate linear load case.
    const char* instead =
        e.nature == LoadNature::ForceAlongBar
            ? "give it as nodal forces at nodes along the bar (cut into bars there)"
            : "no material-nonlinear analysis takes it; solve it linearly in a load case of its own with solve";
    return "load class " + std::string(e.kind) + " is not taken by solve_material_nl, which takes nodal forces only: " +
           instead;
  }
  std::string operator()(const UnattachedFreeDof& e) const {
    return "node " + std::to_string(e.node) + " DOF " + dof_word(e.component) +
           " is free but no bar attaches to it \u2014 block it with a support";
  }
  std::string operator()(const FiberElementFailed& e) const {
    return "fiber bar " + std::to_string(e.bar) + ": " + to_string(e.error);
  }
  std::string operator()(const Analysis& e) const { return "analysis layer failed: " + tavo::to_string(e.error); }
  std::string operator()(const matnl_error::NotConverged& e) const {
    return "material-NL Newton: no convergence in substep " + std::to_string(e.substep) + "/" +
           std::to_string(e.substeps) + " after " + std::to_string(e.iterations) + " iterations (residual " +
           fmt::exp3(e.residual) + " > tol " + fmt::exp3(e.tolerance) +
           "); the load may exceed the collapse mechanism \u2014 try more substeps";
  }
};

MaterialNlError assembly_failure(const AssemblyError& e) {
  return Analysis{assembly_failure_of(e)};
}
MaterialNlError solver_failure(const SolverError& e) {
  return Analysis{solver_failure_of(e)};
}

// ---------------------------------------------------------------- refusals

std::optional<MaterialNlError> options_fault(const MaterialNlOptions& o) {
  // A null result means the options are accepted; otherwise the returned text becomes the reason
  // shown to the user.
  if (const char* fault = newton_options_fault(o.max_iterations, o.substeps, o.max_backtracks, o.tol_rel, o.tol_abs))
    return matnl_error::BadOptions{fault};
  return std::nullopt;
}

// Everything the force-based fibre analysis does not represent, in the order the
// engineer is told about it; nothing here needs a valid model.
std::optional<MaterialNlError> refused_feature(const Model& m, std::span<const FiberBarSpec> specs,
                                               const MaterialNlOptions& o) {
  if (o.corotational) return CorotComposition{};
  if (o.on_phasing_state) return PhasingComposition{};
  // Besides ruling out superposition, this check makes the later front() calls on load_cases
  // valid, here and in set_up.
  if (m.load_cases.size() != 1) return LoadCaseCount{m.load_cases.size()};
  if (!m.cables.empty()) return CablesPresent{};

  // bar_ids holds the bars of the model, spec_bars those already given a fibre spec. After the
  // loop spec_bars also tells fibre bars from linear ones.
  std::unordered_set<Id> bar_ids, spec_bars;
  for (const Bar& b : m.bars) bar_ids.insert(b.id);
  for (const FiberBarSpec& s : specs) {
    if (!bar_ids.contains(s.bar)) return UnknownFiberBar{s.bar};
    // insert reports false in second when the id was already present, which is how a repeated spec
    // is found. set_up relies on this when it maps each bar to a single spec.
    if (!spec_bars.insert(s.bar).second) return DuplicateFiberSpec{s.bar};
  }

  std::unordered_map<Id, std::size_t> section_of;
  // emplace keeps the first section of a repeated id; the map only serves the constant-section
  // check below.
  for (std::size_t i = 0; i < m.sections.size(); ++i) section_of.emplace(m.sections[i].id, i);
  for (const Bar& b : m.bars) {
    if (!spec_bars.contains(b.id)) continue;  // linear bars keep every feature
    if (has_end_release(b)) return UnsupportedFiberBar{b.id, "end releases"};
    if (has_rigid_offset(b)) return UnsupportedFiberBar{b.id, "rigid end offsets (ecc_or, ecc_ex)"};
    if (has_winkler_soil(b)) return UnsupportedFiberBar{b.id, "Winkler soil springs (bar_soil)"};
    // A section id that no section has is left to model validation.
    const auto it = section_of.find(b.section);
    if (it != section_of.end() && !std::holds_alternative<SectionConstant>(m.sections[it->second].kind))
      return UnsupportedFiberBar{b.id, "varying sections"};
  }

  for (const Support& s : m.supports)
    if (const char* feature = non_rigid_support_feature(s)) return UnsupportedSupport{s.node, feature};
  for (const Load& l : m.load_cases.front().loads)
    if (!std::holds_alternative<NodalForce>(l)) return UnsupportedLoad{load_kind_name(l), load_nature(l)};
  return std::nullopt;
}

// ---------------------------------------------------------------- system

struct LinearBar {
  Mat12 stiffness{};  // global axes, releases, offsets and soil included
};
struct FiberBar {
  // Fixed data of the element, built once in set_up. What changes with the displacement lives in a
  // States slot instead.
  FiberElement element;
  Mat3 rotation{};  // rows: local x, y, z in global components
  double length = 0.0;
};

// n1 and n2 are node indices, which give the bar's DOFs as 6 * n + 0..5; id is the model's own
// number, used in errors and results.
struct NlBar {
  std::size_t n1 = 0, n2 = 0;
  Id id = 0;
  std::variant<LinearBar, FiberBar> kind;
};

// Where each element entry of the lower triangle lands in the tangent's
// value array; the pattern never changes during a run.
struct Scatter {
  // Row and column, 0 to 11, within the bar's 12 x 12 matrix.
  std::uint8_t a = 0, b = 0;
  // Stays 0 until build_pattern looks up the real position, so scatter_tangent must not run before
  // it.
  std::size_t pos = 0;
};

struct System {
  // Maps each full-layout DOF, six per node, to its free equation, or to nothing where a support
  // blocks it.
  DofMap dofs;
  std::vector<double> load_full;  // F, full layout
  std::vector<double> load_free;  // F over the free equations
  std::vector<NlBar> bars;
  std::vector<std::size_t> fiber_bars;  // positions in `bars`
  std::vector<Scatter> scatter;
  // The entries of bar i are scatter[scatter_begin[i]] up to, but not including,
  // scatter[scatter_begin[i + 1]]. The leading 0 makes this hold for the first bar too.
  std::vector<std::size_t> scatter_begin;  // bars + 1 offsets
  // Runs parallel to scatter, entry for entry, until build_pattern has used it and empties it.
  std::vector<Triplet> pattern_triplets;
  std::size_t n_free = 0, n_full = 0;
  // The structure's size and the weights it gives the free equations: the
  // norms count a moment as the force that makes it at that size.
  double length = 1.0;
  FreeWeights weights;
};

using States = std::vector<std::optional<FiberElementState>>;

struct ElementFailure {
  Id bar;
  FiberElementError error;
};

// Spreads the free unknowns over the full layout. Blocked DOFs stay at 0, which is how rigid
// supports enter the element deformations.
void fill_full(const System& sys, const std::vector<double>& u, std::vector<double>& u_full) {
  u_full.assign(sys.n_full, 0.0);
  for (std::size_t g = 0; g < sys.n_full; ++g)
    if (const auto& e = sys.dofs.dofs[g]) u_full[g] = u[*e];
}

Vec12 bar_displacements(const NlBar& b, const std::vector<double>& u_full) {
  return bar_node_values(u_full, b.n1, b.n2);
}

// local = R global for each translation and rotation triple.
Vec12 to_local(const Mat3& r, const Vec12& g) {
  // A Vec12 holds four triples: translations and rotations of the first node, then of the second.
  // Each is turned by the same matrix, whose rows are the local axes.
  Vec12 l;
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 3; ++i)
      l[3 * t + i] = r[3 * i + 0] * g[3 * t + 0] + r[3 * i + 1] * g[3 * t + 1] + r[3 * i + 2] * g[3 * t + 2];
  return l;
}
// global = R^T local.
Vec12 to_global(const Mat3& r, const Vec12& l) {
  // The transpose inverts to_local because the rotation is orthonormal, so forces come back to
  // global axes with the same matrix, read by columns.
  Vec12 g;
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 3; ++i)
      g[3 * t + i] = r[0 + i] * l[3 * t + 0] + r[3 + i] * l[3 * t + 1] + r[6 + i] * l[3 * t + 2];
  return g;
}

// Element state determination of every fibre bar at a full-layout
// displacement. Bars are independent, so they run on the worker pool, each
// into its own slot; the first failure in bar order is the one reported,
// whatever the number of threads.
Result<Unit, ElementFailure> fiber_bar_states(const System& sys, const std::vector<double>& u_full,
                                              const States* warm, const MaterialNlOptions& o, States& out) {
  // Clearing out first means warm must never point to the same object. Slots of linear bars stay
  // empty, and after a failure some fibre slots are empty too, so out may be used only on success.
  out.assign(sys.bars.size(), std::nullopt);
  // One slot per bar lets the workers record failures without locking, since no two of them write
  // the same element.
  std::vector<std::optional<FiberElementError>> errs(sys.bars.size());
  within_address_space([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, sys.fiber_bars.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t k = range.begin(); k != range.end(); ++k) {
                          const std::size_t i = sys.fiber_bars[k];
                          const NlBar& b = sys.bars[i];
                          const auto& fb = std::get<FiberBar>(b.kind);
                          // Global end displacements are turned to local axes and then reduced to
                          // the six basic deformations, which is all the element needs to find its
                          // state.
                          const Vector6 v =
                              local_to_basic_deformations(fb.length,
                                                          to_local(fb.rotation, bar_displacements(b, u_full)));
                          // The earlier state is only a starting point for the element's own
                          // iteration; the target is the total deformation v, not an increment.
                          const FiberElementState* start = warm && (*warm)[i] ? &*(*warm)[i] : nullptr;
                          auto s = fiber_element_state(fb.element, v, start, o.section_options, o.element_options);
                          if (s)
                            out[i] = std::move(*s);
                          else
                            errs[i] = std::move(s).error();
                        }
                      });
  });
  for (std::size_t i = 0; i < errs.size(); ++i)
    if (errs[i]) return fail(ElementFailure{sys.bars[i].id, std::move(*errs[i])});
  return Unit{};
}

// norm and tol decide convergence, half_square decides whether a line-search step is accepted.
// They are weighted alike, so they can be compared between trials of one substep.
struct Residual {
  double norm = 0.0;
  double tol = 0.0;
  double half_square = 0.0;  // 1/2 |R|^2, the merit of the line search
};

// Internal forces (full layout) of all bars at a state, and the residual
// lambda F - f_int over the free equations. Norms skip NaN entries; the
// tolerance follows the larger of the load and the internal-force level.
// Every norm, the merit included, counts a moment as a force at the
// structure's size: summed raw, moments in N-mm outweigh forces a
// thousandfold and the line search steers by them alone.
Residual residual_and_tolerance(const System& sys, const States& states, const std::vector<double>& u_full,
                                const std::vector<double>& load, const MaterialNlOptions& o,
                                std::vector<double>& f_int, std::vector<double>& r) {
  f_int.assign(sys.n_full, 0.0);
  double emax = 0.0;  // largest bar end force: the assembled sum is no more exact than its terms
  for (std::size_t i = 0; i < sys.bars.size(); ++i) {
    const NlBar& b = sys.bars[i];
    Vec12 f;
    if (const auto* lb = std::get_if<LinearBar>(&b.kind)) {
      // A linear bar needs no stored state: its end forces follow directly from the displacements.
      f = mat12_mul_vec(lb->stiffness, bar_displacements(b, u_full));
    } else {
      const auto& fb = std::get<FiberBar>(b.kind);
      // Reads the fibre bar's slot without a check, so states must come from a successful
      // fiber_bar_states call at this same u_full.
      f = to_global(fb.rotation, basic_to_local_forces(fb.length, states[i]->q));
    }
    add_bar_node_values(f_int, b.n1, b.n2, f);
    // Entries 3 to 5 and 9 to 11 are moments and are divided by the structure's length: 6000 N-mm
    // at a length of 3000 mm counts as 2 N.
    for (std::size_t k = 0; k < 12; ++k)
      emax = std::fmax(emax, std::fabs(f[k]) * (is_translation(k) ? 1.0 : 1.0 / sys.length));
  }
  r = load;
  double fmax = 0.0;
  for (std::size_t g = 0; g < sys.n_full; ++g)
    if (const auto& e = sys.dofs.dofs[g]) {
      // Only free equations have a residual; the forces at blocked DOFs stay in f_int, from which
      // the reactions are later taken.
      r[*e] -= f_int[g];
      if (std::fabs(f_int[g]) * sys.weights.force[*e] > fmax) fmax = std::fabs(f_int[g]) * sys.weights.force[*e];
    }
  double norm = 0.0, lmax = 0.0, square = 0.0;
  for (std::size_t e = 0; e < sys.n_free; ++e) {
    const double w = sys.weights.force[e];
    if (std::fabs(r[e]) * w > norm) norm = std::fabs(r[e]) * w;
    if (std::fabs(load[e]) * w > lmax) lmax = std::fabs(load[e]) * w;
    if (!std::isnan(r[e])) square += (r[e] * w) * (r[e] * w);
  }
  const double scale = std::fmax(lmax, fmax);
  // Large bar forces that cancel at a node leave rounding noise of their own size behind. This
  // allowance keeps the tolerance from falling below what the sum can resolve.
  const double rounding = rounding_allowance(emax, kIteratedRoundingUlps);
  // The largest of three limits wins. With tol_rel 1e-6 and a scale of 1000 the relative limit is
  // 1e-3, which holds unless tol_abs or the rounding allowance is larger.
  return {norm, std::fmax(o.tol_abs, std::fmax(o.tol_rel * std::fmax(scale, kMinNormal), rounding)), 0.5 * square};
}

// The consistent tangent of the committed states, symmetrised, written into
// the fixed pattern.
void scatter_tangent(const System& sys, const States& states, SparseMatrix& k) {
  // Entries are accumulated bar by bar below, so the values of the previous iteration must be
  // cleared first. The row and column structure is left alone.
  std::fill(k.values.begin(), k.values.end(), 0.0);
  for (std::size_t i = 0; i < sys.bars.size(); ++i) {
    const NlBar& b = sys.bars[i];
    Mat12 s;
    if (const auto* lb = std::get_if<LinearBar>(&b.kind)) {
      s = lb->stiffness;
    } else {
      const auto& fb = std::get<FiberBar>(b.kind);
      s = fiber_element_to_global(fb.rotation, basic_to_local_tangent(fb.length, states[i]->k));
    }
    for (std::size_t j = sys.scatter_begin[i]; j < sys.scatter_begin[i + 1]; ++j) {
      const Scatter& e = sys.scatter[j];
      // Averages the two mirrored entries, since only one of them is stored: 10 and 12 give 11. On
      // the diagonal both are the same entry and its value is unchanged.
      k.values[e.pos] += (s[12 * e.a + e.b] + s[12 * e.b + e.a]) / 2.0;
    }
  }
}

// The triplets carry zeros, as only their positions matter here; scatter_tangent fills in the
// values. To be called once per System, because the triplets are released at the end.
Result<SparseMatrix, MaterialNlError> build_pattern(System& sys) {
  auto k = build_csc(sys.n_free, sys.n_free, sys.pattern_triplets);
  if (!k) return fail(assembly_failure(sparse_build_failure(k.error())));
  for (std::size_t t = 0; t < sys.pattern_triplets.size(); ++t) {
    const Triplet& tr = sys.pattern_triplets[t];
    // Binary search in the column's row indices, which must be ascending. The row is present
    // because the pattern was built from this very triplet, and several bars sharing an entry get
    // the same position.
    const auto first = k->row_idx.begin() + static_cast<std::ptrdiff_t>(k->col_ptr[tr.col]);
    const auto last = k->row_idx.begin() + static_cast<std::ptrdiff_t>(k->col_ptr[tr.col + 1]);
    sys.scatter[t].pos = static_cast<std::size_t>(std::lower_bound(first, last, tr.row) - k->row_idx.begin());
  }
  sys.pattern_triplets = {};
  return std::move(*k);
}

// Validation, numbering, loads and the bars; element builds in bar order.
Result<System, MaterialNlError> set_up(const Model& m, std::span<const FiberBarSpec> specs) {
  // Each stage feeds the next: validation gives the index maps, numbering the equations, and the
  // load vector needs the element matrices as well. The first failure ends the set-up.
  auto maps = validate_model(m);
  if (!maps) return fail(Analysis{analysis_error::ModelFailure{maps.error()}});
  System sys;
  auto dofs = number_dofs(m, *maps);
  if (!dofs) return fail(assembly_failure(dofs.error()));
  sys.dofs = std::move(*dofs);
  const SupportTransforms transforms = support_node_transforms(m, *maps);
  auto elements = element_matrices(m, *maps, transforms);
  if (!elements) return fail(assembly_failure(elements.error()));
  auto loads = assemble_load_vector(m.load_cases.front(), *maps, *elements, sys.dofs, transforms);
  if (!loads) return fail(assembly_failure(loads.error()));
  sys.load_full = std::move(loads->full);
  sys.load_free = std::move(loads->rhs);
  sys.n_free = sys.dofs.n_free;
  sys.n_full = sys.dofs.dofs.size();
  sys.length = structure_length(m);
  sys.weights = free_weights(sys.dofs, sys.length);

  std::unordered_map<Id, const FiberBarSpec*> spec_of;
  // The stored pointers refer to the caller's specs, which outlive this function; none is kept in
  // the returned System.
  for (const FiberBarSpec& s : specs) spec_of.emplace(s.bar, &s);

  sys.bars.reserve(elements->size());
  sys.scatter_begin.assign(1, 0);
  for (const ElementMatrices& em : *elements) {
    NlBar b;
    b.n1 = em.node_or;
    b.n2 = em.node_ex;
    b.id = m.bars[em.bar_index].id;
    if (const auto it = spec_of.find(b.id); it != spec_of.end()) {
      const FiberBarSpec& s = *it->second;
      // Shear stiffness G times the shear area. Where the section has no shear area the element
      // receives no value at all rather than zero.
      const std::optional<double> gasy = em.sy ? std::optional<double>(em.g * *em.sy) : std::nullopt;
      const std::optional<double> gasz = em.sz ? std::optional<double>(em.g * *em.sz) : std::nullopt;
      auto el = fiber_element_build(em.frame.length, em.g * em.ix, gasy, gasz, s.rule, s.fibers, s.laws);
      if (!el) return fail(FiberElementFailed{b.id, std::move(el).error()});
      b.kind = FiberBar{std::move(*el), frame_rotation(em.frame), em.frame.length};
      // Taken before the bar is appended below, so the current size is the position this bar will
      // have.
      sys.fiber_bars.push_back(sys.bars.size());
    } else {
      b.kind = LinearBar{em.k_global};
    }
    // The bar's 12 DOFs as equation numbers, empty where blocked. Blocked rows and columns are
    // left out of the tangent altogether.
    const auto eq = element_dof_entries(sys.dofs.dofs, bar_global_dofs(b.n1, b.n2));
    for (int a = 0; a < 12; ++a) {
      if (!eq[a]) continue;
      for (int c = 0; c < 12; ++c) {
        // Compares equation numbers, not local positions, so the order of the bar's nodes does not
        // matter. For equations 7 and 3 the pair (7, 3) is kept and (3, 7) skipped; its value
        // still enters through the average in scatter_tangent.
        if (!eq[c] || *eq[a] < *eq[c]) continue;  // the factorisation reads the lower triangle only
        sys.pattern_triplets.push_back({*eq[a], *eq[c], 0.0});
        sys.scatter.push_back({static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(c), 0});
      }
    }
    sys.scatter_begin.push_back(sys.scatter.size());
    sys.bars.push_back(std::move(b));
  }

  // A free DOF that no bar reaches has no stiffness at all.
  std::vector<char> attached(sys.n_full, 0);
  // Linear and fibre bars both mark all six DOFs of each end node, so this test finds nodes
  // without bars, not directions a bar leaves soft.
  for (const NlBar& b : sys.bars)
    for (int k = 0; k < 6; ++k) attached[6 * b.n1 + k] = attached[6 * b.n2 + k] = 1;
  // With six DOFs per node, g = 20 is component 2 of the node at index 3.
  for (std::size_t g = 0; g < sys.n_full; ++g)
    if (sys.dofs.dofs[g] && !attached[g]) return fail(UnattachedFreeDof{m.nodes[g / 6].id, g % 6});
  return sys;
}

}  // namespace

std::string to_string(const MaterialNlError& e) { return std::visit(Display{}, e); }

Result<MaterialNlResults, MaterialNlError> material_nl_solve(const Model& m, std::span<const FiberBarSpec> specs,
                                                             const MaterialNlOptions& o) {
  // The refusals come before set_up, which reads the first load case and expects at most one spec
  // per bar.
  if (auto fault = options_fault(o)) return fail(std::move(*fault));
  if (auto refused = refused_feature(m, specs, o)) return fail(std::move(*refused));
  TAVO_TRY(System sys, set_up(m, specs));
  const std::size_t nf = sys.n_free;

  // The plain vectors hold the accepted iterate and the _trial ones the candidate. Both sets are
  // kept through the run, so accepting a step is a swap rather than a copy.
  std::vector<double> u(nf, 0.0), u_trial(nf), du(nf), load(nf), r, r_trial, u_full, u_full_trial, f_int;
  States committed, trial;
  bool have_warm = false;  // warm starts are the committed states once a step was accepted
  fill_full(sys, u, u_full);
  // The unloaded state supplies the first tangent. A failure here is final, unlike one in the line
  // search, because no shorter step can avoid it.
  if (auto ok = fiber_bar_states(sys, u_full, nullptr, o, committed); !ok)
    return fail(FiberElementFailed{ok.error().bar, std::move(ok.error().error)});

  TAVO_TRY(SparseMatrix k, build_pattern(sys));
  LdltSlot slot;
  DenseMatrix step = DenseMatrix::zeros(nf, 1);
  MaterialNlResults out;
  out.option = m.option;

  for (std::uint64_t sub = 1; sub <= o.substeps; ++sub) {
    // The load grows in equal parts: four substeps give 0.25, 0.5, 0.75 and 1.
    const double lambda = static_cast<double>(sub) / static_cast<double>(o.substeps);
    for (std::size_t i = 0; i < nf; ++i) load[i] = sys.load_free[i] * lambda;
    // Counts within this substep and is what max_iterations limits; out.iterations adds up over
    // the whole run.
    std::uint64_t it = 0;
    // The state is still the one that balanced the previous load, so the residual is essentially
    // the new load increment. If it is already within tolerance, the substep needs no iteration.
    Residual res = residual_and_tolerance(sys, committed, u_full, load, o, f_int, r);
    out.residual_trace.push_back(res.norm);

    while (res.norm > res.tol) {
      poll_interrupt();
      if (it >= o.max_iterations)
        return fail(matnl_error::NotConverged{std::move(out.residual_trace), sub, o.substeps, it, res.norm, res.tol});
      // The tangent is taken at the committed state, the same one r belongs to; the two must match
      // for the solution to be a Newton step.
      scatter_tangent(sys, committed, k);
      if (auto st = factor_or_reuse(k, slot); !st) return fail(solver_failure(st.error()));
      ++it;
      ++out.iterations;
      // The solver overwrites its right-hand side with the solution, so r is copied and stays
      // available.
      std::copy(r.begin(), r.end(), step.data.begin());
      solve_ldlt_in_place(*slot.factor, step);
      std::copy(step.data.begin(), step.data.end(), du.begin());

      // Halving line search. A trial that an element cannot reach (beyond its
      // capacity) is only rejected: a shorter step may stay inside.
      double s = 1.0;
      Residual rt;
      // The halving sits in the loop header, so it also applies after each continue below.
      for (std::uint64_t t = 0;; ++t, s *= 0.5) {
        // Checked before each trial, so max_backtracks is the number of trials: with 3, the
        // lengths 1, 0.5 and 0.25 are tried and then the solve gives up.
        if (t >= o.max_backtracks)
          return fail(matnl_error::NotConverged{std::move(out.residual_trace), sub, o.substeps, it, res.norm, res.tol});
        for (std::size_t i = 0; i < nf; ++i) u_trial[i] = du[i] * s + u[i];
        // An overflowed step would only poison every later iterate.
        if (!all_finite(u_trial)) continue;
        fill_full(sys, u_trial, u_full_trial);
        // Starts from the committed states, never from the rejected trial, whose slots may be
        // partly empty. The failure itself is dropped, since it only means this length is too
        // long.
        if (!fiber_bar_states(sys, u_full_trial, have_warm ? &committed : nullptr, o, trial)) continue;
        rt = residual_and_tolerance(sys, trial, u_full_trial, load, o, f_int, r_trial);
        // Sufficient decrease of |R|^2, for which the Newton step is a
        // descent direction; the largest entry alone may grow on the way
        // while plastic hinges redistribute the moments.
        if (rt.norm <= rt.tol || rt.half_square <= (1.0 - 1e-4 * s) * res.half_square) break;
      }
      // Displacements, states and residual must change hands together, or the next tangent and
      // right-hand side would belong to different points. The old contents land in the trial
      // buffers and are overwritten by the next trial.
      u.swap(u_trial);
      u_full.swap(u_full_trial);
      committed.swap(trial);
      have_warm = true;
      r.swap(r_trial);
      res = rt;
      out.residual_trace.push_back(res.norm);
    }
  }

  // Final state at the full load (the last substep's factor is exactly 1).
  residual_and_tolerance(sys, committed, u_full, sys.load_free, o, f_int, r);
  // f_int was overwritten by each trial, so the call above recomputes it for the committed state
  // before the reactions use it.
  out.u_full = u_full;
  const std::size_t nr = std::min(f_int.size(), sys.load_full.size());
  out.reactions.resize(nr);
  // A load put directly on a supported DOF is taken off: an internal force of 12 under an applied
  // 2 gives a reaction of 10. At free DOFs only the remaining residual shows.
  for (std::size_t g = 0; g < nr; ++g) out.reactions[g] = f_int[g] - sys.load_full[g];
  if (!all_finite(out.u_full) || !all_finite(out.reactions))
    return fail(solver_failure(SolverError{SolverError::Kind::NonFinite, "material-NL converged state"}));

  // Results follow the order of the model's elements and cover fibre bars only; linear bars have
  // no section states to report.
  for (std::size_t i : sys.fiber_bars) {
    const NlBar& b = sys.bars[i];
    const FiberElementState& st = *committed[i];
    out.basic_forces.emplace_back(b.id, st.q);
    const auto xi = fiber_element_station_xi(std::get<FiberBar>(b.kind).element);
    std::vector<MaterialNlStation> stations;
    for (std::size_t j = 0; j < std::min(xi.size(), st.stations.size()); ++j) {
      const SectionState& ss = st.stations[j];
      // Filled by position, so the order must match the members of MaterialNlStation; the moments
      // go in as mz before my.
      stations.push_back({xi[j], ss.plane.eps0, ss.plane.theta_y, ss.plane.theta_z, ss.n, ss.mz, ss.my});
    }
    out.section_states.emplace_back(b.id, std::move(stations));
  }
  out.node_ids.reserve(m.nodes.size());
  // Node order matches u_full and reactions, so the values of the node at index i start at 6 * i.
  for (const Node& n : m.nodes) out.node_ids.push_back(n.id);
  return out;
}

}  // namespace tavo::fiber

/*
 * Finds the unstrained cable lengths and bar length changes that bring chosen node coordinates of
 * a loaded structure to given levels. It works on a copy of the model: every trial writes the
 * unknowns into that copy, solves its full cable equilibrium and compares the deformed coordinates
 * with the targets. Each Gauss-Newton step linearises about the last accepted equilibrium, with
 * one right-hand side per unknown on the coupled tangent, and is then limited and halved until the
 * largest deviation falls. The helpers for cable states, tangent and length derivatives supply
 * that linearisation, and must all see the same model, positions and displacements.
 */
#include "tavo/analysis/cables/form_finding.hpp"

#include "cables/calibration_text.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "tavo/analysis/statics/statics.hpp"
#include "tavo/analysis/cables/suspension.hpp"
#include "tavo/assembly/assemble.hpp"
#include "tavo/assembly/element_matrices.hpp"
#include "tavo/assembly/load_vector.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/text/format_debug.hpp"
#include "tavo/solver/factor.hpp"
#include "tavo/model/services/interrupt.hpp"

namespace tavo {

namespace ffe = form_finding_error;

std::string to_string(const FormFindingError& e) {
  using std::to_string;
  // One overload per alternative of the error variant: std::visit does not compile if an
  // alternative has none, so a new error kind needs its text here.
  struct V {
    std::string operator()(const ffe::BadOptions& x) const { return std::string("bad form-finding options: ") + x.text; }
    std::string operator()(const ffe::NoUnknowns&) const { return "form finding needs at least one unknown"; }
    std::string operator()(const ffe::NoTargets&) const { return "form finding needs at least one target"; }
    std::string operator()(const ffe::InitLength& x) const {
      return "init has " + std::to_string(x.given) + " values for " + std::to_string(x.unknowns) +
             " unknowns (must match)";
    }
    std::string operator()(const ffe::MissingCable& x) const { return calibration_text::unknown_missing_cable(x.id); }
    std::string operator()(const ffe::MissingBar& x) const { return "unknown references missing bar " + std::to_string(x.id); }
    std::string operator()(const ffe::DuplicateUnknown& x) const {
      return calibration_text::duplicate_unknown(x.index);
    }
    std::string operator()(const ffe::MissingNode& x) const { return calibration_text::target_missing_node(x.node); }
    std::string operator()(const ffe::BadComponent& x) const {
      return "target on node " + std::to_string(x.node) + " component " + std::to_string(x.comp) +
             ": only translations 0..2 (dx, dy, dz) are targetable";
    }
    std::string operator()(const ffe::DuplicateTarget& x) const {
      return "duplicate target at index " + std::to_string(x.index);
    }
    std::string operator()(const ffe::BadInitialValue& x) const {
      return "initial value " + fmt::shortest(x.value) + " at unknown index " + std::to_string(x.index) +
             " out of range (cable L0 must be finite and > 0; bar delta finite)";
    }
    std::string operator()(const ffe::Underdetermined& x) const {
      return std::to_string(x.unknowns) + " unknowns but only " + std::to_string(x.targets) +
             " targets: the unstrained-length set is indeterminate (no minimum-norm default; add targets or drop "
             "unknowns)";
    }
    std::string operator()(const ffe::Overdetermined& x) const {
      return std::to_string(x.targets) + " targets for " + std::to_string(x.unknowns) +
             " unknowns: over-determined \u2014 pass least_squares=True for the least-squares fit, or drop targets";
    }
    std::string operator()(const ffe::RankDeficient& x) const {
      return "deviation Jacobian is rank-deficient (sigma_min/sigma_max = " + fmt::exp3(x.ratio) + " < " +
             fmt::exp_digits(x.tol, 1) +
             "): redundant targets or an indeterminate unknown set (e.g. a target on a blocked DOF)";
    }
    std::string operator()(const ffe::TooLarge& x) const {
      return std::to_string(x.targets) + " targets x " + std::to_string(x.unknowns) +
             " unknowns exceeds the dense Gauss-Newton cap (" + std::to_string(x.cap) + ")";
    }
    std::string operator()(const ffe::SvdNoConvergence& x) const {
      return calibration_text::svd_no_convergence(x.sweeps);
    }
    std::string operator()(const ffe::Equilibrium& x) const { return "equilibrium solve failed: " + to_string(x.error); }
    std::string operator()(const ffe::Tangent& x) const {
      return "tangent assembly/solve failed: " + to_string(x.error);
    }
    std::string operator()(const ffe::UelmSegment& x) const {
      return "UELM stage-1 segment " + std::to_string(x.segment) + ": " + to_string(x.error);
    }
    std::string operator()(const ffe::UelmLayout& x) const { return std::string("bad UELM layout: ") + x.text; }
    std::string operator()(const ffe::NoConvergence& x) const {
      return "form finding: no convergence after " + std::to_string(x.iterations) + " iterations (max deviation " +
             fmt::exp3(x.max_deviation) + " > tol " + fmt::exp3(x.tol) + "; trace attached)";
    }
  };
  return std::visit(V{}, e);
}

// ---------------------------------------------------------------- cables about a state

namespace {
// Each node has three translations followed by three rotations, so the second anchor's
// translations start at local 6. Dividing by 6 picks the node, and the remainder is the component.
constexpr std::array<std::size_t, 6> kCableLocal{0, 1, 2, 6, 7, 8};
}

// Goes through subtract_node_force with the sign turned, so that added forces get the same support
// transforms as subtracted ones.
void add_node_translation(std::span<double> v, const SupportTransforms& transforms, std::size_t node,
                          const std::array<double, 3>& f) {
  subtract_node_force(v, transforms, node, {-f[0], -f[1], -f[2]});
}

// Evaluates the cables at the given displacements with the L0 that the model holds now, so the
// model and u_full must belong to the same equilibrium. Entries follow the order of
// resolve_cables, and solve_initial_state indexes them by position in the model's cable list. The
// first cable that cannot be evaluated fails the whole call and is named in the error.
Result<std::vector<CableAtState>, CableStaticError> cable_states_at(const Model& m, const IdMaps& maps,
                                                                    const std::vector<Vec3>& positions,
                                                                    std::span<const double> u_full,
                                                                    const CatenaryOptions& opt) {
  const std::vector<ResolvedCable> cables = resolve_cables(m, maps);
  std::vector<CatenaryState> states;
  if (auto bad = evaluate_cables(positions, u_full, cables, opt, states))
    return fail(CableStaticError(cable_static_error::Cable{bad->first, std::move(bad->second)}));
  std::vector<CableAtState> out;
  out.reserve(cables.size());
  for (std::size_t i = 0; i < cables.size(); ++i) out.push_back({cables[i].n1, cables[i].n2, states[i]});
  return out;
}

// Gives the coupled tangent as a plain triplet list: the stored entries of K, then up to 36
// entries per cable. Several triplets may fall on one position, and they count as a sum, so the
// list has to go through a build that adds duplicates.
std::vector<Triplet> assemble_cable_tangent(const SparseMatrix& k, const std::vector<CableAtState>& cables,
                                            const SupportTransforms& transforms, const DofMap& map) {
  std::vector<Triplet> trip;
  trip.reserve(k.nnz() + 36 * cables.size());
  for (std::size_t col = 0; col < k.cols; ++col)
    for (std::size_t p = k.col_ptr[col]; p < k.col_ptr[col + 1]; ++p) trip.push_back({k.row_idx[p], col, k.values[p]});
  for (const CableAtState& c : cables) {
    const Mat6x6 k6 = cable_element_tangent(c.state);
    Mat12 k12{};
    for (std::size_t i = 0; i < 6; ++i)
      for (std::size_t j = 0; j < 6; ++j) k12[12 * kCableLocal[i] + kCableLocal[j]] = k6[6 * i + j];
    // The rotation takes the full 12 x 12 layout, so the cable matrix is expanded first. Entries
    // are read only afterwards, so that they follow the same support axes as the frame's
    // equations.
    const Mat12 rot = rotate_element_to_supports(k12, transforms, c.n1, c.n2);
    for (std::size_t a : kCableLocal) {
      const auto fa = map.dofs[6 * (a < 6 ? c.n1 : c.n2) + a % 6];
      if (!fa) continue;
      for (std::size_t b : kCableLocal) {
        const auto fb = map.dofs[6 * (b < 6 ? c.n1 : c.n2) + b % 6];
        if (fb) trip.push_back({*fa, *fb, rot[12 * a + b]});
      }
    }
  }
  return trip;
}

CableL0Derivative cable_l0_force_derivative(const CatenaryState& s, double w) {
  const CableEndForces& e = s.ends;
  const CatenaryProjection p = catenary_projections(e.h, e.v1, e.l0, e.ea, e.w);
  // Determinant of the symmetric 2 x 2 flexibility, which maps changes of the end forces h and v1
  // to changes of the chord's horizontal and vertical projections. The two lines below are
  // Cramer's rule for flexibility times (dh, dv1) = -(dlx_dl0, dlz_dl0).
  const double det = p.f11 * p.f22 - p.f12 * p.f12;
  // A longer cable at fixed forces would change the chord by dl/dL0; the
  // flexibility solve gives the forces that keep the chord instead.
  CableL0Derivative d;
  d.dh = -(p.f22 * p.dlx_dl0 - p.f12 * p.dlz_dl0) / det;
  d.dv1 = -(p.f11 * p.dlz_dl0 - p.f12 * p.dlx_dl0) / det;
  const double ex = s.e_h[0], ey = s.e_h[1];
  d.df1 = {ex * d.dh, ey * d.dh, d.dv1};
  // The horizontal parts cancel between the ends, but the vertical ones leave -w, the weight of
  // the added length. With w = 500 N/m and dv1 = -2000, the second end gets 1500, and the two sum
  // to -500.
  d.df2 = {-ex * d.dh, -ey * d.dh, -(d.dv1 + w)};
  return d;
}

// Overwrites the whole buffer, so one vector can serve all unknowns in turn. It must already have
// the full layout of six entries per node, as it is not resized here.
void cable_l0_load_derivative(std::vector<double>& out, double w, const CableAtState& cable,
                              const SupportTransforms& transforms) {
  std::fill(out.begin(), out.end(), 0.0);
  const CableL0Derivative d = cable_l0_force_derivative(cable.state, w);
  add_node_translation(out, transforms, cable.n1, d.df1);
  add_node_translation(out, transforms, cable.n2, d.df2);
}

// ---------------------------------------------------------------- initial-state form finding

Result<FormFindingUnknown, std::string> parse_initial_state_unknown(const std::string& kind, std::int64_t id) {
  // The words must match exactly, and the id is taken unchecked; solve_initial_state looks it up
  // later and reports a missing cable or bar.
  if (kind == "cable") return FormFindingUnknown{FormFindingUnknownKind::CableL0, id};
  if (kind == "bar") return FormFindingUnknown{FormFindingUnknownKind::BarDelta, id};
  return fail("unknown kind " + fmt::debug_str(kind) + ": use \"cable\" or \"bar\"");
}

namespace {

constexpr double kMinNormal = std::numeric_limits<double>::min();

FormFindingError tangent_assembly(const AssemblyError& e) {
  return ffe::Tangent{assembly_failure_of(e)};
}

// An unknown with its lookups done. The length and load position are set for bars only; a cable
// needs just its position in the model's list.
struct ResolvedFormUnknown {
  FormFindingUnknownKind kind;
  std::size_t index = 0;    // bar or cable position
  double length = 0;        // bar length
  // Where this bar's imposed strain sits in the working load case. It stays valid because loads
  // are only appended during setup and edited in place afterwards.
  std::size_t load_index = 0;
};

struct ResolvedFormTarget {
  // Empty when a support blocks the targeted translation. The deviation is still measured, but no
  // unknown can move it through the tangent, so its row in the Jacobian stays zero.
  std::optional<std::size_t> equation;
  std::size_t node_index = 0;
  std::uint64_t comp = 0;
  double value = 0;
};

void apply_unknown_values(const std::vector<ResolvedFormUnknown>& unknowns, Model& w, const std::vector<double>& x) {
  for (std::size_t i = 0; i < unknowns.size() && i < x.size(); ++i) {
    const ResolvedFormUnknown& u = unknowns[i];
    if (u.kind == FormFindingUnknownKind::CableL0) {
      w.cables[u.index].l0 = x[i];
      continue;
    }
    // A positive delta shortens the bar, hence the minus: 0.01 m on a 5 m member gives a strain of
    // -0.002. The value is assigned, not added, so rejected trials leave nothing behind.
    if (auto* s = std::get_if<ImposedStrain>(&w.load_cases.front().loads.edit()[u.load_index])) s->eps_x = -x[i] / u.length;
  }
}

std::vector<double> target_deviations(const std::vector<ResolvedFormTarget>& targets,
                                      const std::vector<Vec3>& positions, const std::vector<double>& u_full) {
  std::vector<double> d(targets.size());
  for (std::size_t k = 0; k < targets.size(); ++k) {
    const ResolvedFormTarget& t = targets[k];
    const Vec3& p = positions[t.node_index];
    const double coord = t.comp == 0 ? p.x : t.comp == 1 ? p.y : p.z;
    // The target is a coordinate of the deformed structure, not a displacement. A node at z = 10
    // that sinks by 0.03 under a target of 10 deviates by -0.03, and one built at 10.03 would meet
    // it.
    d[k] = coord + u_full[6 * t.node_index + t.comp] - t.value;
  }
  return d;
}

// The minimum-norm least-squares solution of J step = r through the SVD of
// J's columns, refused when sigma_min / sigma_max is below the rank tolerance.
Result<std::pair<std::vector<double>, double>, FormFindingError> min_norm_step(
    const std::vector<std::vector<double>>& columns, const std::vector<double>& r, double rank_tol) {
  auto sol = min_norm_solve(columns, r);
  if (!sol) return fail(FormFindingError(ffe::SvdNoConvergence{sol.error()}));
  if (rank_tol > sol->sigma_ratio) return fail(FormFindingError(ffe::RankDeficient{sol->sigma_ratio, rank_tol}));
  return std::pair<std::vector<double>, double>{std::move(sol->x), sol->sigma_ratio};
}

}  // namespace

// Runs in three stages: checks that need no analysis, setup of everything that stays fixed over
// the iterations, then the steps themselves. Errors come back in the order of the checks, so a
// wrong option is reported before a wrong id. The caller's model is never changed; values,
// deviations and state in the result all belong to the same accepted equilibrium.
Result<FormFindingResults, FormFindingError> solve_initial_state(const Model& m,
                                                                 const std::vector<FormFindingUnknown>& unknowns,
                                                                 const std::vector<FormFindingTarget>& targets,
                                                                 const std::vector<double>& init,
                                                                 const FormFindingOptions& opt) {
  using E = FormFindingError;
  // 1. Options.
  if (opt.max_iterations == 0) return fail(E(ffe::BadOptions{"max_iterations must be >= 1"}));
  // Both tests are needed: an infinite tolerance is greater than zero, yet it would accept any
  // starting guess.
  if (!(std::isfinite(opt.tol_dev_rel) && opt.tol_dev_rel > 0))
    return fail(E(ffe::BadOptions{"tol_dev_rel must be finite and > 0"}));
  if (!(std::isfinite(opt.svd_rank_tol) && opt.svd_rank_tol > 0 && opt.svd_rank_tol < 1))
    return fail(E(ffe::BadOptions{"svd_rank_tol must be in (0, 1)"}));
  // 2. Sizes.
  const std::size_t n = unknowns.size(), mt = targets.size();
  if (n == 0) return fail(E(ffe::NoUnknowns{}));
  if (mt == 0) return fail(E(ffe::NoTargets{}));
  if (init.size() != n) return fail(E(ffe::InitLength{init.size(), n}));
  if (mt < n) return fail(E(ffe::Underdetermined{mt, n}));
  // Three targets for two unknowns cannot all be met in general, so the caller has to ask for the
  // least-squares fit explicitly. Fewer targets than unknowns are refused in either mode.
  if (mt > n && !opt.least_squares) return fail(E(ffe::Overdetermined{mt, n}));
  if (mt > kFormFindingMaxTargets) return fail(E(ffe::TooLarge{mt, n, kFormFindingMaxTargets}));
  // 3-4. Distinct unknowns and targets.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (unknowns[j] == unknowns[i]) return fail(E(ffe::DuplicateUnknown{i}));
  for (std::size_t i = 0; i < mt; ++i) {
    if (targets[i].comp > 2) return fail(E(ffe::BadComponent{targets[i].node, targets[i].comp}));
    // A NaN target makes every deviation NaN, which no convergence test can
    // see: the initial guess would come back as "converged".
    if (!std::isfinite(targets[i].value))
      return fail(E(ffe::BadOptions{"target value must be finite"}));
    for (std::size_t j = 0; j < i; ++j)
      if (targets[j].node == targets[i].node && targets[j].comp == targets[i].comp)
        return fail(E(ffe::DuplicateTarget{i}));
  }
  // 5. The working copy and its one load case.
  Model w = m;
  // Bar unknowns are appended to this one case, and the deviations are read from the first case of
  // the results, so a second case would have no defined role.
  if (w.load_cases.size() != 1)
    return fail(E(ffe::Equilibrium{cable_static_error::NotOneCase{w.load_cases.size()}}));
  // 6. Unknowns.
  auto node_at = [&](Id id) -> const Node* {
    // A plain scan of the list, because the id maps are only built once the model is validated
    // further down.
    for (const Node& nd : m.nodes)
      if (nd.id == id) return &nd;
    return nullptr;
  };
  std::vector<ResolvedFormUnknown> ru(n);
  for (std::size_t i = 0; i < n; ++i) {
    const FormFindingUnknown& u = unknowns[i];
    ru[i].kind = u.kind;
    if (u.kind == FormFindingUnknownKind::BarDelta) {
      std::optional<std::size_t> bi;
      for (std::size_t b = 0; b < m.bars.size() && !bi; ++b)
        if (m.bars[b].id == u.id) bi = b;
      if (!bi) return fail(E(ffe::MissingBar{u.id}));
      if (!std::isfinite(init[i])) return fail(E(ffe::BadInitialValue{i, init[i]}));
      const Node* a = node_at(m.bars[*bi].n1);
      const Node* b = node_at(m.bars[*bi].n2);
      if (!a || !b) return fail(E(ffe::MissingBar{u.id}));
      // The strain acts on the flexible member, between the offset ends.
      const Vec3 d = member_chord(a->pos, b->pos, m.bars[*bi]);
      const double l2 = d.x * d.x + d.y * d.y + d.z * d.z;
      const double len = std::sqrt(l2);
      // Checked before dividing by the length below. A squared length that overflows gives an
      // infinite root and is refused here as well.
      if (!(l2 > 0 && std::isfinite(len))) return fail(E(ffe::BadOptions{"bar of zero length"}));
      std::vector<Load>& loads = w.load_cases.front().loads.edit();
      ru[i].index = *bi;
      ru[i].length = len;
      // Taken before the append, so it is the position the new strain is about to get. Strains
      // already in the case are kept and add to this one.
      ru[i].load_index = loads.size();
      loads.push_back(ImposedStrain{u.id, -init[i] / len, 0, 0, 0});
    } else {
      std::optional<std::size_t> ci;
      for (std::size_t c = 0; c < m.cables.size() && !ci; ++c)
        if (m.cables[c].id == u.id) ci = c;
      if (!ci) return fail(E(ffe::MissingCable{u.id}));
      // Zero is refused for a cable, whereas a bar may start from a delta of zero or below.
      if (!(std::isfinite(init[i]) && init[i] > 0)) return fail(E(ffe::BadInitialValue{i, init[i]}));
      ru[i].index = *ci;
    }
  }
  // 7. Target nodes.
  for (const FormFindingTarget& t : targets)
    if (!node_at(t.node)) return fail(E(ffe::MissingNode{t.node}));
  // 8. Tolerance on the span.
  const double span = span_scale_of(m);
  const double tol_abs = opt.tol_dev_rel * span;
  // 9. The frame of the working copy, assembled once.
  auto maps = validate_model(w);
  if (!maps)
    return fail(E(ffe::Equilibrium{cable_static_error::Analysis{analysis_error::ModelFailure{maps.error()}}}));
  auto map_r = number_dofs(w, *maps);
  if (!map_r) return fail(tangent_assembly(map_r.error()));
  const DofMap& map = *map_r;
  // Serves every iteration unchanged: a step alters only cable lengths and imposed strains, and
  // the cables' stiffness is added separately at each state.
  auto frame = frame_operator(w, *maps, map);
  if (!frame) return fail(tangent_assembly(frame.error()));
  const SupportTransforms& transforms = frame->transforms;
  std::vector<Vec3> positions;
  positions.reserve(w.nodes.size());
  for (const Node& nd : w.nodes) positions.push_back(nd.pos);
  // 10. Targets against the numbering.
  std::vector<ResolvedFormTarget> rt(mt);
  for (std::size_t k2 = 0; k2 < mt; ++k2) {
    // The lookup can be dereferenced because step 7 has already refused targets on unknown nodes.
    const std::size_t ni = *maps->nodes.find(targets[k2].node);
    rt[k2] = {map.dofs[6 * ni + targets[k2].comp], ni, targets[k2].comp, targets[k2].value};
  }
  // 11. A bar's load is linear in its delta: one unit right-hand side each.
  const std::size_t nf = map.n_free;
  std::vector<std::vector<double>> bar_rhs(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (ru[i].kind != FormFindingUnknownKind::BarDelta) continue;
    // Holds only the strain of a unit delta, without the model's other loads, so the assembled
    // vector is the derivative of the load to this unknown.
    const LoadCase unit{w.load_cases.front().id, std::nullopt,
                        {ImposedStrain{unknowns[i].id, -1.0 / ru[i].length, 0, 0, 0}}};
    auto lv = assemble_load_vector(unit, *maps, frame->elements, map, transforms);
    if (!lv) return fail(tangent_assembly(lv.error()));
    bar_rhs[i] = std::move(lv->rhs);
    bar_rhs[i].resize(nf, 0.0);
  }
  // 12. The first equilibrium.
  std::vector<double> x = init;
  // The bar strains were appended with their starting values, but the cables still carry the
  // model's own L0 until this call.
  apply_unknown_values(ru, w, x);
  auto first = solve_cable_static(w, opt.cable);
  if (!first) return fail(E(ffe::Equilibrium{std::move(first).error()}));
  CableStaticResults state = std::move(*first);
  std::vector<double> d = target_deviations(rt, positions, state.results.cases.front().u_full);
  double g = max_abs_deviation(d);
  std::vector<double> trace{g};
  std::uint64_t iterations = 0;
  double growth = 1.0;  // widening of the cable step limits after full limited steps
  double sigma_ratio = 1.0;
  const bool ls_mode = mt > n && opt.least_squares;

  // 13. Gauss-Newton.
  std::vector<double> full(6 * map.n_nodes);
  // A start that already meets the tolerance skips the loop, so it returns with zero iterations, a
  // trace of one entry and the initial sigma ratio of 1.
  while (!(tol_abs >= g)) {
    poll_interrupt();
    if (iterations >= opt.max_iterations)
      return fail(E(ffe::NoConvergence{iterations, g, tol_abs, std::move(trace)}));
    // The working copy holds the accepted lengths here: an accepted trial is the last one written
    // to it, and a step without one ends the run.
    auto cables = cable_states_at(w, *maps, positions, state.results.cases.front().u_full, opt.cable.catenary);
    if (!cables) return fail(E(ffe::Equilibrium{std::move(cables).error()}));
    const std::vector<Triplet> trip = assemble_cable_tangent(frame->k, *cables, transforms, map);
    auto kt = build_csc(nf, nf, std::span<const Triplet>(trip));
    if (!kt) return fail(tangent_assembly(sparse_build_failure(kt.error())));
    auto factor = factor_ldlt(*kt);
    if (!factor) return fail(E(ffe::Tangent{solver_failure_of(factor.error())}));

    // The deviation Jacobian: one solve of the coupled tangent per unknown.
    DenseMatrix rhs = DenseMatrix::zeros(nf, n);
    for (std::size_t i = 0; i < n; ++i) {
      if (ru[i].kind == FormFindingUnknownKind::BarDelta) {
        std::copy(bar_rhs[i].begin(), bar_rhs[i].end(), rhs.column(i));
        continue;
      }
      cable_l0_load_derivative(full, w.cables[ru[i].index].w, (*cables)[ru[i].index], transforms);
      // Carries the derivative from the full layout over to the free equations; parts that act on
      // blocked DOFs go into the supports and are dropped.
      for (std::size_t gdof = 0; gdof < full.size(); ++gdof)
        if (full[gdof] != 0.0 || std::isnan(full[gdof]))
          if (const auto e = map.dofs[gdof]) rhs(*e, i) = full[gdof];
    }
    // Turns each load derivative into the displacement derivative to its unknown. All columns
    // share one factorisation, so a further unknown costs only a solve.
    solve_ldlt_in_place(*factor, rhs);
    std::vector<std::vector<double>> jac(n, std::vector<double>(mt, 0.0));
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t t = 0; t < mt; ++t)
        if (rt[t].equation) jac[i][t] = rhs(*rt[t].equation, i);
    std::vector<double> neg_d(mt);
    for (std::size_t t = 0; t < mt; ++t) neg_d[t] = -d[t];
    // The right-hand side is the negated deviation, so a full step would cancel it if the
    // structure answered linearly.
    TAVO_TRY(auto step_ratio, min_norm_step(jac, neg_d, opt.svd_rank_tol));
    const std::vector<double>& step = step_ratio.first;
    sigma_ratio = step_ratio.second;

    if (ls_mode) {
      // Stationary least squares: the gradient J^T d is negligible against
      // the column scale times the tolerance.
      double h = 0, o = 0;
      for (std::size_t i = 0; i < n; ++i) {
        double dot = 0, nrm = 0;
        for (std::size_t t = 0; t < mt; ++t) {
          dot += jac[i][t] * d[t];
          nrm += jac[i][t] * jac[i][t];
        }
        h = std::fmax(h, std::fabs(dot));
        o = std::fmax(o, std::sqrt(nrm));
      }
      // Leaves the loop as a success although the deviations may exceed the tolerance. With one
      // unknown moving two targets equally and deviations of 0.01 and -0.01, the gradient is zero
      // and no step can improve the fit.
      if (o * tol_abs >= h) break;
    }

    // Step limits: a bar shortens by at most 5 % of its length per step; a
    // cable changes by at most half its slack plus its elastic stretch at the
    // present end tension. Those bounds describe the present state only: a
    // slack cable whose anchor node hangs on a stiff structure shows little
    // slack and little tension however far it is from the taut solution, so
    // a limit that stays fixed would walk there by equal small steps. Each
    // limited step taken in full (the deviations fell without halving)
    // doubles the limits of the next; a halving resets them.
    double s = 1.0;
    bool limited = false;
    for (std::size_t i = 0; i < n; ++i) {
      double limit;
      if (ru[i].kind == FormFindingUnknownKind::BarDelta) {
        limit = 0.05 * ru[i].length;
      } else {
        const CableEndForces& e = (*cables)[ru[i].index].state.ends;
        const double l0 = x[i];
        const double t1 = std::hypot(e.h, e.v1), t2 = std::hypot(e.h, e.v1 + e.w * e.l0);
        const double chord = std::hypot(e.dx, e.dz);
        // The small share of L0 keeps the limit above zero for a cable with neither slack nor
        // tension. With L0 = 100, a chord of 98, tension 5e5 and EA 1e9, the limit is 0.0001 + 0.5
        // * (2 + 0.05), about 1.025.
        limit = 1e-6 * l0 + 0.5 * (std::fmax(l0 - chord, 0.0) + std::fmax(t1, t2) * l0 / w.cables[ru[i].index].ea);
      }
      limit *= growth;
      if (0 < limit && limit < std::fabs(step[i])) {
        // One factor scales the whole step, so its direction is kept and the tightest unknown
        // decides. A limit of 1.025 against a step of 4.1 gives 0.25 for all unknowns.
        s = std::fmin(s, limit / std::fabs(step[i]));
        limited = true;
      }
    }
    ++iterations;

    bool accepted = false;
    for (std::uint64_t t = 0; t <= opt.max_backtracks; ++t, s *= 0.5) {
      std::vector<double> xt(n);
      for (std::size_t i = 0; i < n; ++i) xt[i] = x[i] + s * step[i];
      bool admissible = true;
      for (std::size_t i = 0; i < n; ++i)
        if (ru[i].kind == FormFindingUnknownKind::CableL0 && !(std::isfinite(xt[i]) && xt[i] > 0)) admissible = false;
      // Skips the equilibrium but still halves the step, as the loop header does that. From L0 =
      // 10 with a step of -16, the full step gives -6 and is passed over, and the half step gives
      // 2 and is solved.
      if (!admissible) continue;
      apply_unknown_values(ru, w, xt);
      auto trial = solve_cable_static(w, opt.cable);
      if (!trial) {
        // A trial without equilibrium only shortens the step; its error is returned when no
        // halving is left.
        if (t == opt.max_backtracks) return fail(E(ffe::Equilibrium{std::move(trial).error()}));
        continue;
      }
      std::vector<double> dt = target_deviations(rt, positions, trial->results.cases.front().u_full);
      const double gt = max_abs_deviation(dt);
      if (gt < g || gt <= tol_abs) {
        // Lengths, equilibrium, deviations and their maximum are replaced together, because the
        // next linearisation reads all four as one state.
        x = std::move(xt);
        state = std::move(*trial);
        d = std::move(dt);
        g = gt;
        trace.push_back(gt);
        accepted = true;
        // An unlimited full step leaves the widening as it was. Three limited full steps in a row
        // bring it to 8, and one halved step puts it back to 1.
        growth = t == 0 ? (limited ? 2.0 * growth : growth) : 1.0;
        break;
      }
    }
    // Every trial was inadmissible or failed to lower the largest deviation, so the run stops here
    // even with iterations left.
    if (!accepted) return fail(E(ffe::NoConvergence{iterations, g, tol_abs, std::move(trace)}));
  }
  FormFindingResults out;
  out.values = std::move(x);
  out.deviations = std::move(d);
  out.deviation_trace = std::move(trace);
  out.state = std::move(state);
  out.max_deviation = g;
  out.span_scale = span;
  out.iterations = iterations;
  // Belongs to the last Jacobian solved, which after a normal finish was taken before the final
  // step, not at the returned state.
  out.sigma_ratio = sigma_ratio;
  return out;
}

}  // namespace tavo

// Compression-only ("DECOL") supports and support yield caps by an active
// set: each tracked support DOF is either held rigidly or released, each load
// case is solved with the current contact state and the state re-classified
// from the new reactions and displacements until nothing changes.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <Eigen/Dense>

#include "soil_clamp.hpp"
#include "tavo/analysis/statics/soil.hpp"
#include "tavo/assembly/rigid_body.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/queries.hpp"
#include "tavo/model/validate.hpp"
#include "tavo/model/words.hpp"

namespace tavo {

namespace {

using soil_detail::model_failure;

constexpr double kMinNormal = std::numeric_limits<double>::min();

struct Tracked {
  bool unilateral = true;
  double sign = 1.0;
  std::optional<double> cap;
  Id node = 0;
  std::size_t dof = 0;
  // The support whose DOF this is: only its flag follows the contact state,
  // so releasing a one-way bearing never releases another support of the node.
  std::size_t support = 0;
};

enum class State { Blocked, Free, Slip };

struct EntryState {
  State state = State::Blocked;
  double direction = 0;  // of a slip
};

AnalysisError unsupported(std::string text) { return model_failure(model_error::Unsupported{std::move(text)}); }

Result<std::vector<Tracked>, AnalysisError> tracked_dofs(const Model& m, const std::vector<SupportYieldCap>& caps) {
  std::vector<Tracked> list;
  for (std::size_t si = 0; si < m.supports.size(); ++si) {
    const Support& s = m.supports[si];
    auto u = std::get_if<SupportUnilateral>(&s.kind);
    if (!u) continue;
    for (std::size_t q = 0; q < 6; ++q)
      if (s.blocked[q] && u->sign[q]) list.push_back(Tracked{true, *u->sign[q], std::nullopt, s.node, q, si});
  }
  const auto active = active_dofs(m.option);
  for (std::size_t i = 0; i < caps.size(); ++i) {
    const SupportYieldCap& c = caps[i];
    const std::string head = "support yield cap " + std::to_string(i);
    const std::string at = head + " (node " + std::to_string(c.node) + ")";
    const std::string dof = std::to_string(c.dof);
    if (!(std::isfinite(c.f_y) && c.f_y > 0))
      return fail(unsupported(head + " (node " + std::to_string(c.node) + ", dof " + dof +
                              "): f_y = " + fmt::shortest(c.f_y) + " must be finite and > 0"));
    if (c.dof > 5) return fail(unsupported(at + ": dof " + dof + " must be a DOF index " + kDofIndexRange));
    if (!active[c.dof])
      return fail(unsupported(at + ": dof " + dof + " is inactive under " + model_option_name(m.option)));
    for (std::size_t e = 0; e < i; ++e)
      if (caps[e].node == c.node && caps[e].dof == c.dof)
        return fail(unsupported(head + ": duplicate cap on node " + std::to_string(c.node) + " dof " + dof +
                                " (no silent overwrite)"));
    std::optional<std::size_t> first;
    for (std::size_t si = 0; si < m.supports.size() && !first; ++si)
      if (m.supports[si].node == c.node) first = si;
    if (!first) return fail(unsupported(head + ": node " + std::to_string(c.node) + " carries no support"));
    const Support& s = m.supports[*first];
    if (!std::holds_alternative<SupportRigid>(s.kind) && !std::holds_alternative<SupportUnilateral>(s.kind))
      return fail(unsupported(at +
                              ": caps apply to rigid or unilateral supports only (an elastic support is capped "
                              "as a soil spring: soil_spring f_lo/f_hi)"));
    if (!s.blocked[c.dof]) return fail(unsupported(at + ": dof " + dof + " is not blocked on that support"));
    if (has_support_frame(s))
      return fail(unsupported(at + ": caps on a turned support (rot_alpha) are not available; draw the support "
                              "square to the global axes"));
    bool set = false;
    for (Tracked& t : list)
      if (t.node == c.node && t.dof == c.dof) {
        t.cap = c.f_y;
        set = true;
        break;
      }
    if (!set) list.push_back(Tracked{false, 1.0, c.f_y, c.node, c.dof, *first});
  }
  return list;
}

// 1e-9 of the structure's size: how far a released DOF must come back into
// its support before it counts as closed again.
double gap_tolerance(const Model& m) {
  const auto [lo, hi] = node_bounds(m);
  double d2 = 0;
  for (int k = 0; k < 3; ++k) d2 += (hi[k] - lo[k]) * (hi[k] - lo[k]);
  return std::fmax(std::sqrt(d2), kMinNormal) * 1e-9;
}

// The forces and displacements of one contact state along the tracked DOFs
// (support axes), with the recovered case when the state was solved on a
// rebuilt structure.
struct Trial {
  std::vector<double> r, u;
  std::optional<CaseResults> results;
  std::optional<AnalysisError> error;
  bool mechanism = false;  // the failure is a mechanism of the working structure
};

// Above this many tracked DOFs the condensed stiffness (n^2 numbers) is not
// kept: every contact state is solved on a rebuilt structure.
constexpr std::size_t kCondensedLimit = 3000;

// One run of the contact iteration. A contact state is solved one of two
// ways, which give the same state up to rounding:
// - condensed: the structure is factored once with every tracked DOF held;
//   the reactions at the tracked DOFs are linear in their displacements,
//   R = R0 + Q d, with Q the stiffness condensed on them (one solve per
//   tracked DOF, once per run). A released DOF gets the displacement that
//   makes its reaction zero (or the slip force): a dense solve of the
//   released block, no refactorisation. The case is recovered once, at the
//   end, with the released DOFs held at their displacement.
// - rebuilt: the working structure with the released DOFs free is numbered,
//   assembled and factored afresh. Used where the condensed form does not
//   apply, and whenever its released block is singular, so that a mechanism
//   fails exactly as the rebuilt structure fails.
class UpliftRun {
 public:
  UpliftRun(const Model& m, std::vector<Tracked> list, IdMaps maps)
      : m_(m), list_(std::move(list)), n_(list_.size()), maps_(std::move(maps)), offset_(n_, 0.0) {
    work_ = clone_without_loads(m);
    for (Support& s : work_.supports)
      if (std::holds_alternative<SupportUnilateral>(s.kind)) s.kind = SupportRigid{};
    work_.load_cases.resize(1);
    frames_ = support_node_transforms(work_, maps_);
    node_of_.resize(n_);
    for (std::size_t i = 0; i < n_; ++i) node_of_[i] = *maps_.nodes.find(list_[i].node);  // supports validated
  }

  const std::vector<Tracked>& list() const { return list_; }
  std::vector<double>& offsets() { return offset_; }

  // Holds every tracked DOF and builds the structure once; decides whether
  // the condensed form applies. A failure here is the failure of the first
  // contact state.
  Status<AnalysisError> prepare() {
    set_flags(std::vector<EntryState>(n_));
    if (auto ok = check_translation_restraint(work_); !ok) return fail(model_failure(std::move(ok).error()));
    if (!condensed_applies()) return Unit{};
    TAVO_TRY(StaticSystem built, build_static_system(work_, maps_));
    held_ = std::move(built);
    incident_.assign(m_.nodes.size(), {});
    std::vector<bool> tracked_node(m_.nodes.size(), false);
    for (std::size_t p : node_of_) tracked_node[p] = true;
    for (std::size_t e = 0; e < held_->elements.size(); ++e) {
      const ElementMatrices& el = held_->elements[e];
      if (tracked_node[el.node_or]) incident_[el.node_or].push_back({e, 0});
      if (tracked_node[el.node_ex]) incident_[el.node_ex].push_back({e, 1});
    }
    // What the bars put on each tracked DOF's diagonal, releases included:
    // the scale of the rounding its condensed stiffness carries.
    diagonal_.assign(n_, 0.0);
    for (std::size_t i = 0; i < n_; ++i)
      for (const auto& [e, end] : incident_[node_of_[i]]) {
        const ElementMatrices& el = held_->elements[e];
        const std::size_t k = 6 * end + list_[i].dof;
        diagonal_[i] += el.k_global[13 * k] + released_diagonal(el, held_->support_transforms)[k];
      }
    // Q: the reactions at the tracked DOFs for a unit displacement of each,
    // solved a block of columns at a time to bound the memory.
    constexpr std::size_t kBlock = 32;
    const std::size_t nf = held_->dof_map.n_free;
    q_.assign(n_ * n_, 0.0);
    std::vector<double> col(n_);
    for (std::size_t j0 = 0; j0 < n_; j0 += kBlock) {
      const std::size_t nb = std::min(kBlock, n_ - j0);
      DenseMatrix block = DenseMatrix::zeros(nf, nb);
      std::vector<LoadVector> unit(nb);
      for (std::size_t c = 0; c < nb; ++c) {
        const Tracked& t = list_[j0 + c];
        SupportDisp d;
        d.node = t.node;
        d.disp[t.dof] = 1.0;
        auto lv = assemble_load_vector(LoadCase{0, std::nullopt, {d}}, held_->id_maps, held_->elements,
                                       held_->dof_map, held_->support_transforms);
        if (!lv) return fail(AnalysisError(assembly_failure_of(lv.error())));
        unit[c] = std::move(*lv);
        if (!held_->spring_triplets.empty())
          fold_prescribed_displacements(held_->spring_triplets, held_->dof_map, unit[c].prescribed, unit[c].rhs);
        std::copy(unit[c].rhs.begin(), unit[c].rhs.begin() + std::min(nf, unit[c].rhs.size()), block.column(c));
      }
      solve_llt_in_place(held_->factor, block);
      for (std::size_t c = 0; c < nb; ++c) {
        const auto u = full_displacement_vector(held_->dof_map, held_->support_transforms, block.column(c),
                                                unit[c].prescribed);
        tracked_reactions(u, unit[c].full, col);
        std::copy(col.begin(), col.end(), q_.begin() + (j0 + c) * n_);
      }
    }
    // Exact symmetry: the condensed stiffness is symmetric, its rounding not.
    for (std::size_t j = 0; j < n_; ++j)
      for (std::size_t i = j + 1; i < n_; ++i) q_[j * n_ + i] = q_[i * n_ + j] = 0.5 * (q_[j * n_ + i] + q_[i * n_ + j]);
    return Unit{};
  }

  // Starts a load case: the reactions with every tracked DOF held.
  Status<AnalysisError> start_case(const LoadCase& lc) {
    condensed_case_ = held_.has_value() && !prescribes_tracked(lc);
    if (!condensed_case_) return Unit{};
    TAVO_TRY(SolvedCase s, solve_case_on_system(*held_, lc));
    r0_.resize(n_);
    tracked_reactions(s.u_full, s.loads.full, r0_);
    return Unit{};
  }

  Trial trial(const LoadCase& lc, const std::vector<EntryState>& st) {
    if (condensed_case_) {
      Trial t = condensed_trial(st);
      if (t.r.size() == n_ || t.error) return t;
    }
    return rebuilt_trial(lc, st);
  }

  // The converged case's results: recovered from the trial or, for a
  // condensed state, by one solve with the released DOFs held where they
  // came to rest.
  Result<CaseResults, AnalysisError> finish(const LoadCase& lc, const std::vector<EntryState>& st, Trial& t) {
    if (t.results) return std::move(*t.results);
    set_flags(std::vector<EntryState>(n_));
    LoadCase& copy = work_.load_cases[0];
    copy = LoadCase{lc.id, lc.name, lc.loads};
    for (std::size_t i = 0; i < n_; ++i) {
      const double d = st[i].state == State::Blocked ? offset_[i] : t.u[i];
      if (d == 0.0) continue;
      SupportDisp sd;
      sd.node = list_[i].node;
      sd.disp[list_[i].dof] = d;
      copy.loads.push_back(sd);
    }
    TAVO_TRY(std::vector<CaseResults> solved, solve_cases(*held_, work_, work_.load_cases));
    return std::move(solved.front());
  }

  // Puts the slip force into the reactions of a slipped DOF (support axes).
  void set_reaction(CaseResults& cr, std::size_t i, double value) const {
    const std::size_t base = 6 * node_of_[i];
    if (base + 6 > cr.reactions.size()) return;
    auto rs = to_support_axes(frames_, node_of_[i], cr.reactions.data() + base);
    rs[list_[i].dof] = value;
    const std::array<double, 6> g = to_global_axes(frames_, node_of_[i], rs.data());
    std::copy(g.begin(), g.end(), cr.reactions.begin() + base);
  }

 private:
  // Only the support that owns a tracked DOF follows its contact state, so
  // releasing a one-way bearing never releases another support of the node.
  // A contact state whose released DOFs leave a part of the structure free
  // to move as a rigid body is a mechanism, whatever its pivots round to.
  std::optional<AnalysisError> unheld() const {
    if (auto ok = check_translation_restraint(work_); !ok) return model_failure(std::move(ok).error());
    if (auto ok = check_rigid_body_restraint(work_, maps_); !ok) return model_failure(std::move(ok).error());
    return std::nullopt;
  }

  void set_flags(const std::vector<EntryState>& st) {
    for (std::size_t i = 0; i < n_; ++i)
      work_.supports[list_[i].support].blocked[list_[i].dof] = st[i].state == State::Blocked;
  }

  // The condensed form needs each tracked DOF to be a DOF of its own that
  // its support alone holds, and an active one.
  bool condensed_applies() const {
    if (n_ > kCondensedLimit) return false;
    const auto active = active_dofs(m_.option);
    for (std::size_t i = 0; i < n_; ++i) {
      const Tracked& t = list_[i];
      if (!active[t.dof]) return false;
      for (std::size_t k = 0; k < i; ++k)
        if (list_[k].node == t.node && list_[k].dof == t.dof) return false;
      for (std::size_t si = 0; si < m_.supports.size(); ++si)
        if (si != t.support && m_.supports[si].node == t.node && m_.supports[si].blocked[t.dof]) return false;
    }
    return true;
  }

  // A case that prescribes a displacement on a tracked DOF is solved on the
  // rebuilt structure, which refuses it where that DOF is released.
  bool prescribes_tracked(const LoadCase& lc) const {
    for (const Load& l : lc.loads) {
      auto d = std::get_if<SupportDisp>(&l);
      if (!d) continue;
      for (const Tracked& t : list_)
        if (d->node == t.node && d->disp[t.dof]) return true;
    }
    return false;
  }

  // Reactions at the tracked DOFs as the recovery computes them: the end
  // forces of the bars at the node minus the applied nodal loads, in the
  // support frame.
  void tracked_reactions(const std::vector<double>& u, const std::vector<double>& f, std::vector<double>& r) const {
    for (std::size_t i = 0; i < n_; ++i) {
      const std::size_t p = node_of_[i];
      double g[6];
      for (std::size_t k = 0; k < 6; ++k) g[k] = 6 * p + k < f.size() ? -f[6 * p + k] : 0.0;
      for (const auto& [e, end] : incident_[p]) {
        const ElementMatrices& el = held_->elements[e];
        const BarEndState s = bar_local_end_forces(el, bar_node_displacements(el, u));
        for (std::size_t k = 0; k < 6; ++k) g[k] += s.f_nodes[6 * end + k];
      }
      r[i] = to_support_axes(frames_, p, g)[list_[i].dof];
    }
  }

  // A returned trial with empty r and no error asks for the rebuilt form.
  Trial condensed_trial(const std::vector<EntryState>& st) {
    Trial t;
    set_flags(st);
    if (auto e = unheld()) {
      t.error = std::move(e);
      t.mechanism = true;
      return t;
    }
    std::vector<std::size_t> released;
    std::vector<double> d(n_);
    for (std::size_t i = 0; i < n_; ++i) {
      if (st[i].state == State::Blocked)
        d[i] = offset_[i];
      else
        released.push_back(i);
    }
    if (!released.empty()) {
      const auto c = static_cast<Eigen::Index>(released.size());
      Eigen::MatrixXd a(c, c);
      Eigen::VectorXd b(c);
      for (Eigen::Index p = 0; p < c; ++p) {
        const std::size_t i = released[p];
        for (Eigen::Index q = 0; q < c; ++q) a(p, q) = q_[released[q] * n_ + i];
        double rhs = (st[i].state == State::Slip ? st[i].direction * *list_[i].cap : 0.0) - r0_[i];
        for (std::size_t k = 0; k < n_; ++k)
          if (st[k].state == State::Blocked && d[k] != 0.0) rhs -= q_[k * n_ + i] * d[k];
        b(p) = rhs;
      }
      // Not positive definite, or nearly so: the released structure may be a
      // mechanism; the rebuilt form decides. A pivot is judged against the
      // block and against what the bars put on its DOF: a bearing under a
      // node that only released bars reach holds it alone, and the block
      // then holds nothing but their rounding.
      Eigen::LLT<Eigen::MatrixXd> llt(a);
      if (llt.info() != Eigen::Success) return t;
      const Eigen::VectorXd diag = llt.matrixL().toDenseMatrix().diagonal();
      const double amax = a.diagonal().cwiseAbs().maxCoeff();
      if (!(diag.cwiseAbs2().minCoeff() >= 1e-12 * amax)) return t;
      for (Eigen::Index p = 0; p < c; ++p)
        if (!(diag(p) * diag(p) >= kMechanismPivotFraction * diagonal_[released[p]])) return t;
      const Eigen::VectorXd v = llt.solve(b);
      if (!v.allFinite()) return t;
      for (Eigen::Index p = 0; p < c; ++p) d[released[p]] = v(p);
    }
    t.r = r0_;
    for (std::size_t k = 0; k < n_; ++k) {
      if (d[k] == 0.0) continue;
      for (std::size_t i = 0; i < n_; ++i) t.r[i] += q_[k * n_ + i] * d[k];
    }
    t.u = std::move(d);
    return t;
  }

  Trial rebuilt_trial(const LoadCase& lc, const std::vector<EntryState>& st) {
    Trial t;
    std::vector<bool> held(n_);
    for (std::size_t i = 0; i < n_; ++i) held[i] = st[i].state == State::Blocked;
    set_flags(st);
    LoadCase& copy = work_.load_cases[0];
    copy = LoadCase{lc.id, lc.name, lc.loads};
    for (std::size_t i = 0; i < n_; ++i) {
      const Tracked& tr = list_[i];
      if (st[i].state == State::Blocked && offset_[i] != 0.0) {
        SupportDisp d;
        d.node = tr.node;
        d.disp[tr.dof] = offset_[i];
        copy.loads.push_back(d);
      } else if (st[i].state == State::Slip) {
        std::array<double, 6> v{};
        v[tr.dof] = st[i].direction * *tr.cap;
        const std::array<double, 6> g = to_global_axes(frames_, node_of_[i], v.data());
        copy.loads.push_back(NodalForce{tr.node, g[0], g[1], g[2], g[3], g[4], g[5]});
      }
    }
    if (auto e = unheld()) {
      t.error = std::move(e);
      t.mechanism = true;
      return t;
    }
    if (!sys_) {
      auto built = build_static_system(work_, maps_);
      if (!built) {
        t.mechanism = std::holds_alternative<analysis_error::SolverFailure>(built.error());
        t.error = std::move(built).error();
        return t;
      }
      sys_ = std::move(*built);
      last_built_ = held;
    } else if (held != last_built_) {
      auto dof_map = number_dofs(work_, sys_->id_maps);
      if (!dof_map) {
        t.error = AnalysisError(assembly_failure_of(dof_map.error()));
        return t;
      }
      auto k = assemble_stiffness(sys_->elements, *dof_map, sys_->spring_triplets);
      if (!k) {
        t.error = AnalysisError(assembly_failure_of(k.error()));
        return t;
      }
      last_built_.clear();  // the old factor no longer matches, whatever happens next
      auto factor = factor_llt(*k);
      if (!factor) {
        t.error = AnalysisError(solver_failure_of(factor.error()));
        t.mechanism = true;
        return t;
      }
      // A bearing let go may leave a node that released bars hold in nothing.
      if (auto stiff = check_structure_pivots(work_, *dof_map, *factor, *k,
                                              released_diagonal(sys_->elements, *dof_map, sys_->support_transforms));
          !stiff) {
        t.error = std::move(stiff).error();
        t.mechanism = true;
        return t;
      }
      sys_->dof_map = std::move(*dof_map);
      sys_->k = std::move(*k);
      sys_->factor = std::move(*factor);
      last_built_ = held;
    }
    auto solved = solve_cases(*sys_, work_, work_.load_cases);
    if (!solved) {
      t.mechanism = std::holds_alternative<analysis_error::SolverFailure>(solved.error());
      t.error = std::move(solved).error();
      return t;
    }
    CaseResults& cr = solved->front();
    t.r.assign(n_, 0.0);
    t.u.assign(n_, 0.0);
    for (std::size_t i = 0; i < n_; ++i) {
      const std::size_t base = 6 * node_of_[i];
      if (base + 6 <= cr.reactions.size())
        t.r[i] = to_support_axes(frames_, node_of_[i], cr.reactions.data() + base)[list_[i].dof];
      if (base + 6 <= cr.u_full.size())
        t.u[i] = to_support_axes(frames_, node_of_[i], cr.u_full.data() + base)[list_[i].dof];
    }
    t.results = std::move(cr);
    return t;
  }

  const Model& m_;
  std::vector<Tracked> list_;
  std::size_t n_;
  IdMaps maps_;
  std::vector<double> offset_;
  Model work_;
  SupportTransforms frames_;
  std::vector<std::size_t> node_of_;
  // Rebuilt form: the current structure and the held flags it was built for.
  std::optional<StaticSystem> sys_;
  std::vector<bool> last_built_;
  // Condensed form.
  std::optional<StaticSystem> held_;
  std::vector<std::vector<std::pair<std::size_t, int>>> incident_;  // per node: (element, end)
  std::vector<double> q_;                                           // n x n, column-major
  std::vector<double> diagonal_;  // per tracked DOF, the bars' stiffness on it before condensation
  std::vector<double> r0_;
  bool condensed_case_ = false;
};

}  // namespace

Result<UpliftOutput, AnalysisError> uplift_solve(const Model& m, const std::vector<SupportYieldCap>& caps,
                                                 std::optional<std::uint64_t> max_iterations) {
  if (!m.cables.empty())
    return fail(cable_model_rejected("the uplift analysis (solve_uplift)",
                                     soil_detail::nested_loops_note("hold the supports that stay in contact")));
  TAVO_TRY(std::vector<Tracked> list, tracked_dofs(m, caps));
  if (list.empty() || m.load_cases.empty()) {
    TAVO_TRY(Results r, solve_static(m, BarRecords::OnDemand));
    return UpliftOutput{std::move(r), std::vector<double>(caps.size(), 0.0), {}};
  }
  const std::size_t n = list.size();
  const std::uint64_t cap = max_iterations.value_or(10 + 2 * static_cast<std::uint64_t>(n));
  if (cap == 0) return fail(soil_detail::not_converged("uplift active-set", 0));
  auto maps = validate_model(m);
  if (!maps) return fail(model_failure(maps.error()));
  const double gap_tol = gap_tolerance(m);
  UpliftRun run(m, std::move(list), std::move(*maps));
  TAVO_TRY(auto prepared, run.prepare());
  (void)prepared;
  const std::vector<Tracked>& tracked = run.list();
  std::vector<double>& offset = run.offsets();

  std::vector<CaseResults> kept;
  kept.reserve(m.load_cases.size());
  std::vector<std::uint64_t> counts;
  std::vector<EntryState> st(n), prev(n), next(n);
  std::vector<double> prev_r(n);
  for (const LoadCase& lc : m.load_cases) {
    std::fill(st.begin(), st.end(), EntryState{});
    TAVO_TRY(auto started, run.start_case(lc));
    (void)started;
    std::uint64_t counter = 0;
    for (;;) {
      ++counter;
      Trial a = run.trial(lc, st);
      if (a.error && a.mechanism && counter > 1) {
        // Releasing every DOF in tension at once can leave a mechanism even
        // when the structure is stable with some of them released (a girder
        // lifting off all but one bearing in one step). Release only the
        // DOF in most tension and keep the other changes; if that fails too,
        // the structure has no stable contact state left.
        std::optional<std::size_t> worst;
        double worst_excess = 0;
        std::size_t releases = 0;
        for (std::size_t i = 0; i < n; ++i) {
          if (prev[i].state != State::Blocked || st[i].state == State::Blocked) continue;
          ++releases;
          const double excess = st[i].state == State::Free ? -tracked[i].sign * prev_r[i]
                                                           : std::abs(prev_r[i]) - *tracked[i].cap;
          if (!worst || excess > worst_excess) {
            worst = i;
            worst_excess = excess;
          }
        }
        if (releases > 1) {
          std::vector<EntryState> reduced = st;
          for (std::size_t i = 0; i < n; ++i)
            if (prev[i].state == State::Blocked && st[i].state != State::Blocked && i != *worst) reduced[i] = prev[i];
          Trial b = run.trial(lc, reduced);
          if (!b.error) {
            st = std::move(reduced);
            a = std::move(b);
          }
        }
      }
      if (a.error) return fail(std::move(*a.error));

      double f_max = 0;
      for (std::size_t i = 0; i < n; ++i) {
        f_max = std::fmax(f_max, std::abs(a.r[i]));
        if (tracked[i].cap) f_max = std::fmax(f_max, std::abs(*tracked[i].cap));
      }
      const double f_tol = std::fmax(f_max, kMinNormal) * 1e-9;
      bool changed = false;
      for (std::size_t i = 0; i < n; ++i) {
        const Tracked& t = tracked[i];
        const double r = a.r[i], u = a.u[i];
        next[i] = st[i];
        switch (st[i].state) {
          case State::Blocked:
            if (t.unilateral && t.sign * r < -f_tol) {
              next[i] = {State::Free, 0};
            } else if (t.cap) {
              if (r > *t.cap + f_tol)
                next[i] = {State::Slip, 1.0};
              else if (r < -*t.cap - f_tol)
                next[i] = {State::Slip, -1.0};
            }
            break;
          case State::Free:
            if (t.sign * (u - offset[i]) < -gap_tol) next[i] = {State::Blocked, 0};
            break;
          case State::Slip:
            if (st[i].direction * (u - offset[i]) > gap_tol) next[i] = {State::Blocked, 0};
            break;
        }
        if (next[i].state != st[i].state || next[i].direction != st[i].direction) changed = true;
      }
      if (changed) {
        if (counter >= cap) return fail(soil_detail::not_converged("uplift active-set", cap));
        prev = st;
        prev_r = a.r;
        st = next;
        continue;
      }
      TAVO_TRY(CaseResults cr, run.finish(lc, st, a));
      for (std::size_t i = 0; i < n; ++i) {
        if (st[i].state != State::Slip) continue;
        offset[i] = a.u[i];
        run.set_reaction(cr, i, st[i].direction * *tracked[i].cap);
      }
      counts.push_back(counter);
      kept.push_back(std::move(cr));
      break;
    }
  }

  UpliftOutput out;
  out.results = soil_detail::nonlinear_results(m, std::move(kept));
  out.iterations = std::move(counts);
  for (const SupportYieldCap& c : caps) {
    double o = 0.0;
    for (std::size_t i = 0; i < n; ++i)
      if (tracked[i].node == c.node && tracked[i].dof == c.dof) {
        o = offset[i];
        break;
      }
    out.cap_offsets.push_back(o);
  }
  return out;
}

}  // namespace tavo

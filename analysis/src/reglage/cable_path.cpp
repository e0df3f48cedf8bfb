// Reglage of a frame carrying catenary cables. The response is nonlinear in
// the factors (the cables' geometric stiffness changes with their tension,
// and a cable unknown changes its unstrained length), so every evaluation is
// a complete cable-statics solve of a working copy, and the sensitivities
// come from the coupled tangent about the converged state: one LDLT factor
// per pass and one solve per unknown.
#include <cmath>

#include "reglage/reglage_internal.hpp"
#include "tavo/analysis/cables/cable_static.hpp"
#include "tavo/analysis/cables/form_finding.hpp"
#include "tavo/analysis/statics/statics.hpp"
#include "tavo/assembly/assemble.hpp"
#include "tavo/assembly/load_vector.hpp"
#include "tavo/solver/factor.hpp"

namespace tavo::reglage {

namespace {

namespace re = reglage_error;

ReglageError analysis(AnalysisError e) { return re::LinearAnalysis{std::move(e)}; }
ReglageError assembly(const AssemblyError& e) { return analysis(assembly_failure_of(e)); }
ReglageError solver(const SolverError& e) { return analysis(solver_failure_of(e)); }

// What stays fixed for the whole call.
struct Context {
  // Keeps a reference, so the SetUp must outlive the context. prepare fills the other members
  // except state, which evaluate sets and sensitivities reads; apply_factors rewrites the loads
  // and cable lengths in work.
  explicit Context(const SetUp& set) : s(set) {}
  const SetUp& s;
  Model work;                 // one combined case; cable lengths and loads follow the factors
  std::size_t base_loads = 0; // loads of the base case at the head of the combined case
  IdMaps maps;
  DofMap map;
  SupportTransforms transforms;
  std::vector<ElementMatrices> elements;
  SparseMatrix k;             // frame stiffness with the support springs
  std::vector<Vec3> positions;
  std::vector<std::optional<LoadVector>> templates;  // per unknown, case unknowns only
  bool reactions = false;
  std::optional<CableStaticResults> state;  // of the last evaluation
};

// Rebuilds the loads and lengths from their base values, so repeated calls do not accumulate. A
// factor scales the loads of its case but is added to a cable's length: 1.5 turns fz = -10 into
// -15, while -0.2 turns a base_l0 of 50 into 49.8.
void apply_factors(Context& c, const std::vector<double>& f) {
  std::vector<Load>& loads = c.work.load_cases.front().loads.edit();
  loads.resize(c.base_loads);
  for (std::size_t j = 0; j < f.size(); ++j) {
    const ResolvedUnknown& u = c.s.resolved_unknowns[j];
    if (u.kind == ReglageUnknownKind::CableL0) {
      c.work.cables[u.index].l0 = u.base_l0 + f[j];
      continue;
    }
    for (const Load& l : c.s.model.load_cases[u.index].loads) {
      NodalForce n = std::get<NodalForce>(l);  // validation admits nodal forces only
      n.fx *= f[j];
      n.fy *= f[j];
      n.fz *= f[j];
      n.mx *= f[j];
      n.my *= f[j];
      n.mz *= f[j];
      loads.emplace_back(n);
    }
  }
}

double observable_in(const CableStaticResults& st, const ResolvedTarget& t) {
  return t.kind == Observable::CableTension ? st.cable_forces[t.index].h : observable_in(st.results.cases.front(), t);
}

// Load cases named by a CaseFactor unknown are templates; what remains is the base case, of which
// there may be one or none. With cases 0, 1 and 2 and unknowns on 1 and 2, base is {0}.
// Validation, numbering and frame assembly must run in that order, as each uses what came before,
// and the template load vectors need all three.
Status<ReglageError> prepare(Context& c) {
  const SetUp& s = c.s;
  const Model& m = s.model;
  std::vector<char> is_template(m.load_cases.size(), 0);
  for (const ResolvedUnknown& u : s.resolved_unknowns)
    if (u.kind == ReglageUnknownKind::CaseFactor) is_template[u.index] = 1;
  std::vector<std::size_t> base;
  for (std::size_t i = 0; i < m.load_cases.size(); ++i)
    if (!is_template[i]) base.push_back(i);
  if (base.size() >= 2) return fail(ReglageError(re::SeveralBaseCases{base.size()}));

  auto maps = validate_model(m);
  if (!maps) return fail(analysis(analysis_error::ModelFailure{maps.error()}));
  c.maps = std::move(*maps);
  auto map = number_dofs(m, c.maps);
  if (!map) return fail(assembly(map.error()));
  c.map = std::move(*map);
  auto frame = frame_operator(m, c.maps, c.map);
  if (!frame) return fail(assembly(frame.error()));
  c.transforms = std::move(frame->transforms);
  c.elements = std::move(frame->elements);
  c.k = std::move(frame->k);

  c.positions.reserve(m.nodes.size());
  for (const Node& n : m.nodes) c.positions.push_back(n.pos);

  c.templates.resize(s.resolved_unknowns.size());
  for (std::size_t j = 0; j < s.resolved_unknowns.size(); ++j) {
    const ResolvedUnknown& u = s.resolved_unknowns[j];
    if (u.kind != ReglageUnknownKind::CaseFactor) continue;
    auto lv = assemble_load_vector(m.load_cases[u.index], c.maps, c.elements, c.map, c.transforms);
    if (!lv) return fail(assembly(lv.error()));
    // Fixes the length at n_free, which sensitivities counts on when it copies nf entries into a
    // column.
    lv->rhs.resize(c.map.n_free, 0.0);
    c.templates[j] = std::move(*lv);
  }

  c.work = m;
  c.work.load_cases.clear();
  if (base.empty()) {
    // With no base case the working case starts empty, and the factored template loads are all it
    // carries.
    c.work.load_cases.push_back({1, std::nullopt, {}});
  } else {
    const LoadCase& b = m.load_cases[base.front()];
    c.work.load_cases.push_back({b.id, std::nullopt, b.loads});
  }
  // Must be taken before the first apply_factors, which cuts the load list back to this length.
  c.base_loads = c.work.load_cases.front().loads.size();
  for (const ResolvedTarget& t : s.resolved_targets) c.reactions = c.reactions || t.kind == Observable::Reaction;
  return Unit{};
}

// Solves at factors f and fills obs in target order. On failure obs and state keep their earlier
// contents, although work may already carry the new factors.
Status<ReglageError> evaluate(Context& c, const std::vector<double>& f, std::vector<double>& obs) {
  // A change that leaves a cable no length is the tuning's, not the model's:
  // named as the unknown it is, with the cable's EA, before any solve.
  for (std::size_t j = 0; j < f.size(); ++j) {
    const ResolvedUnknown& u = c.s.resolved_unknowns[j];
    // Written so that NaN and infinity are refused as well as zero or less: with base_l0 = 50, a
    // change of -50 gives 0 and ends in the error below.
    if (u.kind != ReglageUnknownKind::CableL0 || (u.base_l0 + f[j] > 0 && std::isfinite(u.base_l0 + f[j]))) continue;
    const CableElement& cable = c.s.model.cables[u.index];
    return fail(ReglageError(re::LengthOutOfReach{j, cable.id, u.base_l0, cable.ea, f[j]}));
  }
  apply_factors(c, f);
  auto st = solve_cable_static(c.work, c.s.options.cable_static);
  if (!st) return fail(ReglageError(re::CableSolve{std::move(st).error()}));
  c.state = std::move(*st);
  obs.resize(c.s.resolved_targets.size());
  for (std::size_t i = 0; i < obs.size(); ++i) obs[i] = observable_in(*c.state, c.s.resolved_targets[i]);
  return Unit{};
}

// rows[i][j] becomes the derivative of target i with respect to unknown j. state must come from a
// successful evaluate at the same f, because the tangent is built about its displacements while
// the cable lengths come from f.
Status<ReglageError> sensitivities(Context& c, const std::vector<double>& f, Sensitivities& rows) {
  const SetUp& s = c.s;
  apply_factors(c, f);
  const std::vector<double>& u_full = c.state->results.cases.front().u_full;
  auto at = cable_states_at(c.work, c.maps, c.positions, u_full, s.options.cable_static.catenary);
  if (!at) return fail(ReglageError(re::CableSolve{std::move(at).error()}));
  const std::vector<CableAtState>& cables = *at;

  // Coupled tangent: the frame's stored entries, then every cable's
  // [[K3, -K3], [-K3, K3]] on the free anchor translations.
  const std::vector<Triplet> trip = assemble_cable_tangent(c.k, cables, c.transforms, c.map);
  std::vector<Mat3x3> k3(cables.size());
  for (std::size_t ci = 0; ci < cables.size(); ++ci) k3[ci] = cable_tangent_stiffness(cables[ci].state);
  const std::size_t nf = c.map.n_free;
  auto kt = build_csc(nf, nf, std::span<const Triplet>(trip));
  if (!kt) return fail(assembly(sparse_build_failure(kt.error())));
  auto factor = factor_ldlt(*kt);
  if (!factor) return fail(solver(factor.error()));

  const std::size_t nu = s.resolved_unknowns.size();
  std::vector<std::optional<CableL0Derivative>> own(nu);
  // One column per unknown: first the change of nodal load per unit of that factor, then, after
  // the solve in place, the displacement response.
  DenseMatrix rhs = DenseMatrix::zeros(nf, nu);
  std::vector<double> full;
  for (std::size_t j = 0; j < nu; ++j) {
    const ResolvedUnknown& u = s.resolved_unknowns[j];
    if (u.kind == ReglageUnknownKind::CaseFactor) {
      // Template loads are linear in their factor, so the load vector at factor 1 is the
      // derivative itself.
      const std::vector<double>& r = c.templates[j]->rhs;
      std::copy(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(nf), rhs.column(j));
      continue;
    }
    // Change of the cable's end forces with its own length, anchors held; used for the right-hand
    // side, the reactions and the cable's own tension.
    own[j] = cable_l0_force_derivative(cables[u.index].state, c.work.cables[u.index].w);
    full.assign(6 * c.map.n_nodes, 0.0);
    add_node_translation(full, c.transforms, cables[u.index].n1, own[j]->df1);
    add_node_translation(full, c.transforms, cables[u.index].n2, own[j]->df2);
    // Restrained DOFs have no equation number and are left out here; the reaction balance below
    // takes up their share.
    for (std::size_t g = 0; g < full.size(); ++g)
      if (full[g] != 0.0 && c.map.dofs[g]) rhs(*c.map.dofs[g], j) = full[g];
  }
  solve_ldlt_in_place(*factor, rhs);

  const std::size_t nt = s.resolved_targets.size();
  rows.assign(nt, std::vector<double>(nu, 0.0));
  std::vector<double> dr;
  for (std::size_t j = 0; j < nu; ++j) {
    const std::vector<double> du = full_displacement_vector(c.map, c.transforms, rhs.column(j), {});
    if (c.reactions) {
      // d(internal nodal forces) - d(applied loads and cable pulls), global.
      dr.assign(du.size(), 0.0);
      for (const ElementMatrices& e : c.elements) {
        add_bar_node_forces(e, bar_local_end_forces(e, bar_node_displacements(e, du)).f_nodes, dr);
      }
      for (std::size_t ci = 0; ci < cables.size(); ++ci) {
        const std::size_t n1 = cables[ci].n1, n2 = cables[ci].n2;
        for (std::size_t a = 0; a < 3; ++a) {
          double v = 0;
          // The two ends get equal and opposite changes: with 100 on the diagonal of K3 and n1
          // alone moving 0.01 along x, n1 gets +1 and n2 gets -1.
          for (std::size_t b = 0; b < 3; ++b) v += k3[ci][3 * a + b] * (du[6 * n1 + b] - du[6 * n2 + b]);
          dr[6 * n1 + a] += v;
          dr[6 * n2 + a] -= v;
        }
      }
      const ResolvedUnknown& u = s.resolved_unknowns[j];
      if (u.kind == ReglageUnknownKind::CaseFactor) {
        // full is read here rather than rhs, since rhs was cut to the free DOFs and a reaction may
        // sit on a restrained one.
        const std::vector<double>& fl = c.templates[j]->full;
        for (std::size_t g = 0; g < fl.size() && g < dr.size(); ++g) dr[g] -= fl[g];
      } else {
        for (std::size_t a = 0; a < 3; ++a) {
          dr[6 * cables[u.index].n1 + a] -= own[j]->df1[a];
          dr[6 * cables[u.index].n2 + a] -= own[j]->df2[a];
        }
      }
    }
    for (std::size_t i = 0; i < nt; ++i) {
      const ResolvedTarget& t = s.resolved_targets[i];
      double v = 0;
      switch (t.kind) {
        case Observable::Displacement: v = du[t.index]; break;
        case Observable::Reaction: v = dr[t.index]; break;
        case Observable::BarForce: {
          const ElementMatrices& e = c.elements[t.index];
          // The bar's end force as the results give it: the Winkler bed's
          // share included (template cases carry nodal forces only, so no
          // fixed-end load moves with the unknown).
          const BarEndState bs = bar_local_end_forces(e, bar_node_displacements(e, du));
          v = bs.f_kd[t.component] + bs.f_soil[t.component];
          break;
        }
        case Observable::CableTension: {
          const CatenaryState& st = cables[t.index].state;
          const CableEndForces& e = st.ends;
          // The matrix [[f11, f12], [f12, f22]] turns changes of the end forces into changes of
          // the anchor distances; v is the first row of its inverse applied to (dlx, dlz). With
          // f11 = 2, f12 = 1, f22 = 3, dlx = 1 and dlz = 0.5, det is 5 and v = (3 - 0.5) / 5 =
          // 0.5.
          const CatenaryProjection p = catenary_projections(e.h, e.v1, e.l0, e.ea, e.w);
          const double det = p.f11 * p.f22 - p.f12 * p.f12;
          const std::size_t n1 = cables[t.index].n1, n2 = cables[t.index].n2;
          const double dlx = (du[6 * n2] - du[6 * n1]) * st.e_h[0] + (du[6 * n2 + 1] - du[6 * n1 + 1]) * st.e_h[1];
          const double dlz = du[6 * n2 + 2] - du[6 * n1 + 2];
          v = (p.f22 * dlx - p.f12 * dlz) / det;
          const ResolvedUnknown& u = s.resolved_unknowns[j];
          // The inverse covers only anchor movement. A cable whose own length is the unknown also
          // changes tension with its anchors at rest, and dh adds that part.
          if (u.kind == ReglageUnknownKind::CableL0 && u.index == t.index) v += own[j]->dh;
          break;
        }
      }
      rows[i][j] = v;
    }
  }
  return Unit{};
}

}  // namespace

// Runs one evaluation and then the sensitivities at the same factors, in that order because the
// second reads the state the first leaves.
Result<std::pair<std::vector<double>, Sensitivities>, ReglageError> cable_linearisation(
    const SetUp& s, const std::vector<double>& factors) {
  Context c(s);
  TAVO_TRY(auto ready, prepare(c));
  (void)ready;
  std::pair<std::vector<double>, Sensitivities> out;
  TAVO_TRY(auto ev, evaluate(c, factors, out.first));
  (void)ev;
  TAVO_TRY(auto se, sensitivities(c, factors, out.second));
  (void)se;
  return out;
}

Result<ReglageResults, ReglageError> cable_path(const SetUp& s) {
  Context c(s);
  TAVO_TRY(auto ready, prepare(c));
  (void)ready;
  PathOps ops;
  // Both closures refer to the local c, so they share its state between calls and must not outlive
  // this function.
  ops.evaluate = [&c](const std::vector<double>& f, std::vector<double>& obs) { return evaluate(c, f, obs); };
  ops.sensitivities = [&c](const std::vector<double>& f, Sensitivities& rows) { return sensitivities(c, f, rows); };
  TAVO_TRY(ReglageResults out, run_outer_loop(s, ops));
  // This is the state of the last evaluate call that succeeded, so the order in which
  // run_outer_loop evaluates decides which one is handed out.
  out.state = std::move(c.state);
  return out;
}

}  // namespace tavo::reglage

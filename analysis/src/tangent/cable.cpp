// First-order analyses about a saved cable tangent: the coupled operator of a
// converged cable-static state, frozen, answers live-load increments and the
// influence lines of node translations without re-solving the catenaries.
#include <cmath>

#include "tavo/analysis/tangent/cable.hpp"

#include "cables/coupled_tangent.hpp"
#include "tavo/analysis/cables/form_finding.hpp"
#include "tavo/analysis/statics/statics.hpp"
#include "tavo/analysis/cables/suspension.hpp"
#include "tavo/assembly/assemble.hpp"
#include "tavo/assembly/element_matrices.hpp"
#include "tavo/assembly/load_vector.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/text/render.hpp"
#include "tavo/solver/factor.hpp"

namespace tavo {

namespace {

namespace ae = analysis_error;
namespace ce = camber_error;

AnalysisError assembly(const AssemblyError& e) { return assembly_failure_of(e); }
AnalysisError unsupported(std::string text) { return assembly(assembly_error::Unsupported{std::move(text)}); }
CamberError consumer(AnalysisError e) { return ce::Analysis{std::move(e)}; }

// What the consumers of a cable tangent work on.
struct CableTangentContext {
  WorkingModel working;
  IdMaps maps;
  DofMap map;
  SupportTransforms transforms;
  std::vector<ElementMatrices> elements;
};

// The cable-tangent gate: a cable-state source, the provenance of the
// tangent, and a numbering of the working model that fits the saved operator.
Result<CableTangentContext, CamberError> validate_cable_tangent(const Model& m, const TangentState& t) {
  if (!std::holds_alternative<tangent_source::CableState>(t.source))
    return fail(CamberError(ce::NotCableTangent{}));
  if (auto st = check_tangent_provenance(m, t); !st) return fail(consumer(st.error()));
  CableTangentContext c{tangent_working_model(m, t.section_overrides, t.active), {}, {}, {}, {}};
  const Model& w = c.working.get();
  auto maps = validate_model(w);
  if (!maps) return fail(consumer(ae::ModelFailure{maps.error()}));
  c.maps = std::move(*maps);
  auto map = number_dofs(w, c.maps);
  if (!map) return fail(consumer(assembly(map.error())));
  c.map = std::move(*map);
  if (c.map.n_free != t.n_free()) return fail(CamberError(ce::TangentDofMismatch{t.n_free(), c.map.n_free}));
  c.transforms = support_node_transforms(w, c.maps);
  auto elements = element_matrices(w, c.maps, c.transforms);
  if (!elements) return fail(consumer(assembly(elements.error())));
  c.elements = std::move(*elements);
  return c;
}

// The saved operator factored, refused where a node that released bars
// leave free holds nothing but their rounding (as cable statics refuses it).
Result<LdltFactor, CamberError> factor_saved_operator(const CableTangentContext& c, const TangentState& t) {
  auto f = factor_tangent_of_structure(c.working.get(), c.map, t.op,
                                       released_diagonal(c.elements, c.map, c.transforms));
  if (!f) return fail(consumer(std::move(f).error()));
  return std::move(*f);
}

// The results must be a state of this model's cables: the fingerprint holds
// the frame only, and the cables of another model (the untuned stays of a
// bridge, given the tuned bridge's equilibrium) would be built into the
// tangent with this model's lengths at that model's displacements, a
// stiffness of no state (the first mode of a footbridge at 1.04 Hz for
// 1.78 Hz). Each cable at the state with this model's data must give the
// results' end forces as closely as one cable evaluation knows them.
Status<AnalysisError> check_cable_forces(const Model& m, const IdMaps& maps, const std::vector<Vec3>& positions,
                                         std::span<const double> u_full, const std::vector<CableChannel>& given,
                                         const std::vector<CableAtState>& at, const CatenaryOptions& opt) {
  const std::vector<ResolvedCable> cables = resolve_cables(m, maps);
  if (given.size() != cables.size())
    return fail(unsupported("tangent_of_cable_state: the results hold " + std::to_string(given.size()) +
                            " cables but the model has " + std::to_string(cables.size()) +
                            " \u2014 the results do not belong to this model"));
  const auto anchor = [&](std::size_t node) {
    const Vec3& p = positions[node];
    return Vec3{p.x + u_full[6 * node], p.y + u_full[6 * node + 1], p.z + u_full[6 * node + 2]};
  };
  for (std::size_t i = 0; i < cables.size(); ++i) {
    const ResolvedCable& c = cables[i];
    const CableChannel& r = given[i];
    const CatenaryState& s = at[i].state;
    double gap = 0.0;
    for (std::size_t k = 0; k < 3; ++k)
      gap = std::fmax(gap, std::fmax(std::fabs(r.f1[k] - s.f1[k]), std::fabs(r.f2[k] - s.f2[k])));
    const double allowed = cables_detail::cable_force_allowance(c, anchor(c.n1), anchor(c.n2), opt);
    // A NaN gap is a difference too.
    if (!(gap <= allowed))
      return fail(unsupported(
          "tangent_of_cable_state: cable element " + std::to_string(c.id) + " pulls with t1 = " + fmt::exp3(r.t1) +
          " N in the results but " + fmt::exp3(s.t1()) + " N with this model's L0 = " + fmt::shortest(c.l0) +
          " m at their displacements (end forces " + fmt::exp3(gap) + " N apart, known to " + fmt::exp3(allowed) +
          " N) \u2014 the results do not belong to this model: take them from its own solve_cable_static"));
  }
  return Unit{};
}

}  // namespace

Result<TangentState, AnalysisError> tangent_of_cable_state(const Model& m, const CableStaticResults& results,
                                                           const CatenaryOptions& opt) {
  if (m.cables.empty())
    return fail(unsupported(
        "tangent_of_cable_state on a model without cables: its tangent is the frame's own \u2014 use "
        "tangent_of_case"));
  if (results.results.cases.empty()) return fail(unsupported("tangent_of_cable_state: the results hold no state"));
  CaseResults state = results.results.cases.front();
  auto maps = validate_model(m);
  if (!maps) return fail(AnalysisError(ae::ModelFailure{maps.error()}));
  auto map = number_dofs(m, *maps);
  if (!map) return fail(assembly(map.error()));
  const std::size_t required = map->dofs_per_node * map->n_nodes;
  if (state.u_full.size() != required)
    return fail(AnalysisError(ae::SnapshotLayoutMismatch{"cable-state u_full", state.u_full.size(), required}));
  auto frame = frame_operator(m, *maps, *map);
  if (!frame) return fail(assembly(frame.error()));
  const SupportTransforms& transforms = frame->transforms;
  std::vector<Vec3> positions;
  positions.reserve(m.nodes.size());
  for (const Node& n : m.nodes) positions.push_back(n.pos);
  auto cables = cable_states_at(m, *maps, positions, state.u_full, opt);
  if (!cables)
    return fail(unsupported("tangent_of_cable_state: the cables cannot be evaluated at the given state (" +
                            to_string(cables.error()) + ") \u2014 the results do not belong to this model"));
  if (auto st = check_cable_forces(m, *maps, positions, state.u_full, results.cable_forces, *cables, opt); !st)
    return fail(std::move(st).error());
  const std::vector<Triplet> trip = assemble_cable_tangent(frame->k, *cables, transforms, *map);
  auto op = build_csc(map->n_free, map->n_free, std::span<const Triplet>(trip));
  if (!op) return fail(assembly(sparse_build_failure(op.error())));
  TangentState t;
  t.op = std::move(*op);
  t.dofs = std::move(*map);
  t.source = tangent_source::CableState{state.case_id};
  t.state = std::move(state);
  t.fingerprint = structural_fingerprint(m);
  t.converged = true;
  t.regularized = false;
  return t;
}

Result<std::vector<double>, CamberError> linearized_increment_about(const Model& m, const TangentState& t,
                                                                    const LoadCase& lc) {
  TAVO_TRY(CableTangentContext c, validate_cable_tangent(m, t));
  auto lv = assemble_load_vector(lc, c.maps, c.elements, c.map, c.transforms);
  if (!lv) return fail(consumer(assembly(lv.error())));
  if (!lv->prescribed.empty()) return fail(CamberError(ce::LiveSupportDisplacement{}));
  TAVO_TRY(LdltFactor f, factor_saved_operator(c, t));
  const std::size_t nf = c.map.n_free;
  DenseMatrix rhs = DenseMatrix::zeros(nf, 1);
  for (std::size_t i = 0; i < nf && i < lv->rhs.size(); ++i) rhs.data[i] = lv->rhs[i];
  solve_ldlt_in_place(f, rhs);
  return full_displacement_vector(c.map, c.transforms, rhs.data.data(), {});
}

Result<InfluenceLine, CamberError> cable_influence_about(const Model& m, const TangentState& t, Id node,
                                                         std::uint64_t comp, const std::vector<Id>& load_nodes,
                                                         std::uint64_t load_comp) {
  if (comp >= 3 || load_comp >= 3)
    return fail(
        CamberError(ce::BadOptions{"cable_influence_about: components must be translations 0..2 (dx, dy, dz)"}));
  if (load_nodes.empty()) return fail(CamberError(ce::BadOptions{"cable_influence_about: empty load-node sweep"}));
  TAVO_TRY(CableTangentContext c, validate_cable_tangent(m, t));
  const auto obs = c.maps.nodes.find(node);
  if (!obs) return fail(CamberError(ce::MissingNode{node}));
  std::vector<std::size_t> at(load_nodes.size());
  for (std::size_t j = 0; j < load_nodes.size(); ++j) {
    const auto idx = c.maps.nodes.find(load_nodes[j]);
    if (!idx) return fail(CamberError(ce::MissingNode{load_nodes[j]}));
    at[j] = *idx;
  }
  // Adjoint load: the observed global component, read from the node's
  // support-frame DOFs through its rotation where it has one.
  const std::size_t nf = c.map.n_free;
  DenseMatrix e = DenseMatrix::zeros(nf, 1);
  bool written = false;
  const std::size_t base = 6 * *obs;
  const std::array<double, 6> share = support_share(c.transforms, *obs, comp);
  for (std::size_t k = 0; k < 6; ++k) {
    if (share[k] == 0.0) continue;
    if (const auto eq = c.map.dofs[base + k]) {
      e.data[*eq] = share[k];
      written = true;
    }
  }
  if (!written) return fail(CamberError(ce::BlockedTarget{node}));
  TAVO_TRY(LdltFactor f, factor_saved_operator(c, t));
  solve_ldlt_in_place(f, e);
  // By reciprocity the adjoint field at load node j, direction load_comp, is
  // the observed displacement under a unit force there.
  const std::vector<double> lambda = full_displacement_vector(c.map, c.transforms, e.data.data(), {});
  const Model& w = c.working.get();
  InfluenceLine out;
  out.load_nodes = load_nodes;
  out.x.reserve(at.size());
  out.values.reserve(at.size());
  for (std::size_t j = 0; j < at.size(); ++j) {
    out.x.push_back(w.nodes[at[j]].pos.x);
    out.values.push_back(lambda[6 * at[j] + load_comp]);
  }
  return out;
}

}  // namespace tavo

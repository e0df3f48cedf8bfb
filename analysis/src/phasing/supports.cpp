// Removal of bars and supports (with the spring-back of what they carried),
// jacks and support replacement.
#include <algorithm>
#include <cmath>
#include <optional>

#include "internal.hpp"
#include "tavo/analysis/nonlinear/rounding.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/words.hpp"
#include "tavo/elements/bar.hpp"

namespace tavo::phasing::detail {

namespace ae = analysis_error;

namespace {

bool any_nonzero(const double* v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!(v[i] == 0.0)) return true;
  return false;
}

void zero_reactions(PhasingState& st, std::size_t i, const std::vector<int>& dofs) {
  for (CaseState* s : {&st.ev.acc, &st.ev.ledger_g, &st.ev.ledger_po, &st.ev.ledger_dp})
    for (int d : dofs) s->reactions[i + d] = 0.0;
}

AnalysisError unsupported(std::string text) { return ae::AssemblyFailure{"unsupported: " + std::move(text)}; }

// The loads that give back what released supports held for one origin
// ledger, one NodalForce per support that held something for it.
struct OriginShares {
  std::vector<Load> po, dp;
  bool empty() const { return po.empty() && dp.empty(); }
};

// A released reaction springs back whole onto acc and S(G); the prestress
// ledgers' own shares of it are then moved out of S(G) into S(Po) and
// S(DeltaP) (also when the shares cancel in acc and nothing sprang back). The split by origin is linear: each share, solved
// alone on the same structure, is that ledger's spring-back, and what stays
// in S(G) is its own share (its loads and every creep increment, which S(G)
// holds). acc keeps the one increment it always took. Cables make the
// structure's response to its anchors nonlinear: there the shares do not
// superpose, and the released prestress share leaves the split unweighable.
Status<AnalysisError> move_prestress_shares(PhasingState& st, OriginShares shares, std::string_view what) {
  if (shares.empty()) return Unit{};
  if (!st.ev.active_cables.empty()) {
    invalidate_ledgers(st, std::string(what) + " at date " + note_date_text(st.ev.date) +
                               " (the released reaction carries a non-zero prestress share and the active cables "
                               "make its spring-back nonlinear \xE2\x80\x94 one un-decomposable mixed-origin "
                               "increment)");
    return Unit{};
  }
  const std::pair<std::vector<Load>*, CaseState*> origins[] = {{&shares.po, &st.ev.ledger_po},
                                                               {&shares.dp, &st.ev.ledger_dp}};
  for (const auto& [loads, ledger] : origins) {
    if (loads->empty()) continue;
    TAVO_TRY(CaseState share, linear_increment(st, std::move(*loads)));
    accumulate_state(*ledger, share);
    scale_state(share, -1.0);
    accumulate_state(st.ev.ledger_g, share);
  }
  return Unit{};
}

}  // namespace

Result<std::vector<Load>, AnalysisError> release_loads(const Model& m, const IdMaps& maps, const Bar& bar,
                                                       const BarState& b, const std::set<Id>& connected,
                                                       const std::array<double, 12>& anchors) {
  std::vector<Load> loads;
  const Id id = bar.id;
  const bool soil = has_winkler_soil(bar);
  std::array<double, 12> f = b.f_local;
  for (int k = 0; k < 12; ++k) f[k] -= anchors[k];
  if (all_zero(f) && !(soil && !all_zero(b.d_local))) return loads;
  if (soil)
    return fail(unsupported("phasage deactivate bar " + std::to_string(id) +
                            ": removing a loaded bar that carries Winkler soil is not available (its end forces "
                            "alone do not release the soil's) \xE2\x80\x94 keep the bar active or remove the soil"));
  TAVO_TRY(const BarFrame fr, member_frame(m, maps, bar, "release"));
  // The end forces the bar exerted on its nodes come back to them.
  std::array<double, 12> g{};
  for (int t = 0; t < 4; ++t) {
    const double f1 = f[3 * t], f2 = f[3 * t + 1], f3 = f[3 * t + 2];
    g[3 * t] = f1 * fr.x_axis.x + f2 * fr.y_axis.x + f3 * fr.z_axis.x;
    g[3 * t + 1] = f1 * fr.x_axis.y + f2 * fr.y_axis.y + f3 * fr.z_axis.y;
    g[3 * t + 2] = f1 * fr.x_axis.z + f2 * fr.y_axis.z + f3 * fr.z_axis.z;
  }
  // Forces at the member's ends reach the nodes through the rigid arms, with
  // the moment of each arm.
  if (has_rigid_offset(bar)) g = offset_to_nodes(bar_rigid_offset(bar), g);
  if (connected.count(bar.n1) && any_nonzero(&g[0], 6))
    loads.push_back(NodalForce{bar.n1, g[0], g[1], g[2], g[3], g[4], g[5]});
  if (connected.count(bar.n2) && any_nonzero(&g[6], 6))
    loads.push_back(NodalForce{bar.n2, g[6], g[7], g[8], g[9], g[10], g[11]});
  return loads;
}

namespace {

// A removal that would cut a tendon, or release anchors the state does not
// know, before anything leaves the structure.
Status<AnalysisError> tendons_leave_whole(const PhasingState& st, const std::vector<Id>& removed) {
  auto is_removed = [&](Id bar) { return std::find(removed.begin(), removed.end(), bar) != removed.end(); };
  for (const LiveTendon& t : st.ev.live_tendons) {
    if (!is_removed(t.bar)) continue;
    if (!t.anchors)
      return fail(unsupported(
          "phasage deactivate bar " + std::to_string(t.bar) +
          ": its tendon was read from a save point that does not keep the forces of its anchors, which leave "
          "with the bar \xE2\x80\x94 run the timeline again from its start, or from a save point this version wrote"));
    if (t.chain == 0) continue;
    // The pieces of one tendon hold each other at their joints: a piece
    // left without the next one would lose its anchorage.
    std::string kept, all;
    for (const LiveTendon& u : st.ev.live_tendons) {
      if (u.chain != t.chain) continue;
      all += (all.empty() ? "" : ", ") + std::to_string(u.bar);
      if (!is_removed(u.bar) && st.ev.active_bars.count(u.bar))
        kept += (kept.empty() ? "" : ", ") + std::to_string(u.bar);
    }
    if (!kept.empty())
      return fail(unsupported("phasage deactivate bar " + std::to_string(t.bar) +
                              ": it carries a piece of a tendon drawn over bars [" + all + "], whose bars [" + kept +
                              "] stay in the structure; cut there, the tendon would lose its anchorage in them "
                              "\xE2\x80\x94 remove all the bars of the tendon in one deactivate, or none"));
  }
  return Unit{};
}

}  // namespace

Status<AnalysisError> apply_deactivate(PhasingState& st, const event::Deactivate& e) {
  EvolvingState& ev = st.ev;
  const Model& m = *st.model;
  std::vector<Id> removed;
  for (Id id : e.bars)
    if (ev.active_bars.count(id) && std::find(removed.begin(), removed.end(), id) == removed.end())
      removed.push_back(id);
  if (auto r = tendons_leave_whole(st, removed); !r) return r;
  for (Id id : removed) ev.active_bars.erase(id);
  auto is_removed = [&](Id bar) { return std::find(removed.begin(), removed.end(), bar) != removed.end(); };
  std::erase_if(ev.hinges, [&](const auto& kv) { return is_removed(kv.first.first); });
  for (Id id : removed) ev.section_overrides.erase(id);
  std::erase_if(ev.section_stages, [&](const SectionStage& s) { return is_removed(s.bar); });

  if (!ev.ledger_invalidated_by) {
    std::string carriers;
    for (Id id : removed) {
      auto p = st.id_maps.bars.find(id);
      if (!p || all_zero(ev.acc.bar_forces[*p].f_local)) continue;
      carriers += (carriers.empty() ? "" : ", ") + std::to_string(id);
    }
    if (!carriers.empty())
      ev.ledger_invalidated_by = "deactivate of force-carrying bars [" + carriers + "] at date " +
                                 note_date_text(ev.date) +
                                 " (bar removal releases a mixed-origin locked-in state in one un-decomposable "
                                 "increment)";
  }

  std::vector<Load> loads;
  std::vector<std::size_t> released;
  OriginShares shares;
  std::string released_ids;
  const auto give_back = [](std::vector<Load>& to, Id node, const double* r) {
    if (any_nonzero(r, 6)) to.push_back(NodalForce{node, -r[0], -r[1], -r[2], -r[3], -r[4], -r[5]});
  };
  for (Id node : e.supports) {
    if (!ev.active_supports.erase(node)) continue;
    auto pos = st.id_maps.nodes.find(node);
    if (!pos) continue;
    const std::size_t i = 6 * *pos;
    released.push_back(i);
    released_ids += (released_ids.empty() ? "" : ", ") + std::to_string(node);
    give_back(loads, node, &ev.acc.reactions[i]);
    give_back(shares.po, node, &ev.ledger_po.reactions[i]);
    give_back(shares.dp, node, &ev.ledger_dp.reactions[i]);
  }
  for (Id node : e.supports)
    if (!ev.active_supports.count(node)) ev.support_overrides.erase(node);

  std::set<Id> connected;
  for (const Bar& b : m.bars)
    if (ev.active_bars.count(b.id)) connected.insert({b.n1, b.n2});
  for (Id n : ev.active_supports) connected.insert(n);

  // A bar leaves with its tendons: with its end forces go the forces of
  // their anchors, and each ledger gets back what the bar and its tendons
  // exerted on the nodes in it.
  std::string bar_shares;
  for (Id id : removed) {
    auto p = st.id_maps.bars.find(id);
    if (!p) continue;
    TendonAnchors anchors;
    for (const LiveTendon& t : ev.live_tendons)
      if (t.bar == id)
        for (int k = 0; k < 12; ++k) {
          anchors.po[k] += t.anchors->po[k];
          anchors.dp[k] += t.anchors->dp[k];
        }
    std::array<double, 12> both{};
    for (int k = 0; k < 12; ++k) both[k] = anchors.po[k] + anchors.dp[k];
    const Bar& bar = m.bars[*p];
    const auto back_of = [&](const CaseState& s, const std::array<double, 12>& a) {
      return release_loads(m, st.id_maps, bar, s.bar_forces[*p], connected, a);
    };
    TAVO_TRY(std::vector<Load> back, back_of(ev.acc, both));
    TAVO_TRY(std::vector<Load> po, back_of(ev.ledger_po, anchors.po));
    TAVO_TRY(std::vector<Load> dp, back_of(ev.ledger_dp, anchors.dp));
    if (!po.empty() || !dp.empty()) bar_shares += (bar_shares.empty() ? "" : ", ") + std::to_string(id);
    for (auto [from, to] : {std::pair{&back, &loads}, {&po, &shares.po}, {&dp, &shares.dp}})
      for (Load& l : *from) to->push_back(std::move(l));
  }
  // The tendons left with their bars: they lose nothing more and shed
  // nothing on what stays.
  drop_tendons_on(ev, removed);

  std::optional<CaseState> inc;
  if (!loads.empty()) {
    TAVO_TRY(inc, linear_increment(st, std::move(loads)));
    book(st, ev.ledger_g, *inc, "deactivate-release");
  }
  std::string what = "deactivate of ";
  if (!bar_shares.empty()) what += "bars [" + bar_shares + "]" + (released_ids.empty() ? "" : " and ");
  if (bar_shares.empty() || !released_ids.empty()) what += "supports [" + released_ids + "]";
  if (auto r = move_prestress_shares(st, std::move(shares), what); !r) return r;
  if (inc)
    if (auto r = redistribution_increment(st, ev.live_tendons.size(), *inc); !r) return r;
  for (std::size_t i : released) zero_reactions(st, i, {0, 1, 2, 3, 4, 5});
  if (!ev.placements.empty())
    std::erase_if(ev.placements, [&](const auto& kv) { return !connected.count(kv.first); });
  return Unit{};
}

// ---------------------------------------------------------------- jacks

namespace {

// The support of the model at a node, as the model defines it.
const Support* model_support(const PhasingState& st, Id node) {
  for (const Support& s : st.model->supports)
    if (s.node == node) return &s;
  return nullptr;
}

// The active support at a node: its override, in the frame of the model's
// support there, or the model's support.
Result<Support, AnalysisError> active_support_lookup(const PhasingState& st, Id node) {
  if (!st.ev.active_supports.count(node)) return fail(AnalysisError(ae::InactiveSupport{node}));
  const Support* own = model_support(st, node);
  if (auto it = st.ev.support_overrides.find(node); it != st.ev.support_overrides.end())
    return own ? override_in_frame(it->second, *own) : it->second;
  if (own) return *own;
  return fail(AnalysisError(ae::InactiveSupport{node}));
}

AnalysisError not_rigid(const Support& s, std::string_view event) {
  return unsupported("phasage " + std::string(event) + " on support node " + std::to_string(s.node) +
                     ": only Rigid supports are supported (an elastic or unilateral support holds no DOF rigidly, "
                     "so it can neither carry an imposed displacement nor give a held reaction back) "
                     "\xE2\x80\x94 keep the support rigid");
}

// A support frame is turned about global Z: it keeps dz and rz along their
// global directions, so a jack there is the jack of an axis-aligned support
// (the imposed displacement, the accumulated displacement and the reaction
// are the same numbers in either frame). The other four run along turned
// axes.
bool frame_keeps(const Support& s, int dof) { return !has_support_frame(s) || dof == 2 || dof == 5; }

AnalysisError turned_dof(const Support& s, std::string_view event, int dof) {
  return unsupported("phasage " + std::string(event) + " on support node " + std::to_string(s.node) +
                     ": the support frame is turned by rot_alpha = " + fmt::shortest(*s.rot_alpha) +
                     " rad about Z, which keeps only dz and rz along their global directions; a jack along " +
                     dof_word(dof) +
                     " would act along a turned axis, which needs a support-frame displacement transfer "
                     "\xE2\x80\x94 jack dz or rz, or keep the support axis-aligned");
}

// A jack imposes a displacement and a replacement gives a held reaction
// back, which only a rigid support does; its frame may be turned (a jack
// checks the DOFs it keeps).
Status<AnalysisError> rigid_check(const Support& s, std::string_view event) {
  if (!std::holds_alternative<SupportRigid>(s.kind)) return fail(not_rigid(s, event));
  return Unit{};
}

void jack_note(PhasingState& st, std::string_view event, Id node, bool flag) {
  if (!flag) return;
  invalidate_ledgers(st, std::string(event) + " on support node " + std::to_string(node) + " at date " +
                             note_date_text(st.ev.date) +
                             " (the jack magnitude is derived from the accumulated state, whose prestress share at "
                             "that DOF is non-zero \xE2\x80\x94 the increment is un-decomposable by origin)");
}

Status<AnalysisError> jack_increment(PhasingState& st, Id node, const std::array<std::optional<double>, 6>& v) {
  std::vector<Load> loads{SupportDisp{node, v}};
  TAVO_TRY(CaseState inc, linear_increment(st, std::move(loads)));
  book(st, st.ev.ledger_g, inc, "jack");
  return redistribution_increment(st, st.ev.live_tendons.size(), inc);
}

std::size_t node_base(const PhasingState& st, Id node) { return 6 * *st.id_maps.nodes.find(node); }

// A blocked DOF along a turned axis of the support at the node whose entries
// start at i: its displacement in the support frame, turned from the global
// pair it belongs to (dx, dy or rx, ry), must be zero to the rounding of that
// turn, or no jack of the kept DOFs alone brings the support back.
Status<AnalysisError> turned_dof_held(const PhasingState& st, const Support& s, std::size_t i, int d) {
  const std::size_t pair = i + (d < 3 ? 0 : 3);
  const double gx = st.ev.acc.u_full[pair], gy = st.ev.acc.u_full[pair + 1];
  const double c = std::cos(*s.rot_alpha), sn = std::sin(*s.rot_alpha);
  const double along = d % 3 == 0 ? c * gx + sn * gy : -sn * gx + c * gy;
  if (std::fabs(along) <= rounding_allowance(std::fabs(gx) + std::fabs(gy))) return Unit{};
  return fail(turned_dof(s, "jack_to_zero", d));
}

// A node's six components in the frame of its support (R^T g), and the
// global components of a frame vector (R v); plain copies without a frame.
std::array<double, 6> in_support_frame(const Support& s, const double* g) {
  if (!has_support_frame(s)) return {g[0], g[1], g[2], g[3], g[4], g[5]};
  const Mat6 r = support_frame_rotation(*s.rot_alpha);
  std::array<double, 6> v{};
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t k = 0; k < 6; ++k) v[i] += r[6 * k + i] * g[k];
  return v;
}

std::array<double, 6> in_global_axes(const Support& s, const std::array<double, 6>& v) {
  if (!has_support_frame(s)) return v;
  const Mat6 r = support_frame_rotation(*s.rot_alpha);
  std::array<double, 6> g{};
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t k = 0; k < 6; ++k) g[i] += r[6 * i + k] * v[k];
  return g;
}

// The reactions a replaced support no longer holds, along its frame's axes
// `freed`, taken out of every state: an axis-aligned one's entries are
// zeroed; a turned one loses its share along each freed axis (its global
// components keep what the axes still held carry).
void release_reactions(PhasingState& st, std::size_t i, const Support& s, const std::vector<int>& freed) {
  if (!has_support_frame(s)) return zero_reactions(st, i, freed);
  const Mat6 r = support_frame_rotation(*s.rot_alpha);
  for (CaseState* c : {&st.ev.acc, &st.ev.ledger_g, &st.ev.ledger_po, &st.ev.ledger_dp}) {
    const std::array<double, 6> v = in_support_frame(s, &c->reactions[i]);
    for (int d : freed)
      for (std::size_t k = 0; k < 6; ++k) c->reactions[i + k] -= r[6 * k + static_cast<std::size_t>(d)] * v[d];
  }
}

// A jack, or a support redefined, along a DOF the structure option drops:
// it would move or hold nothing. Refused in the words of a support given on
// such a DOF.
Status<AnalysisError> dof_kept(const PhasingState& st, const char* event, Id node, std::size_t dof, const char* use) {
  if (dof >= 6 || active_dofs(st.model->option)[dof]) return Unit{};
  return fail(unsupported("phasage " + std::string(event) + " on support node " + std::to_string(node) + ": " +
                          inactive_dof_text(st.model->option, dof_word(dof), use)));
}

}  // namespace

Status<AnalysisError> apply_jack(PhasingState& st, const event::Jack& e) {
  TAVO_TRY(Support s, active_support_lookup(st, e.node));
  if (auto r = dof_kept(st, "jack", e.node, e.dof, "be jacked"); !r) return r;
  if (auto r = rigid_check(s, "jack"); !r) return r;
  if (e.dof < 6 && !frame_keeps(s, e.dof)) return fail(turned_dof(s, "jack", e.dof));
  if (e.dof >= 6 || !s.blocked[e.dof]) return fail(AnalysisError(ae::JackNotRigid{e.node, e.dof}));
  const std::size_t i = node_base(st, e.node) + e.dof;
  const double u = st.ev.acc.u_full[i];
  double du = 0;
  switch (e.mode) {
    case JackMode::Absolu: du = e.value - u; break;
    case JackMode::Relatif: du = e.value; break;
    case JackMode::Fois:
      if (u == 0.0) return fail(AnalysisError(ae::JackScaleOfZero{e.node, e.dof}));
      du = (e.value - 1.0) * u;
      break;
  }
  if (du == 0.0) return Unit{};
  if (e.mode != JackMode::Relatif)
    jack_note(st, "jack (mode \"absolu\" or \"fois\")", e.node,
              !(st.ev.ledger_po.u_full[i] == 0.0) || !(st.ev.ledger_dp.u_full[i] == 0.0));
  std::array<std::optional<double>, 6> v;
  v[e.dof] = du;
  return jack_increment(st, e.node, v);
}

Status<AnalysisError> apply_jack_to_zero(PhasingState& st, const event::JackToZero& e) {
  TAVO_TRY(Support s, active_support_lookup(st, e.node));
  const bool displacement_form = std::holds_alternative<JackDisplacementForm>(e.form);
  if (auto r = rigid_check(s, displacement_form ? "jack_to_zero" : "jack_reaction_to_zero"); !r) return r;
  const std::size_t i = node_base(st, e.node);
  if (displacement_form) {
    std::array<std::optional<double>, 6> v;
    bool any = false, flag = false;
    for (int d = 0; d < 6; ++d) {
      if (!s.blocked[d]) continue;
      if (!frame_keeps(s, d)) {
        // A blocked turned DOF has not moved since its support held it:
        // nothing to bring back, to the rounding of the turn.
        if (auto r = turned_dof_held(st, s, i, d); !r) return r;
        continue;
      }
      const double u = st.ev.acc.u_full[i + d];
      if (u == 0.0) continue;
      v[d] = -u;
      any = true;
      flag = flag || !(st.ev.ledger_po.u_full[i + d] == 0.0) || !(st.ev.ledger_dp.u_full[i + d] == 0.0);
    }
    if (!any) return Unit{};
    jack_note(st, "jack_to_zero", e.node, flag);
    return jack_increment(st, e.node, v);
  }
  const std::uint8_t dof = std::get<JackReactionForm>(e.form).dof;
  if (auto r = dof_kept(st, "jack_reaction_to_zero", e.node, dof, "be jacked"); !r) return r;
  if (dof < 6 && !frame_keeps(s, dof)) return fail(turned_dof(s, "jack_reaction_to_zero", dof));
  if (dof >= 6 || !s.blocked[dof]) return fail(AnalysisError(ae::JackNotRigid{e.node, dof}));
  if (!st.ev.active_cables.empty())
    return fail(AnalysisError(ae::CableEventRejected{
        "jack_reaction_to_zero on support node " + std::to_string(e.node) +
        " while cables are active: the unit-influence reaction-zeroing algebra is linear-only and a "
        "catenary-coupled structure violates it \xE2\x80\x94 use jack with an explicit displacement, or "
        "jack_to_zero"}));
  const double r = st.ev.acc.reactions[i + dof];
  if (r == 0.0) return Unit{};
  std::array<std::optional<double>, 6> unit;
  unit[dof] = 1.0;
  TAVO_TRY(CaseState inc, linear_increment(st, {SupportDisp{e.node, unit}}));
  const double per_unit = inc.reactions[i + dof];
  if (per_unit == 0.0)
    return fail(unsupported("phasage jack_reaction_to_zero on support node " + std::to_string(e.node) +
                            " along " + dof_word(dof) +
                            ": a jack there changes no reaction (the structure follows it as a rigid body, so "
                            "equilibrium alone fixes the reaction) \xE2\x80\x94 no jack can bring it to zero"));
  scale_state(inc, -r / per_unit);
  jack_note(st, "jack_reaction_to_zero", e.node,
            !(st.ev.ledger_po.reactions[i + dof] == 0.0) || !(st.ev.ledger_dp.reactions[i + dof] == 0.0));
  book(st, st.ev.ledger_g, inc, "jack");
  return redistribution_increment(st, st.ev.live_tendons.size(), inc);
}

Status<AnalysisError> apply_replace_support(PhasingState& st, const event::ReplaceSupport& e) {
  const Support& next = e.support;
  const Id node = next.node;
  TAVO_TRY(Support old, active_support_lookup(st, node));
  if (auto r = rigid_check(old, "replace_support (old definition)"); !r) return r;
  if (auto r = rigid_check(next, "replace_support (new definition)"); !r) return r;
  for (std::size_t d = 0; d < 6; ++d)
    if (next.blocked[d])
      if (auto r = dof_kept(st, "replace_support (new definition)", node, d, "be fixed"); !r) return r;
  // A node has one support frame: the new definition's DOFs are read in the
  // frame of the bearing it replaces, turned in plan or not (the override
  // is kept as given; the node's frame is applied where it is read).
  if (has_support_frame(next) && (!has_support_frame(old) || *next.rot_alpha != *old.rot_alpha))
    return fail(unsupported(
        "phasage replace_support (new definition) on support node " + std::to_string(node) +
        ": its frame is turned by rot_alpha = " + fmt::shortest(*next.rot_alpha) + " rad, the node's by " +
        fmt::shortest(has_support_frame(old) ? *old.rot_alpha : 0.0) +
        " rad; a node keeps one support frame \xE2\x80\x94 give the new DOFs in the node's frame"));
  st.ev.support_overrides[node] = next;
  const std::size_t i = node_base(st, node);
  // The held reactions and the spring-back in the support's frame: a freed
  // axis gives back what it held, along that axis.
  const std::array<double, 6> held = in_support_frame(old, &st.ev.acc.reactions[i]);
  std::vector<int> freed;
  std::array<double, 6> f{};
  for (int d = 0; d < 6; ++d)
    if (old.blocked[d] && !next.blocked[d]) {
      freed.push_back(d);
      f[d] = -held[d];
    }
  // What a ledger held along the freed axes, given back in global axes.
  const auto give_back = [&](std::vector<Load>& to, const CaseState& ledger) {
    const std::array<double, 6> held_by = in_support_frame(old, &ledger.reactions[i]);
    std::array<double, 6> back{};
    for (int d : freed) back[d] = -held_by[d];
    if (!any_nonzero(back.data(), 6)) return;
    const std::array<double, 6> g = in_global_axes(old, back);
    to.push_back(NodalForce{node, g[0], g[1], g[2], g[3], g[4], g[5]});
  };
  OriginShares shares;
  give_back(shares.po, st.ev.ledger_po);
  give_back(shares.dp, st.ev.ledger_dp);
  std::optional<CaseState> inc;
  if (any_nonzero(f.data(), 6)) {
    const std::array<double, 6> g = in_global_axes(old, f);
    TAVO_TRY(inc, linear_increment(st, {NodalForce{node, g[0], g[1], g[2], g[3], g[4], g[5]}}));
    book(st, st.ev.ledger_g, *inc, "replace-support");
  }
  if (auto r = move_prestress_shares(st, std::move(shares), "replace_support on node " + std::to_string(node)); !r)
    return r;
  if (inc)
    if (auto r = redistribution_increment(st, st.ev.live_tendons.size(), *inc); !r) return r;
  release_reactions(st, i, old, freed);
  return Unit{};
}

}  // namespace tavo::phasing::detail

// The run records: construction of a run, the state algebra, the end of a
// run, save-point capture, envelopes and weighted states.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "internal.hpp"
#include "tavo/analysis/phasing/phasing.hpp"
#include "tavo/analysis/phasing/increment.hpp"
#include "tavo/analysis/statics/statics.hpp"
#include "tavo/model/queries.hpp"
#include "tavo/model/text/render.hpp"

namespace tavo::phasing {

namespace ae = analysis_error;

// envelope_states returns this text before it calls phasage_envelope, so an empty list and a shape
// mismatch reach the caller as two different messages.
const char* const kEmptyEnvelopeSelection =
    "phasage envelope selection is empty: no ETAT state to envelope (an envelope of zero states has no extreme)";
const char* const kEnvelopeShapeMismatch =
    "phasage envelope states differ in shape (DOF count or bar set): they cannot be enveloped component-wise";
const char* const kEmptyChain =
    "phasage chain has no stages: solve_phasage_chain requires at least one stage timeline (an empty stage list is "
    "a caller bug, not a degenerate request)";
// The escaped bytes are a UTF-8 em dash. The space after \x94 must stay: a hex escape swallows
// every hex digit that follows it, so a word starting with a to f directly behind it would change
// the byte.
const char* const kPseNotImplemented =
    "staged construction on a PLASTIC/yielding soil bed is not available: the plastic soil (soil_spring, "
    "solve_plastic_soil) is solved in statics only \xE2\x80\x94 refused, NOT silently run as a linear-elastic "
    "bed. A LINEAR-elastic soil bed (bar_soil) runs through solve_phasage";

// Both node lookups are dereferenced without a test, so maps must come from this model after it
// has been validated. new_state calls this once per bar and keeps the result in bar_lengths, which
// the zero states and the bar terms then read.
double detail::member_length(const Model& m, const IdMaps& maps, const Bar& b) {
  const Vec3 d = member_chord(m.nodes[*maps.nodes.find(b.n1)].pos, m.nodes[*maps.nodes.find(b.n2)].pos, b);
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

namespace {

// Every table is indexed by the bar's position in the model. With a bank, 3 bars and 4 taus give
// gamma 3 rows of 4 arrays of 12 zeros, and each bar a cursor at 0; without one, n_taus is not
// read and rate_bank stays unset.
HereditaryState rate_bank_init(std::size_t n_bars, bool with_bank, std::size_t n_taus) {
  HereditaryState h;
  h.history.assign(n_bars, {});
  h.last_forces.assign(n_bars, std::array<double, 12>{});
  h.last_points.assign(n_bars, {});
  if (with_bank) {
    KelvinRateBank bank;
    bank.gamma.assign(n_bars, std::vector<std::array<double, 12>>(n_taus, std::array<double, 12>{}));
    // The copy gives targets the same bars-by-taus shape as gamma, all zeros, so one pair of
    // indices is valid in both.
    bank.targets = bank.gamma;
    bank.cursors.assign(n_bars, 0);
    h.rate_bank = std::move(bank);
  }
  return h;
}

}  // namespace

// A law that names no material applies to every bar; otherwise the ids must be equal.
bool law_covers(const TimeDependentConcrete& law, const Bar& bar) {
  return !law.material || *law.material == bar.material;
}

// Refuses a law whose named material no bar uses, since it would act on nothing. The ids gathered
// on the way serve only the error, and a model without bars fails here with an empty list.
Status<AnalysisError> check_law_scope(const Model& model, const TimeDependentConcrete& law) {
  if (!law.material) return Unit{};
  std::vector<Id> present;
  for (const Bar& b : model.bars) {
    if (b.material == *law.material) return Unit{};
    present.push_back(b.material);
  }
  // std::unique removes only neighbouring duplicates, so the sort has to come first: 3, 1, 3
  // becomes 1, 3, 3 and then 1, 3.
  std::sort(present.begin(), present.end());
  present.erase(std::unique(present.begin(), present.end()), present.end());
  return fail(AnalysisError(ae::LawMaterialAbsent{*law.material, std::move(present)}));
}

// Builds the state at t0 in an order that matters: the date, the model and the law's scope are
// checked first, then the per-bar tables are filled, and only then are the zero states made,
// because they read those tables.
Result<PhasingState, AnalysisError> new_state(const Model& model, const TimeDependentConcrete& law, double t0,
                                              CreepKernel kernel) {
  // A NaN start would pass every later date check, the backward one included;
  // creep and shrinkage have no value at an infinite age.
  if (!std::isfinite(t0)) return fail(AnalysisError(ae::DateNotFinite{"start date t0", t0}));
  auto maps = validate_model(model);
  if (!maps) return fail(AnalysisError(ae::ModelFailure{maps.error()}));
  if (auto scope = check_law_scope(model, law); !scope) return fail(std::move(scope).error());
  PhasingState st;
  // The state keeps the addresses of the model and the law, not copies, so both must outlive it
  // and every run that holds it.
  st.model = &model;
  st.law = &law;
  st.id_maps = std::move(maps).value();
  const std::size_t nb = model.bars.size();
  st.bar_rigidities.reserve(nb);
  st.bar_modulus.reserve(nb);
  st.bar_lengths.reserve(nb);
  for (const Bar& b : model.bars) {
    auto mi = st.id_maps.materials.find(b.material);
    if (!mi)
      return fail(AnalysisError(ae::AssemblyFailure{"bad reference: phasing: bar " + std::to_string(b.id) +
                                                    " material"}));
    auto si = st.id_maps.sections.find(b.section);
    if (!si)
      return fail(AnalysisError(ae::AssemblyFailure{"bad reference: phasing: bar " + std::to_string(b.id) +
                                                    " section"}));
    const double e = model.materials[*mi].e;
    // The three tables grow together, one entry per bar in model order, so that position p in each
    // of them means model.bars[p]. Skipping a bar in this loop would shift the entries of all
    // later bars.
    st.bar_rigidities.push_back(bar_rigidity(model.sections[*si].kind, e));
    st.bar_modulus.push_back(e);
    st.bar_lengths.push_back(detail::member_length(model, st.id_maps, b));
  }
  st.t0_start = t0;
  st.kernel = std::move(kernel);
  st.cache = std::make_shared<ActiveSystemCache>();
  EvolvingState& ev = st.ev;
  // Needs st.model, id_maps and bar_lengths, all set above. The three ledgers start as copies of
  // this zero state, which gives them the same layout as acc; accumulate_state and
  // phasage_weighted pair entries by position and rely on that.
  ev.acc = scatter_zero_increment(st);
  ev.ledger_g = ev.acc;
  ev.ledger_po = ev.acc;
  ev.ledger_dp = ev.acc;
  ev.date = t0;
  // The starting value is the shrinkage the law gives at t0, not zero, so a difference taken
  // against it does not count what came before the start.
  ev.shr_prev = hereditary::shrinkage(law, t0);
  ev.regime = AnalysisRegime::Linear;
  return st;
}

// The modulus is asked for only when t0 is positive; otherwise the error carries 0.0 in its place.
// The test is written as e0 > 0, so a NaN modulus is refused as well.
Status<AnalysisError> check_start_age(const TimeDependentConcrete& law, double t0) {
  const double e0 = t0 > 0 ? hereditary::modulus(law, t0) : 0.0;
  if (t0 > 0 && e0 > 0) return Unit{};
  return fail(AnalysisError(ae::StartAgeRefused{t0, e0}));
}

// The law is asked once whether it refuses the age. A refusal matters only if some bar creeps: the
// first such bar is named in the error, and with none the age is accepted. The callback receives
// the bar's position in the model, not its id.
Status<AnalysisError> check_loading_age(const Model& model, const TimeDependentConcrete& law, double t0,
                                        const std::function<bool(std::size_t)>& creeps) {
  const auto why = hereditary::loading_age_refusal(law, "t0", t0);
  if (!why) return Unit{};
  for (std::size_t j = 0; j < model.bars.size(); ++j)
    if (creeps(j)) return fail(AnalysisError(ae::LoadingAgeRefused{model.bars[j].id, *why}));
  return Unit{};
}

Result<PhasageRun, AnalysisError> new_run(const Model& model, const TimeDependentConcrete& law, double t0,
                                          CreepKernel kernel) {
  // A model with cables is turned away before anything is built, with the name of the entry point
  // that takes it.
  if (!model.cables.empty())
    return fail(cable_model_rejected("solve_phasage", "run the timeline with solve_phasage_cables"));
  // The kind of kernel and the number of taus are read here because new_state takes the kernel by
  // move. Afterwards the kelvin pointer is only compared with null, as what it points to has been
  // moved from.
  const bool volterra = std::holds_alternative<hereditary::VolterraKernel>(kernel);
  const auto* kelvin = std::get_if<hereditary::KelvinChainKernel>(&kernel);
  const std::size_t n_taus = kelvin ? kelvin->fit.taus.size() : 0;
  TAVO_TRY(PhasingState st, new_state(model, law, t0, std::move(kernel)));
  if (auto r = check_start_age(law, t0); !r) return fail(std::move(r).error());
  // Only the Volterra and Kelvin chain kernels get hereditary records, and only the chain gets a
  // rate bank; with another kernel the field stays as new_state left it.
  if (volterra || kelvin) st.ev.hereditary = rate_bank_init(model.bars.size(), kelvin != nullptr, n_taus);
  PhasageRun run;
  run.state = std::move(st);
  return run;
}

// The section comes as an argument instead of from the bar, so that set_bar_terms can pass an
// override. A failed lookup throws rather than returning an error: validation has already resolved
// these ids, so a miss is a programming mistake, not bad input.
void fill_bar_terms(const Model& m, const IdMaps& maps, std::size_t p, Id section, double length, BarState& b) {
  const Bar& bar = m.bars[p];
  const auto si = maps.sections.find(section);
  const auto mi = maps.materials.find(bar.material);
  if (!si || !mi) throw std::logic_error("phasing: a bar's section or material left the validated model");
  // As the static recovery: mid-span section, G from the material's nu.
  const Props mid = props_at(m.sections[*si].kind, 0.5);
  const double e = m.materials[*mi].e;
  // The isotropic relation G = E / (2 (1 + nu)): with e = 30000 and nu = 0.2 this gives 30000 /
  // 2.4 = 12500.
  const double g = e / (2.0 * (1.0 + m.materials[*mi].nu));
  b.eiy = e * mid.iy;
  b.eiz = e * mid.iz;
  // sy and sz may be absent from the section's properties; the matching term is then stored as
  // 0.0.
  b.gasy = mid.sy ? g * *mid.sy : 0.0;
  b.gasz = mid.sz ? g * *mid.sz : 0.0;
  b.ea = e * mid.sx;
  b.gj = g * mid.ix;
  b.soil = bar_soil_segments(bar.soil, bar.soil_zones, length);
  b.varying = varying_section(m.sections[*si].kind, e, g);
}

// Overrides are looked up by bar id, while the bar and its length are found by position p. An
// override changes the section only; material, soil and length remain the bar's own.
void set_bar_terms(const PhasingState& st, std::size_t p, BarState& b) {
  const Bar& bar = st.model->bars[p];
  Id section = bar.section;
  if (auto it = st.ev.section_overrides.find(bar.id); it != st.ev.section_overrides.end()) section = it->second;
  fill_bar_terms(*st.model, st.id_maps, p, section, st.bar_lengths[p], b);
}

// Makes a state of zeros with the full layout of the model. Each node owns six consecutive
// entries, so component 1 of the node at position 2 sits at 6 * 2 + 1 = 13. The bar rows follow
// model order and already carry their terms, read with the section overrides in force.
CaseState scatter_zero_increment(const PhasingState& st) {
  CaseState c;
  const std::size_t nn = st.model->nodes.size();
  c.u_full.assign(6 * nn, 0.0);
  c.reactions.assign(6 * nn, 0.0);
  c.bar_forces.resize(st.model->bars.size());
  for (std::size_t p = 0; p < st.model->bars.size(); ++p) {
    c.bar_forces[p].bar = st.model->bars[p].id;
    c.bar_forces[p].length = st.bar_lengths[p];
    set_bar_terms(st, p, c.bar_forces[p]);
  }
  c.case_id = kPhasingCaseId;
  c.non_superposable = true;
  return c;
}

namespace {
// Where a span item acts: one abscissa, or one stretch for a strain.
bool same_place(const SpanPointForce& a, const SpanPointForce& b) { return a.xi == b.xi; }
// Abscissae are compared exactly, with no tolerance: two items that differ in the last bit remain
// separate entries.
bool same_place(const SpanDislocation& a, const SpanDislocation& b) { return a.xi == b.xi; }
// Both ends must match, so stretches that overlap or share one end are kept apart.
bool same_place(const SpanStrain& a, const SpanStrain& b) { return a.xi0 == b.xi0 && a.xi1 == b.xi1; }

// target += k * added, item by item: an item at the place of one already
// held is summed into it (and leaves the list when it sums to zero), any
// other joins the end of the list; a zero item is not added. A load taken
// off again thus leaves nothing to read along the bar, and nothing that a
// save point would have to refuse.
template <class Item, std::size_t N>
void add_span_items(std::vector<Item>& target, const std::vector<Item>& added, double k,
                    std::array<double, N> Item::*values) {
  // Written as !(x == 0.0) so that a NaN counts as non-zero: it stays in the list, where
  // check_finite can find and report it. Negative zero counts as zero.
  const auto zero = [](const std::array<double, N>& v) {
    for (double x : v)
      if (!(x == 0.0)) return false;
    return true;
  };
  for (const Item& p : added) {
    std::array<double, N> v;
    for (std::size_t c = 0; c < N; ++c) v[c] = k * (p.*values)[c];
    // The search also sees items pushed earlier in this same call, so two entries of added at one
    // place end up as one. The target must be a different vector from added, since the loop pushes
    // into and erases from it while reading added.
    auto same = std::find_if(target.begin(), target.end(), [&](const Item& q) { return same_place(q, p); });
    if (same == target.end()) {
      if (!zero(v)) {
        // Copying the whole item carries its place along; only the values are then replaced by the
        // scaled ones.
        Item item = p;
        item.*values = v;
        target.push_back(item);
      }
      continue;
    }
    // Holding 10 at xi = 0.5 and adding 4 there with k = -2.5 gives 0, and the item is erased. It
    // goes only when all N components are exactly zero; a rounding residue keeps it.
    for (std::size_t c = 0; c < N; ++c) ((*same).*values)[c] += v[c];
    if (zero((*same).*values)) target.erase(same);
  }
}
}  // namespace

// The member pointer tells the shared template which array to scale and sum, and the item type
// picks the same_place overload.
void add_point_forces(std::vector<SpanPointForce>& target, const std::vector<SpanPointForce>& added, double k) {
  add_span_items(target, added, k, &SpanPointForce::f);
}

void add_dislocations(std::vector<SpanDislocation>& target, const std::vector<SpanDislocation>& added, double k) {
  add_span_items(target, added, k, &SpanDislocation::jump);
}

void add_span_strains(std::vector<SpanStrain>& target, const std::vector<SpanStrain>& added, double k) {
  add_span_items(target, added, k, &SpanStrain::coef);
}

// Sums what an increment adds to a bar. The section and stiffness terms are not summed, since they
// describe the structure; accumulate_state takes them over by copy_bar_terms.
void add_bar_increment(BarState& t, const BarForces& inc) {
  add_beam_column_parts(t, inc);
  for (int k = 0; k < 12; ++k) {
    t.f_local[k] += inc.f_local[k];
    t.d_local[k] += inc.d_local[k];
  }
  for (std::size_t d = 0; d < 3; ++d)
    for (std::size_t k = 0; k < 3; ++k) t.span_load[d][k] += inc.span_load[d][k];
  add_point_forces(t.point_forces, inc.point_forces, 1.0);
  add_dislocations(t.dislocations, inc.dislocations, 1.0);
  add_span_strains(t.strains, inc.strains, 1.0);
}

// Empties what add_bar_increment accumulates, but leaves the bar's id, length and the terms set by
// fill_bar_terms, so the row can take increments again at once.
void clear_bar_state(BarState& b) {
  b.f_local.fill(0.0);
  b.d_local.fill(0.0);
  b.span_load = {};
  b.point_forces.clear();
  b.dislocations.clear();
  b.strains.clear();
  b.beam_column = nullptr;
}

// Adds by position, not by id, so both states must list nodes and bars in the same order. Where
// the sizes differ, only the common length is summed and the rest of t is left unchanged.
void accumulate_state(CaseState& t, const CaseState& inc) {
  const std::size_t nu = std::min(t.u_full.size(), inc.u_full.size());
  for (std::size_t i = 0; i < nu; ++i) t.u_full[i] += inc.u_full[i];
  const std::size_t nr = std::min(t.reactions.size(), inc.reactions.size());
  for (std::size_t i = 0; i < nr; ++i) t.reactions[i] += inc.reactions[i];
  const std::size_t nb = std::min(t.bar_forces.size(), inc.bar_forces.size());
  for (std::size_t b = 0; b < nb; ++b) {
    BarState& tb = t.bar_forces[b];
    const BarState& ib = inc.bar_forces[b];
    add_bar_increment(tb, ib);
    // The state reads along its bars with the structure as it now stands.
    copy_bar_terms(tb, ib);
  }
}

// Scales results only; lengths and stiffness terms stay. apply_jack_to_zero uses it on a unit
// jack: a reaction of 12 that changes by -3 per unit needs k = -12 / -3 = 4, which brings 12 + 4 *
// (-3) to zero. move_prestress_shares uses k = -1 to take a share out of a ledger.
void scale_state(CaseState& s, double k) {
  for (double& v : s.u_full) v *= k;
  for (double& v : s.reactions) v *= k;
  for (BarState& b : s.bar_forces) {
    scale_beam_column_parts(b, k);
    for (int i = 0; i < 12; ++i) {
      b.f_local[i] *= k;
      b.d_local[i] *= k;
    }
    for (auto& row : b.span_load)
      for (double& c : row) c *= k;
    if (!b.point_forces.empty()) {
      // The scaled items go into a fresh list because add_span_items sums into matching places:
      // run on the list itself, k = 2 would give three times the value. Items that scale to zero
      // drop out on the way.
      std::vector<SpanPointForce> scaled;
      add_point_forces(scaled, b.point_forces, k);
      b.point_forces = std::move(scaled);
    }
    if (!b.dislocations.empty()) {
      std::vector<SpanDislocation> scaled;
      add_dislocations(scaled, b.dislocations, k);
      b.dislocations = std::move(scaled);
    }
    if (!b.strains.empty()) {
      std::vector<SpanStrain> scaled;
      add_span_strains(scaled, b.strains, k);
      b.strains = std::move(scaled);
    }
  }
}

// The first reason wins and later ones are ignored, so the text names the event that first made
// the split by origin unusable.
void invalidate_ledgers(PhasingState& st, std::string text) {
  if (!st.ev.ledger_invalidated_by) st.ev.ledger_invalidated_by = std::move(text);
}

namespace detail {

// Only records a reason; the numbers in the ledgers are not touched.
void invalidate_ledgers_by_regime(PhasingState& st, std::string_view what, AnalysisRegime regime, double date) {
  invalidate_ledgers(st, std::string(what) + " solved under the " + std::string(regime_word(regime)) +
                             " regime at date " + note_date_text(date) +
                             " (weighting the ledgers adds them by superposition \xE2\x80\x94 linear-regime "
                             "timelines only; the raw ledgers stay readable and their sum still reproduces "
                             "the master state)");
}

AnalysisError zero_length_bar(const char* role, Id bar) {
  return ae::AssemblyFailure{"bad reference: " + std::string(role) + " bar " + std::to_string(bar) +
                             " local frame: zero length"};
}

// The role goes into the error text: release_loads passes "release", so bar 7 would read "bad
// reference: release bar 7 local frame: zero length". The node lookups are dereferenced untested,
// as in member_length.
Result<BarFrame, AnalysisError> member_frame(const Model& m, const IdMaps& maps, const Bar& b, const char* role) {
  auto fr = bar_member_frame(m.nodes[*maps.nodes.find(b.n1)].pos, m.nodes[*maps.nodes.find(b.n2)].pos, b);
  if (!fr) return fail(zero_length_bar(role, b.id));
  return *fr;
}

}  // namespace detail

namespace {
// The first NaN or infinity among the numbers a state reports, with its
// path (written out for that number only): an increment that overflowed
// leaves no result to sign.
Status<AnalysisError> check_finite(const std::string& name, const CaseState& c) {
  const auto scan = [](const auto& values, const auto& field) -> Status<AnalysisError> {
    for (std::size_t i = 0; i < std::size(values); ++i)
      if (!std::isfinite(values[i]))
        return fail(AnalysisError(ae::PhasageNotFinite{field() + "[" + std::to_string(i) + "]", values[i]}));
    return Unit{};
  };
  if (auto r = scan(c.u_full, [&] { return name + ".u_full"; }); !r) return r;
  if (auto r = scan(c.reactions, [&] { return name + ".reactions"; }); !r) return r;
  for (std::size_t p = 0; p < c.bar_forces.size(); ++p) {
    const BarState& b = c.bar_forces[p];
    // Builds the path of one bar's field; with scan's own index the result reads like
    // final_state.bar_forces[2].point_forces[0].f[1].
    const auto at = [&](const char* key, std::optional<std::size_t> i = std::nullopt) {
      std::string s = name + ".bar_forces[" + std::to_string(p) + "]." + key;
      return i ? s + "[" + std::to_string(*i) + "]" : s;
    };
    if (auto r = scan(b.f_local, [&] { return at("f_local"); }); !r) return r;
    if (auto r = scan(b.d_local, [&] { return at("d_local"); }); !r) return r;
    for (std::size_t d = 0; d < 3; ++d)
      if (auto r = scan(b.span_load[d], [&] { return at("span_load", d); }); !r) return r;
    for (std::size_t i = 0; i < b.point_forces.size(); ++i)
      if (auto r = scan(b.point_forces[i].f, [&] { return at("point_forces", i) + ".f"; }); !r) return r;
    for (std::size_t i = 0; i < b.dislocations.size(); ++i)
      if (auto r = scan(b.dislocations[i].jump, [&] { return at("dislocations", i) + ".jump"; }); !r) return r;
    for (std::size_t i = 0; i < b.strains.size(); ++i)
      if (auto r = scan(b.strains[i].coef, [&] { return at("strains", i) + ".coef"; }); !r) return r;
  }
  return Unit{};
}
}  // namespace

// Consumes the run: its records are moved into the outcome before the checks, so after a failure
// there is neither an outcome nor a usable run. The checks go through the final state, then the
// etats in order, then the ledgers, and the first bad number is the one reported.
Result<PhasageOutcome, AnalysisError> finish(PhasageRun&& run) {
  EvolvingState& ev = run.state.ev;
  PhasageOutcome o;
  o.etats = std::move(ev.etats);
  o.final_state = std::move(ev.acc);
  o.snapshots = std::move(run.snapshots);
  o.ledger_g = std::move(ev.ledger_g);
  o.ledger_po = std::move(ev.ledger_po);
  o.ledger_dp = std::move(ev.ledger_dp);
  o.ledger_invalidated_by = std::move(ev.ledger_invalidated_by);
  o.placements.reserve(ev.placements.size());
  // The map's keys are dropped; the rows go out in the map's iteration order.
  for (auto& [node, p] : ev.placements) o.placements.push_back(p);
  o.section_stages = std::move(ev.section_stages);
  o.regime_stamps = std::move(ev.regime_stamps);
  o.resumed_from = std::move(run.resumed_from);
  if (auto r = check_finite("final_state", o.final_state); !r) return fail(std::move(r).error());
  for (std::size_t i = 0; i < o.etats.size(); ++i)
    if (auto r = check_finite("etats[" + std::to_string(i) + "]", o.etats[i].state); !r)
      return fail(std::move(r).error());
  // The ledgers are checked even when a reason for their invalidation is set, because the raw
  // values are handed out all the same.
  const std::pair<const char*, const CaseState*> ledgers[] = {
      {"ledger_g", &o.ledger_g}, {"ledger_po", &o.ledger_po}, {"ledger_dp", &o.ledger_dp}};
  for (const auto& [name, l] : ledgers)
    if (auto r = check_finite(name, *l); !r) return fail(std::move(r).error());
  return o;
}

// Copies from a const run, so the timeline can go on after a save point. The fingerprints of the
// model and the law, along with t0, are stored with the state to tell what it was computed from.
SauverState capture_sauver_snapshot(const PhasageRun& run, const std::string& label) {
  const PhasingState& st = run.state;
  const EvolvingState& ev = st.ev;
  SauverState s;
  s.label = label;
  s.model_fingerprint = structural_fingerprint(*st.model);
  s.concrete_fingerprint = hereditary::concrete_fingerprint(*st.law);
  s.t0_start = st.t0_start;
  detail::copy_run_fields(ev, s);
  s.hinges = hinge_rows(st);
  for (const auto& [node, sup] : ev.support_overrides) s.support_overrides.push_back(sup);
  for (const auto& [node, p] : ev.placements) s.placements.push_back(p);
  return s;
}

Result<std::pair<CaseState, CaseState>, AnalysisError> envelope_states(const std::vector<CaseState>& states) {
  if (states.empty()) return fail(AnalysisError(ae::PhasingChainFailure{kEmptyEnvelopeSelection}));
  // An empty result is always read as a shape mismatch, which is why the empty list is caught
  // before this call.
  auto env = phasage_envelope(states);
  if (!env) return fail(AnalysisError(ae::PhasingChainFailure{kEnvelopeShapeMismatch}));
  return std::move(*env);
}

namespace {
// ((g a + v) + po b) + dp c, each product rounded before its addition (the
// build never contracts into fused multiply-adds: ISO mode, baseline x86-64).
double weigh(double v, double g, double po, double dp, double a, double b, double c) {
  const double ga = g * a, pb = po * b, dc = dp * c;
  // The grouping is part of the result, as floating-point addition is not associative. With v =
  // 100, g = 60 and weights 1.5, 1, 1, a is 0.5 and b and c are 0: 30 + 100 = 130.
  return ((ga + v) + pb) + dc;
}
}  // namespace

// Starts from the final state and adds the excess of each ledger, instead of summing the weighted
// ledgers. Everything is checked before anything is computed: finite weights, then the
// invalidation note, then the layouts.
Result<CaseState, AnalysisError> phasage_weighted(const CaseState& lg, const CaseState& lpo, const CaseState& ldp,
                                                  const std::optional<std::string>& note, const CaseState& fin,
                                                  double w_g, double w_po, double w_dp) {
  const std::pair<const char*, double> weights[] = {{"w_g", w_g}, {"w_po", w_po}, {"w_dp", w_dp}};
  for (const auto& [name, w] : weights)
    if (!std::isfinite(w)) return fail(AnalysisError(ae::WeightNotFinite{name, w}));
  if (note) return fail(AnalysisError(ae::LedgersInvalidated{*note}));
  const std::pair<const char*, const CaseState*> ledgers[] = {
      {"weighted.s_g", &lg}, {"weighted.s_po", &lpo}, {"weighted.s_dp", &ldp}};
  for (const auto& [name, l] : ledgers) {
    const std::pair<const char*, std::pair<std::size_t, std::size_t>> fields[] = {
        {"u_full", {l->u_full.size(), fin.u_full.size()}},
        {"reactions", {l->reactions.size(), fin.reactions.size()}},
        {"bar_forces", {l->bar_forces.size(), fin.bar_forces.size()}}};
    // The loops below index all three ledgers with the sizes of fin, so a shorter ledger would be
    // read past its end. Only the counts are compared; the rows are taken to be in the same order.
    for (const auto& [field, n] : fields)
      if (n.first != n.second)
        return fail(AnalysisError(
            ae::SnapshotLayoutMismatch{std::string(name) + "." + field, n.first, n.second}));
  }
  // The final state already holds each origin once, so only the difference from 1 is added: a
  // weight of 1 adds nothing, and a weight of 0 gives -1 and takes the origin out.
  const double a = w_g - 1.0, b = w_po - 1.0, c = w_dp - 1.0;
  // Copying fin brings over the bar ids, lengths, section terms and case fields, which are not
  // weighted.
  CaseState out = fin;
  for (std::size_t i = 0; i < out.u_full.size(); ++i)
    out.u_full[i] = weigh(fin.u_full[i], lg.u_full[i], lpo.u_full[i], ldp.u_full[i], a, b, c);
  for (std::size_t i = 0; i < out.reactions.size(); ++i)
    out.reactions[i] = weigh(fin.reactions[i], lg.reactions[i], lpo.reactions[i], ldp.reactions[i], a, b, c);
  for (std::size_t p = 0; p < out.bar_forces.size(); ++p) {
    for (int k = 0; k < 12; ++k) {
      out.bar_forces[p].f_local[k] =
          weigh(fin.bar_forces[p].f_local[k], lg.bar_forces[p].f_local[k], lpo.bar_forces[p].f_local[k],
                ldp.bar_forces[p].f_local[k], a, b, c);
      out.bar_forces[p].d_local[k] =
          weigh(fin.bar_forces[p].d_local[k], lg.bar_forces[p].d_local[k], lpo.bar_forces[p].d_local[k],
                ldp.bar_forces[p].d_local[k], a, b, c);
    }
    for (std::size_t d = 0; d < 3; ++d)
      for (std::size_t k = 0; k < 3; ++k)
        out.bar_forces[p].span_load[d][k] =
            weigh(fin.bar_forces[p].span_load[d][k], lg.bar_forces[p].span_load[d][k],
                  lpo.bar_forces[p].span_load[d][k], ldp.bar_forces[p].span_load[d][k], a, b, c);
    // Point by point in the order of weigh: the final state's forces, then
    // the weighted excess of S(G), S(Po) and S(dP) at the same abscissae.
    add_point_forces(out.bar_forces[p].point_forces, lg.bar_forces[p].point_forces, a);
    // A weight of 1 makes the factor 0, and zero items are not added, so the list stays as it was.
    // With weight 0, a force of 8 that came from this ledger alone becomes 8 - 8 = 0 and leaves
    // the list.
    add_point_forces(out.bar_forces[p].point_forces, lpo.bar_forces[p].point_forces, b);
    add_point_forces(out.bar_forces[p].point_forces, ldp.bar_forces[p].point_forces, c);
    add_dislocations(out.bar_forces[p].dislocations, lg.bar_forces[p].dislocations, a);
    add_dislocations(out.bar_forces[p].dislocations, lpo.bar_forces[p].dislocations, b);
    add_dislocations(out.bar_forces[p].dislocations, ldp.bar_forces[p].dislocations, c);
    add_span_strains(out.bar_forces[p].strains, lg.bar_forces[p].strains, a);
    add_span_strains(out.bar_forces[p].strains, lpo.bar_forces[p].strains, b);
    add_span_strains(out.bar_forces[p].strains, ldp.bar_forces[p].strains, c);
  }
  return out;
}

}  // namespace tavo::phasing

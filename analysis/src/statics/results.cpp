/*
 * Answers queries on solved load cases and derives new cases from them. Node queries turn an id
 * and a DOF into a position in a case's vectors through node_index; bar queries go through
 * bar_index, with a small locked cache in front for repeated reads. Combinations sum scaled cases
 * and envelopes bound states entry by entry, both only after the layouts are found to match.
 * results_of_cases builds the indexes the lookups rely on, so the cases must be in place before
 * index_bars runs. Separate helpers fill bed and section data into bar records, pairing records
 * with the model's bars by position.
 */
#include <algorithm>
#include <cmath>
#include <mutex>

#include "tavo/analysis/statics/results.hpp"
#include "tavo/model/queries.hpp"
#include "tavo/model/validate.hpp"

#include "statics/on_demand.hpp"

namespace tavo {

namespace {

// Position of a node's DOF in a case's full-layout vectors.
std::optional<std::uint64_t> full_position(const Results& r, std::uint64_t case_index, Id node, std::uint64_t dof) {
  if (dof >= r.dofs_per_node || r.node_index.empty()) return std::nullopt;
  auto it = r.node_index.find(node);
  if (it == r.node_index.end()) return std::nullopt;
  if (case_index >= r.cases.size()) return std::nullopt;
  // With 6 DOFs per node, DOF 1 of the node at index 2 is entry 6 * 2 + 1 = 13. The position is
  // not checked against a vector's length here; node_disp and reaction do that.
  return r.dofs_per_node * it->second + dof;
}

// Two states can be added or bounded entry by entry only when they describe
// the same structure: same layout lengths and the same bars in the same order.
bool same_layout(const CaseResults& a, const CaseResults& b) {
  if (a.u_full.size() != b.u_full.size() || reaction_count(a) != reaction_count(b) ||
      bar_count(a) != bar_count(b))
    return false;
  // Equal on_demand values settle the match without comparing the bars one by one.
  if (a.on_demand && a.on_demand == b.on_demand) return true;
  for (std::size_t j = 0; j < bar_count(a); ++j)
    if (bar_id(a, j) != bar_id(b, j)) return false;
  return true;
}

// min/max where a NaN operand gives way to the other one.
double nan_min(double a, double b) {
  // A comparison with NaN is false, so without this test a NaN already in a would be returned and
  // stay in the bound. Two NaN operands still give NaN.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b < a ? b : a;
}
double nan_max(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b > a ? b : a;
}

}  // namespace

std::string case_out_of_range_text(std::uint64_t case_index, std::size_t count) {
  std::string s = "case index " + std::to_string(case_index) + " is out of range: these results hold ";
  // Returns before count - 1 is formed, which would wrap around for an unsigned zero.
  if (count == 0) return s + "no case";
  if (count == 1)
    s += "1 case, index 0";
  else
    s += std::to_string(count) + " cases, indices 0 to " + std::to_string(count - 1);
  return s + " (a case index counts from 0 in the order of the load cases; LoadCase.id counts from 1)";
}

std::string case_out_of_range_text(std::uint64_t case_index, const Results& r) {
  const std::size_t count = r.cases.size();
  // front() and back() below need at least one case, so empty results take the general text too.
  if (!r.cases_from_deck || count == 0) return case_out_of_range_text(case_index, count);
  std::string s = "case index " + std::to_string(case_index) + " is out of range: these results hold ";
  s += count == 1 ? "1 case, index 0" : std::to_string(count) + " cases, indices 0 to " + std::to_string(count - 1);
  s += " (a case index counts from 0 in the order of the deck's load_cases, whatever their ids: index 0 is " +
       load_case_subject(r.cases.front().case_id);
  if (count > 1) s += ", index " + std::to_string(count - 1) + " " + load_case_subject(r.cases.back().case_id);
  return s + ")";
}

void Results::index_bars() {
  // Positions come from the first case alone, so this has to run again whenever the cases are
  // replaced. emplace keeps the first position if an id occurs twice.
  bar_index.clear();
  if (cases.empty()) return;
  const CaseResults& first = cases.front();
  const std::size_t n = bar_count(first);
  bar_index.reserve(n);
  for (std::size_t j = 0; j < n; ++j) bar_index.emplace(bar_id(first, j), j);
}

std::optional<BarForces> Results::find_bar(std::uint64_t case_index, Id id) const {
  // The index is not checked here: the caller must pass a case_index below cases.size().
  const CaseResults& c = cases[case_index];
  const std::size_t n = bar_count(c);
  auto it = bar_index.find(id);
  // Bar ids are unique in a validated model; a case with another bar layout
  // than the first falls through to the scan.
  if (it != bar_index.end() && it->second < n && bar_id(c, it->second) == id) return bar_record(c, it->second);
  // Also reached when bar_index was never built; an id that is not in the case costs one pass over
  // its bars.
  for (std::size_t j = 0; j < n; ++j)
    if (bar_id(c, j) == id) return bar_record(c, j);
  return std::nullopt;
}

// The records last read along bars, the latest first: enough for a script
// reading bar by bar, or a few bars in turn, each a handful of kilobytes
// with its bed's solved axes.
struct Results::ReadingCache::Kept {
  static constexpr std::size_t kRecords = 64;
  // Guards entries. Lookups need it as well as insertions, because a hit reorders the list.
  std::mutex mutex;
  struct Entry {
    std::uint64_t case_index;
    Id id;
    std::shared_ptr<const BarForces> record;
  };
  std::vector<Entry> entries;
};

Results::ReadingCache::ReadingCache() : kept_(std::make_shared<Kept>()) {}

// The assigned cache's records are not taken over, and the old ones are dropped: both describe
// cases other than the ones this object will now hold.
Results::ReadingCache& Results::ReadingCache::operator=(const ReadingCache&) {
  kept_ = std::make_shared<Kept>();
  return *this;
}

// Returns a shared pointer, so a record stays valid for its reader even after it is pushed out of
// the cache; nullptr means a miss.
std::shared_ptr<const BarForces> Results::ReadingCache::find(std::uint64_t case_index, Id id) const {
  const std::lock_guard lock(kept_->mutex);
  auto& entries = kept_->entries;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].case_index == case_index && entries[i].id == id) {
      // The latest read first: a bar read value after value is found at once.
      if (i > 0) std::rotate(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(i),
                             entries.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      // The rotation has brought the match to the front: from a, b, c with the match at 2, the
      // order becomes c, a, b.
      return entries.front().record;
    }
  return nullptr;
}

void Results::ReadingCache::keep(std::uint64_t case_index, Id id, std::shared_ptr<const BarForces> record) const {
  const std::lock_guard lock(kept_->mutex);
  auto& entries = kept_->entries;
  // The last entry is the one read longest ago, so dropping it before the insertion keeps the list
  // at kRecords or fewer.
  if (entries.size() >= Kept::kRecords) entries.pop_back();
  entries.insert(entries.begin(), {case_index, id, std::move(record)});
}

std::shared_ptr<const BarForces> Results::bar_reading(std::uint64_t case_index, Id id) const {
  // The key is only the case index and the bar id, so a kept record assumes that the cases have
  // not changed since it was read.
  if (auto kept = reading.find(case_index, id)) return kept;
  // Built without holding the cache's lock. Two threads missing the same bar may each keep a
  // record; find then returns the one nearer the front.
  std::optional<BarForces> record = find_bar(case_index, id);
  // An unknown bar is not cached, so asking for it again repeats the search.
  if (!record) return nullptr;
  auto shared = std::make_shared<const BarForces>(std::move(*record));
  reading.keep(case_index, id, shared);
  return shared;
}

std::optional<double> Results::node_disp(std::uint64_t case_index, Id node, std::uint64_t dof) const {
  const auto k = full_position(*this, case_index, node, dof);
  // full_position has already checked case_index, so indexing cases is valid here; the length test
  // covers a vector shorter than the node layout.
  if (!k || *k >= cases[case_index].u_full.size()) return std::nullopt;
  return cases[case_index].u_full[*k];
}

std::optional<double> Results::reaction(std::uint64_t case_index, Id node, std::uint64_t dof) const {
  const auto k = full_position(*this, case_index, node, dof);
  if (!k || *k >= reaction_count(cases[case_index])) return std::nullopt;
  return reaction_entry(cases[case_index], *k);
}

std::optional<CaseResults> Results::combine_case(const std::vector<CombinationTerm>& terms) const {
  // An empty combination has no layout to take: refused like a bad index.
  if (terms.empty()) return std::nullopt;
  // Indices are checked for all terms first, since the loops below index cases with them.
  for (const auto& t : terms)
    if (t.case_index >= cases.size()) return std::nullopt;
  // A state marked non_superposable, such as an envelope bound, cannot be scaled and added, so one
  // such term refuses the whole combination.
  for (const auto& t : terms)
    if (cases[t.case_index].non_superposable) return std::nullopt;
  // The reference layout is the first case, whether or not a term uses it. It exists because the
  // terms are not empty and their indices are in range.
  const CaseResults& base = cases[0];
  for (const auto& t : terms)
    if (!same_layout(cases[t.case_index], base)) return std::nullopt;
  if (base.on_demand) {
    // Pointers into cases avoid copying whole states; they are used only during the call below.
    std::vector<std::pair<const CaseResults*, double>> scaled;
    for (const auto& t : terms) scaled.emplace_back(&cases[t.case_index], t.coefficient);
    return combine_on_demand(scaled);
  }

  CaseResults out;
  out.u_full.assign(base.u_full.size(), 0.0);
  out.reactions.assign(base.reactions.size(), 0.0);
  for (const auto& t : terms) {
    const CaseResults& c = cases[t.case_index];
    // With coefficients 1.35 and 1.5 on entries 10 and 4, the sum is 13.5 + 6 = 19.5. A case named
    // by two terms counts twice.
    for (std::size_t i = 0; i < out.u_full.size(); ++i) out.u_full[i] += t.coefficient * c.u_full[i];
  }
  for (const auto& t : terms) {
    const CaseResults& c = cases[t.case_index];
    for (std::size_t i = 0; i < out.reactions.size(); ++i) out.reactions[i] += t.coefficient * c.reactions[i];
  }
  out.bar_forces.reserve(base.bar_forces.size());
  for (std::size_t j = 0; j < base.bar_forces.size(); ++j) {
    const BarForces& b0 = base.bar_forces[j];
    BarForces b;
    b.bar = b0.bar;
    b.length = b0.length;
    // Stiffnesses and bed belong to the bar, not to the load, so they are taken once from the base
    // and not scaled.
    copy_bar_terms(b, b0);
    for (const auto& t : terms) {
      // Position j is the same bar in each term because same_layout compared the ids in order.
      const BarForces& s = cases[t.case_index].bar_forces[j];
      const double c = t.coefficient;
      // Adds onto the values of a default BarForces, so this relies on those being zero.
      for (std::size_t k = 0; k < 12; ++k) b.f_local[k] += c * s.f_local[k];
      for (std::size_t k = 0; k < 12; ++k) b.d_local[k] += c * s.d_local[k];
      add_scaled_span_loads(b, s, c);
    }
    out.bar_forces.push_back(std::move(b));
  }
  // The result stands for no single load case.
  out.case_id = -1;
  out.non_superposable = false;
  return out;
}

// Copies what describes the bar itself; the id and length are set by combine_case. A new field of
// this kind has to be added here, or combined bars lose it.
void copy_bar_terms(BarForces& to, const BarForces& from) {
  to.eiy = from.eiy;
  to.eiz = from.eiz;
  to.gasy = from.gasy;
  to.gasz = from.gasz;
  to.ea = from.ea;
  to.gj = from.gj;
  to.soil = from.soil;
  to.bed = from.bed;
  to.varying = from.varying;
}

Results results_of_cases(std::vector<CaseResults> cases, const Model& m) {
  Results r;
  r.cases = std::move(cases);
  r.node_index.reserve(m.nodes.size());
  // The node at position i owns entries 6i to 6i + 5 of the full-layout vectors, so this order
  // must be the one the cases were solved in.
  for (std::size_t i = 0; i < m.nodes.size(); ++i) r.node_index.emplace(m.nodes[i].id, i);
  r.dofs_per_node = 6;
  r.index_bars();
  r.structure = structure_of(m);
  return r;
}

namespace {

// Derived cases (a combination, an envelope) over the same structure and
// numbering as the states they come from.
Results with_layout_of(const Results& from, std::vector<CaseResults> cases) {
  // The reading cache is not passed on, since its records belong to the source's cases, whose
  // indices mean something else here.
  Results r;
  r.cases = std::move(cases);
  r.node_index = from.node_index;
  r.dofs_per_node = from.dofs_per_node;
  r.bar_index = from.bar_index;
  r.structure = from.structure;
  return r;
}

}  // namespace

std::optional<Results> Results::combine(const std::vector<CombinationTerm>& terms) const {
  auto c = combine_case(terms);
  if (!c) return std::nullopt;
  std::vector<CaseResults> cases;
  cases.push_back(std::move(*c));
  return with_layout_of(*this, std::move(cases));
}

std::shared_ptr<const Model> structure_of(const Model& m) {
  // The results own this copy, so it does not follow later changes to m.
  return std::make_shared<const Model>(clone_without_loads(m));
}

void attach_bar_beds(const Model& m, CaseResults& state) {
  std::unordered_map<Id, std::size_t> node_of;
  node_of.reserve(m.nodes.size());
  for (std::size_t i = 0; i < m.nodes.size(); ++i) node_of.emplace(m.nodes[i].id, i);
  // Records and bars are paired by position without comparing ids, so bar_forces must follow the
  // order of m.bars.
  for (std::size_t p = 0; p < state.bar_forces.size() && p < m.bars.size(); ++p) {
    const Bar& b = m.bars[p];
    if (!has_winkler_soil(b)) {
      // Clears any bed left from before, so that a bar without one does not keep old segments.
      state.bar_forces[p].soil.clear();
      continue;
    }
    const auto n1 = node_of.find(b.n1), n2 = node_of.find(b.n2);
    if (n1 == node_of.end() || n2 == node_of.end()) continue;  // left to the model's validation
    const Vec3& a = m.nodes[n1->second].pos;
    const Vec3& c = m.nodes[n2->second].pos;
    // Straight distance between the end nodes: from (0, 0, 0) to (3, 4, 0) it is 5.
    const double length = std::sqrt((c.x - a.x) * (c.x - a.x) + (c.y - a.y) * (c.y - a.y) + (c.z - a.z) * (c.z - a.z));
    state.bar_forces[p].soil = bar_soil_segments(b.soil, b.soil_zones, length);
  }
}

void attach_bar_sections(const Model& m, const std::vector<std::pair<Id, Id>>& section_overrides,
                         CaseResults& state) {
  std::unordered_map<Id, std::size_t> section_of, material_of;
  for (std::size_t i = 0; i < m.sections.size(); ++i) section_of.emplace(m.sections[i].id, i);
  for (std::size_t i = 0; i < m.materials.size(); ++i) material_of.emplace(m.materials[i].id, i);
  std::unordered_map<Id, Id> overridden;
  // Assignment lets the last override of a bar win, whereas the emplace calls above keep the first
  // of two equal ids.
  for (const auto& [bar, section] : section_overrides) overridden[bar] = section;
  for (std::size_t p = 0; p < state.bar_forces.size() && p < m.bars.size(); ++p) {
    const Bar& b = m.bars[p];
    const auto o = overridden.find(b.id);
    // An override replaces only the section; the material still comes from the bar.
    const auto s = section_of.find(o == overridden.end() ? b.section : o->second);
    const auto mat = material_of.find(b.material);
    if (s == section_of.end() || mat == material_of.end()) continue;  // left to the model's validation
    const Material& material = m.materials[mat->second];
    // Isotropic shear modulus: e = 210 and nu = 0.3 give 210 / 2.6, about 80.8.
    const double g = material.e / (2.0 * (1.0 + material.nu));
    const SectionKind& kind = m.sections[s->second].kind;
    state.bar_forces[p].varying = varying_section(kind, material.e, g);
    // E A and G J of the section at mid-span, as the static recovery and
    // the phasing states take them.
    const Props mid = section_props_at(kind, 0.5);
    state.bar_forces[p].ea = material.e * mid.sx;
    state.bar_forces[p].gj = g * mid.ix;
  }
}

namespace {

// Widens the bounds lo and hi (states held in full, one layout) to s.
void widen(CaseResults& lo, CaseResults& hi, const CaseResults& s) {
  // lo and hi are indexed by the lengths of s, so the caller must have checked the layouts. Each
  // entry is bounded on its own, so one bound may mix values from several states. Other bar data
  // stays as it was in the first state.
  for (std::size_t i = 0; i < s.u_full.size(); ++i) {
    lo.u_full[i] = nan_min(lo.u_full[i], s.u_full[i]);
    hi.u_full[i] = nan_max(hi.u_full[i], s.u_full[i]);
  }
  for (std::size_t i = 0; i < s.reactions.size(); ++i) {
    lo.reactions[i] = nan_min(lo.reactions[i], s.reactions[i]);
    hi.reactions[i] = nan_max(hi.reactions[i], s.reactions[i]);
  }
  for (std::size_t j = 0; j < s.bar_forces.size(); ++j) {
    const BarForces& b = s.bar_forces[j];
    for (std::size_t k = 0; k < 12; ++k) {
      lo.bar_forces[j].f_local[k] = nan_min(lo.bar_forces[j].f_local[k], b.f_local[k]);
      hi.bar_forces[j].f_local[k] = nan_max(hi.bar_forces[j].f_local[k], b.f_local[k]);
      lo.bar_forces[j].d_local[k] = nan_min(lo.bar_forces[j].d_local[k], b.d_local[k]);
      hi.bar_forces[j].d_local[k] = nan_max(hi.bar_forces[j].d_local[k], b.d_local[k]);
    }
  }
}

void mark_bounds(CaseResults& lo, CaseResults& hi) {
  for (CaseResults* c : {&lo, &hi}) {
    c->case_id = -1;
    // Makes combine_case refuse the bounds as terms: sums of separate extremes are not a state of
    // the structure.
    c->non_superposable = true;
    c->envelope_bound = true;
  }
}

}  // namespace

std::optional<std::pair<CaseResults, CaseResults>> phasage_envelope(const std::vector<CaseResults>& states) {
  if (states.empty()) return std::nullopt;
  const CaseResults& first = states.front();
  for (const auto& s : states)
    if (!same_layout(s, first)) return std::nullopt;
  // Both bounds start as the first state, so a single state gives lo equal to hi and the loop
  // starts at 1.
  CaseResults lo = with_records(first), hi = lo;
  // widen reads the vectors directly, so an on-demand state has its records written out first.
  for (std::size_t n = 1; n < states.size(); ++n) widen(lo, hi, states[n].on_demand ? with_records(states[n]) : states[n]);
  mark_bounds(lo, hi);
  return std::make_pair(std::move(lo), std::move(hi));
}

std::optional<Results> Results::envelope(const std::vector<std::vector<CombinationTerm>>& combos) const {
  if (combos.empty()) return std::nullopt;
  // One combination at a time: the bounds are all that is kept.
  std::optional<CaseResults> lo, hi;
  for (const auto& terms : combos) {
    auto c = combine_case(terms);
    // One refused combination refuses the envelope, rather than leaving bounds that silently miss
    // it.
    if (!c) return std::nullopt;
    CaseResults s = c->on_demand ? with_records(*c) : std::move(*c);
    if (!lo) {
      // Copied before the move on the next line, which empties s.
      lo = s;
      hi = std::move(s);
      continue;
    }
    if (!same_layout(s, *lo)) return std::nullopt;
    widen(*lo, *hi, s);
  }
  // combos is not empty and its first combination has set both bounds, so they hold values here.
  mark_bounds(*lo, *hi);
  std::vector<CaseResults> cases;
  // Case 0 of the result is the lower bound and case 1 the upper one.
  cases.push_back(std::move(*lo));
  cases.push_back(std::move(*hi));
  return with_layout_of(*this, std::move(cases));
}

}  // namespace tavo

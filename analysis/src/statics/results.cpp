#include <cmath>

#include "tavo/analysis/results.hpp"

namespace tavo {

namespace {

std::optional<double> lookup(const Results& r, const std::vector<double> CaseResults::*list,
                             std::uint64_t case_index, Id node, std::uint64_t dof) {
  if (dof >= r.dofs_per_node || r.node_index.empty()) return std::nullopt;
  auto it = r.node_index.find(node);
  if (it == r.node_index.end()) return std::nullopt;
  if (case_index >= r.cases.size()) return std::nullopt;
  const auto& values = r.cases[case_index].*list;
  std::uint64_t k = r.dofs_per_node * it->second + dof;
  if (k >= values.size()) return std::nullopt;
  return values[k];
}

// Two states can be added or bounded entry by entry only when they describe
// the same structure: same layout lengths and the same bars in the same order.
bool same_layout(const CaseResults& a, const CaseResults& b) {
  if (a.u_full.size() != b.u_full.size() || a.reactions.size() != b.reactions.size() ||
      a.bar_forces.size() != b.bar_forces.size())
    return false;
  for (std::size_t j = 0; j < a.bar_forces.size(); ++j)
    if (a.bar_forces[j].bar != b.bar_forces[j].bar) return false;
  return true;
}

// min/max where a NaN operand gives way to the other one.
double nan_min(double a, double b) {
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

void Results::index_bars() {
  bar_index.clear();
  if (cases.empty()) return;
  const auto& bars = cases.front().bar_forces;
  bar_index.reserve(bars.size());
  for (std::size_t j = 0; j < bars.size(); ++j) bar_index.emplace(bars[j].bar, j);
}

const BarForces* Results::find_bar(std::uint64_t case_index, Id id) const {
  const auto& bars = cases[case_index].bar_forces;
  auto it = bar_index.find(id);
  // Bar ids are unique in a validated model; a case with another bar layout
  // than the first falls through to the scan.
  if (it != bar_index.end() && it->second < bars.size() && bars[it->second].bar == id) return &bars[it->second];
  for (const BarForces& b : bars)
    if (b.bar == id) return &b;
  return nullptr;
}

std::optional<double> Results::node_disp(std::uint64_t case_index, Id node, std::uint64_t dof) const {
  return lookup(*this, &CaseResults::u_full, case_index, node, dof);
}

std::optional<double> Results::reaction(std::uint64_t case_index, Id node, std::uint64_t dof) const {
  return lookup(*this, &CaseResults::reactions, case_index, node, dof);
}

std::optional<CaseResults> Results::combine_case(const std::vector<CombinationTerm>& terms) const {
  // An empty combination has no layout to take: refused like a bad index.
  if (terms.empty()) return std::nullopt;
  for (const auto& t : terms)
    if (t.case_index >= cases.size()) return std::nullopt;
  for (const auto& t : terms)
    if (cases[t.case_index].non_superposable) return std::nullopt;
  const CaseResults& base = cases[0];
  for (const auto& t : terms)
    if (!same_layout(cases[t.case_index], base)) return std::nullopt;

  CaseResults out;
  out.u_full.assign(base.u_full.size(), 0.0);
  out.reactions.assign(base.reactions.size(), 0.0);
  for (const auto& t : terms) {
    const CaseResults& c = cases[t.case_index];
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
    b.eiy = b0.eiy;
    b.eiz = b0.eiz;
    b.gasy = b0.gasy;
    b.gasz = b0.gasz;
    b.ea = b0.ea;
    b.gj = b0.gj;
    b.soil = b0.soil;
    b.varying = b0.varying;
    for (const auto& t : terms) {
      const BarForces& s = cases[t.case_index].bar_forces[j];
      const double c = t.coefficient;
      for (std::size_t k = 0; k < 12; ++k) b.f_local[k] += c * s.f_local[k];
      for (std::size_t k = 0; k < 12; ++k) b.d_local[k] += c * s.d_local[k];
      for (std::size_t d = 0; d < 3; ++d)
        for (std::size_t k = 0; k < 3; ++k) b.span_load[d][k] += c * s.span_load[d][k];
      for (const auto& p : s.point_forces) b.point_forces.push_back({p.xi, {c * p.f[0], c * p.f[1], c * p.f[2]}});
      for (const auto& d : s.dislocations) {
        SpanDislocation scaled{d.xi, {}};
        for (std::size_t k = 0; k < 6; ++k) scaled.jump[k] = c * d.jump[k];
        b.dislocations.push_back(scaled);
      }
      for (const auto& e : s.strains) {
        SpanStrain scaled = e;
        for (double& v : scaled.coef) v *= c;
        b.strains.push_back(scaled);
      }
    }
    out.bar_forces.push_back(std::move(b));
  }
  out.case_id = -1;
  out.non_superposable = false;
  return out;
}

std::optional<Results> Results::combine(const std::vector<CombinationTerm>& terms) const {
  auto c = combine_case(terms);
  if (!c) return std::nullopt;
  Results r;
  r.cases.push_back(std::move(*c));
  r.node_index = node_index;
  r.dofs_per_node = dofs_per_node;
  r.bar_index = bar_index;
  r.structure = structure;
  return r;
}

std::shared_ptr<const Model> structure_of(const Model& m) {
  auto s = std::make_shared<Model>();
  s->nodes = m.nodes;
  s->bars = m.bars;
  s->sections = m.sections;
  s->materials = m.materials;
  s->supports = m.supports;
  s->cables = m.cables;
  s->option = m.option;
  return s;
}

void attach_bar_beds(const Model& m, CaseResults& state) {
  std::unordered_map<Id, std::size_t> node_of;
  node_of.reserve(m.nodes.size());
  for (std::size_t i = 0; i < m.nodes.size(); ++i) node_of.emplace(m.nodes[i].id, i);
  for (std::size_t p = 0; p < state.bar_forces.size() && p < m.bars.size(); ++p) {
    const Bar& b = m.bars[p];
    if (!b.soil && b.soil_zones.empty()) {
      state.bar_forces[p].soil.clear();
      continue;
    }
    const auto n1 = node_of.find(b.n1), n2 = node_of.find(b.n2);
    if (n1 == node_of.end() || n2 == node_of.end()) continue;  // left to the model's validation
    const Vec3& a = m.nodes[n1->second].pos;
    const Vec3& c = m.nodes[n2->second].pos;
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
  for (const auto& [bar, section] : section_overrides) overridden[bar] = section;
  for (std::size_t p = 0; p < state.bar_forces.size() && p < m.bars.size(); ++p) {
    const Bar& b = m.bars[p];
    const auto o = overridden.find(b.id);
    const auto s = section_of.find(o == overridden.end() ? b.section : o->second);
    const auto mat = material_of.find(b.material);
    if (s == section_of.end() || mat == material_of.end()) continue;  // left to the model's validation
    const Material& material = m.materials[mat->second];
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

std::optional<std::pair<CaseResults, CaseResults>> phasage_envelope(const std::vector<CaseResults>& states) {
  if (states.empty()) return std::nullopt;
  const CaseResults& first = states.front();
  for (const auto& s : states)
    if (!same_layout(s, first)) return std::nullopt;
  CaseResults lo = first, hi = first;
  for (std::size_t n = 1; n < states.size(); ++n) {
    const CaseResults& s = states[n];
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
  for (CaseResults* c : {&lo, &hi}) {
    c->case_id = -1;
    c->non_superposable = true;
    c->envelope_bound = true;
  }
  return std::make_pair(std::move(lo), std::move(hi));
}

std::optional<Results> Results::envelope(const std::vector<std::vector<CombinationTerm>>& combos) const {
  if (combos.empty()) return std::nullopt;
  std::vector<CaseResults> states;
  states.reserve(combos.size());
  for (const auto& terms : combos) {
    auto c = combine_case(terms);
    if (!c) return std::nullopt;
    states.push_back(std::move(*c));
  }
  auto env = phasage_envelope(states);
  if (!env) return std::nullopt;
  Results r;
  r.cases.push_back(std::move(env->first));
  r.cases.push_back(std::move(env->second));
  r.node_index = node_index;
  r.dofs_per_node = dofs_per_node;
  r.bar_index = bar_index;
  r.structure = structure;
  return r;
}

}  // namespace tavo

/*
 * Turns the results of one load case into printable tables: displacements or reactions per node,
 * end forces per bar, or stresses per fibre. The table functions check the case index first, then
 * any requested ids, and pass on to node_table or bar_table, which do not check again; the fibre
 * table is built in its own function. Failures travel as ResuError values, which to_string words
 * through Display. envelope_end_interval stands apart and reads a pair of bound cases.
 */
#include "tavo/analysis/present/resu.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include "tavo/model/words.hpp"

namespace tavo {

const char* keyword_text(ResuKeyword k) {
  switch (k) {
    case ResuKeyword::Depla: return "DEPLA";
    case ResuKeyword::Contr: return "CONTR";
    case ResuKeyword::Contrg: return "CONTRG";
    case ResuKeyword::Press: return "PRESS";
  }
  return "";
}

namespace {
using namespace resu_error;
struct Display {
  std::string operator()(const UnknownNode& e) const { return "RESU: unknown node " + std::to_string(e.node); }
  std::string operator()(const UnknownBar& e) const { return "RESU: unknown bar " + std::to_string(e.bar); }
  std::string operator()(const CaseOutOfRange& e) const { return "RESU: " + e.text; }
  std::string operator()(const UnknownSelector& e) const {
    return "RESU: unknown component/DOF selector '" + e.text + "'";
  }
  std::string operator()(const CitationMissing& e) const {
    return "REPORT: refusing to cite '" + e.code +
           "' \xE2\x80\x94 no held clause text was supplied (a report cites only the clause texts it is given; it "
           "does not make up clause numbers): pass the clause text as held";
  }
  std::string operator()(const NoStressProps& e) const {
    return "RESU: bar " + std::to_string(e.bar) +
           " has no entry in props_by_bar (the table lists every bar of the case: give each its (sx, iy, iz))";
  }
};

std::vector<std::string> dof_columns() {
  std::vector<std::string> words;
  for (std::size_t d = 0; d < 6; ++d) words.emplace_back(dof_word(d));
  return words;
}
const std::vector<std::string> kDofColumns = dof_columns();
// Same order as k in end_force; resu_contrg relies on it too when it reads entries 0, 4 and 5 as
// N, My and Mz.
const std::vector<std::string> kForceColumns = {"N", "Ty", "Tz", "Mx", "My", "Mz"};

// Guards the unchecked r.cases[case_index] accesses further down. The index is zero-based: with
// two cases 0 and 1 pass and 2 fails, and empty results reject any index.
Status<ResuError> check_case(const Results& r, std::uint64_t case_index) {
  if (case_index >= r.cases.size()) return fail(ResuError{CaseOutOfRange{case_out_of_range_text(case_index, r)}});
  return Unit{};
}

std::vector<Id> sorted_node_ids(const Results& r) {
  std::vector<Id> ids;
  ids.reserve(r.node_index.size());
  for (const auto& [id, idx] : r.node_index) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Bar id -> position in the case's bar list (the first record of an id wins).
std::unordered_map<Id, std::size_t> bar_positions(const CaseResults& c) {
  std::unordered_map<Id, std::size_t> pos;
  pos.reserve(bar_count(c));
  // emplace leaves an existing key alone, which is what keeps the first record; assigning through
  // operator[] would keep the last.
  for (std::size_t j = 0; j < bar_count(c); ++j) pos.emplace(bar_id(c, j), j);
  return pos;
}

std::vector<Id> sorted_bar_ids(const CaseResults& c) {
  std::vector<Id> ids;
  ids.reserve(bar_count(c));
  for (std::size_t j = 0; j < bar_count(c); ++j) ids.push_back(bar_id(c, j));
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<double> end_forces(const BarForces& b, BarEnd end) {
  std::vector<double> v(6);
  for (std::size_t k = 0; k < 6; ++k) v[k] = end_force(b, end, k);
  return v;
}

// Press reads reactions and any other keyword reads displacements, so callers must refuse bar
// keywords beforehand. A value the results do not hold becomes 0.0, so each node still gets a full
// row of six.
ResuTable node_table(const Results& r, std::uint64_t case_index, ResuKeyword keyword, const std::vector<Id>& ids) {
  ResuTable t;
  t.columns = kDofColumns;
  t.case_index = case_index;
  t.keyword = keyword;
  for (Id id : ids) {
    std::vector<double> v(6, 0.0);
    for (std::uint64_t d = 0; d < 6; ++d) {
      auto x = keyword == ResuKeyword::Press ? r.reaction(case_index, id, d) : r.node_disp(case_index, id, d);
      v[d] = x.value_or(0.0);
    }
    t.rows.emplace_back("node " + std::to_string(id), std::move(v));
  }
  return t;
}

// Needs a checked case index and ids that all occur in this case: pos.at throws std::out_of_range
// for one that does not.
ResuTable bar_table(const Results& r, std::uint64_t case_index, BarEnd end, const std::vector<Id>& ids) {
  const CaseResults& c = r.cases[case_index];
  auto pos = bar_positions(c);
  ResuTable t;
  t.columns = kForceColumns;
  t.case_index = case_index;
  t.keyword = ResuKeyword::Contr;
  for (Id id : ids) t.rows.emplace_back("bar " + std::to_string(id), end_forces(bar_record(c, pos.at(id)), end));
  return t;
}

std::vector<Id> sorted_unique(std::vector<Id> ids) {
  // std::unique drops only adjacent repeats, hence the sort first: {7, 3, 7} becomes {3, 7, 7},
  // then {3, 7}.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}
}  // namespace

std::string to_string(const ResuError& e) { return std::visit(Display{}, e); }

// f_local holds the origin end in entries 0 to 5 and the other end in 6 to 11, so k must stay
// below 6. Negating the origin lets both ends report the same internal force: entries 0 and 6 of
// -100 and 100 both give 100.
double end_force(const BarForces& b, BarEnd end, std::size_t k) {
  return end == BarEnd::Origin ? -b.f_local[k] : b.f_local[6 + k];
}

std::optional<std::pair<double, double>> envelope_end_interval(const Results& r, Id bar, BarEnd end,
                                                               std::size_t k) {
  if (r.cases.size() != 2 || !is_envelope_bound(r.cases[0]) || !is_envelope_bound(r.cases[1])) return std::nullopt;
  const auto lo = r.find_bar(0, bar), hi = r.find_bar(1, bar);
  if (!lo || !hi) return std::nullopt;
  const double a = end_force(*lo, end, k), b = end_force(*hi, end, k);
  // A bound is NaN only where every enveloped state is: so is the interval.
  if (std::isnan(a) || std::isnan(b)) return std::pair{std::nan(""), std::nan("")};
  // Negation at the origin swaps the bounds: local values -5 and 3 give a = 5 and b = -3, so the
  // pair is put back in order as (-3, 5).
  return std::pair{std::min(a, b), std::max(a, b)};
}

// Text that fills or exceeds the width still gets one leading space, so neighbouring columns
// cannot merge; that row then runs wider than the header. Width counts bytes, not glyphs.
std::string pad_left(const std::string& text, std::size_t width) {
  if (text.size() < width) return std::string(width - text.size(), ' ') + text;
  return " " + text;
}

std::string ResuTable::render() const {
  std::string out = "# RESU ";
  out += keyword_text(keyword);
  out += " (case " + std::to_string(case_index) + ")\n";
  out += pad_left("entity", 12);
  for (const auto& c : columns) out += pad_left(c, 16);
  out += '\n';
  for (const auto& [label, values] : rows) {
    out += pad_left(label, 12);
    for (double v : values) out += pad_left(fmt::format_value(v), 16);
    out += '\n';
  }
  return out;
}

Result<ResuTable, ResuError> resu_depla(const Results& r, std::uint64_t case_index) {
  TAVO_TRY(auto ok, check_case(r, case_index));
  (void)ok;
  return node_table(r, case_index, ResuKeyword::Depla, sorted_node_ids(r));
}

Result<ResuTable, ResuError> resu_press(const Results& r, std::uint64_t case_index) {
  TAVO_TRY(auto ok, check_case(r, case_index));
  (void)ok;
  return node_table(r, case_index, ResuKeyword::Press, sorted_node_ids(r));
}

Result<ResuTable, ResuError> resu_contr(const Results& r, std::uint64_t case_index, BarEnd end) {
  TAVO_TRY(auto ok, check_case(r, case_index));
  (void)ok;
  return bar_table(r, case_index, end, sorted_bar_ids(r.cases[case_index]));
}

Result<ResuTable, ResuError> lister_nodes(const Results& r, std::uint64_t case_index, ResuKeyword keyword,
                                          const std::vector<Id>& nodes) {
  TAVO_TRY(auto ok, check_case(r, case_index));
  (void)ok;
  if (keyword == ResuKeyword::Contr || keyword == ResuKeyword::Contrg)
    return fail(ResuError{UnknownSelector{std::string(keyword_text(keyword)) +
                                          " is a bar family \xE2\x80\x94 list it by bars (table(..., bars=...))"}});
  // Ids are tested in the caller's order, so the first unknown one given is reported and fails the
  // whole table. An empty list yields columns and no rows.
  for (Id id : nodes)
    if (!r.node_index.count(id)) return fail(ResuError{UnknownNode{id}});
  return node_table(r, case_index, keyword, sorted_unique(nodes));
}

Result<ResuTable, ResuError> lister_bars(const Results& r, std::uint64_t case_index, ResuKeyword keyword,
                                         BarEnd end, const std::vector<Id>& bars) {
  TAVO_TRY(auto ok, check_case(r, case_index));
  (void)ok;
  if (keyword != ResuKeyword::Contr)
    return fail(ResuError{UnknownSelector{std::string(keyword_text(keyword)) +
                                          " is not a per-bar end-force family \xE2\x80\x94 list it by nodes "
                                          "(table(..., nodes=...)), or take fibre stresses with contrg_table"}});
  // Membership is judged against the bars recorded in this case, which keeps pos.at in bar_table
  // from throwing.
  auto pos = bar_positions(r.cases[case_index]);
  for (Id id : bars)
    if (!pos.count(id)) return fail(ResuError{UnknownBar{id}});
  return bar_table(r, case_index, end, sorted_unique(bars));
}

Result<ResuTable, ResuError> resu_contrg(const Results& r, const std::vector<FibrePoint>& fibres,
                                         const std::map<Id, StressProps>& props_by_bar, std::uint64_t case_index,
                                         BarEnd end) {
  TAVO_TRY(auto ok, check_case(r, case_index));
  (void)ok;
  const CaseResults& c = r.cases[case_index];
  auto pos = bar_positions(c);
  ResuTable t;
  t.case_index = case_index;
  t.keyword = ResuKeyword::Contrg;
  for (const auto& f : fibres) t.columns.push_back(f.label);
  for (Id id : sorted_bar_ids(c)) {
    const BarForces b = bar_record(c, pos.at(id));
    auto it = props_by_bar.find(id);
    // A bar left out of the map is more likely forgotten than meant to be
    // skipped: a table without it could hide the governing stress.
    if (it == props_by_bar.end()) return fail(ResuError{NoStressProps{id}});
    const StressProps& p = it->second;
    const bool o = end == BarEnd::Origin;
    const double n = o ? -b.f_local[0] : b.f_local[6];
    const double my = o ? -b.f_local[4] : b.f_local[10];
    const double mz = o ? -b.f_local[5] : b.f_local[11];
    std::vector<double> row;
    row.reserve(fibres.size());
    for (const auto& f : fibres) {
      double s = 0.0;
      // A zero property drops its term instead of dividing by zero. Adding 0.0 turns a negative
      // zero, which negating a zero origin force produces, into plain zero.
      if (p.sx != 0.0) s = n / p.sx + 0.0;
      if (p.iy != 0.0) s = (my * f.z) / p.iy + s;
      if (p.iz != 0.0) s = s - (mz * f.y) / p.iz;
      row.push_back(s);
    }
    t.rows.emplace_back("bar " + std::to_string(id), std::move(row));
  }
  return t;
}

}  // namespace tavo

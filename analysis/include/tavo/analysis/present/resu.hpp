#pragma once
// RESU / LISTER presentation tables of one load case, rendered as byte-stable
// plain text.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tavo/analysis/statics/results.hpp"
#include "tavo/model/text/format_value.hpp"
#include "tavo/model/services/result.hpp"

namespace tavo {

enum class ResuKeyword { Depla = 0, Contr = 1, Contrg = 2, Press = 3 };
const char* keyword_text(ResuKeyword k);

struct ResuTable {
  std::vector<std::string> columns;
  std::vector<std::pair<std::string, std::vector<double>>> rows;
  std::uint64_t case_index = 0;
  ResuKeyword keyword = ResuKeyword::Depla;

  std::string render() const;
};

namespace resu_error {
struct UnknownNode { Id node; };
struct UnknownBar { Id bar; };
struct CaseOutOfRange { std::string text; };  // case_out_of_range_text of the results
struct UnknownSelector { std::string text; };
struct CitationMissing { std::string code; };
struct NoStressProps { Id bar; };  // a bar of the case left out of the CONTRG properties
}  // namespace resu_error
using ResuError = std::variant<resu_error::UnknownNode, resu_error::UnknownBar, resu_error::CaseOutOfRange,
                               resu_error::UnknownSelector, resu_error::CitationMissing, resu_error::NoStressProps>;
std::string to_string(const ResuError& e);
// Lets a call on the variant find its display by argument-dependent lookup.
namespace resu_error {
using ::tavo::to_string;
}

// Right-aligns text in a field of `width` bytes; never cuts, always at least
// one blank before a cell that fills or overflows its field.
std::string pad_left(const std::string& text, std::size_t width);

// Internal force k at one end of a bar, as the CONTR table shows it: the
// origin's end action reversed, the extremity's as it stands.
double end_force(const BarForces& b, BarEnd end, std::size_t k);

// The least and greatest internal force k at one end of bar `bar` over the
// states an envelope brackets. Each bound holds the per-component extremes
// of the raw end actions, so at the origin, where the internal force is the
// action reversed, the lower bound gives the greatest force: the two bounds'
// CONTR values taken as a set give the interval. Nothing when `r` is not an
// envelope (its two cases the bounds) or lacks the bar.
std::optional<std::pair<double, double>> envelope_end_interval(const Results& r, Id bar, BarEnd end,
                                                               std::size_t k);

Result<ResuTable, ResuError> resu_depla(const Results& r, std::uint64_t case_index);
Result<ResuTable, ResuError> resu_press(const Results& r, std::uint64_t case_index);
Result<ResuTable, ResuError> resu_contr(const Results& r, std::uint64_t case_index, BarEnd end);
Result<ResuTable, ResuError> lister_nodes(const Results& r, std::uint64_t case_index, ResuKeyword keyword,
                                          const std::vector<Id>& nodes);
Result<ResuTable, ResuError> lister_bars(const Results& r, std::uint64_t case_index, ResuKeyword keyword,
                                         BarEnd end, const std::vector<Id>& bars);

struct FibrePoint {
  std::string label;
  double y = 0, z = 0;
};
struct StressProps {
  double sx = 0, iy = 0, iz = 0;
};
// Normal stress sigma = N/Sx + My z/Iy - Mz y/Iz at the fibres of every bar
// of one case, at one bar end, with caller-supplied section properties.
Result<ResuTable, ResuError> resu_contrg(const Results& r, const std::vector<FibrePoint>& fibres,
                                         const std::map<Id, StressProps>& props_by_bar, std::uint64_t case_index,
                                         BarEnd end);

}  // namespace tavo

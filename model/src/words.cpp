/*
 * Matches typed words to model options, DOFs, force components, bar ends and soil axes, and builds
 * the messages that name them back. The parsers lower-case a copy of the word, compare it with
 * fixed spellings, and return either the value or an error quoting the word as given. Two tables
 * of six words, indexed 0 to 5, serve both parsing and printing, so an index means the same in
 * both directions. The message builders for dropped values take a mask of what the option keeps
 * and return no text when there is nothing to report.
 */
#include "tavo/model/words.hpp"

#include <cstdint>

#include "tavo/model/text/format.hpp"
#include "text/unicode.hpp"

namespace tavo {

namespace {
std::string lower(std::string_view w) { return fmt::ascii_lower(std::string(w)); }
}  // namespace

// Case is ignored, so "GRILL" gives Grill, but surrounding blanks are not trimmed and make the
// word unknown.
Result<ModelOption, std::string> parse_model_option(std::string_view word) {
  std::string w = lower(word);
  if (w == "plane") return ModelOption::Plane;
  if (w == "grill") return ModelOption::Grill;
  if (w == "spatiale") return ModelOption::Spatiale;
  // Feeds the error text alone; a new option needs a comparison above as well as an entry here.
  static constexpr std::array<const char*, 3> kOptionWords = {"plane", "grill", "spatiale"};
  return fail(unknown_word_text("option", word, kOptionWords));
}

// Spatiale leaves the switch and shares the final return, so a value outside the enumerators also
// gets a name.
const char* model_option_name(ModelOption o) {
  switch (o) {
    case ModelOption::Plane: return "Plane";
    case ModelOption::Grill: return "Grill";
    case ModelOption::Spatiale: break;
  }
  return "Spatiale";
}

namespace {
constexpr std::array<const char*, 6> kDofWords = {"dx", "dy", "dz", "rx", "ry", "rz"};
}  // namespace

// An index past the table reads "?", so message builders can pass an unchecked index.
const char* dof_word(std::size_t dof) { return dof < 6 ? kDofWords[dof] : "?"; }

// Index 1 gives "1 (dy)", and 6 gives "6 (?)".
std::string dof_index_text(std::size_t dof) { return std::to_string(dof) + " (" + dof_word(dof) + ")"; }

// Words come in table order: a mask with 0, 1 and 5 set gives `dx`, `dy`, `rz` with the
// backquotes. With no active DOF the result is empty.
std::string active_dof_words(ModelOption option) {
  const auto active = active_dofs(option);
  std::string words;
  for (std::size_t q = 0; q < 6; ++q)
    if (active[q]) words += std::string(words.empty() ? "`" : ", `") + kDofWords[q] + "`";
  return words;
}

// The caller has already found the DOF inactive; nothing is tested here. The last argument must
// read as a verb phrase after "may".
std::string inactive_dof_text(ModelOption option, std::string_view word, std::string_view use) {
  return "DOF '" + std::string(word) + "' is inactive under " + model_option_name(option) +
         " (only the option's active DOFs may " + std::string(use) + ": " + active_dof_words(option) + ")";
}

std::string inactive_spring_text(ModelOption option, std::string_view entry, std::size_t dof) {
  return std::string(entry) + " acts on DOF '" + dof_word(dof) + "', which is inactive under " +
         model_option_name(option) + " (only the option's active DOFs " + active_dof_words(option) +
         " may carry a spring: give it 0)";
}

// Uses the option's own active DOFs as the kept set; the overload below takes another mask.
std::optional<std::string> dropped_argument_text(ModelOption option, std::string_view entry, std::string_view param,
                                                 std::string_view shown, std::size_t index, DofNaming naming) {
  return dropped_argument_text(option, active_dofs(option), entry, param, shown, index, naming);
}

namespace {

const char* named(std::size_t k, DofNaming naming) {
  return naming == DofNaming::ForceWord ? force_component_word(k) : dof_word(k);
}

// The values kept, as an argument names them: 0 (dx), 1 (dy) or "dx", "dy".
std::string kept_list(const std::array<bool, 6>& kept, DofNaming naming) {
  std::string choices;
  for (std::size_t k = 0; k < 6; ++k) {
    if (!kept[k]) continue;
    if (!choices.empty()) choices += ", ";
    choices += naming == DofNaming::Index ? std::to_string(k) + " (" + named(k, naming) + ")"
                                          : std::string("\"") + named(k, naming) + "\"";
  }
  return choices;
}

std::string structure_text(ModelOption option) { return "a \"" + lower(model_option_name(option)) + "\" structure"; }

}  // namespace

// An index past 5 returns nullopt just like a kept one, so range errors have to be reported
// elsewhere. With 0, 1 and 5 kept, Index naming, a plane option, param "dof" and index 2 shown as
// "2", the text after the entry reads: dof = 2 is along dz, which a "plane" structure does not
// keep; set dof to one of 0 (dx), 1 (dy), 5 (rz).
std::optional<std::string> dropped_argument_text(ModelOption option, const std::array<bool, 6>& kept,
                                                 std::string_view entry, std::string_view param, std::string_view shown,
                                                 std::size_t index, DofNaming naming) {
  if (index >= 6 || kept[index]) return std::nullopt;
  const bool force = naming == DofNaming::ForceWord;
  const std::string what =
      force ? std::string("is an internal force") : std::string("is along ") + named(index, naming) + ", which";
  return std::string(entry) + ": " + std::string(param) + " = " + std::string(shown) + " " + what + " " +
         structure_text(option) + " does not " + (force ? "carry" : "keep") + "; set " + std::string(param) +
         " to one of " + kept_list(kept, naming);
}

std::optional<std::string> dropped_weight_text(ModelOption option, const std::array<bool, 6>& kept,
                                               std::string_view entry, std::string_view what, double value,
                                               std::size_t comp) {
  // A zero weight on a dropped component loses nothing, and -0.0 compares equal to it. NaN does
  // not, so it is reported.
  if (comp >= 6 || kept[comp] || value == 0.0) return std::nullopt;
  return std::string(entry) + ": " + std::string(what) + " = " + fmt::shortest(value) + " reads \"" +
         force_component_word(comp) + "\", an internal force " + structure_text(option) +
         " does not carry; give it 0 (the bar carries " + kept_list(kept, DofNaming::ForceWord) + ")";
}

std::string unknown_word_text(std::string_view what, std::string_view word, std::span<const char* const> accepted) {
  std::string text = "unknown " + std::string(what) + " '" + std::string(word) + "', expected one of ";
  for (std::size_t k = 0; k < accepted.size(); ++k) text += std::string(k ? ", `" : "`") + accepted[k] + "`";
  return text;
}

Result<std::size_t, std::string> parse_dof(std::string_view word) {
  std::string w = lower(word);
  // The table words all have two letters, so other lengths skip the loop; a longer word added
  // there would never match.
  if (w.size() == 2)
    for (std::size_t k = 0; k < 6; ++k)
      if (w == kDofWords[k]) return k;
  return fail(unknown_word_text("DOF", word, kDofWords));
}

// Builds a mask from words separated by white space: "dx rz DX" sets 0 and 5, a repeat changing
// nothing. Empty or blank text succeeds with no DOF set. The first unknown word ends the parse
// with its error, and the partial mask is dropped.
Result<std::array<bool, 6>, std::string> parse_dof_words(std::string_view text) {
  std::array<bool, 6> mask{};
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // Skip white space.
    std::size_t len = 0;
    char32_t c = unicode::decode_utf8(text, i, len);
    if (unicode::is_white_space(c)) {
      i += len;  // white space is always well formed
      continue;
    }
    // A word runs to the next white space or the end.
    std::size_t start = i;
    while (i < n) {
      c = unicode::decode_utf8(text, i, len);
      if (unicode::is_white_space(c)) break;
      // A decoded length of 0 still moves one byte on, otherwise the loop would never end.
      i += len ? len : 1;
    }
    auto dof = parse_dof(text.substr(start, i - start));
    if (!dof) return fail(std::move(dof).error());
    mask[*dof] = true;
  }
  return mask;
}

namespace {
// Lower case because input is lowered before comparing. The order must match both the display
// names below and the DOF words, since one mask index selects from either table: 0 is dx or n, 3
// is rx or mx.
constexpr const char* kComponents[6] = {"n", "ty", "tz", "mx", "my", "mz"};
// The components as results and manuals write them.
constexpr std::array<const char*, 6> kComponentNames = {"N", "Ty", "Tz", "Mx", "My", "Mz"};
}  // namespace

const char* force_component_word(std::size_t comp) { return comp < 6 ? kComponents[comp] : "?"; }

Result<std::size_t, std::string> parse_force_component(std::string_view word) {
  std::string w = lower(word);
  for (std::size_t k = 0; k < 6; ++k)
    if (w == kComponents[k]) return k;
  return fail(unknown_word_text("component", word, kComponentNames));
}

// Matches the full lower-case words and nothing else; parse_bar_end lowers its input first and
// adds the short forms, so "OR" passes there but not here.
std::optional<BarEnd> bar_end_keyword(std::string_view word) {
  if (word == "origin") return BarEnd::Origin;
  if (word == "extremity") return BarEnd::Extremity;
  return std::nullopt;
}

Result<BarEnd, std::string> parse_bar_end(std::string_view word) {
  std::string w = lower(word);
  if (w == "o" || w == "or") return BarEnd::Origin;
  if (w == "e" || w == "ex") return BarEnd::Extremity;
  if (const auto end = bar_end_keyword(w)) return *end;
  return fail("end must be 'origin' or 'extremity' (got '" + std::string(word) + "')");
}

// Of the moments just mx is accepted; "my" and "mz", valid force components, fail here.
Result<SoilAxis, std::string> parse_soil_axis(std::string_view word) {
  std::string w = lower(word);
  if (w == "fx") return SoilAxis::Fx;
  if (w == "fy") return SoilAxis::Fy;
  if (w == "fz") return SoilAxis::Fz;
  if (w == "mx") return SoilAxis::Mx;
  return fail("unknown soil axis '" + std::string(word) + "' (expected fx/fy/fz/mx)");
}

}  // namespace tavo

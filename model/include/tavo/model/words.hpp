#pragma once
// The short keywords a script or a deck uses for the system's own kinds:
// structure options, DOF words, bar ends, soil axes. One parser per kind, each
// returning the exact refusal text, so every binding and the deck reader
// answer alike.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tavo/model/model.hpp"
#include "tavo/model/services/result.hpp"

namespace tavo {

// "plane", "grill", "spatiale" in any ASCII letter case; otherwise
// "unknown option '<lower-cased word>' (expected 'plane', 'grill' or
// 'spatiale')". No trimming.
Result<ModelOption, std::string> parse_model_option(std::string_view word);
// "Plane", "Grill", "Spatiale": the option as messages and renderings write it.
const char* model_option_name(ModelOption o);

// One DOF word "dx" .. "rz" (any ASCII letter case) -> 0 .. 5; otherwise
// "unknown DOF '<lower-cased word>'". The word is taken whole (no trimming).
Result<std::size_t, std::string> parse_dof(std::string_view word);
// A list of DOF words separated by runs of Unicode white space (leading and
// trailing white space give no word; commas are not separators). Returns the
// listed DOFs as a mask; a word listed twice is harmless; the first unknown
// word fails as parse_dof does.
Result<std::array<bool, 6>, std::string> parse_dof_words(std::string_view text);
// "dx" .. "rz" for 0 .. 5.
const char* dof_word(std::size_t dof);
// A DOF the caller gives by its index, as messages name it: "2 (dz)".
std::string dof_index_text(std::size_t dof);
// The indices a DOF given by number may take, as messages state them.
inline constexpr const char* kDofIndexRange = "0..5 (dx, dy, dz, rx, ry, rz)";

// One internal force word "n", "ty", "tz", "mx", "my", "mz" (any ASCII
// letter case) -> 0 .. 5; otherwise "unknown component '<lower-cased word>'".
Result<std::size_t, std::string> parse_force_component(std::string_view word);
// "n" .. "mz" for 0..5 (the words parse_force_component reads), "?" past them.
const char* force_component_word(std::size_t comp);

// The two bar-end keywords, matched exactly: "origin", "extremity". The
// words every bar-end reader accepts, whatever else it lets through.
std::optional<BarEnd> bar_end_keyword(std::string_view word);
// "o", "or", "origin" / "e", "ex", "extremity" (any ASCII letter case);
// otherwise "end must be 'origin' or 'extremity' (got '<lower-cased word>')".
Result<BarEnd, std::string> parse_bar_end(std::string_view word);

// "fx", "fy", "fz", "mx" (any ASCII letter case); otherwise
// "unknown soil axis '<lower-cased word>' (expected fx/fy/fz/mx)".
Result<SoilAxis, std::string> parse_soil_axis(std::string_view word);

}  // namespace tavo

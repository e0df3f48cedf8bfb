#pragma once
// The short keywords a script or a deck uses for the system's own kinds:
// structure options, DOF words, bar ends, soil axes. One parser per kind, each
// returning the exact refusal text, so every binding and the deck reader
// answer alike.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tavo/model/model.hpp"
#include "tavo/model/services/result.hpp"

namespace tavo {

// "plane", "grill", "spatiale" in any ASCII letter case; otherwise
// "unknown option '<word>', expected one of `plane`, `grill`, `spatiale`"
// (unknown_word_text). No trimming.
Result<ModelOption, std::string> parse_model_option(std::string_view word);
// "Plane", "Grill", "Spatiale": the option as messages and renderings write it.
const char* model_option_name(ModelOption o);

// A keyword outside its list: "unknown <what> '<word>', expected one of
// `a`, `b`, ...", the word quoted as the caller spelt it (its letter case
// kept) and the words accepted in their own spelling.
std::string unknown_word_text(std::string_view what, std::string_view word, std::span<const char* const> accepted);

// One DOF word "dx" .. "rz" (any ASCII letter case) -> 0 .. 5; otherwise
// "unknown DOF '<word>', expected one of `dx`, `dy`, `dz`, `rx`, `ry`, `rz`".
// The word is taken whole (no trimming).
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

// The DOFs the option keeps, as refusals list them: "`dx`, `dy`, `rz`".
std::string active_dof_words(ModelOption option);
// A DOF named for a support, a spring or a jack that the option drops:
// "DOF '<word>' is inactive under <Option> (only the option's active DOFs
// may <use>: `dx`, `dy`, `rz`)", `use` being "be fixed", "carry a spring",
// "be jacked". The caller leads with the record ("support on node 4: ").
std::string inactive_dof_text(ModelOption option, std::string_view word, std::string_view use);
// A spring of a support along a DOF the option drops: "<entry> acts on DOF
// '<word>', which is inactive under <Option> (only the option's active DOFs
// `dz`, `rx`, `ry` may carry a spring: give it 0)", `entry` naming the
// spring and its value ("kz = 1000000").
std::string inactive_spring_text(ModelOption option, std::string_view entry, std::size_t dof);

// How an argument names a DOF: by its index (2), its word ("dz"), or the
// internal force along it ("tz": N with dx .. Mz with rz).
enum class DofNaming : std::uint8_t { Index, DofWord, ForceWord };
// An argument of a query or a sweep along a DOF the option drops (or the
// internal force along it, which it does not carry): "<entry>: <param> =
// <shown> is along dx, which a "grill" structure does not keep; set <param>
// to one of 2 (dz), 3 (rx), 4 (ry)" (the words "dz", "rx", "ry" for a word;
// for a force, "... = "mz" is an internal force a "grill" structure does not
// carry; set <param> to one of "tz", "mx", "my""). Nothing when the option
// keeps it.
std::optional<std::string> dropped_argument_text(ModelOption option, std::string_view entry, std::string_view param,
                                                 std::string_view shown, std::size_t index, DofNaming naming);
// The same where the option keeps the components `kept` (a bar's local
// components, local_components_kept).
std::optional<std::string> dropped_argument_text(ModelOption option, const std::array<bool, 6>& kept,
                                                 std::string_view entry, std::string_view param, std::string_view shown,
                                                 std::size_t index, DofNaming naming);

// A weight or a section property that multiplies or divides an internal
// force the bar does not carry (it reads 0 whatever the loads), not 0:
// "<entry>: <what> = <value> reads "mz", an internal force a "grill"
// structure does not carry; give it 0 (the bar carries "tz", "mx", "my")".
// Nothing when the bar carries it (`kept`) or the value is 0.
std::optional<std::string> dropped_weight_text(ModelOption option, const std::array<bool, 6>& kept,
                                               std::string_view entry, std::string_view what, double value,
                                               std::size_t comp);

// One internal force word "n", "ty", "tz", "mx", "my", "mz" (any ASCII
// letter case) -> 0 .. 5; otherwise "unknown component '<word>', expected
// one of `N`, `Ty`, `Tz`, `Mx`, `My`, `Mz`".
Result<std::size_t, std::string> parse_force_component(std::string_view word);
// "n" .. "mz" for 0..5 (the words parse_force_component reads), "?" past them.
const char* force_component_word(std::size_t comp);

// The two bar-end keywords, matched exactly: "origin", "extremity". The
// words every bar-end reader accepts, whatever else it lets through.
std::optional<BarEnd> bar_end_keyword(std::string_view word);
// "o", "or", "origin" / "e", "ex", "extremity" (any ASCII letter case);
// otherwise "end must be 'origin' or 'extremity' (got '<word>')".
Result<BarEnd, std::string> parse_bar_end(std::string_view word);

// "fx", "fy", "fz", "mx" (any ASCII letter case); otherwise
// "unknown soil axis '<word>' (expected fx/fy/fz/mx)".
Result<SoilAxis, std::string> parse_soil_axis(std::string_view word);

}  // namespace tavo

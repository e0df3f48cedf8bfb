#pragma once
// The few Unicode facts the keyword parsers and the record renderings need.
#include <cstddef>
#include <string_view>

namespace tavo::unicode {

// Code point starting at byte i of a UTF-8 text and its byte length. A byte
// that starts no valid sequence reads as U+FFFD with length 0 (the caller
// steps over that one byte).
char32_t decode_utf8(std::string_view s, std::size_t i, std::size_t& len);

// The White_Space property (tab, line breaks, space, NEL, NBSP, the
// typographic spaces and separators, ideographic space).
bool is_white_space(char32_t c);

// Characters that a rendering writes as \u{...}: not printable (control,
// format, surrogate, private-use, unassigned, separators other than the
// ASCII space) or combining (Grapheme_Extend).
bool needs_escape(char32_t c);

}  // namespace tavo::unicode

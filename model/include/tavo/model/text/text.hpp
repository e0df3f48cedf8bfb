#pragma once
// Text predicates over UTF-8 that follow Unicode rather than the C locale.
#include <string_view>

namespace tavo::fmt {

// True when every code point of the UTF-8 text has the Unicode White_Space
// property (tab to carriage return, space, next line, no-break space, ogham
// space mark, U+2000..U+200A, line and paragraph separators, narrow no-break
// space, medium mathematical space, ideographic space); the empty text is
// blank. A malformed byte sequence is content, never blank.
bool is_blank(std::string_view utf8);

}  // namespace tavo::fmt

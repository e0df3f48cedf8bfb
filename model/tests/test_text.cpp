#include <gtest/gtest.h>

#include <string>

#include "tavo/model/text/text.hpp"

using tavo::fmt::is_blank;

TEST(IsBlank, UnicodeWhiteSpaceIsBlank) {
  // Every White_Space code point, written in UTF-8.
  const char* spaces[] = {
      "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
      "\xE2\x80\x80", "\xE2\x80\x85", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
      "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
  };
  std::string all;
  for (const char* s : spaces) {
    EXPECT_TRUE(is_blank(s)) << s;
    all += s;
  }
  EXPECT_TRUE(is_blank(all));
  EXPECT_TRUE(is_blank(""));
}

TEST(IsBlank, ContentIsNotBlank) {
  const char* texts[] = {
      "  x  ",
      "\xE2\x80\x8B",          // zero-width space: not White_Space
      "\xE2\x80\x8B \xC2\xA0",
      "\xE2\x80\x8C",          // U+200C, just past the space block
      "\xE2\x81\xA0",          // word joiner
      "\xEF\xBB\xBF",          // byte order mark
      "\x1C",                  // information separators are not White_Space
      "\xC2",                  // truncated sequence
      "\xC0\xA0",              // overlong form of a space
      "\xE2\x80",              // truncated U+2000
      "\xED\xA0\x80",          // surrogate
      "\xA0",                  // lone continuation byte
  };
  for (const char* t : texts) EXPECT_FALSE(is_blank(t)) << t;
  EXPECT_FALSE(is_blank(std::string(" \0 ", 3)));
}

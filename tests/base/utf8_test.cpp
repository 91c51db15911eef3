/*
 * Tests the UTF-8 helpers: validity checking, decoding of the first code point, trimming of
 * Unicode white space, prefixing by code-point count and lossy repair. The tables share the same
 * kinds of bad input: overlong forms, surrogates, values past U+10FFFF, truncated sequences and
 * stray bytes. This way each helper is held to the same reading of well-formed UTF-8.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace zv::base {
namespace {

// ASCII NUL counts as valid text, and the edges on either side of the surrogate range and of
// U+10FFFF are each tested.
TEST(Utf8, ValidityFollowsRfc3629) {
  const struct {
    const char* name;
    std::string text;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ascii with nul", std::string("a\0b", 3), true},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", true},
      {"highest scalar", "\xF4\x8F\xBF\xBF", true},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"overlong two-byte", "\xC0\xAF", false},
      {"overlong three-byte", "\xE0\x80\xAF", false},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"last before surrogates", "\xED\x9F\xBF", true},
      {"cut at the end", "\xE2\x82", false},
      {"lone continuation", "\x80", false},
      {"invalid lead", "\xFF", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    // Decoding succeeds exactly when the text is valid and non-empty, because empty text is valid
    // but has no first code point to decode.
    EXPECT_EQ(decode_utf8(c.text).has_value(), c.valid && !c.text.empty());
  }
}

TEST(Utf8, DecodeGivesTheValueAndLength) {
  auto cp = decode_utf8("\xF0\x9F\x8E\xB5x");
  ASSERT_TRUE(cp);
  // The trailing 'x' is not read, and a length of 4 tells a caller where the next code point
  // starts.
  EXPECT_EQ(cp->value, U'\U0001F3B5');
  EXPECT_EQ(cp->length, 4u);
  cp = decode_utf8("\xE3\x80\x80");
  ASSERT_TRUE(cp);
  EXPECT_EQ(cp->value, U'\u3000');
}

TEST(Utf8, TrimTakesTheUnicodeSpaceSetAtEitherEnd) {
  const struct {
    const char* name;
    // "both" is the result of trimming both ends, and "end" the result of trimming only the end.
    std::string text, both, end;
  } cases[] = {
      {"ascii", " \t\r\nx y\v\f ", "x y", " \t\r\nx y"},
      {"no-break and ideographic", "\xC2\xA0x\xE3\x80\x80", "x", "\xC2\xA0x"},
      {"next line and line separator", "\xC2\x85x\xE2\x80\xA8", "x", "\xC2\x85x"},
      {"zero width space is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"all space", " \xE2\x80\x8A ", "", ""},
      {"stops at a malformed byte", "\x80 x \xC2", "\x80 x \xC2", "\x80 x \xC2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the last case the leading 0x80 and the cut-off trailing 0xC2 are not space, so trimming
    // stops on them at once and the spaces inside stay.
    EXPECT_EQ(trim_unicode_space(c.text), c.both);
    EXPECT_EQ(trim_unicode_space_end(c.text), c.end);
  }
}

TEST(Utf8, PrefixCountsCodePoints) {
  EXPECT_EQ(utf8_prefix("a\xC3\xA9\xE2\x82\xAC", 2), "a\xC3\xA9");
  EXPECT_EQ(utf8_prefix("ab", 5), "ab");
  EXPECT_EQ(utf8_prefix("\x80\x80z", 2), "\x80\x80");  // a malformed byte counts as one
  // A truncated sequence is counted byte by byte, so a prefix of one code point from \xE2\x82
  // keeps only \xE2.
  EXPECT_EQ(utf8_prefix("\xE2\x82", 1), "\xE2");
}

TEST(Utf8Lossy, EachMaximalIllFormedSubpartBecomesOneReplacement) {
  // R is U+FFFD, the replacement character, in UTF-8.
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"plain", "abc", "abc"},
      {"valid multi-byte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"},
      {"lone continuation", "a\x80z", "a" + R + "z"},
      {"truncated three-byte at end", "a\xE2\x82", "a" + R},
      {"truncated sequence before ascii", "\xE2\x82z", R + "z"},
      {"overlong two-byte", "\xC0\xAF", R + R},
      {"overlong three-byte", "\xE0\x80\xAF", R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"past U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"invalid lead", "\xFF\xFE", R + R},
      {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A truncated but well-begun sequence such as \xE2\x82 becomes one R. In the overlong,
    // surrogate and past-U+10FFFF cases, each byte becomes its own R, so \xF4\x90\x80\x80 gives
    // four.
    EXPECT_EQ(utf8_lossy(c.in), c.want);
  }
}

}  // namespace
}  // namespace zv::base

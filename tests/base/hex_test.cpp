/*
 * Checks the hex helpers. hex_lower and hex_upper write two digits per byte, high half first, from
 * byte spans or strings. is_lower_hex accepts only a non-empty run of lower-case digits, and
 * is_sha256_hex accepts exactly 64 of them. hex_decode reads pairs of digits in either case and
 * refuses anything else, and a final round trip over all 256 byte values ties the decoder to both
 * encoders.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace zv::base {
namespace {

TEST(HexLower, HighHalfFirst) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex_lower(bytes), "000fa5ff");
  EXPECT_EQ(hex_lower(std::span<const std::uint8_t>{}), "");
  // The explicit length keeps the trailing NUL, which is encoded as 00, and 'z' is encoded as 7a.
  EXPECT_EQ(hex_lower(std::string_view("\x80z\0", 3)), "807a00");
}

TEST(HexUpper, HighHalfFirst) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex_upper(bytes), "000FA5FF");
  EXPECT_EQ(hex_upper(std::string_view("\xc3\xa9~\0", 4)), "C3A97E00");
  EXPECT_EQ(hex_upper(std::string_view()), "");
}

// Upper-case digits, an empty string, prefixes, separators and non-digit letters are all refused.
TEST(IsLowerHex, OneSpellingOnly) {
  const struct {
    const char* text;
    bool hex;
  } cases[] = {
      {"0123456789abcdef", true}, {"0", true},      {"", false},     {"0123456789ABCDEF", false},
      {"abcdeg", false},          {"12 34", false}, {"0x12", false}, {"a-b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_lower_hex(c.text), c.hex);
  }
}

TEST(HexDecode, EitherCaseInPairs) {
  // An empty optional: hex_decode returns nullopt for any input it refuses.
  const std::optional<std::string> refused;
  const struct {
    const char* name;
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"empty", "", ""},
      {"every digit, lower case", "0123456789abcdef", std::string("\x01\x23\x45\x67\x89\xab\xcd\xef")},
      {"every digit, upper case", "0123456789ABCDEF", std::string("\x01\x23\x45\x67\x89\xab\xcd\xef")},
      {"mixed case in one byte", "fF", "\xff"},
      {"zero byte", "00", std::string("\0", 1)},
      {"high half first", "7e", "~"},
      {"odd number of digits", "abc", refused},
      {"one digit", "a", refused},
      {"letter after f", "0g", refused},
      {"letter after F", "G0", refused},
      {"digits either side of the letters", "/0", refused},
      {"colon after 9", "9:", refused},
      {"at before A", "@1", refused},
      {"backtick before a", "`1", refused},
      {"0x prefix", "0x12", refused},
      {"space between bytes", "12 34", refused},
      {"sign", "+1", refused},
      {"byte above 127", "1\xe9", refused},
      {"NUL", std::string("1\0", 2), refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex_decode(c.text), c.want);
  }
  // Whatever the encoders write, the decoder reads back.
  std::string every;
  // Every byte value from 0 to 255, including NUL and the bytes above 127.
  for (int i = 0; i < 256; ++i) every.push_back(static_cast<char>(i));
  EXPECT_EQ(hex_decode(hex_lower(every)), every);
  EXPECT_EQ(hex_decode(hex_upper(every)), every);
}

TEST(IsSha256Hex, SixtyFourLowerCaseDigits) {
  const std::string digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  const struct {
    const char* name;
    std::string text;
    bool want;
  } cases[] = {
      {"a digest", digest, true},
      {"all zeros", std::string(64, '0'), true},
      {"upper case", "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08", false},
      {"one upper-case digit", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a0F", false},
      {"one digit short", digest.substr(1), false},
      {"one digit more", digest + "0", false},
      {"a SHA-1's length", digest.substr(0, 40), false},
      {"empty", "", false},
      {"a letter after f", "g" + digest.substr(1), false},
      {"trailing line feed", digest.substr(1) + "\n", false},
      {"NUL inside", digest.substr(0, 32) + std::string("\0", 1) + digest.substr(33), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_sha256_hex(c.text), c.want);
  }
}

}  // namespace
}  // namespace zv::base

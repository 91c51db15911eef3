#include "base/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zv::base {
namespace {

TEST(HexLower, HighHalfFirst) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex_lower(bytes), "000fa5ff");
  EXPECT_EQ(hex_lower(std::span<const std::uint8_t>{}), "");
  EXPECT_EQ(hex_lower(std::string_view("\x80z\0", 3)), "807a00");
}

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

}  // namespace
}  // namespace zv::base

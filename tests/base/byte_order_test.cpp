/*
 * Checks that the byte-order helpers turn unsigned values of widths 0 to 8 into big- or
 * little-endian bytes and back, over byte spans, strings and byte vectors. One table gives each
 * value its big-endian bytes, and the little-endian form is derived by reversing them, so a single
 * loop tests loading, storing and appending in both orders. The later tests cover values wider
 * than their field, the fixed-width loaders on parts of a longer buffer, use in constant
 * expressions, and the abort on widths above eight.
 */
#include "base/byte_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zv::base {
namespace {

// The formats' own numbers: what the bytes must be, and what reading them back must give.
struct Case {
  const char* name;
  std::uint64_t value;
  // How many bytes the stores and appends write; the loads take their width from the length of the
  // input.
  std::size_t width;
  std::vector<std::uint8_t> big;  // little-endian is the same bytes reversed
};

const Case cases[] = {
    {"xar header size in two bytes", 28, 2, {0x00, 0x1c}},
    {"message length in four bytes", 0x01020304, 4, {0x01, 0x02, 0x03, 0x04}},
    {"high bit of every byte", 0x80ff80ff, 4, {0x80, 0xff, 0x80, 0xff}},
    {"table offset in eight bytes", 0x0102030405060708, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
    {"all eight bytes set", UINT64_MAX, 8, std::vector<std::uint8_t>(8, 0xff)},
    {"plist reference of one byte", 0xfe, 1, {0xfe}},
    {"three bytes, an odd width", 0x0a0b0c, 3, {0x0a, 0x0b, 0x0c}},
    {"zero keeps its width", 0, 4, {0, 0, 0, 0}},
    {"no bytes are zero", 0, 0, {}},
};

TEST(ByteOrder, LoadsAndStoresEveryWidth) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reversing the big-endian bytes gives the little-endian ones, so the table never states them
    // twice.
    const std::vector<std::uint8_t> little(c.big.rbegin(), c.big.rend());
    const std::string big_text(c.big.begin(), c.big.end());
    const std::string little_text(little.begin(), little.end());

    EXPECT_EQ(load_be(std::span<const std::uint8_t>(c.big)), c.value);
    EXPECT_EQ(load_be(big_text), c.value);
    EXPECT_EQ(load_le(std::span<const std::uint8_t>(little)), c.value);
    EXPECT_EQ(load_le(little_text), c.value);

    // Pre-filled with 0xaa so that a byte the store skipped would show up in the comparison; for
    // width 0 the buffer is empty.
    std::vector<std::uint8_t> bytes(c.width, 0xaa);
    store_be(c.value, std::span<std::uint8_t>(bytes));
    EXPECT_EQ(bytes, c.big);
    store_le(c.value, std::span<std::uint8_t>(bytes));
    EXPECT_EQ(bytes, little);

    // The prefix shows that appending adds after what is already there and leaves it unchanged.
    std::string text = "head";
    append_be(text, c.value, c.width);
    EXPECT_EQ(text, "head" + big_text);
    text = "head";
    append_le(text, c.value, c.width);
    EXPECT_EQ(text, "head" + little_text);
    // The byte-vector overload of append_be is checked too, again after one byte that must stay;
    // only the bytes after it are compared.
    std::vector<std::uint8_t> wire = {0x5a};
    append_be(wire, c.value, c.width);
    EXPECT_EQ(std::vector<std::uint8_t>(wire.begin() + 1, wire.end()), c.big);
  }
}

// Writers pass sizes wider than the field (a std::size_t into two bytes): the low bytes are kept, as the
// casts that wrote them byte by byte kept them.
TEST(ByteOrder, StoringDropsTheHighBytes) {
  std::string text;
  // Only the low two bytes, 0xcdef, are kept, and big-endian writes them as cd then ef.
  append_be(text, 0x1234567890abcdef, 2);
  EXPECT_EQ(text, "\xcd\xef");
  text.clear();
  // The low three bytes are 0xabcdef, which little-endian writes lowest first: ef, cd, ab.
  append_le(text, 0x1234567890abcdef, 3);
  EXPECT_EQ(text, "\xef\xcd\xab");
}

TEST(ByteOrder, FixedWidthsReadTheirOwnBytesOnly) {
  const std::uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x11};
  EXPECT_EQ(load_be16(std::span(bytes).first<2>()), 0x1234);
  // subspan<1, 4> starts one byte in, so the four bytes read are 34 56 78 9a.
  EXPECT_EQ(load_be32(std::span(bytes).subspan<1, 4>()), 0x3456789au);
  // last<8> drops only the leading 0x12, so the value ends with the trailing 0x11.
  EXPECT_EQ(load_be64(std::span(bytes).last<8>()), 0x3456789abcdef011u);
  // load_be works at compile time; the bytes 01 00 read big-endian give 1 * 256 + 0 = 256.
  static_assert(load_be(std::string_view("\x01\x00", 2)) == 256);
}

TEST(ByteOrderDeathTest, MoreThanEightBytesIsAMistake) {
  const std::string nine(9, '\x01');
  // The empty pattern matches any message, so only the abort itself is checked, for loads and for
  // appends alike.
  EXPECT_DEATH((void)load_be(nine), "");
  std::string out;
  EXPECT_DEATH(append_be(out, 1, 9), "");
}

}  // namespace
}  // namespace zv::base

/*
 * Exercises the IPC message codec: encoding and decoding a Dictionary with a reply flag, typed
 * getters and setters, rejection of malformed frames, exact size limits, and process death on
 * misuse by the caller. The Frame helper writes the wire form byte by byte, independently of
 * encode(). That form is a 4-byte magic, one flags byte and a 4-byte big-endian body length. The
 * body holds a 2-byte entry count, then entries of type byte, one-byte key length, key and value.
 */
#include "platform/ipc/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::ipc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies each character of text into a byte vector, with no terminator added.
Bytes bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A frame written by hand, so that the decoder is tested against the wire form, not against encode().
struct Frame {
  Bytes out = bytes("ZVD1");
  // Flags byte written after the magic; the bad_flags case overwrites it with 0x81 to set a bit
  // the decoder does not know.
  std::uint8_t flags = 1;
  Bytes body;
  // Big-endian 16 bits, so 258 becomes 0x01 0x02.
  Frame& count(std::uint16_t n) {
    body.push_back(static_cast<std::uint8_t>(n >> 8));
    body.push_back(static_cast<std::uint8_t>(n));
    return *this;
  }
  // Type 0 is a string, 1 is data and 2 is a bool, as used below; the key length is stored in one
  // byte.
  Frame& entry(std::uint8_t type, std::string_view key) {
    body.push_back(type);
    body.push_back(static_cast<std::uint8_t>(key.size()));
    body.insert(body.end(), key.begin(), key.end());
    return *this;
  }
  // Big-endian, high byte first: 0x01020304 gives 01 02 03 04.
  Frame& u32(std::uint32_t n) {
    for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<std::uint8_t>(n >> shift));
    return *this;
  }
  Frame& raw(std::string_view text) {
    body.insert(body.end(), text.begin(), text.end());
    return *this;
  }
  Frame& str(std::string_view key, std::string_view value) { return entry(0, key).u32(value.size()).raw(value); }
  Frame& byte(std::uint8_t b) {
    body.push_back(b);
    return *this;
  }
  // Passing length writes a length field that disagrees with the body, which the Truncated and
  // TrailingBytes cases need.
  Bytes build(std::optional<std::uint32_t> length = std::nullopt) const {
    Bytes f = out;
    f.push_back(flags);
    const std::uint32_t n = length.value_or(static_cast<std::uint32_t>(body.size()));
    for (int shift = 24; shift >= 0; shift -= 8) f.push_back(static_cast<std::uint8_t>(n >> shift));
    f.insert(f.end(), body.begin(), body.end());
    return f;
  }
};

TEST(IpcMessage, RoundTripKeepsTypesOrderAndReplyFlag) {
  Dictionary d;
  d.set_string("op", "install");
  d.set_data("list", bytes(std::string("{\"a\":\0}", 7)));
  d.set_string("sig", "");
  d.set_bool("previous", false);
  d.set_bool("yes", true);
  d.set_string("file", "/tmp/\xff\xfe.pkg");  // not UTF-8: carried as it is, the reader decides
  // Both reply values must survive the trip, so the flag is checked as well as the body.
  for (const Reply reply : {Reply::Expected, Reply::NotExpected}) {
    const auto frame = encode(Message{d, reply});
    ASSERT_TRUE(frame);
    const auto back = decode(*frame);
    ASSERT_TRUE(back) << decode_error_name(back.error());
    EXPECT_EQ(back->body, d);
    EXPECT_EQ(back->reply, reply);
    // One encoding per message: decoding and encoding again gives the same bytes.
    EXPECT_EQ(encode(*back), frame);
  }
  // An empty message still encodes a header and a zero count, and decodes to zero entries.
  const auto empty = decode(*encode(Message{}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->body.size(), 0u);
}

// Setting "a" again replaces its value but keeps its first position; a getter of another type sees
// nothing (null or false) instead of converting.
TEST(IpcMessage, GettersSeeOnlyTheirOwnTypeAndSetReplacesInPlace) {
  Dictionary d;
  d.set_string("a", "x");
  d.set_bool("b", true);
  d.set_data("c", bytes("zz"));
  d.set_string("a", "y");
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d.entries()[0].key, "a");
  EXPECT_EQ(*d.get_string("a"), "y");
  EXPECT_EQ(d.get_data("a"), nullptr);
  EXPECT_FALSE(d.get_bool("a"));
  EXPECT_EQ(d.get_string("b"), nullptr);
  EXPECT_EQ(d.get_bool("b"), true);
  EXPECT_EQ(d.get_data("c")->bytes, bytes("zz"));
  EXPECT_EQ(d.get_string("missing"), nullptr);
}

TEST(IpcMessage, MalformedFramesAreNotDictionaries) {
  struct Case {
    const char* name;
    Bytes frame;
    DecodeError want;
  };
  // One byte over the key limit, to hit TooLarge rather than BadKey.
  const std::string big_key(max_key_bytes + 1, 'k');
  Frame too_many;
  too_many.count(max_entries + 1);
  Frame dup;
  dup.count(2).str("op", "a").str("op", "b");
  Frame nul_string;
  nul_string.count(1).str("op", std::string_view("ins\0tall", 8));
  Frame nul_key;
  nul_key.count(1).str(std::string_view("o\0", 2), "x");
  Frame empty_key;
  empty_key.count(1).str("", "x");
  Frame long_key;
  long_key.count(1).str(big_key, "x");
  Frame bad_type;
  bad_type.count(1).entry(3, "op").u32(0);
  Frame bad_bool;
  bad_bool.count(1).entry(2, "previous").byte(2);
  Frame short_value;
  short_value.count(1).entry(1, "list").u32(10).raw("abc");
  Frame huge_value;
  huge_value.count(1).entry(1, "list").u32(0xffffffff).raw("abc");
  Frame trailing;
  trailing.count(1).str("op", "hello").raw("x");
  Frame missing_entry;
  missing_entry.count(2).str("op", "hello");
  Frame good;
  good.count(1).str("op", "hello");
  Bytes bad_magic = good.build();
  // Index 3 is the last magic byte.
  bad_magic[3] = '2';
  Bytes bad_flags = good.build();
  // Index 4 is the flags byte, just after the 4-byte magic.
  bad_flags[4] = 0x81;
  // The length field claims one byte more than is sent, so the body looks cut.
  Bytes body_longer_than_sent = good.build(static_cast<std::uint32_t>(good.body.size() + 1));
  const Bytes whole = good.build();
  // The length field claims one byte less, so the last body byte is left over.
  Bytes body_shorter_than_sent = good.build(static_cast<std::uint32_t>(good.body.size() - 1));
  // The header written by build is 9 bytes, so "header cut" stops one byte short; the 0xffffffff
  // value length must read as Truncated because it runs past the body.
  const Case cases[] = {
      {"empty input", {}, DecodeError::Truncated},
      {"header cut", Bytes(whole.begin(), whole.begin() + 8), DecodeError::Truncated},
      {"another magic", bad_magic, DecodeError::BadMagic},
      {"unknown flag bit", bad_flags, DecodeError::BadFlags},
      {"length above the limit", good.build(max_body_bytes + 1), DecodeError::TooLarge},
      {"body shorter than its length", body_longer_than_sent, DecodeError::Truncated},
      {"body longer than its length", body_shorter_than_sent, DecodeError::TrailingBytes},
      {"no entry count", Frame{}.build(), DecodeError::Truncated},
      {"too many entries", too_many.build(), DecodeError::TooLarge},
      {"duplicate key", dup.build(), DecodeError::DuplicateKey},
      {"string with NUL", nul_string.build(), DecodeError::NulInString},
      {"key with NUL", nul_key.build(), DecodeError::BadKey},
      {"empty key", empty_key.build(), DecodeError::BadKey},
      {"key too long", long_key.build(), DecodeError::TooLarge},
      {"unknown type", bad_type.build(), DecodeError::BadType},
      {"bool neither 0 nor 1", bad_bool.build(), DecodeError::BadType},
      {"value cut", short_value.build(), DecodeError::Truncated},
      {"value length beyond the body", huge_value.build(), DecodeError::Truncated},
      {"bytes after the last entry", trailing.build(), DecodeError::TrailingBytes},
      {"fewer entries than counted", missing_entry.build(), DecodeError::Truncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = decode(c.frame);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.want) << decode_error_name(got.error());
  }
  // The untouched frame decodes, so each failure above comes from its one change.
  EXPECT_TRUE(decode(good.build()));
}

TEST(IpcMessage, LimitsAreExactBoundaries) {
  // A list just below the limit goes through; one that makes the body pass it is refused on both sides.
  Dictionary d;
  // 2 + 2 + 4 + 4 = 12 bytes around the value, so a list of max_body_bytes - 12 bytes fills the
  // body exactly and one byte more passes the limit.
  const std::size_t overhead = 2 + 2 + 4 + 4;  // count, type and key length, "list", value length
  d.set_data("list", Bytes(max_body_bytes - overhead, 'x'));
  const auto frame = encode(Message{d, Reply::Expected});
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->size(), header_bytes + max_body_bytes);
  EXPECT_TRUE(decode(*frame));
  d.set_data("list", Bytes(max_body_bytes - overhead + 1, 'x'));
  EXPECT_FALSE(encode(Message{d, Reply::Expected}));

  Dictionary keys;
  for (std::size_t i = 0; i < max_entries; ++i)
    keys.set_bool(std::string(max_key_bytes - 2, 'k') + std::to_string(i % 10) + std::to_string(i / 10), true);
  const auto many = encode(Message{keys, Reply::NotExpected});
  ASSERT_TRUE(many);
  EXPECT_EQ(decode(*many)->body, keys);
}

TEST(IpcMessageDeathTest, ProgrammingErrorsEndTheProcess) {
  // The threadsafe style reruns the test binary for each death check.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each death must print a message matching the given pattern, such as "NUL".
  EXPECT_DEATH(Dictionary{}.set_string("op", std::string_view("a\0b", 3)), "NUL");
  EXPECT_DEATH(Dictionary{}.set_bool(std::string_view("k\0", 2), true), "key");
  EXPECT_DEATH(Dictionary{}.set_bool("", true), "key");
  // The loop inserts max_entries + 1 distinct keys, one past the limit.
  EXPECT_DEATH(
      {
        Dictionary d;
        for (std::size_t i = 0; i <= max_entries; ++i) d.set_bool("k" + std::to_string(i), true);
      },
      "too many");
}

}  // namespace
}  // namespace zv::ipc

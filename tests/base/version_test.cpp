/*
 * Tests four ways of reading dotted versions. is_plain_version and plain_version_step accept only
 * three parts of one to six ASCII digits. order_versions takes three unsigned 64-bit numbers, each
 * with an optional single leading plus, and answers NotComparable for anything else.
 * parse_version_parts and compare_version_parts read any number of parts, turn unreadable ones
 * into zero and never fail.
 */
#include "base/version.h"

#include <gtest/gtest.h>

#include <compare>
#include <string>
#include <vector>

namespace zv::base {
namespace {

TEST(PlainVersion, ThreePartsOfOneToSixDigits) {
  const struct {
    const char* text;
    bool plain;
  } cases[] = {{"1.2.3", true}, {"01.2.3", true},  {"999999.0.0", true}, {"1.2", false},         {"1.2.3.4", false},
               {"1.2.", false}, {".1.2", false},   {"1.2.a", false},     {"1234567.0.0", false}, {"", false},
               {"1..3", false}, {"1.2.-3", false}, {"1.2.3 ", false},    {"\u0661.2.3", false}};
  // Each failing text is streamed with its result, so the output names the case. The last entry
  // begins with a digit outside ASCII, which must not count as a digit.
  for (const auto& c : cases) EXPECT_EQ(is_plain_version(c.text), c.plain) << c.text;
}

TEST(OrderVersions, ThreeUnsignedNumbersOrNothing) {
  using enum VersionOrder;
  struct Case {
    const char* a;
    const char* b;
    VersionOrder want;
  } cases[] = {
      {"1.2.3", "1.2.10", Less},  // numbers, not text: 3 < 10
      {"1.2.10", "1.2.3", Greater},
      {"1.02.3", "1.2.3", Equal},  // leading zeros
      {"+1.2.3", "1.2.3", Equal},  // one leading plus per part
      {"1.+2.+3", "1.2.3", Equal},
      {"2.0.0", "1.99.99", Greater},
      {"0.0.0", "0.0.0", Equal},
      {"18446744073709551615.0.0", "18446744073709551614.0.0", Greater},
      {"18446744073709551616.0.0", "1.0.0", NotComparable},  // above 64 bits
      {"1.2", "1.2.0", NotComparable},
      {"1.2.3.4", "1.2.3", NotComparable},
      {"1.2.3-beta", "1.2.3", NotComparable},
      {"1.2.3 ", "1.2.3", NotComparable},
      {" 1.2.3", "1.2.3", NotComparable},
      {"1..3", "1.0.3", NotComparable},
      {"1.2.", "1.2.0", NotComparable},
      {"1.+.3", "1.0.3", NotComparable},  // a sign alone
      {"1.-2.3", "1.2.3", NotComparable},
      {"1.++2.3", "1.2.3", NotComparable},
      {"", "1.2.3", NotComparable},
      {"1.2.3", "1.2", NotComparable},  // either side may be the unreadable one
      {"unknown", "1.2.3", NotComparable},
      {"1.٢.3", "1.2.3", NotComparable},  // a digit outside ASCII
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    // 18446744073709551615 is 2^64 − 1 and still orders. One more overflows, and the pair becomes
    // NotComparable rather than wrapping to a small number.
    EXPECT_EQ(order_versions(c.a, c.b), c.want);
  }
}

TEST(ParseVersionParts, UnreadablePartsCountAsZero) {
  struct Case {
    const char* text;
    std::vector<std::uint64_t> want;
  } cases[] = {
      {"1.x.3", {1, 0, 3}},
      {"", {0}},
      {"+7.1", {7, 1}},
      {"18446744073709551616.1", {0, 1}},
      {"18446744073709551615", {18446744073709551615ull}},
      {"1..2", {1, 0, 2}},
      {"1.0.22-beta", {1, 0, 0}},
      {".", {0, 0}},
      {"-1.2", {0, 2}},
      {"01.002.3", {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Parts split on every dot, so "." gives two zeros and "" gives one. A part counts only when
    // it is wholly an optional plus and digits that fit 64 bits: "22-beta" and "-1" read as 0,
    // "+7" as 7, and 2^64 as 0.
    EXPECT_EQ(parse_version_parts(c.text), c.want);
  }
}

TEST(CompareVersionParts, NumberByNumberAndTheShorterListIsSmaller) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering want;
  } cases[] = {
      {"1.0.22", "1.0.21", std::strong_ordering::greater},
      {"1.0.9", "1.0.10", std::strong_ordering::less},  // numbers, not text
      {"1.0.0", "1.0.0", std::strong_ordering::equal},
      {"01.0.0", "1.0.0", std::strong_ordering::equal},
      {"1.0.0.0", "1.0.0", std::strong_ordering::greater},  // on an equal start the longer list is greater
      {"1.0", "1.0.0", std::strong_ordering::less},
      {"1.2", "1.0.0", std::strong_ordering::greater},
      {"2", "1.0.0", std::strong_ordering::greater},
      {"0.9.9", "1.0.0", std::strong_ordering::less},
      {"abc", "1.0.0", std::strong_ordering::less},  // reads as 0
      {"", "1.0.0", std::strong_ordering::less},
      {"1.x.3", "1.0.3", std::strong_ordering::equal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    // Unlike order_versions, every pair orders. "abc" becomes the list {0}, which is already
    // smaller than {1,0,0} at its first part, and "1.x.3" equals "1.0.3" because x reads as 0.
    EXPECT_TRUE(compare_version_parts(c.a, c.b) == c.want);
  }
}

TEST(PlainVersionStep, BothPlainAndStrictlyNewer) {
  using enum VersionStep;
  struct Case {
    const char* offered;
    const char* running;
    VersionStep want;
  } cases[] = {
      {"1.0.22", "1.0.21", Newer},
      {"1.0.10", "1.0.9", Newer},  // numbers, not text
      {"2.0.0", "1.999999.999999", Newer},
      {"1.0.21", "1.0.21", NotNewer},
      {"01.0.21", "1.0.21", NotNewer},  // the same release spelt with a leading zero
      {"1.0.20", "1.0.21", NotNewer},
      {"1.0.22.1", "1.0.21", NotPlain},  // newer in order, but not a plain version
      {"1.1", "1.0.21", NotPlain},
      {"1.0.22", "1.0", NotPlain},  // the running side must be plain too
      {"1.0.22", "", NotPlain},
      {"1.0.x", "1.0.0", NotPlain},
      {"1234567.0.0", "1.0.0", NotPlain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.offered) + " from " + c.running);
    // "1.999999.999999" uses the six-digit maximum on the running side and still counts as plain,
    // so "2.0.0" is Newer.
    EXPECT_EQ(plain_version_step(c.offered, c.running), c.want);
  }
}

}  // namespace
}  // namespace zv::base

/*
 * Tests the strict JSON object reader. Input must be exactly one object with only white space
 * around it. No key may repeat within any one object, though sibling objects may share keys. A raw
 * NUL byte anywhere, a byte-order mark or any trailing value is refused. Large integers and
 * escaped strings must come back intact.
 */
#include "base/json/strict_object.h"

#include <gtest/gtest.h>

#include <string>

namespace zv::base {
namespace {

TEST(StrictObject, OneObjectWithEveryKeyOncePerObject) {
  using namespace std::string_literals;  // for the NUL bytes
  struct Case {
    const char* name;
    std::string text;
    bool read;
  } cases[] = {
      {"plain object", R"({"a":1,"b":[true,null,"x"],"c":{"d":-1.5}})", true},
      {"white space around", " \t\r\n{}\n ", true},
      {"the same key in sibling objects", R"({"a":{"k":1},"b":{"k":2},"c":[{"k":1},{"k":2}]})", true},
      {"a key twice", R"({"a":1,"a":1})", false},
      {"a key twice in a nested object", R"({"x":{"y":1,"y":2}})", false},
      {"a key twice in an object in a list", R"({"x":[{"id":"a","id":"b"}]})", false},
      {"a byte-order mark", "\xEF\xBB\xBF{}", false},
      {"a value after the object", "{} {}", false},
      {"a NUL byte after the object", "{\"a\":1}\0"s, false},
      {"a NUL byte then a second object", "{\"a\":1}\0{\"a\":2}"s, false},
      {"a NUL byte then garbage", "{\"a\":1}\0garbage]]]"s, false},
      {"a NUL byte inside a string", "{\"a\":\"x\0y\"}"s, false},
      {"a NUL byte between tokens", "{\"a\":\0 1}"s, false},
      {"an escaped NUL inside a string", R"({"a":"x\u0000y"})", true},
      {"a list at the top", "[]", false},
      {"a string at the top", R"("a")", false},
      {"broken", R"({"a":)", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only success or failure is compared, so which rule rejected a case is not checked.
    EXPECT_EQ(parse_strict_object(c.text).has_value(), c.read);
  }
}

TEST(StrictObject, KeepsEveryValue) {
  const auto doc = parse_strict_object(R"({"n":18446744073709551615,"s":"\u00e9","l":[1,{"k":false}]})");
  ASSERT_TRUE(doc);
  // 2^64 − 1 must come back exactly, which a double could not hold.
  EXPECT_EQ((*doc)["n"].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ((*doc)["s"], "\xC3\xA9");
  // Values nested inside a list inside the object are kept and reachable by index and key.
  EXPECT_EQ((*doc)["l"][1]["k"], false);
}

}  // namespace
}  // namespace zv::base

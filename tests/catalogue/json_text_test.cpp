#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "catalogue/json_text.h"

namespace zv::catalogue {
namespace {

// The page parses what the writer produces; the escapes must be those of a standard JSON writer.
TEST(JsonText, StringsMatchAStandardWriter) {
  std::string every_control;
  for (int c = 0; c < 0x20; ++c) every_control += static_cast<char>(c);
  // clang-format off
  const std::string cases[] = {
      "", "plain", "say \"hi\"", "back\\slash", every_control, "del \x7f kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9",
      "slash / kept", std::string("nul\0inside", 10),
  };
  // clang-format on
  for (const std::string& text : cases) {
    SCOPED_TRACE(nlohmann::json(text).dump());
    std::string out;
    ASSERT_TRUE(append_json_string(out, text));
    EXPECT_EQ(out, nlohmann::json(text).dump());
  }
}

TEST(JsonText, TextThatIsNotUtf8HasNoJsonForm) {
  for (const std::string text : {"\xff", "\xc3", "\xed\xa0\x80" /* a surrogate */, "\xc0\xaf" /* overlong */,
                                 "\xf4\x90\x80\x80" /* above U+10FFFF */}) {
    std::string out;
    EXPECT_FALSE(append_json_string(out, text));
  }
}

TEST(JsonText, NullAndNumbers) {
  std::string out;
  ASSERT_TRUE(append_json_string_or_null(out, std::nullopt));
  out += ',';
  append_json_number(out, std::uint64_t{18446744073709551615ull});
  out += ',';
  append_json_number(out, std::int64_t{-9223372036854775807 - 1});
  EXPECT_EQ(out, "null,18446744073709551615,-9223372036854775808");
}

}  // namespace
}  // namespace zv::catalogue

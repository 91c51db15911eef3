/*
 * Tests two helpers for scanning XML tag text. xml_tag_at cuts a tag from its '<' to just before
 * the first '>'. xml_attribute finds one attribute's double-quoted value in that cut text,
 * accepting only one exact spelling.
 */
#include "base/xml_tag.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace zv::base {
namespace {

TEST(XmlAttribute, ExactForm) {
  struct Case {
    const char* tag;
    const char* name;
    std::optional<std::string_view> want;
  } cases[] = {
      {"<bundle id=\"a\" path=\"b\"", "id", "a"},
      {"<bundle path=\"b\" id=\"a\"", "id", "a"},
      {"<bundle xid=\"x\" id=\"a\"", "id", "a"},
      {"<bundle id=\"\"", "id", ""},
      {"<bundle id=\"a", "id", std::nullopt},
      {"<bundle id = \"a\"", "id", std::nullopt},
      {"<bundle id='a'", "id", std::nullopt},
      {"<bundle\tid=\"a\"", "id", std::nullopt},
      {"<bundle id=\"a&amp;b\"", "id", "a&amp;b"},
      {"<bundle id=\"first\" id=\"second\"", "id", "first"},
      {"", "id", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    // Only name="value" preceded by a space matches. Spaces around '=', single quotes or a tab
    // separator give nothing, a longer name ending in the same letters is skipped, entities stay
    // undecoded, and the first of two matches wins.
    EXPECT_EQ(xml_attribute(c.tag, c.name), c.want);
  }
}

TEST(XmlTagAt, UpToTheFirstClosingBracket) {
  constexpr std::string_view text = "<a x=\"1\"><bundle id=\"b\"/>";
  EXPECT_EQ(xml_tag_at(text, 0), "<a x=\"1\"");
  EXPECT_EQ(xml_tag_at(text, text.find("<bundle")), "<bundle id=\"b\"/");
  // With no '>' after the start, or with the start at the very end, the result is empty.
  EXPECT_EQ(xml_tag_at("<bundle id=\"b\"", 0), "");
  EXPECT_EQ(xml_tag_at(text, text.size()), "");
}

}  // namespace
}  // namespace zv::base

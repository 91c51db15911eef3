// What the application sends the helper and what it keeps of a reply.
#include <gtest/gtest.h>

#include "install/helper_client.h"

namespace zv {
namespace {

using install::HelperField;
using install::HelperFieldKind;

// A CR just before the first LF is dropped with it, a CR anywhere else stays, and an empty message
// yields no line at all, while a message starting with LF yields an empty one.
TEST(FirstLine, IsTheTextUpToTheFirstLineFeed) {
  const struct {
    const char* name;
    std::string message;
    std::optional<std::string> want;
  } cases[] = {
      {"one line", "Installed.", "Installed."},
      {"CR LF ends the line", "Installed.\r\nmore", "Installed."},
      {"a lone CR is part of the line", "Installed.\rmore", "Installed.\rmore"},
      {"a CR at the very end without LF stays", "Installed.\r", "Installed.\r"},
      {"starts with a line feed", "\nsecond", ""},
      {"two lines", "first\nsecond\n", "first"},
      {"empty message has no first line", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = install::first_line(c.message);
    // The result is turned into an owned optional string so it compares directly with want, and an
    // empty result stays empty.
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.want);
  }
}

// Reduces fields to key and kind, so a request's layout and order are compared without its values.
std::vector<std::pair<std::string, HelperFieldKind>> shape(const std::vector<HelperField>& fields) {
  std::vector<std::pair<std::string, HelperFieldKind>> out;
  for (const HelperField& f : fields) out.emplace_back(f.key, f.kind);
  return out;
}

TEST(HelperRequests, KeysAndTypesInTheirOrder) {
  using K = HelperFieldKind;
  // Arguments go in as list body, signature, id and file path and come out in that order after the
  // op field, with the previous flag last.
  const auto install = install::install_request("body", "sig", "mapo", "/d/mapo.pkg");
  EXPECT_EQ(shape(install), (std::vector<std::pair<std::string, K>>{{"op", K::String},
                                                                    {"list", K::Data},
                                                                    {"sig", K::String},
                                                                    {"id", K::String},
                                                                    {"file", K::String},
                                                                    {"previous", K::Bool}}));
  EXPECT_EQ(install[0].value, "install");
  EXPECT_FALSE(install[5].flag);
  EXPECT_EQ(shape(install::uninstall_request("b", "s", "mapo")),
            (std::vector<std::pair<std::string, K>>{
                {"op", K::String}, {"list", K::Data}, {"sig", K::String}, {"id", K::String}}));
  const auto vand = install::install_vand_request("b", "s", "/d/zev-vand.pkg");
  EXPECT_EQ(shape(vand), (std::vector<std::pair<std::string, K>>{
                             {"op", K::String}, {"list", K::Data}, {"sig", K::String}, {"file", K::String}}));
  EXPECT_EQ(vand[0].value, "install_vand");
}

TEST(HelperRequests, ListTravelsByteForByteAndAPathThatIsNotUtf8IsReplaced) {
  // The length 11 is given so the NUL after the seven JSON bytes is kept, followed by 0xff, CR and
  // LF.
  const std::string body = std::string("{\"a\":1}\0\xff\r\n", 11);
  const auto request = install::install_request(body, "sig \t", "x", std::string("/d/\xff.pkg"));
  EXPECT_EQ(request[1].value, body);
  EXPECT_EQ(request[2].value, "sig \t");
  // The lone 0xff byte is not valid UTF-8 and becomes U+FFFD, encoded as EF BF BD; the rest of the
  // path is unchanged.
  EXPECT_EQ(request[4].value, "/d/\xEF\xBF\xBD.pkg");
}

}  // namespace
}  // namespace zv

/*
 * Checks the splitting of slash-separated paths. absolute_path_names needs a leading slash, drops
 * empty pieces and refuses dot and dot-dot pieces. path_pieces keeps every piece between slashes,
 * including empty ones.
 */
#include "base/path_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::base {
namespace {

using Names = std::vector<std::string>;

TEST(AbsolutePathNames, RefusesRelativePathsAndDotNames) {
  const struct {
    const char* name;
    std::string_view path;
    std::optional<Names> want;
  } cases[] = {
      {"two names", "/Library/Receipts", Names{"Library", "Receipts"}},
      {"the root has none", "/", Names{}},
      {"empty pieces left out", "//Applications///ZEV VAND.app/", Names{"Applications", "ZEV VAND.app"}},
      {"dots inside a name are a name", "/a/..b/c.", Names{"a", "..b", "c."}},
      {"relative", "Applications", std::nullopt},
      {"empty", "", std::nullopt},
      {"a dot piece", "/Applications/./x", std::nullopt},
      {"a dot-dot piece", "/Applications/../etc", std::nullopt},
      {"dot-dot at the end", "/Applications/..", std::nullopt},
      {"dot-dot before a trailing slash", "/Applications/../", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(absolute_path_names(c.path), c.want);
  }
}

TEST(PathPieces, EveryPieceBetweenSlashes) {
  using Pieces = std::vector<std::string_view>;
  // An empty path still has one piece, the empty one, and a trailing slash adds an empty piece at
  // the end.
  EXPECT_EQ(path_pieces(""), Pieces{""});
  EXPECT_EQ(path_pieces("a"), Pieces{"a"});
  EXPECT_EQ(path_pieces("a//b/"), (Pieces{"a", "", "b", ""}));
  EXPECT_EQ(path_pieces("/.."), (Pieces{"", ".."}));
}

}  // namespace
}  // namespace zv::base

/*
 * Checks open_path_below, which descends from an open directory one path component at a time and
 * returns the final folder's descriptor. On failure it returns the component where the walk
 * stopped together with an errc. The walk refuses links, files, dot and dot-dot components, and
 * components that contain a slash. A PathWalk can ask the walk to create missing components,
 * choosing a mode for each by its index, and can veto each folder through `accept`. The tests tell
 * where a walk ended by comparing inode numbers, and they check that the starting descriptor is
 * left unchanged.
 */
#include "base/folder_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace zv::base {
namespace {

using test_support::TempDir;
using test_support::write_file;

// The device and inode of what `fd` holds, to say which folder a walk ended in.
ino_t inode_of(int fd) {
  // fstat reads the folder the walk actually opened, whatever name it is reached by.
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  return st.st_ino;
}
ino_t inode_of(const std::filesystem::path& p) {
  // lstat does not follow a link, so a path ending in a link gives the link's own inode.
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_ino;
}

TEST(OpenPathBelow, OpensFoldersAndRefusesWhatLeadsElsewhere) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "a" / "b" / "c");
  std::filesystem::create_directories(dir.path() / "elsewhere" / "c");
  // `elsewhere` has its own `c`, so a walk that followed this link would open a different folder
  // rather than fail.
  std::filesystem::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "a" / "link");
  write_file(dir.path() / "a" / "file", "x");
  const UniqueFd root(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root);

  const struct {
    const char* name;
    std::vector<std::string> path;
    // Names the component that should stop the walk; the errc below is compared only when it does.
    std::string stop;  // empty: opens dir/a/b/c
    std::errc error{};
  } cases[] = {
      {"three folders down", {"a", "b", "c"}, ""},
      {"empty components skipped", {"", "a", "", "b", "c"}, ""},
      {"a link on the way", {"a", "link", "c"}, "link", std::errc::not_a_directory},
      {"a file on the way", {"a", "file"}, "file", std::errc::not_a_directory},
      {"missing", {"a", "absent", "c"}, "absent", std::errc::no_such_file_or_directory},
      {"a parent component", {"a", "..", "elsewhere"}, "..", std::errc::invalid_argument},
      {"a dot component", {"a", ".", "b"}, ".", std::errc::invalid_argument},
      {"a slash inside a component", {"a", "b/c"}, "b/c", std::errc::invalid_argument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open_path_below(root.get(), c.path);
    if (c.stop.empty()) {
      ASSERT_TRUE(opened);
      EXPECT_EQ(inode_of(opened->get()), inode_of(dir.path() / "a" / "b" / "c"));
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().name, c.stop);
      EXPECT_EQ(opened.error().error, c.error);
    }
  }
  // The starting folder stays open and where it was.
  EXPECT_EQ(inode_of(root.get()), inode_of(dir.path()));
}

TEST(OpenPathBelow, MakesWhatIsMissingAndAsksAboutEachFolder) {
  TempDir dir;
  const UniqueFd root(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root);
  const std::vector<std::string> path = {"x", "y", "z"};

  // Only from the second component on: the first, missing, stops the walk.
  PathWalk from_second;
  // The callback gets the component's index: nullopt means "do not create", and any other value is
  // the mode for the new folder, here 0700 for `z` and 0755 for `y`.
  from_second.make_missing = [](std::size_t i) -> std::optional<mode_t> {
    if (i == 0) return std::nullopt;
    return i == 2 ? 0700 : 0755;
  };
  auto refused = open_path_below(root.get(), path, from_second);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().name, "x");
  // Refusing the first component stops the walk before anything has been made.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x"));

  std::filesystem::create_directory(dir.path() / "x");
  auto made = open_path_below(root.get(), path, from_second);
  ASSERT_TRUE(made);
  EXPECT_EQ(inode_of(made->get()), inode_of(dir.path() / "x" / "y" / "z"));
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "x" / "y" / "z").c_str(), &st), 0);
  // `z` was made with 0700, so it has no group or other permission bits.
  EXPECT_EQ(st.st_mode & 0077, 0u);

  // A folder the caller will not accept stops the walk there.
  std::vector<std::size_t> asked;
  PathWalk picky;
  // Called with the index and the descriptor of each folder the walk opens; returning false stops
  // the walk with operation_not_permitted.
  picky.accept = [&](std::size_t i, int) {
    asked.push_back(i);
    return i != 1;
  };
  auto stopped = open_path_below(root.get(), path, picky);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().name, "y");
  EXPECT_EQ(stopped.error().error, std::errc::operation_not_permitted);
  // The walk stops at the first refusal, so `z` is never offered to `accept`.
  EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1}));
}

}  // namespace
}  // namespace zv::base

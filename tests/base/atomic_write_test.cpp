#include "base/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace zv::base {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

TEST(AtomicWrite, WriteReplacesTheFileWhole) {
  TempDir dir;
  const auto path = dir.path() / "feed-v1.cache";
  ASSERT_TRUE(write_file_atomically(path, "first, longer content"));
  EXPECT_EQ(read_file(path), "first, longer content");
  ASSERT_TRUE(write_file_atomically(path, std::string("sec\0nd", 6)));
  EXPECT_EQ(read_file(path), std::string("sec\0nd", 6));
  ASSERT_TRUE(write_file_atomically(path, ""));
  EXPECT_EQ(read_file(path), "");
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicWrite, WriteGoesThroughTheTemporaryName) {
  // A folder standing where the temporary file must go makes the write fail, which shows the name used and
  // that a failure leaves the old file alone.
  const struct {
    const char* file;
    std::string temporary;
  } cases[] = {
      {"feed-v1.cache", "feed-v1.tmp" + std::to_string(::getpid())},
      {"last_seq", "last_seq.tmp" + std::to_string(::getpid())},
      {"last_checked", "last_checked.tmp" + std::to_string(::getpid())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    write_file(dir.path() / c.file, "old");
    std::filesystem::create_directory(dir.path() / c.temporary);
    auto r = write_file_atomically(dir.path() / c.file, "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::is_a_directory);
    EXPECT_EQ(read_file(dir.path() / c.file), "old");
  }
}

// The folder's names, sorted, to show that a failed write left nothing of its own behind.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

TEST(AtomicWrite, AWriteThatFailsLeavesTheFolderAsItWas) {
  TempDir dir;
  const auto path = dir.path() / "last_seq";
  write_file(path, "old");

  {
    // No room: a file size limit stands in for a full disk (write fails with EFBIG instead of ENOSPC, at the
    // same step). The signal the limit sends is ignored for the length of the write, as a full disk sends none.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = write_file_atomically(path, std::string(64 * 1024, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::file_too_large);
    EXPECT_EQ(read_file(path), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"last_seq"});
  }
  {
    // The rename refused: a non-empty folder stands at the name.
    const auto folder = dir.path() / "feed-v1.cache";
    std::filesystem::create_directory(folder);
    write_file(folder / "inside", "kept");
    auto r = write_file_atomically(folder, "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::is_a_directory);
    EXPECT_EQ(read_file(folder / "inside"), "kept");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"feed-v1.cache", "last_seq"}));
  }
}

TEST(AtomicWrite, WriteIntoAMissingFolderFails) {
  TempDir dir;
  auto r = write_file_atomically(dir.path() / "absent" / "last_seq", "1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
}

TEST(AtomicWrite, TwoWritersOfOnePathTakeTurns) {
  // Both threads share the temporary name; without turns one would rename the other's half-written file or
  // find it gone.
  TempDir dir;
  const auto path = dir.path() / "last_seq";
  const std::string a(64 * 1024, 'a'), b(64 * 1024, 'b');
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (const std::string* text : {&a, &b}) {
    writers.emplace_back([&, text] {
      for (int i = 0; i < 50; ++i) {
        if (!write_file_atomically(path, *text)) ++failures;
      }
    });
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(failures, 0);
  const std::string last = read_file(path);
  EXPECT_TRUE(last == a || last == b);
}

}  // namespace
}  // namespace zv::base

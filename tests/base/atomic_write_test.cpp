#include "base/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <algorithm>
#include <atomic>
#include <optional>
#include <ostream>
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

// What one flush was given, and what the file's name held at that moment.
struct Flushed {
  bool folder;
  std::string content;
  bool operator==(const Flushed&) const = default;
};
void PrintTo(const Flushed& f, std::ostream* os) {
  *os << (f.folder ? "the folder" : "the file") << " while the name held \"" << f.content << '"';
}

// A flush that notes each call before it does the real one; it fails instead on `failing` (a folder or a
// file), as a disk that reports an I/O error would.
Flush watching(const std::filesystem::path& path, std::vector<Flushed>& seen, std::optional<bool> failing) {
  return [path, &seen, failing](int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    const bool folder = S_ISDIR(st.st_mode);
    if (folder) {
      // The folder that holds the name, not some other one.
      struct stat parent {};
      EXPECT_EQ(::stat(path.parent_path().c_str(), &parent), 0);
      EXPECT_TRUE(st.st_dev == parent.st_dev && st.st_ino == parent.st_ino);
    }
    seen.push_back({folder, read_file(path)});
    if (failing == folder) {
      errno = EIO;
      return -1;
    }
    return ::fsync(fd);
  };
}

TEST(AtomicWrite, TheFolderIsFlushedAfterTheRename) {
  // The file's data goes to disk while the name still holds the old content, the folder once it holds the
  // new: a rename that only lives in the page cache is undone by a power cut.
  TempDir dir;
  const auto path = dir.path() / "last_seq";
  write_file(path, "7");
  std::vector<Flushed> seen;
  ASSERT_TRUE(write_file_atomically(path, "8", watching(path, seen, std::nullopt)));
  EXPECT_EQ(seen, (std::vector<Flushed>{{false, "7"}, {true, "8"}}));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"last_seq"});

  // A bare name is in the current folder, and so is the folder flushed.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  seen.clear();
  auto r = write_file_atomically("last_seq", "9", watching(dir.path() / "last_seq", seen, std::nullopt));
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(r);
  EXPECT_EQ(seen, (std::vector<Flushed>{{false, "8"}, {true, "9"}}));
}

TEST(AtomicWrite, AFailedFlushIsReported) {
  // Either flush failing fails the write. Before the rename the old content stays; after it the new content
  // is in place, yet the caller hears that it may not outlast a crash.
  const struct {
    const char* name;
    bool folder;
    const char* content_after;
  } cases[] = {
      {"the file's flush", false, "old"},
      {"the folder's flush", true, "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.path() / "feed-v1.cache";
    write_file(path, "old");
    std::vector<Flushed> seen;
    auto r = write_file_atomically(path, "new", watching(path, seen, c.folder));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::io_error);
    EXPECT_EQ(read_file(path), c.content_after);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"feed-v1.cache"});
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

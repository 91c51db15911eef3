/*
 * Tests the readers for two files kept in a cache folder: the feed file and the last sequence
 * number. read_feed_file splits its file at the first line feed. The line before it, which must be
 * valid UTF-8, becomes sig, and every byte after it becomes body. read_cached_feed wraps that
 * result with the source "cached". read_last_seq returns 0 whenever the number is absent or
 * malformed. Each case gets its own TempDir, and the last test runs an atomic writer against a
 * reading loop.
 */
#include "catalogue/manifest/cache_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/atomic_write.h"
#include "support.h"

namespace zv::manifest::testing {
namespace {

// Binary mode keeps "\r\n" and stray bytes as given, and trunc replaces any earlier content. The
// temporary stream closes at the end of the statement, so the file is complete before anything
// reads it.
void put(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Only a missing line feed or invalid UTF-8 before it gives none. A carriage return stays in sig,
// and the body is not checked, so "\xFF\xFE" is kept.
TEST(CacheFiles, ReadFeedFile) {
  const struct {
    const char* name;
    std::optional<std::string> file;  // none: no file
    std::optional<FeedFile> want;
  } cases[] = {
      {"missing", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"no line feed", "manifest-20261115-a AAAA", std::nullopt},
      {"invalid UTF-8 in the first line", "id \xC3\x28\n{}", std::nullopt},
      {"empty first line", "\n{}", FeedFile{"", "{}"}},
      {"body with line feeds of its own", "id sig\n{\n\"a\":\n1}\n\n", FeedFile{"id sig", "{\n\"a\":\n1}\n\n"}},
      {"ends right after the first line feed", "id sig\n", FeedFile{"id sig", ""}},
      {"carriage return stays in the signature", "id sig\r\nbody", FeedFile{"id sig\r", "body"}},
      {"invalid UTF-8 in the body is kept", "id sig\n\xFF\xFE", FeedFile{"id sig", "\xFF\xFE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.file) put(dir.path() / "feed-v1.cache", *c.file);
    // The folder is passed, not the file, so the reader itself must join the name "feed-v1.cache".
    auto got = read_feed_file(dir.path());
    // ASSERT rather than EXPECT stops the case before c.want-> is dereferenced when the two
    // disagree.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->sig, c.want->sig);
      EXPECT_EQ(got->body, c.want->body);
    }
  }
}

// A folder standing at the file's name must yield none rather than an error or an exception.
TEST(CacheFiles, ReadFeedFileOfAFolderIsNone) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "feed-v1.cache");
  EXPECT_FALSE(read_feed_file(dir.path()));
}

TEST(CacheFiles, ReadCachedFeed) {
  // With no folder at all, and then with a folder that has no file, the result is none.
  EXPECT_FALSE(read_cached_feed(std::nullopt));
  TempDir dir;
  EXPECT_FALSE(read_cached_feed(dir.path()));
  put(dir.path() / "feed-v1.cache", "id sig\nbody");
  auto got = read_cached_feed(dir.path());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->sig, "id sig");
  EXPECT_EQ(got->body, "body");
  EXPECT_EQ(got->source, "cached");
}

// Only surrounding white space (including Unicode spaces) and one leading plus are tolerated
// around plain ASCII decimal digits. Overflow gives 0 rather than wrapping: 18446744073709551616
// is 2^64, one past the largest uint64.
TEST(CacheFiles, ReadLastSeq) {
  const struct {
    const char* name;
    std::optional<std::string> file;
    std::uint64_t want;
  } cases[] = {
      {"missing", std::nullopt, 0},
      {"plain", "42", 42},
      {"with a line feed", "42\n", 42},
      {"spaces around", "  42  ", 42},
      {"Unicode spaces around", "\u00A0\u300042\u2028", 42},
      {"leading plus", "+42", 42},
      {"zero", "0", 0},
      {"largest", "18446744073709551615", 18446744073709551615u},
      {"one above the largest", "18446744073709551616", 0},
      {"far above the largest", "99999999999999999999999", 0},
      {"negative", "-42", 0},
      {"two numbers", "42 43", 0},
      {"hexadecimal", "0x2A", 0},
      {"empty", "", 0},
      {"white space only", " \n", 0},
      {"lone plus", "+", 0},
      {"two plus signs", "++42", 0},
      {"plus after a space", "+ 42", 0},
      {"fraction", "42.0", 0},
      {"Arabic-Indic digits", "\u0664\u0662", 0},
      {"not UTF-8", "42\xFF", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.file) put(dir.path() / "last_seq", *c.file);
    EXPECT_EQ(read_last_seq(dir.path()), c.want);
  }
}

// The two values differ in length, one byte against twenty. A reader that caught a half-written
// file would therefore see some third number, which the loop reports.
TEST(CacheFiles, ReaderSeesTheOldOrTheNewNumber) {
  TempDir dir;
  const auto path = dir.path() / "last_seq";
  ASSERT_TRUE(base::write_file_atomically(path, "1"));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      // Odd i writes "1" and even i writes the largest value. A failed write breaks the loop, so
      // done is still set and the reader loop ends.
      if (!base::write_file_atomically(path, i % 2 ? "1" : "18446744073709551615")) break;
    }
    done = true;
  });
  int reads = 0;
  // reads == 0 forces at least one read even if the writer finishes before this loop starts.
  while (!done || reads == 0) {
    const std::uint64_t seq = read_last_seq(dir.path());
    ++reads;
    if (seq != 1 && seq != 18446744073709551615u) {
      ADD_FAILURE() << "read " << seq;
      // Stopping at the first bad value keeps one torn read from flooding the output.
      break;
    }
  }
  // The writer captures path and done by reference, so it must be joined before they and the
  // folder go away.
  writer.join();
}

}  // namespace
}  // namespace zv::manifest::testing

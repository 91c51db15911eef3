/*
 * Tests reading and writing of short files through paths that may hold something other than a
 * regular file. A shared table plants a FIFO, a terabyte sparse file, a folder or a file one byte
 * over a 100-byte cap at the path. Reads of each must give nullopt within two seconds, and writes
 * must refuse the ones that are not regular files. Symbolic links are read only when Links::Follow
 * is passed, and writing through one fails and leaves the target as it was.
 */
#include "base/small_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "base/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace zv::base {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// What can stand under a small file's name, each made at `path`.
struct Planted {
  const char* name;
  std::function<void(const fs::path&)> make;
};

// Uses ftruncate rather than writing data, so the file claims 1 << 40 bytes while using no disk. A
// reader that trusted this size or read to the end would take far too long, which the time check
// catches.
void huge_sparse(const fs::path& p) {
  const UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd);
  ASSERT_EQ(::ftruncate(fd.get(), off_t{1} << 40), 0);  // a terabyte that takes no disk
}

// Each maker uses ASSERT inside a function or lambda, which returns only from that maker. If a
// plant fails, the test goes on with whatever then stands at the path.
const Planted kPlanted[] = {
    {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    {"huge sparse file", huge_sparse},
    {"folder", [](const fs::path& p) { fs::create_directory(p); }},
    {"file one byte over the cap", [](const fs::path& p) { write_file(p, std::string(101, 'x')); }},
};

TEST(SmallFile, ReadsARegularFileUpToItsCap) {
  TempDir dir;
  write_file(dir / "f", std::string(100, 'x'));
  // Exactly 100 bytes with a cap of 100 is read whole, so the cap is inclusive. The 101-byte file
  // in kPlanted is refused.
  EXPECT_EQ(read_small_file(dir / "f", 100), std::string(100, 'x'));
  write_file(dir / "empty", "");
  EXPECT_EQ(read_small_file(dir / "empty", 100), "");
  // A missing file reads as nullopt, the same as a refused one, not as empty text.
  EXPECT_EQ(read_small_file(dir / "absent", 100), std::nullopt);
}

TEST(SmallFile, AnythingElseReadsAsNoneAtOnce) {
  for (const Planted& planted : kPlanted) {
    SCOPED_TRACE(planted.name);
    TempDir dir;
    planted.make(dir / "f");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(read_small_file(dir / "f", 100), std::nullopt);
    // The two-second bound catches a read that blocks on a FIFO with no writer or that walks the
    // whole sparse file.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
}

TEST(SmallFile, LinksAreFollowedOnlyWhenAsked) {
  TempDir dir;
  write_file(dir / "target", "42");
  fs::create_symlink(dir / "target", dir / "link");
  EXPECT_EQ(read_small_file(dir / "link", 100, Links::Follow), "42");
  // The same link is readable or not depending only on the Links argument.
  EXPECT_EQ(read_small_file(dir / "link", 100, Links::Refuse), std::nullopt);
}

TEST(SmallFile, WriteReplacesARegularFileInPlace) {
  TempDir dir;
  ASSERT_TRUE(write_small_file(dir / "f", "a longer first text"));
  // The shorter second text must replace the first completely, with no tail of the longer one left
  // behind.
  ASSERT_TRUE(write_small_file(dir / "f", "off\n"));
  EXPECT_EQ(read_file(dir / "f"), "off\n");
}

TEST(SmallFile, WriteRefusesWhatIsNotARegularFileWithoutWaiting) {
  for (const Planted& planted : kPlanted) {
    // Skips the sparse and oversized entries, which are regular files and so may be written. Only
    // the FIFO and the folder are tried.
    if (std::string(planted.name).starts_with("huge") || std::string(planted.name).starts_with("file")) continue;
    SCOPED_TRACE(planted.name);
    TempDir dir;
    planted.make(dir / "f");
    EXPECT_FALSE(write_small_file(dir / "f", "off\n"));
  }
  TempDir dir;
  write_file(dir / "target", "kept");
  fs::create_symlink(dir / "target", dir / "link");
  // Writing through a link must fail, and the check below shows the target's text is unchanged.
  EXPECT_FALSE(write_small_file(dir / "link", "off\n"));
  EXPECT_EQ(read_file(dir / "target"), "kept");
}

TEST(SmallFile, AFifoWithAReaderIsStillNotWritten) {
  // With a reader present the open succeeds; the status check must still refuse it.
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "f").c_str(), 0600), 0);
  // O_NONBLOCK lets this reader's open return at once with no writer present. Once it is open, a
  // writer's open of the FIFO no longer blocks.
  const UniqueFd reader(::open((dir / "f").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader);
  EXPECT_FALSE(write_small_file(dir / "f", "off\n"));
  char byte;
  // Nothing reached the FIFO: read gives 0 or -1, never one byte.
  EXPECT_LE(::read(reader.get(), &byte, 1), 0);
}

}  // namespace
}  // namespace zv::base

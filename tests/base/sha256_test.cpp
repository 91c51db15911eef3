/*
 * Checks that the one-shot digest, the incremental hasher, the path-based file digest and the
 * descriptor-based digest all give the same lowercase hex for each known input. It also checks
 * that failing to open a path comes back as an error code in the result.
 */
#include "base/sha256.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/hex.h"
#include "base/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace zv::base {
namespace {

using test_support::TempDir;
using test_support::write_file;

// Known digests, one of them longer than the file reader's block so that it takes more than one read.
struct Known {
  // Label shown by SCOPED_TRACE, so a failure names the input it came from.
  const char* name;
  std::string bytes;
  const char* hex;
};
std::vector<Known> known() {
  return {
      {"nothing", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks and a byte", std::string(2 * 1024 * 1024 + 1, 'a'),
       "16a429a1e5162fcf59e3079724763e9afafcef1e2c7f862571e9267b3d959113"},
  };
}

// Each known input goes through all four routes. All four results are compared with the same
// expected hex, so any route that disagrees fails on its own line.
TEST(Sha256, BytesPiecesAndFilesAgree) {
  TempDir dir;
  for (const Known& k : known()) {
    SCOPED_TRACE(k.name);
    const std::string want = k.hex;
    EXPECT_EQ(sha256_hex(k.bytes), want);

    Sha256 pieces;
    const std::string_view all = k.bytes;
    // Feeds the input in 7777-byte slices, a size that is not a multiple of 64 (7777 = 121 × 64 +
    // 33), so slice edges fall inside hash blocks. For the empty input the loop never runs, and
    // finish() alone must give the digest of nothing.
    for (std::size_t at = 0; at < all.size(); at += 7777) pieces.update(all.substr(at, 7777));
    EXPECT_EQ(hex_lower(pieces.finish()), want);

    const auto path = dir.path() / "f";
    write_file(path, k.bytes);
    EXPECT_EQ(file_sha256_hex(path), want);
    // From the start, whatever the descriptor's position.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // ASSERT returns from the whole test, so a failed open also ends the loop and skips any later
    // known input.
    ASSERT_TRUE(fd);
    ::lseek(fd.get(), 1, SEEK_SET);
    // The descriptor was moved to offset 1 just above, so a match with the whole file's digest
    // shows the function reads from offset zero.
    const auto digest = sha256_of_fd(fd.get());
    ASSERT_TRUE(digest);
    EXPECT_EQ(hex_lower(*digest), want);
  }
}

TEST(Sha256, FileErrorsAreValues) {
  TempDir dir;
  // A missing path and a folder fail with different codes, and each code is compared exactly.
  EXPECT_EQ(file_sha256_hex(dir.path() / "absent").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(file_sha256_hex(dir.path()).error(), std::errc::is_a_directory);
}

}  // namespace
}  // namespace zv::base

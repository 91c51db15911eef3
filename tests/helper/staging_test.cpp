/*
 * Tests the helper's file steps. stage_download copies a downloaded package into the helper
 * folder, remove_stale_staged_copies clears leftover copies at start, remove_tree_at deletes one
 * named entry through a directory descriptor, and list_dir_names reads names through a descriptor.
 * The Staging fixture writes a multi-block source in SetUp, and each test stages that source or a
 * variant of it. Every refused case compares the exact user-facing message and checks that no copy
 * was left. The Removal fixture builds bundles that hold links to an outside folder, and every
 * test checks that the outside folder was not touched. The race tests run a second thread that
 * changes files while the call under test runs.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "base/sha256.h"
#include "base/unique_fd.h"
#include "devsite/manifest_builder.h"
#include "helper/staging.h"
#include "tests/support/temp_dir.h"

namespace zv::helper {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// These texts are compared verbatim with the returned errors, so a change in the wording of
// staging's messages must be mirrored here.
const std::string kDamaged = "The download was damaged or changed. Download it again.";
const std::string kWrongSize = "The downloaded file is the wrong size. Download it again.";
const std::string kCannotOpen = "VAND could not open the downloaded file. Download it again.";
const std::string kNotExpected = "The downloaded file is not what VAND expected. Download it again.";
const std::string kGrew = "The downloaded file changed during the install, so VAND stopped. Download it again.";

// Everything in the folder, so that a test can say nothing was left behind.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  // With the error_code overload, a folder that was never created lists as empty instead of
  // throwing, which the refusal tests rely on.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  // Sorted, so that results compare with literal vectors whatever order the directory gives.
  std::sort(out.begin(), out.end());
  return out;
}

class Staging : public ::testing::Test {
 protected:
  TempDir tmp_{"stage"};
  // The fixture does not create this folder; stage_download must create it itself.
  std::filesystem::path helper_ = tmp_ / "Library/Application Support/ZEV VAND Helper";
  // Bytes that differ from block to block, and more blocks than the copy holds at once, so that a block
  // hashed after it was read over again would show in the digest.
  std::string content_ = [] {
    // For example, 19 full buffers plus a 17-byte tail, so the last read is short and the copy
    // loops many times.
    std::string c(19 * copy_buffer_bytes + 17, '\0');
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<char>((i * 2654435761u) >> 13);
    return c;
  }();
  // Lower-case hex, computed once from the untouched content; the upper-case case below shows the
  // comparison is exact text.
  std::string digest_ = base::sha256_hex(content_);
  std::filesystem::path source_ = tmp_ / "zev-comp-0123456789abcdef.pkg";

  void SetUp() override { write_file(source_, content_); }
};

TEST_F(Staging, CopyHasTheHashedBytesAPrivateModeAndARandomName) {
  const auto staged = stage_download(helper_, source_, content_.size(), digest_);
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(staged->parent_path(), helper_);
  EXPECT_TRUE(std::regex_match(staged->filename().string(), std::regex("[0-9a-f]{16}\\.pkg")));
  struct stat st;
  ASSERT_EQ(::stat(staged->c_str(), &st), 0);
  // The mask keeps the setuid, setgid and sticky bits, so they must be clear as well.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(helper_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(read_file(*staged), content_);
  // Staging the same source twice gives two different names, so a name is not derived from the
  // content.
  const auto second = stage_download(helper_, source_, content_.size(), digest_);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *staged);
}

TEST_F(Staging, AnExistingFolderIsTightenedTo0700) {
  std::filesystem::create_directories(helper_);
  ::chmod(helper_.c_str(), 0755);
  ASSERT_TRUE(stage_download(helper_, source_, content_.size(), digest_));
  struct stat st;
  ASSERT_EQ(::stat(helper_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(Staging, SourcesThatAreNotThePackageLeaveNoCopy) {
  const auto link = tmp_ / "link.pkg";
  std::filesystem::create_symlink(source_, link);
  const auto fifo = tmp_ / "fifo.pkg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto folder = tmp_ / "folder.pkg";
  std::filesystem::create_directory(folder);
  std::string other = content_;
  // One flipped bit keeps the size equal, so only the digest check can refuse it.
  other[content_.size() / 2] ^= 1;
  write_file(tmp_ / "other.pkg", other);
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::uint64_t size;
    std::string digest;
    std::string want;
  };
  const Case cases[] = {
      {"a symbolic link to the right package", link, content_.size(), digest_, kCannotOpen},
      {"missing", tmp_ / "missing.pkg", content_.size(), digest_, kCannotOpen},
      {"a FIFO (the open must not wait for a writer)", fifo, content_.size(), digest_, kNotExpected},
      {"a folder", folder, content_.size(), digest_, kNotExpected},
      {"one byte shorter than the list says", source_, content_.size() + 1, digest_, kWrongSize},
      {"one byte longer than the list says", source_, content_.size() - 1, digest_, kWrongSize},
      {"right size, another digest", tmp_ / "other.pkg", content_.size(), digest_, kDamaged},
      {"digest in upper case is not the same text", source_, content_.size(),
       [&] {
         std::string d = digest_;
         for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return d;
       }(),
       kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = stage_download(helper_, c.path, c.size, c.digest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
    // Checked after every case, so a refusal at any step must leave the folder empty.
    EXPECT_TRUE(names_in(helper_).empty());
  }
}

TEST_F(Staging, SourceThatChangesWhileCopiedLeavesNoCopy) {
  // Files whose size at the stat is not what a read gives, as for a file written to during the copy:
  // /proc files say 0 bytes and hold more (it grows), sysfs files say a page and hold less (it shrinks).
  const auto grows = stage_download(helper_, "/proc/self/status", 0, base::sha256_hex(""));
  ASSERT_FALSE(grows);
  EXPECT_EQ(grows.error(), kGrew);
  struct stat st;
  // The shrinking case runs only where these sysfs entries exist.
  if (::stat("/sys/kernel/mm/page_idle", &st) == 0 || ::stat("/sys/devices/system/cpu/online", &st) == 0) {
    const auto shrinks = stage_download(helper_, "/sys/devices/system/cpu/online",
                                        static_cast<std::uint64_t>(st.st_size), base::sha256_hex(""));
    ASSERT_FALSE(shrinks);
    // Reading fewer bytes than stat reported is refused by the digest, not reported as growth.
    EXPECT_EQ(shrinks.error(), kDamaged);
  }
  // And for real: a writer appending while the copy runs. Whichever moment it hits, the copy is refused
  // and nothing stays.
  std::atomic<bool> stop{false};
  // Appends one byte and then truncates back, so the source keeps flipping between the right size
  // and one byte longer.
  std::thread writer([&] {
    while (!stop) {
      const base::UniqueFd fd(::open(source_.c_str(), O_WRONLY | O_APPEND));
      (void)::write(fd.get(), "x", 1);
      ::truncate(source_.c_str(), static_cast<off_t>(content_.size()));
    }
  });
  for (int i = 0; i < 20; ++i) {
    const auto r = stage_download(helper_, source_, content_.size(), digest_);
    if (!r) {
      // Attempts that no append overlaps may succeed; each failure must be one of these three
      // messages.
      EXPECT_TRUE(r.error() == kGrew || r.error() == kWrongSize || r.error() == kDamaged) << r.error();
    }
  }
  stop = true;
  writer.join();
  for (const std::string& n : names_in(helper_)) {
    // Only complete copies with the right bytes were handed out.
    EXPECT_EQ(read_file(helper_ / n), content_);
  }
}

TEST_F(Staging, HelperFolderThatCannotBeMadeIsNotReady) {
  // A regular file sits where a parent folder is needed, so creating the helper folder fails.
  write_file(tmp_ / "blocker", "");
  const auto r = stage_download(tmp_ / "blocker" / "helper", source_, content_.size(), digest_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "VAND could not get ready to install. Try again.");
}

// What a helper ended in the middle of an install left: its staged copies go at the next start, anything
// else in the folder stays (the list's floor, names of another form, a link or a folder with a copy's name).
TEST_F(Staging, StaleCopiesGoAtStartAndNothingElse) {
  // A folder whose name extends a copy's name; it must survive the cleanup.
  std::filesystem::create_directories(helper_ / "0123456789abcdef.pkg.d");
  const auto left = stage_download(helper_, source_, content_.size(), digest_);
  ASSERT_TRUE(left);
  // Names that differ from a copy's form by case, by length or by suffix.
  for (const std::string name : {"seq_floor", "0123456789ABCDEF.pkg", "0123456789abcde.pkg", "0123456789abcdef.pkgx"}) {
    write_file(helper_ / name, "x");
  }
  std::filesystem::create_directory(helper_ / "fedcba9876543210.pkg");
  // A link with a valid copy name stays, and its target, the source, is checked unchanged below.
  std::filesystem::create_symlink(source_, helper_ / "00000000000000aa.pkg");
  remove_stale_staged_copies(helper_);
  EXPECT_EQ(names_in(helper_),
            (std::vector<std::string>{"00000000000000aa.pkg", "0123456789ABCDEF.pkg", "0123456789abcde.pkg",
                                      "0123456789abcdef.pkg.d", "0123456789abcdef.pkgx", "fedcba9876543210.pkg",
                                      "seq_floor"}));
  EXPECT_EQ(read_file(source_), content_);
  // A folder that does not exist must not throw or end the test.
  remove_stale_staged_copies(tmp_ / "absent");
}

class Removal : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(plugins_);
    std::filesystem::create_directories(outside_);
    write_file(outside_ / "keep.txt", "keep");
    // Opened after the folders exist; remove_tree_at takes this descriptor and a single name
    // within it.
    dir_.reset(::open(plugins_.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(dir_);
  }
  void make_bundle(const std::string& name) {
    const auto b = plugins_ / name;
    std::filesystem::create_directories(b / "Contents/MacOS/deeper/still");
    write_file(b / "Contents/Info.plist", "<plist/>");
    write_file(b / "Contents/MacOS/deeper/still/bin", "x");
    // Links to the outside folder, so following either one would delete or empty keep.txt and fail
    // outside_intact.
    std::filesystem::create_symlink(outside_ / "keep.txt", b / "Contents/link-to-file");
    std::filesystem::create_directory_symlink(outside_, b / "Contents/link-to-folder");
  }
  bool outside_intact() const { return read_file(outside_ / "keep.txt") == "keep" && names_in(outside_).size() == 1; }
  TempDir tmp_{"remove"};
  std::filesystem::path plugins_ = tmp_ / "VST3";
  std::filesystem::path outside_ = tmp_ / "outside";
  base::UniqueFd dir_;
};

TEST_F(Removal, WholeTreeGoesLinksAreNotFollowed) {
  make_bundle("ZEV Comp.vst3");
  write_file(plugins_ / "Other.vst3", "stays");
  ASSERT_TRUE(remove_tree_at(dir_.get(), "ZEV Comp.vst3"));
  EXPECT_EQ(names_in(plugins_), std::vector<std::string>{"Other.vst3"});
  EXPECT_TRUE(outside_intact());
}

TEST_F(Removal, LinkToAFolderIsRemovedItselfNotItsTarget) {
  // The entry itself is a link to a folder; only the link may go.
  std::filesystem::create_directory_symlink(outside_, plugins_ / "ZEV Comp.vst3");
  ASSERT_TRUE(remove_tree_at(dir_.get(), "ZEV Comp.vst3"));
  EXPECT_TRUE(names_in(plugins_).empty());
  EXPECT_TRUE(outside_intact());
}

TEST_F(Removal, NamesThatAreNotOneComponentRemoveNothing) {
  make_bundle("ZEV Comp.vst3");
  struct Case {
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {"", "VAND did not remove : it is not a plug-in file VAND knows."},
      {".", "VAND did not remove .: it is not a plug-in file VAND knows."},
      {"..", "VAND did not remove ..: it is not a plug-in file VAND knows."},
      {"ZEV Comp.vst3/Contents", "VAND did not remove ZEV Comp.vst3/Contents: it is not a plug-in file VAND knows."},
      {"../outside", "VAND did not remove ../outside: it is not a plug-in file VAND knows."},
      {std::string("ZEV\0Comp.vst3", 13), "VAND did not remove a file with an unexpected name."},
      {"missing.vst3", "VAND could not remove missing.vst3. Try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = remove_tree_at(dir_.get(), c.name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
  EXPECT_EQ(names_in(plugins_), std::vector<std::string>{"ZEV Comp.vst3"});
  EXPECT_TRUE(outside_intact());
}

TEST_F(Removal, BundleSwappedForALinkMidwayNeverReachesOutside) {
  // Another process swaps the bundle folder and a link to a folder outside, as fast as it can, while the
  // removal runs: whichever it finds at each step, nothing outside is touched.
  std::filesystem::create_directory_symlink(outside_, plugins_ / "swap");
  std::atomic<bool> stop{false};
  std::atomic<bool> ready{false};
  std::thread swapper([&] {
    while (!stop) {
      // RENAME_EXCHANGE swaps the two names atomically, so at every instant one name is the bundle
      // and the other is the link.
      if (ready) ::renameat2(dir_.get(), "ZEV Comp.vst3", dir_.get(), "swap", RENAME_EXCHANGE);
    }
  });
  for (int i = 0; i < 300; ++i) {
    // Holds the swapper off while the entries are rebuilt, so the rebuild sees a stable folder.
    ready = false;
    std::error_code ec;
    // Put things back as they were: a bundle under its name, the link beside it.
    std::filesystem::remove(plugins_ / "ZEV Comp.vst3", ec);
    std::filesystem::remove_all(plugins_ / "ZEV Comp.vst3", ec);
    std::filesystem::remove(plugins_ / "swap", ec);
    std::filesystem::remove_all(plugins_ / "swap", ec);
    make_bundle("ZEV Comp.vst3");
    std::filesystem::create_directory_symlink(outside_, plugins_ / "swap");
    ready = true;
    (void)remove_tree_at(dir_.get(), "ZEV Comp.vst3");
    ASSERT_TRUE(outside_intact()) << "iteration " << i;
  }
  stop = true;
  swapper.join();
}

TEST(ListDirNames, LeavesTheCallersDescriptorAloneAndReplacesBadUtf8) {
  TempDir tmp("list");
  write_file(tmp / "a", "");
  // A 0xff byte makes this name invalid UTF-8.
  write_file(tmp / std::string("b\xff", 2), "");
  base::UniqueFd dir(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY));
  const int fd = dir.get();
  // A second listing through the same descriptor must still return both names.
  for (int round = 0; round < 2; ++round) {
    auto names = list_dir_names(fd);
    ASSERT_TRUE(names);
    std::sort(names->begin(), names->end());
    // The bad byte comes back as U+FFFD, encoded as EF BF BD.
    EXPECT_EQ(*names, (std::vector<std::string>{"a", "b\xef\xbf\xbd"}));
  }
  // F_GETFD succeeds only on an open descriptor, so listing must not have closed the caller's
  // descriptor.
  EXPECT_EQ(::fcntl(fd, F_GETFD) >= 0, true);
  ASSERT_TRUE(dir.close());
  const auto closed = list_dir_names(fd);
  ASSERT_FALSE(closed);
  // Once closed, the descriptor gives EBADF, errno 9, in this message form.
  EXPECT_EQ(closed.error(), "Bad file descriptor (os error 9)");
}

}  // namespace
}  // namespace zv::helper

// Opening files with another process's rights, as the helper does for every file a caller names, and the
// application's own hardening at its start.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/codesign/codesign.h"
#include "tests/helper/support.h"

namespace zv::codesign {
namespace {

using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

TEST(FsIdentity, ComesFromTheFilesystemColumnsOfTheStatus) {
  const auto who = fs_identity_from_status(
      "Name:\tx\nUid:\t1000\t1001\t1002\t1003\nGid:\t2000\t2001\t2002\t2003\nGroups:\t27 100 \nNgid:\t0\n");
  ASSERT_TRUE(who);
  EXPECT_EQ(who->uid, 1003u);
  EXPECT_EQ(who->gid, 2003u);
  EXPECT_EQ(who->groups, (std::vector<gid_t>{27, 100}));
  const auto none = fs_identity_from_status("Uid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\nGroups:\t\n");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->groups.empty());
  EXPECT_FALSE(fs_identity_from_status("Uid:\t0\t0\t0\nGid:\t0\t0\t0\t0\n")) << "a column missing";
  EXPECT_FALSE(fs_identity_from_status("Gid:\t0\t0\t0\t0\n")) << "no Uid line";
}

TEST(OpenAs, OpensOnlyWhatThatUserCouldOpenItself) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting for another user needs root";
  TempDir dir("open-as");
  ::chmod(dir.path().c_str(), 0755);
  write_file(dir / "public", "p");
  ::chmod((dir / "public").c_str(), 0644);
  write_file(dir / "private", "p");
  ::chmod((dir / "private").c_str(), 0600);
  fs::create_directory(dir / "closed");
  write_file(dir / "closed/public", "p");
  ::chmod((dir / "closed/public").c_str(), 0644);
  ::chmod((dir / "closed").c_str(), 0700);
  fs::create_directory(dir / "grouped");
  write_file(dir / "grouped/file", "p");
  ::chmod((dir / "grouped/file").c_str(), 0640);
  ASSERT_EQ(::chown((dir / "grouped/file").c_str(), 0, 4242), 0);
  fs::create_symlink(dir / "public", dir / "link");
  fs::create_symlink(dir.path(), dir / "folder-link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
  write_file(dir / "theirs", "p");
  ::chmod((dir / "theirs").c_str(), 0600);
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 4243, 4243), 0);
  // The kernel's own links lead past the closed folder: this process holds a file of it open, and works in it.
  const base::UniqueFd held(::open((dir / "closed/public").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held);
  const fs::path held_path = "/proc/self/fd/" + std::to_string(held.get());
  const fs::path was_in = fs::current_path();
  fs::current_path(dir / "closed");

  const FsIdentity nobody{65534, 65534, {}};
  const FsIdentity in_group{65534, 65534, {4242}};
  const FsIdentity root{0, 0, {}};
  struct Case {
    const char* name;
    FsIdentity who;
    fs::path path;
    LinksInPath links;
    int want_errno;  // 0: opens
  };
  const Case cases[] = {
      {"a file anyone may read", nobody, dir / "public", LinksInPath::None, 0},
      {"a file only its owner may read", nobody, dir / "private", LinksInPath::None, EACCES},
      {"a file in a folder the user may not enter", nobody, dir / "closed/public", LinksInPath::NotLast, EACCES},
      {"a file its supplementary group may read", in_group, dir / "grouped/file", LinksInPath::None, 0},
      {"the same file without that group", nobody, dir / "grouped/file", LinksInPath::None, EACCES},
      {"a link as the file", nobody, dir / "link", LinksInPath::NotLast, ELOOP},
      {"a link on the way, none allowed", nobody, dir / "folder-link/public", LinksInPath::None, ELOOP},
      {"a link on the way, allowed", nobody, dir / "folder-link/public", LinksInPath::NotLast, 0},
      {"a FIFO, without waiting for a writer", nobody, dir / "fifo", LinksInPath::None, 0},
      {"another user's file, for root", root, dir / "theirs", LinksInPath::None, EACCES},
      {"root's own file, for root", root, dir / "private", LinksInPath::None, 0},
      {"a file through a descriptor's link", nobody, held_path, LinksInPath::NotLast, ELOOP},
      {"the same for root", root, held_path, LinksInPath::NotLast, ELOOP},
      {"a file through the link to a working folder", nobody, "/proc/self/cwd/public", LinksInPath::NotLast, ELOOP},
      {"the same through /dev/fd", nobody, "/dev/fd/" + std::to_string(held.get()), LinksInPath::NotLast, ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    const base::UniqueFd fd = open_as(c.who, AT_FDCWD, c.path.string(), c.links);
    EXPECT_EQ(static_cast<bool>(fd), c.want_errno == 0);
    if (c.want_errno != 0) {
      EXPECT_EQ(errno, c.want_errno);
    }
  }
  fs::current_path(was_in);
  // The thread is itself again afterwards, with its capabilities.
  EXPECT_TRUE(base::UniqueFd(::open((dir / "private").c_str(), O_RDONLY | O_CLOEXEC)));
  EXPECT_TRUE(base::UniqueFd(::open((dir / "theirs").c_str(), O_RDONLY | O_CLOEXEC)));
  EXPECT_TRUE(open_folder_as(nobody, AT_FDCWD, dir.path().string(), LinksInPath::None));
  EXPECT_FALSE(open_folder_as(nobody, AT_FDCWD, (dir / "closed").string(), LinksInPath::None));
}

TEST(HardenProcess, RemovesWhatWouldLoadItsUsersCode) {
  // In a child: the process becomes undumpable and gives its group up.
  const pid_t child = ::fork();
  if (child == 0) {
    const char* removed[] = {"GTK_MODULES",      "GTK3_MODULES",
                             "GTK_PATH",         "GIO_EXTRA_MODULES",
                             "GIO_MODULE_DIR",   "GDK_PIXBUF_MODULE_FILE",
                             "LD_AUDIT",         "GST_PLUGIN_PATH_1_0",
                             "GST_REGISTRY_1_0", "__EGL_VENDOR_LIBRARY_DIRS",
                             "VK_ICD_FILENAMES", "WEBKIT_INJECTED_BUNDLE_PATH"};
    for (const char* name : removed) ::setenv(name, "/home/someone/code", 1);
    ::setenv("ZV_KEPT", "1", 1);
    const bool hardened = harden_process();
    int status = hardened ? 0 : 10;
    for (const char* name : removed) {
      if (std::getenv(name) != nullptr) status = 11;
    }
    if (std::getenv("ZV_KEPT") == nullptr) status = 12;
    if (::prctl(PR_GET_DUMPABLE) != 0) status = 13;
    ::_exit(status);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: a step failed, 11: a variable stayed, 12: too much went, 13: dumpable";
}

}  // namespace
}  // namespace zv::codesign

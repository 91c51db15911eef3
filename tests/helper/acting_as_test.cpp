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
#include <string>
#include <vector>

#include "platform/codesign/codesign.h"
#include "tests/helper/support.h"

extern char** environ;

namespace zv::codesign {
namespace {

using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

// The status text has four columns on its Uid and Gid lines, and the parser takes the fourth, the
// filesystem one: 1003 and 2003, not the first 1000 and 2000. The trailing space in "27 100 " adds
// no empty group. An empty Groups line gives an empty list. A Uid line with three columns, or no
// Uid line at all, gives no identity rather than a partial one.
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

// Each case opens a path with open_as under a given identity and link rule, then checks whether a
// descriptor came back and, when it did not, which errno was set. The files are built first with
// modes and owners that separate the cases.
TEST(OpenAs, OpensOnlyWhatThatUserCouldOpenItself) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting for another user needs root";
  // The temporary folder is opened to everyone (0755), so a case fails only because of the file or
  // folder it names.
  TempDir dir("open-as");
  ::chmod(dir.path().c_str(), 0755);
  write_file(dir / "public", "p");
  ::chmod((dir / "public").c_str(), 0644);
  write_file(dir / "private", "p");
  ::chmod((dir / "private").c_str(), 0600);
  // The file in here is readable by all (0644), but the folder becomes 0700 for root only, so
  // reaching the file needs search rights on the way.
  fs::create_directory(dir / "closed");
  write_file(dir / "closed/public", "p");
  ::chmod((dir / "closed/public").c_str(), 0644);
  ::chmod((dir / "closed").c_str(), 0700);
  // Owner root, group 4242, mode 0640: only an identity whose supplementary groups hold 4242 may
  // read it, which shows open_as applies the groups list and not just the gid.
  fs::create_directory(dir / "grouped");
  write_file(dir / "grouped/file", "p");
  ::chmod((dir / "grouped/file").c_str(), 0640);
  ASSERT_EQ(::chown((dir / "grouped/file").c_str(), 0, 4242), 0);
  // One link to a file and one to the folder, for the cases where a link is the last part or lies
  // on the way.
  fs::create_symlink(dir / "public", dir / "link");
  fs::create_symlink(dir.path(), dir / "folder-link");
  // Opening a FIFO for reading would normally wait for a writer; the case expects open_as to
  // return at once with a descriptor.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
  // Owned by 4243 with mode 0600: root acting as root still gets EACCES here, so the
  // permission-bypassing capabilities are dropped while it acts.
  write_file(dir / "theirs", "p");
  ::chmod((dir / "theirs").c_str(), 0600);
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 4243, 4243), 0);
  // The kernel's own links lead past the closed folder: this process holds a file of it open, and works in it.
  const base::UniqueFd held(::open((dir / "closed/public").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held);
  // /proc/self/fd/N leads to the file behind the closed folder without searching it, so both
  // nobody and root must get ELOOP on it.
  const fs::path held_path = "/proc/self/fd/" + std::to_string(held.get());
  const fs::path was_in = fs::current_path();
  // Working inside the closed folder makes /proc/self/cwd/public another such path into it.
  fs::current_path(dir / "closed");

  const FsIdentity nobody{65534, 65534, {}};
  const FsIdentity in_group{65534, 65534, {4242}};
  const FsIdentity root{0, 0, {}};
  struct Case {
    const char* name;
    FsIdentity who;
    fs::path path;
    LinksInPath links;
    // Expected errno on failure.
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
    // Cleared so that an errno left by an earlier case cannot pass the check.
    errno = 0;
    const base::UniqueFd fd = open_as(c.who, AT_FDCWD, c.path.string(), c.links);
    // Success exactly when no errno is expected.
    EXPECT_EQ(static_cast<bool>(fd), c.want_errno == 0);
    if (c.want_errno != 0) {
      EXPECT_EQ(errno, c.want_errno);
    }
  }
  // Restored before the checks below, so that later tests do not run inside the closed folder.
  fs::current_path(was_in);
  // The thread is itself again afterwards, with its capabilities.
  EXPECT_TRUE(base::UniqueFd(::open((dir / "private").c_str(), O_RDONLY | O_CLOEXEC)));
  EXPECT_TRUE(base::UniqueFd(::open((dir / "theirs").c_str(), O_RDONLY | O_CLOEXEC)));
  // nobody may open the 0755 temporary folder but not the 0700 one.
  EXPECT_TRUE(open_folder_as(nobody, AT_FDCWD, dir.path().string(), LinksInPath::None));
  EXPECT_FALSE(open_folder_as(nobody, AT_FDCWD, (dir / "closed").string(), LinksInPath::None));
}

// The output follows a fixed order of allowed names, not the input order: the desktop case gives
// PATH, HOME and LANG first, yet DISPLAY comes out first. The caller's PATH is never kept; the
// fixed search path is added last. Unknown names such as SHELL, or SOME_FUTURE_PLUGIN_PATH, are
// dropped, so only named entries pass. In the wrong-form case, "DISPLAY=:0; touch x" comes before
// "DISPLAY=:0": the first entry is the one judged, so neither passes.
TEST(AllowedEnvironment, KeepsOnlyWhatTheApplicationNeedsInTheFormItMustHave) {
  const struct Case {
    const char* why;
    std::vector<const char*> in;
    std::vector<std::string> out;  // besides the fixed search path, which comes after the allowed entries
  } cases[] = {
      {"a desktop's session",
       {"PATH=/home/u/bin:/usr/bin", "HOME=/home/u", "LANG=de_DE.UTF-8", "DISPLAY=:0",
        "XAUTHORITY=/run/user/1000/xauth", "XDG_RUNTIME_DIR=/run/user/1000",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", "LANGUAGE=de_DE:en", "LC_TIME=en_GB.UTF-8",
        "WAYLAND_DISPLAY=wayland-0", "SHELL=/bin/bash"},
       {"DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0", "XAUTHORITY=/run/user/1000/xauth", "LANG=de_DE.UTF-8",
        "LANGUAGE=de_DE:en", "LC_TIME=en_GB.UTF-8", "HOME=/home/u", "XDG_RUNTIME_DIR=/run/user/1000",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus"}},
      {"what makes a library load code, known here or not",
       {"LIBGL_DRIVERS_DIR=/home/u/dri", "LIBGL_DRIVERS_PATH=/home/u/dri", "GST_PLUGIN_PATH=/home/u/gst",
        "GTK_MODULES=/home/u/m.so", "GIO_EXTRA_MODULES=/home/u", "LD_PRELOAD=/home/u/p.so", "VK_ICD_FILENAMES=/x",
        "WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:9222", "WEBKIT_INSPECTOR_SERVER=127.0.0.1:9223",
        "SOME_FUTURE_PLUGIN_PATH=/home/u", "LC_TERMINAL=iTerm2"},
       {}},
      {"values in the wrong form",
       {"DISPLAY=:0; touch x", "DISPLAY=:0", "HOME=relative/home", "XDG_RUNTIME_DIR=/run/user/1\n000",
        "LANG=../../home/u/locale", "LC_ALL=/home/u/locale", "LANGUAGE=de::/x", "ZV_PLACE_FD=7x", "NO_AT_BRIDGE=yes",
        "WEBKIT_A11Y_BUS_ADDRESS=unix:path=/x", "GTK_A11Y=../x", "DBUS_SESSION_BUS_ADDRESS=unix:path=/x\x01"},
       {}},
      {"the first of two entries counts, as for getenv",
       {"HOME=/first", "HOME=/second", "DISPLAY=host.example:10.2"},
       {"DISPLAY=host.example:10.2", "HOME=/first"}},
      {"the application's own switches and the tests' settings for its web processes",
       {"ZV_PLACE_FD=12", "WEBKIT_SKIA_ENABLE_CPU_RENDERING=1", "NO_AT_BRIDGE=1", "GTK_A11Y=none",
        "WEBKIT_A11Y_BUS_ADDRESS=", "GSETTINGS_BACKEND=memory", "MESA_SHADER_CACHE_DISABLE=true",
        "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1", "XDG_CACHE_HOME=/c", "XDG_DATA_HOME=/d", "XDG_CONFIG_HOME=/e",
        "XDG_STATE_HOME=/f", "GDK_BACKEND=x11"},
       {"XDG_DATA_HOME=/d", "XDG_CONFIG_HOME=/e", "XDG_CACHE_HOME=/c", "ZV_PLACE_FD=12",
        "WEBKIT_SKIA_ENABLE_CPU_RENDERING=1", "NO_AT_BRIDGE=1", "GTK_A11Y=none", "WEBKIT_A11Y_BUS_ADDRESS=",
        "GSETTINGS_BACKEND=memory", "MESA_SHADER_CACHE_DISABLE=true", "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1"}},
  };
  // Every expected list ends with the fixed search path.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> want = c.out;
    want.emplace_back("PATH=/usr/local/bin:/usr/bin:/bin");
    EXPECT_EQ(allowed_environment(c.in), want);
  }
  // A test program's own settings, after the rest.
  constexpr std::string_view kept[] = {"ZV_ROAD_OUT"};
  const std::vector<const char*> in = {"ZV_ROAD_OUT=/tmp/out", "ZV_OTHER=1", "HOME=/h"};
  EXPECT_EQ(allowed_environment(in, kept),
            (std::vector<std::string>{"HOME=/h", "PATH=/usr/local/bin:/usr/bin:/bin", "ZV_ROAD_OUT=/tmp/out"}));
}

// The child swaps its environment for the allowed one, calls harden_process, and reports through
// its exit code: 10 if harden_process returned false, 11 if the environment differs afterwards, 13
// if the process is still dumpable.
TEST(HardenProcess, TheOtherStepsLeaveAnAllowedEnvironmentAsItIs) {
  // In a child whose environment is already the allowed one (otherwise it would start this test program
  // again): it becomes undumpable and gives its group up.
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<const char*> current;
    // environ is walked in order, so the comparison below also checks that the order is kept.
    for (char** e = environ; *e != nullptr; ++e) current.push_back(*e);
    const std::vector<std::string> wanted = allowed_environment(current);
    ::clearenv();
    // Split at the first '=', so a value holding its own '=' stays whole, e.g.
    // "unix:path=/run/user/1000/bus".
    for (const std::string& e : wanted) ::setenv(e.substr(0, e.find('=')).c_str(), e.c_str() + e.find('=') + 1, 1);
    int status = harden_process() ? 0 : 10;
    std::vector<std::string> after;
    for (char** e = environ; *e != nullptr; ++e) after.emplace_back(*e);
    if (after != wanted) status = 11;
    // PR_GET_DUMPABLE returns 0 once the process is not dumpable.
    if (::prctl(PR_GET_DUMPABLE) != 0) status = 13;
    ::_exit(status);
  }
  int status = -1;
  // The parent only reads the child's exit code; a signal ending the child fails the next
  // assertion.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: a step failed, 11: the environment changed, 13: dumpable";
}

// The client runs as nobody with loader and plugin variables set. Only DISPLAY, LANG and HOME
// survive, in the fixed order, followed by the fixed PATH in place of /tmp/bin; LD_PRELOAD is
// absent from the restarted process's view.
TEST(HardenProcess, TheSetgidProgramStartsAgainWithOnlyTheAllowedEnvironment) {
  if (const std::string why = helper::testing::why_no_caller_can_pass(); !why.empty()) GTEST_SKIP() << why;
  const std::vector<std::string> env = {"LIBGL_DRIVERS_DIR=/tmp/dri",
                                        "GTK_MODULES=/tmp/m.so",
                                        "WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:9222",
                                        "LD_PRELOAD=/lib/x86_64-linux-gnu/libm.so.6",
                                        "PATH=/tmp/bin",
                                        "HOME=/tmp/home",
                                        "DISPLAY=:7",
                                        "LANG=C.UTF-8"};
  const auto ran = helper::testing::run_program({helper::testing::bundle_client("Good"), "--print-environment"},
                                                {.as_user = helper::testing::nobody, .env = env});
  EXPECT_EQ(ran.out, "DISPLAY=:7\nLANG=C.UTF-8\nHOME=/tmp/home\nPATH=/usr/local/bin:/usr/bin:/bin\n");
  EXPECT_TRUE(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0);
}

}  // namespace
}  // namespace zv::codesign

// The real helper, running as root, against attackers that run as another user: the ways of making the
// helper act for a program that is not the application, or of making root open what the attacker names.
#include <sys/inotify.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "base/unique_fd.h"
#include "devsite/manifest_builder.h"
#include "devsite/site.h"
#include "tests/helper/support.h"
#include "tests/helper/victim.h"

namespace zv::helper {
namespace {

using namespace testing;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

// The whole environment the application allows when its user's has nothing else it needs.
const std::string kAllowedPath = "PATH=/usr/local/bin:/usr/bin:/bin";
const std::string kCannotOpen = "ok=0 message=VAND could not open the downloaded file. Download it again.\n";

TEST(WaysIn, EachWayOfStartingTheApplicationInAChangeableStateIsRefused) {
  if (const std::string why = why_no_caller_can_pass(); !why.empty()) GTEST_SKIP() << why;
  HelperProcess helper;
  Victim victim(helper);
  const std::string preload = "LD_PRELOAD=/lib/x86_64-linux-gnu/libm.so.6";
  struct Case {
    const char* name;
    Start start;
    std::vector<std::string> env;
  };
  const Case cases[] = {
      // The tracer could rewrite the program's first instructions; the exec, seeing the tracer, withholds
      // the group (it still sets AT_SECURE) and the program, once let go, cannot show it had the group. Its
      // environment is already the allowed one: otherwise it would start itself again, untraced, and that
      // new process would be the genuine application.
      {"started under a tracer that then detaches", Start::UnderTracerThatDetaches, {kAllowedPath}},
      // No secure start: the loader honours LD_PRELOAD, whose library could wipe its traces.
      {"started without the secure flag, with a preloaded library", Start::NoNewPrivileges, {preload}},
      {"started without the secure flag, nothing preloaded", Start::NoNewPrivileges, {}},
      // /proc shows it as owned by root there, and the namespace's owner may trace it.
      {"started in a user namespace the attacker owns", Start::OwnUserNamespace, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran r = run_program(victim.uninstall_args(bundle_client("Good"), helper),
                              {.as_user = nobody, .env = c.env, .start = c.start});
    if (WIFEXITED(r.status) && (WEXITSTATUS(r.status) == 124 || WEXITSTATUS(r.status) == 125)) {
      std::cout << "note: this system allows the attacker no "
                << (c.start == Start::OwnUserNamespace ? "user namespace" : "tracing")
                << ", so that way is closed anyway\n";
      continue;
    }
    EXPECT_EQ(r.out, kRefused);
    EXPECT_TRUE(fs::exists(victim.bundle)) << "the helper acted for the attacker";
  }
  EXPECT_TRUE(helper.running());
  // The same request from the application started plainly is served: the refusals above were the check's.
  EXPECT_EQ(run_program(victim.uninstall_args(bundle_client("Good"), helper), {.as_user = nobody}).out,
            "ok=1 message=ZEV Comp removed.\n");
  EXPECT_FALSE(fs::exists(victim.bundle));
}

// The application's bundle copied to `to`, its executable installed as the application's is.
fs::path copy_caller_bundle(const std::string& bundle, const fs::path& to) {
  const fs::path from = fs::path(bundle_client(bundle)).parent_path().parent_path().parent_path();
  fs::copy(from, to, fs::copy_options::recursive);
  struct stat st {};
  const fs::path exe = to / "Contents/MacOS/zv-test-caller";
  EXPECT_EQ(::stat(bundle_client(bundle).c_str(), &st), 0);
  EXPECT_EQ(::chown(exe.c_str(), static_cast<uid_t>(-1), st.st_gid), 0);
  EXPECT_EQ(::chmod(exe.c_str(), st.st_mode & 07777), 0);
  return exe;
}

TEST(WaysIn, SignatureFilesThatAreLinksToAFifoMakeRootOpenNothing) {
  if (const std::string why = why_no_caller_can_pass(); !why.empty()) GTEST_SKIP() << why;
  HelperProcess helper;
  TempDir dir("fifo");
  ::chmod(dir.path().c_str(), 0755);
  // A FIFO only root may open: root opening it for the caller would block (or, opened without waiting,
  // show up as an open), and the caller could not open it itself.
  const fs::path hidden = dir / "hidden";
  fs::create_directory(hidden);
  ::chmod(hidden.c_str(), 0700);
  const fs::path fifo = hidden / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const base::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch);
  ASSERT_GE(::inotify_add_watch(watch.get(), fifo.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE), 0);

  for (const std::string name : {"CodeDirectory", "CodeSignature"}) {
    SCOPED_TRACE(name);
    const fs::path app = dir / (name + ".app");
    const fs::path exe = copy_caller_bundle("Good", app);
    ASSERT_EQ(
        run_program({exe.string(), "--socket", helper.socket().string(), "--op", "hello"}, {.as_user = nobody}).out,
        "ok=1 message=helper 1.0.21\n")
        << "the copy itself is served";
    const fs::path file = app / "Contents/_CodeSignature" / name;
    fs::remove(file);
    fs::create_symlink(fifo, file);
    EXPECT_EQ(
        run_program({exe.string(), "--socket", helper.socket().string(), "--op", "hello"}, {.as_user = nobody}).out,
        kRefused);
  }
  char events[4096];
  EXPECT_LT(::read(watch.get(), events, sizeof events), 0) << "the FIFO was opened";
  EXPECT_TRUE(helper.running());
}

// The signature alone stands between the caller and the flags it would like: a directory that still reads
// well and still names the running executable, but allows run-time compiled code since it was signed.
TEST(WaysIn, ADirectoryChangedAfterSigningIsRefused) {
  if (const std::string why = why_no_caller_can_pass(); !why.empty()) GTEST_SKIP() << why;
  HelperProcess helper;
  TempDir dir("changed");
  ::chmod(dir.path().c_str(), 0755);
  const fs::path app = dir / "Changed.app";
  const fs::path exe = copy_caller_bundle("Good", app);
  const std::vector<std::string> call = {exe.string(), "--socket", helper.socket().string(), "--op", "hello"};
  ASSERT_EQ(run_program(call, {.as_user = nobody}).out, "ok=1 message=helper 1.0.21\n") << "the copy itself is served";
  const fs::path directory = app / "Contents/_CodeSignature/CodeDirectory";
  std::string text = test_support::read_file(directory);
  const std::string_view signed_flags = "\nflags 0x10000\n";
  const std::size_t at = text.find(signed_flags);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, signed_flags.size(), "\nflags 0x110000\n");
  write_file(directory, text);
  ::chmod(directory.c_str(), 0644);
  EXPECT_EQ(run_program(call, {.as_user = nobody}).out, kRefused);
  EXPECT_TRUE(helper.running());
}

TEST(WaysIn, APackageTheCallerCannotReadIsRefusedLikeAMissingOne) {
  if (const std::string why = why_no_caller_can_pass(); !why.empty()) GTEST_SKIP() << why;
  HelperProcess helper;
  TempDir dir("packages");
  ::chmod(dir.path().c_str(), 0755);
  const std::string package = stapled_package('p');
  devsite::ManifestBuilder b;
  b.product("zev-comp").mac = devsite::package_for(package, "/dl/zev-comp.pkg");
  const std::string body = b.to_json();
  write_file(dir / "list", body);
  write_file(dir / "sig", devsite::signature_text(body));

  const fs::path closed = dir / "closed";  // a folder the caller may not enter
  fs::create_directory(closed);
  write_file(closed / "zev-comp.pkg", package);
  ::chmod((closed / "zev-comp.pkg").c_str(), 0644);
  ::chmod(closed.c_str(), 0700);
  write_file(dir / "unreadable.pkg", package);  // a file the caller may not read
  ::chmod((dir / "unreadable.pkg").c_str(), 0600);
  write_file(dir / "readable.pkg", package);
  ::chmod((dir / "readable.pkg").c_str(), 0644);

  auto install = [&](const fs::path& file) {
    return run_program(
               {bundle_client("Good"), "--socket", helper.socket().string(), "--op", "install", "--list",
                (dir / "list").string(), "--sig", (dir / "sig").string(), "--id", "zev-comp", "--file", file.string()},
               {.as_user = nobody})
        .out;
  };
  struct Case {
    const char* name;
    fs::path file;
  };
  const Case cases[] = {
      {"missing", dir / "missing.pkg"},
      {"in a folder the caller cannot enter", closed / "zev-comp.pkg"},
      {"a file the caller cannot read", dir / "unreadable.pkg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(install(c.file), kCannotOpen);
  }
  // The same package readable by the caller gets past the open (to the package checks, which this fake
  // package does not pass).
  const std::string readable = install(dir / "readable.pkg");
  EXPECT_TRUE(readable.starts_with("ok=0 message=")) << readable;
  EXPECT_NE(readable, kCannotOpen);
  // Nothing was staged or left behind.
  const fs::path state = helper.root() / "Library/Application Support/ZEV VAND Helper";
  for (const auto& e : fs::directory_iterator(state)) EXPECT_FALSE(e.path().string().ends_with(".pkg")) << e.path();
}

}  // namespace
}  // namespace zv::helper

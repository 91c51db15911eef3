// The proof that a caller is the application started from its setgid executable, which no process can
// forge, and its confirmation before every request: the kernel's reports it rests on, and the real helper
// against members of the application's group, a forged secure start, and a caller that execs another
// program once it has been accepted.
#include <grp.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "devsite/manifest_builder.h"
#include "devsite/site.h"
#include "platform/codesign/codesign.h"
#include "tests/helper/support.h"
#include "tests/helper/victim.h"

namespace zv::helper {
namespace {

using namespace testing;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

const std::string kRemoved = "ok=1 message=ZEV Comp removed.\n";

TEST(Proof, TheStatusKeepsItOnlyWithoutTheGroupAndWithoutNoNewPrivs) {
  constexpr gid_t group = 4242;
  // A status as the kernel writes it, its lines in the kernel's order.
  const auto status = [](std::string gid, std::string groups, std::string no_new_privs = "0",
                         std::string tracer = "0") {
    return "Name:\tzv-test-caller\nState:\tS (sleeping)\nTracerPid:\t" + tracer +
           "\nUid:\t65534\t65534\t65534\t65534\nGid:\t" + gid + "\nFDSize:\t64\nGroups:\t" + groups +
           "\nNoNewPrivs:\t" + no_new_privs + "\nSeccomp:\t0\n";
  };
  struct Case {
    const char* name;
    std::string status;
    bool keeps;
  };
  const Case cases[] = {
      {"the group given up, no other groups", status("65534\t65534\t65534\t65534", " "), true},
      {"the group given up, other groups", status("65534\t65534\t65534\t65534", "27 100 "), true},
      {"a group whose number begins with the group's", status("65534\t65534\t65534\t65534", "42420 "), true},
      {"the group as the real group", status("4242\t65534\t65534\t65534", " "), false},
      {"the group as the effective group", status("65534\t4242\t65534\t65534", " "), false},
      {"the group still saved", status("65534\t65534\t4242\t65534", " "), false},
      {"the group as the filesystem group", status("65534\t65534\t65534\t4242", " "), false},
      {"a member of the group", status("65534\t65534\t65534\t65534", "27 4242 "), false},
      {"no_new_privs", status("65534\t65534\t65534\t65534", " ", "1"), false},
      {"traced", status("65534\t65534\t65534\t65534", " ", "0", "812"), false},
      {"a Gid column missing", status("65534\t65534\t65534", " "), false},
      {"a damaged group number", status("65534\t65534\t65534\t65534", "27x "), false},
      {"no NoNewPrivs line", "Gid:\t65534\t65534\t65534\t65534\nGroups:\t \nTracerPid:\t0\n", false},
      {"no Groups line", "Gid:\t65534\t65534\t65534\t65534\nNoNewPrivs:\t0\nTracerPid:\t0\n", false},
      {"no TracerPid line", "Gid:\t65534\t65534\t65534\t65534\nGroups:\t \nNoNewPrivs:\t0\n", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codesign::status_keeps_proof(c.status, group), c.keeps);
  }
}

TEST(Proof, StartTimeIsReadAfterTheCommandName) {
  const std::string rest =
      " S 1 1234 1234 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654 12345678 300 18446744073709551615\n";
  struct Case {
    const char* name;
    std::string stat;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"a plain name", "1234 (zv-test-caller)" + rest, 987654},
      {"a name with spaces and parentheses", "1234 (a) S 1 (b) c)" + rest, 987654},
      {"the start time last on the line", "1234 (x) S 1 1234 1234 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654\n",
       987654},
      {"fields missing", "1234 (x) S 1 1234 1234\n", std::nullopt},
      {"no name", "1234 x" + rest, std::nullopt},
      {"the start time not a number", "1234 (x) S 1 1234 1234 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 98x 1\n",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codesign::start_time_from_stat(c.stat), c.want);
  }
  std::ifstream in("/proc/self/stat");
  std::stringstream own;
  own << in.rdbuf();
  EXPECT_TRUE(codesign::start_time_from_stat(own.str())) << own.str();
}

gid_t app_group() { return ::getgrnam(std::string(build::app_group).c_str())->gr_gid; }

TEST(Proof, MembersOfTheGroupAndAForgedSecureStartAreRefused) {
  if (const std::string why = why_no_caller_can_pass(); !why.empty()) GTEST_SKIP() << why;
  HelperProcess helper;
  Victim victim(helper);
  // The library lies where the loader reads a preload list whole (no space in its path), owned by root
  // and written by nobody else, so that the mapped code passes as the system's own.
  test_support::SocketDir libs;
  ::chmod(libs.path().c_str(), 0755);
  const fs::path forger = libs / "libforger.so";
  fs::copy_file(ZV_FORGER_LIB, forger);
  ::chmod(forger.c_str(), 0644);
  const std::string preload = "LD_PRELOAD=" + forger.string();
  struct Case {
    const char* name;
    uid_t user;
    std::vector<gid_t> groups;
    Start start;
    std::vector<std::string> env;
    std::string want;
  };
  const Case cases[] = {
      // Started from the setgid executable like anyone, but it could have opened the executable without.
      {"a member of the group, started plainly", nobody, {app_group()}, Start::Plain, {}, kRefused},
      // The loader honours the preload; the library forges AT_SECURE, becomes not dumpable and wipes the
      // variable, and the group lets the program open its executable.
      {"a member of the group, with no_new_privs and a forging library",
       nobody,
       {app_group()},
       Start::NoNewPrivileges,
       {preload},
       "forged\n" + kRefused},
      // Root may read the executable anyway; only no_new_privs tells this start from the setgid one.
      {"root, with no_new_privs and a forging library",
       0,
       {},
       Start::NoNewPrivileges,
       {preload},
       "forged\n" + kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran r = run_program(victim.uninstall_args(bundle_client("Good"), helper),
                              {.as_user = c.user, .groups = c.groups, .env = c.env, .start = c.start});
    EXPECT_EQ(r.out, c.want);
    EXPECT_TRUE(fs::exists(victim.bundle)) << "the helper acted for the attacker";
  }
  EXPECT_TRUE(helper.running());
  // Root starting the application plainly is served, as the demo run by root is.
  EXPECT_EQ(run_program(victim.uninstall_args(bundle_client("Good"), helper), {.as_user = 0}).out, kRemoved);
  EXPECT_FALSE(fs::exists(victim.bundle));
}

TEST(Proof, ACallerThatExecsAnotherProgramAfterAcceptanceIsRefusedOnItsRequest) {
  if (const std::string why = why_no_caller_can_pass(); !why.empty()) GTEST_SKIP() << why;
  HelperProcess helper;
  Victim victim(helper);
  struct Case {
    const char* name;
    std::string program;
  };
  // The application is accepted and greeted, then replaces itself with the program, which sends the
  // request on the connection it inherited: same process, same start, another executable.
  const Case cases[] = {
      {"an unsigned program, not setgid", ZV_TEST_CALLER_BIN},
      {"an unsigned bundle's setgid executable", bundle_client("Unsigned")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = victim.uninstall_args(bundle_client("Good"), helper);
    args.insert(args.end(), {"--greeted-then-exec", c.program});
    EXPECT_EQ(run_program(args, {.as_user = nobody}).out, kRefused);
    EXPECT_TRUE(fs::exists(victim.bundle)) << "the helper acted for the program";
  }
  EXPECT_TRUE(helper.running());
  // The application starting itself again holds the same executable from a new setgid start: served, so
  // the refusals above were the change of program.
  std::vector<std::string> args = victim.uninstall_args(bundle_client("Good"), helper);
  args.insert(args.end(), {"--greeted-then-exec", bundle_client("Good")});
  EXPECT_EQ(run_program(args, {.as_user = nobody}).out, kRemoved);
  EXPECT_FALSE(fs::exists(victim.bundle));
}

}  // namespace
}  // namespace zv::helper

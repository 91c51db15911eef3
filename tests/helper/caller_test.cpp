/*
 * Tests of the helper's caller check, run from outside through its socket. call_helper starts a
 * signed test client from a bundle against a running HelperProcess, by default with a hello
 * request, and compares the line it prints with the expected reply. The bundles and run options
 * differ in signing, version, loaded code, tracing and dumpability, and each one is either served
 * with kHello or refused. CheckRace binds its own socket and calls accept_connection directly, so
 * that a client can exit or exec after connecting and before the check. The last test has a
 * scripted installer list the descriptors it inherits.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include <zv/build_settings.h>

#include "devsite/manifest_builder.h"
#include "devsite/site.h"
#include "helper/accept.h"
#include "platform/ipc/channel.h"
#include "tests/helper/support.h"
#include "tests/install/support.h"

namespace zv::helper {
namespace {

using namespace testing;
using test_support::TempDir;
using test_support::write_file;

// Reply to a served hello; the helper reports its own version in it.
const std::string kHello = "ok=1 message=helper 1.0.21\n";

// Callers run as an ordinary user when the tests run as root, as the application does: only then does the
// kernel show whether a process is dumpable.
std::optional<uid_t> caller_user() { return ::geteuid() == 0 ? std::optional<uid_t>(nobody) : std::nullopt; }

// Arguments go to the client after the socket; --op hello is added only when the extra arguments
// carry no --op of their own. The run options' as_user is always replaced by caller_user(), so a
// caller cannot choose it.
Ran call_helper(const HelperProcess& helper, const std::string& bundle, std::vector<std::string> extra = {},
                RunOptions options = {}) {
  std::vector<std::string> args = {bundle_client(bundle), "--socket", helper.socket().string()};
  if (std::find(extra.begin(), extra.end(), "--op") == extra.end()) {
    args.push_back("--op");
    args.push_back("hello");
  }
  args.insert(args.end(), extra.begin(), extra.end());
  options.as_user = caller_user();
  return run_program(args, options);
}

// Each bundle differs from the application's signing in one respect; only the first two get the
// hello reply. The helper must still be running after all the refusals.
TEST(CallerSuite, OnlyTheSignedHardenedApplicationIsServed) {
  if (const std::string why = why_no_caller_can_pass(); !why.empty()) GTEST_SKIP() << why;
  HelperProcess helper;
  struct Case {
    const char* name;
    std::string bundle;
    std::string want;
  };
  const Case cases[] = {
      {"signed like the application", "Good", kHello},
      {"no CFBundleShortVersionString, CFBundleVersion 1.0.0", "NoShortVersion", kHello},
      {"unsigned", "Unsigned", kRefused},
      {"signed by another team", "OtherTeam", kRefused},
      {"signed with another identifier", "OtherIdentifier", kRefused},
      {"signature over another executable", "OtherExecutable", kRefused},
      {"CFBundleVersion 1.0", "Version10", kRefused},
      {"without the hardened-runtime flag", "NotHardened", kRefused},
      {"signed with the installer identity", "InstallerIdentity", kRefused},
      {"chain under another root with the same names", "ForeignRoot", kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call_helper(helper, c.bundle).out, c.want);
  }
  EXPECT_TRUE(helper.running());
}

// Every case runs the genuine Good bundle; what changes is what the running process loaded, mapped
// or was started with.
TEST(CallerSuite, TheGenuineApplicationRunningUnhardenedIsRefused) {
  if (const std::string why = why_no_caller_can_pass(); !why.empty()) GTEST_SKIP() << why;
  HelperProcess helper;
  TempDir libs("libs");
  // A library anyone may rewrite, mapped into the caller.
  const std::filesystem::path libm = "/lib/x86_64-linux-gnu/libm.so.6";
  ASSERT_TRUE(std::filesystem::exists(libm));
  // Two copies of the same library: one anyone may rewrite (0666), one that only its owner may
  // write (0644).
  std::filesystem::copy_file(libm, libs / "libwritable.so");
  ::chmod((libs / "libwritable.so").c_str(), 0666);
  std::filesystem::copy_file(libm, libs / "libfine.so");
  ::chmod((libs / "libfine.so").c_str(), 0644);
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    RunOptions options;
    std::string want;
  };
  const Case cases[] = {
      {"hardened, a root-owned library loaded", {"--dlopen", (libs / "libfine.so").string()}, {}, kHello},
      // The loader ignores these in the setgid start, and the program starts itself again without them: the
      // process that connects never had them.
      {"started with LD_PRELOAD, started again without", {}, {.env = {"LD_PRELOAD=" + libm.string()}}, kHello},
      {"started with LD_AUDIT, started again without", {}, {.env = {"LD_AUDIT=" + libm.string()}}, kHello},
      {"started with LD_LIBRARY_PATH, started again without", {}, {.env = {"LD_LIBRARY_PATH=/usr/lib"}}, kHello},
      // The loader refuses such a file; mapped as code by other means, the helper still sees it.
      {"a file others may write mapped as code", {"--map", (libs / "libwritable.so").string()}, {}, kRefused},
      {"traced", {}, {.traced = true}, kRefused},
      {"code in anonymous memory, not allowed by the signature", {"--jit"}, {}, kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call_helper(helper, "Good", c.extra, c.options).out, c.want);
  }
  // The Jit bundle's signature allows executable anonymous memory, yet a mapped writable file is
  // still refused.
  EXPECT_EQ(call_helper(helper, "Jit", {"--jit"}).out, kHello) << "run-time compiled code, allowed by the signature";
  EXPECT_EQ(call_helper(helper, "Jit", {"--jit", "--map", (libs / "libwritable.so").string()}).out, kRefused)
      << "the allowance covers no file of code";
  // Dumpability is checked only when the client runs as another user.
  if (caller_user()) {
    EXPECT_EQ(call_helper(helper, "Good", {"--dumpable"}).out, kRefused) << "dumpable";
  }
}

// Good carries 1.0.21, so an entry of 1.0.1 is older and refused as already installed.
// NoShortVersion has only CFBundleVersion 1.0.0, so 1.0.1 is newer and the request gets as far as
// opening /nonexistent.pkg, where it fails.
TEST(CallerSuite, CallerVersionComesFromTheSignedInfoPlist) {
  if (const std::string why = why_no_caller_can_pass(); !why.empty()) GTEST_SKIP() << why;
  HelperProcess helper;
  TempDir files("files");
  ::chmod(files.path().c_str(), 0755);
  devsite::ManifestBuilder b;
  b.manifest.vand->version = "1.0.1";
  const std::string body = b.to_json();
  write_file(files / "list", body);
  write_file(files / "sig", devsite::signature_text(body));
  const std::vector<std::string> install_vand = {"--op",  "install_vand",           "--list", (files / "list").string(),
                                                 "--sig", (files / "sig").string(), "--file", "/nonexistent.pkg"};
  // The release entry 1.0.1 is older than 1.0.21 but newer than the caller whose only version is 1.0.0.
  EXPECT_EQ(call_helper(helper, "Good", install_vand).out,
            "ok=0 message=You already have this version of ZEV VAND or a newer one.\n");
  EXPECT_EQ(call_helper(helper, "NoShortVersion", install_vand).out,
            "ok=0 message=VAND could not open the downloaded file. Download it again.\n");
}

// With --no-reply the client only posts and prints "posted"; the uninstall is proven by the bundle
// folder disappearing within five seconds.
TEST(CallerSuite, MessageWithoutReplyStillRuns) {
  if (const std::string why = why_no_caller_can_pass(); !why.empty()) GTEST_SKIP() << why;
  HelperProcess helper;
  TempDir files("files");
  devsite::ManifestBuilder b;
  b.product("zev-comp").mac.files = {{"vst3", "ZEV Comp.vst3"}};
  const std::string body = b.to_json();
  write_file(files / "list", body);
  write_file(files / "sig", devsite::signature_text(body));
  const auto bundle = helper.root() / "Library/Audio/Plug-Ins/VST3/ZEV Comp.vst3";
  std::filesystem::create_directories(bundle / "Contents");
  const Ran r = call_helper(helper, "Good",
                            {"--op", "uninstall", "--list", (files / "list").string(), "--sig",
                             (files / "sig").string(), "--id", "zev-comp", "--no-reply"});
  EXPECT_EQ(r.out, "posted\n");
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(bundle); }, 5s));
}

// The refusal comes 4 s after the start. If the idle clock still counted from the start, the
// helper would be gone at most 4 s after the refusal, so it must be running at 4.2 s and end no
// sooner than 5 s after the refusal.
TEST(CallerSuite, RefusedCallerRefreshesTheIdleClock) {
  // Tests every second, ends after six whole idle seconds (between 5 and 7 s after the last activity).
  HelperProcess helper({"--idle-period", "1", "--idle-limit", "6"});
  std::this_thread::sleep_for(4000ms);
  EXPECT_EQ(call_helper(helper, "Unsigned").out, kRefused);
  const auto refused_at = std::chrono::steady_clock::now();
  // Counted from its start it would be gone 4 s after the refusal at the latest.
  std::this_thread::sleep_for(4200ms);
  EXPECT_TRUE(helper.running());
  EXPECT_TRUE(eventually([&] { return !helper.running(); }, 5s));
  EXPECT_GE(std::chrono::steady_clock::now() - refused_at, 5s);
}

// A thousand connections that never send a byte; the signed client must still get its hello within
// five seconds.
TEST(CallerSuite, ManySilentConnectionsDoNotHoldUpTheApplication) {
  if (const std::string why = why_no_caller_can_pass(); !why.empty()) GTEST_SKIP() << why;
  HelperProcess helper;
  std::vector<base::UniqueFd> silent;
  for (int i = 0; i < 1000; ++i) {
    base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, helper.socket().c_str());
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) silent.push_back(std::move(fd));
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(call_helper(helper, "Good").out, kHello);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The silent connections are closed before checking that the helper survived them.
  silent.clear();
  EXPECT_TRUE(helper.running());
}

// The check itself, against a caller that connects and then changes under it.
class CheckRace : public ::testing::Test {
 protected:
  // The folder is 0755 and the socket 0666 so that a client running as nobody can connect. The
  // backlog of 8 is enough for one client at a time.
  void SetUp() override {
    listen_fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path_.c_str());
    ::chmod(dir_.path().c_str(), 0755);  // callers run as another user
    ASSERT_EQ(::bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::chmod(path_.c_str(), 0666);
    ASSERT_EQ(::listen(listen_fd_.get(), 8), 0);
  }
  // Runs the same accept_connection as the helper, with the built client requirement and policy,
  // on the peer of an accepted connection.
  std::optional<ipc::Admission> check(int conn) const {
    const ipc::PeerProcess peer(conn);
    return accept_connection(peer, build::helper_client_requirement, codesign::build_policy());
  }
  test_support::SocketDir dir_;
  std::filesystem::path path_ = dir_ / "s.sock";
  base::UniqueFd listen_fd_;
};

// Only the process that stays after connecting is admitted; one that replaced itself with sleep,
// or exited and was reaped, must be refused.
TEST_F(CheckRace, ProcessThatExecedAwayOrExitedAfterConnectingIsRefused) {
  if (const std::string why = why_no_caller_can_pass(); !why.empty()) GTEST_SKIP() << why;
  auto user = caller_user();
  for (const std::string mode : {"stays", "exec", "exit"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args = {bundle_client("Good"), "--socket", path_.string()};
    if (mode == "stays") args.push_back("--then-wait");
    if (mode == "exec") args.insert(args.end(), {"--then-exec", "/usr/bin/sleep"});
    if (mode == "exit") args.push_back("--then-exit");
    // Without waiting, run_program returns the pid and the client's output descriptor at once.
    Ran r = run_program(args, {.as_user = user, .wait = false});
    base::UniqueFd conn(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(conn);
    const pid_t pid = r.pid;
    if (mode == "exit") {
      ::waitpid(pid, nullptr, 0);  // reaped: its id is free for another process
    } else {
      // Wait until it has connected and, for "exec", replaced itself.
      char line[16];
      // The client prints "connected" after connect returns, so reading it means the connection
      // exists.
      ASSERT_GT(::read(r.out_fd.get(), line, sizeof line), 0);
      if (mode == "exec") {
        // The check must see the program after the exec, so it waits until /proc/PID/exe names
        // sleep.
        ASSERT_TRUE(eventually(
            [&] {
              std::error_code ec;
              return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == "/usr/bin/sleep";
            },
            5s));
      }
    }
    const auto result = check(conn.get());
    if (mode == "stays") {
      EXPECT_TRUE(result);
    } else {
      EXPECT_FALSE(result);
    }
    // The connection is closed before the client is killed and reaped.
    conn.reset();
    if (mode != "exit") {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
}

}  // namespace
}  // namespace zv::helper

namespace zv::helper {
namespace {

using namespace testing;

// The helper runs with scripted pkgutil, spctl and installer tools; the installer writes an ls -l
// listing of its own descriptors to a file.
TEST(ThroughTheSocket, InstallRunsTheInstallerWithOnlyTheStandardStreams) {
  if (const std::string why = why_no_caller_can_pass(); !why.empty()) GTEST_SKIP() << why;
  TempDir tools("tools");
  ::chmod(tools.path().c_str(), 0755);
  zv::testing::scripted_tool(tools.path(), "pkgutil", kGoodPkgutil);
  zv::testing::scripted_tool(tools.path(), "spctl", kGoodSpctl);
  // The installer lists the descriptors it got (as its replacement `ls` sees them: the shell's own are
  // closed at the exec).
  zv::testing::script_tool(tools.path(), "installer",
                           "exec /usr/bin/ls -l /proc/self/fd/ > '" + (tools / "installer.fds").string() + "'\n");
  HelperProcess helper({"--tools", tools.path().string()});
  TempDir files("files");
  const std::string package = stapled_package('p');
  test_support::write_file(files / "zev-comp.pkg", package);
  devsite::ManifestBuilder b;
  b.product("zev-comp").mac = devsite::package_for(package, "/dl/zev-comp.pkg");
  // seq 7 should end up as the helper's stored floor once the install succeeds.
  b.manifest.seq = 7;
  const std::string body = b.to_json();
  test_support::write_file(files / "list", body);
  test_support::write_file(files / "sig", devsite::signature_text(body));
  const Ran r = call_helper(helper, "Good",
                            {"--op", "install", "--list", (files / "list").string(), "--sig", (files / "sig").string(),
                             "--id", "zev-comp", "--file", (files / "zev-comp.pkg").string()});
  EXPECT_EQ(r.out, "ok=1 message=ZEV Comp 1.0.0 installed.\n");
  const std::string fds = test_support::read_file(tools / "installer.fds");
  std::istringstream lines(fds);
  std::string line;
  int count = 0;
  // Each ls -l line of a descriptor reads "... N -> target"; the number lies between the last
  // space before " -> " and the arrow.
  while (std::getline(lines, line)) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    ++count;
    // 0, 1 and 2, and the listing's own open folder: nothing of the helper's.
    const auto name_end = line.rfind(' ', arrow - 1);
    const int fd = std::stoi(line.substr(name_end + 1, arrow - name_end - 1));
    if (fd > 2) {
      EXPECT_NE(line.find("/proc/"), std::string::npos) << line;
    }
  }
  // Four entries: 0, 1 and 2, plus the folder ls itself opened.
  EXPECT_EQ(count, 4) << fds;
  // No socket or anonymous inode of the helper's reaches the installer.
  EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("anon_inode"), std::string::npos) << fds;
  // After the install the helper has stored the manifest's seq as its floor.
  EXPECT_EQ(test_support::read_file(helper.root() / "Library/Application Support/ZEV VAND Helper/seq_floor"), "7");
}

}  // namespace
}  // namespace zv::helper

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/ipc/channel.h"
#include "platform/ipc/helper_keys.h"
#include "tests/helper/support.h"
#include "tests/support/temp_dir.h"

namespace zv::helper {
namespace {

using namespace std::chrono_literals;
using test_support::TempDir;
using testing::eventually;

// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state != 'Z') out.push_back(std::stoi(name));
  }
  return out;
}

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

ipc::Dictionary hello() {
  ipc::Dictionary d;
  d.set_string(ipc::helper::key::op, ipc::helper::op::hello);
  return d;
}

TEST(Launcher, StartsTheHelperOnDemandAgainAfterItsIdleExit) {
  TempDir dir("launch");
  test_support::SocketDir sockets;
  const auto socket = sockets / "helper.sock";
  // The real helper with a short idle rule: tests every second, ends two whole seconds after its last
  // activity.
  const pid_t launcher = spawn({ZV_LAUNCHER_BIN, "--socket", socket.string(), "--", ZV_HELPER_BIN, "--root",
                                dir.path().string(), "--idle-period", "1", "--idle-limit", "2"});
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket); }, 5s));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(children_of(launcher).empty()) << "no helper before the first connection";

  // This test program is not a signed caller: the helper starts, refuses it and closes the connection.
  EXPECT_EQ(ipc::call(socket, hello()).error(), ipc::CallError::NoAnswer);
  std::vector<pid_t> first;
  ASSERT_TRUE(eventually([&] { return !(first = children_of(launcher)).empty(); }, 5s));
  // The refusal counted as activity; then the helper ends by itself and the socket stays.
  ASSERT_TRUE(eventually([&] { return children_of(launcher).empty(); }, 10s));
  EXPECT_TRUE(std::filesystem::exists(socket));

  EXPECT_EQ(ipc::call(socket, hello()).error(), ipc::CallError::NoAnswer);
  std::vector<pid_t> second;
  ASSERT_TRUE(eventually([&] { return !(second = children_of(launcher)).empty(); }, 5s));
  EXPECT_NE(second, first);

  ::kill(launcher, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(launcher, &status, 0), launcher);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(children_of(launcher).empty());
  EXPECT_FALSE(std::filesystem::exists(socket));
}

// A helper that cannot start (its program cannot be run) leaves no caller waiting: each connection is turned
// away at once, and the launcher stays for the next one.
TEST(Launcher, AHelperThatCannotStartTurnsTheCallersAway) {
  TempDir dir("no-helper");
  test_support::SocketDir sockets;
  const auto socket = sockets / "helper.sock";
  const pid_t launcher = spawn({ZV_LAUNCHER_BIN, "--socket", socket.string(), "--", (dir / "missing").string()});
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket); }, 5s));
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto called = std::async(std::launch::async, [&] { return ipc::call(socket, hello()); });
    const bool answered = called.wait_for(10s) == std::future_status::ready;
    // Ending the launcher ends a call that would otherwise wait for ever.
    if (!answered) ::kill(launcher, SIGKILL);
    ASSERT_TRUE(answered) << "the caller still waits";
    EXPECT_EQ(called.get().error(), ipc::CallError::NoAnswer);
  }
  ::kill(launcher, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(launcher, &status, 0), launcher);
}

TEST(Launcher, ActivatedByTheSystemdTool) {
  // Debian's one-shot socket activation hands the helper the same descriptor as the production socket
  // unit does; the helper takes it and answers there.
  if (::access("/usr/bin/systemd-socket-activate", X_OK) != 0) GTEST_SKIP() << "no systemd-socket-activate";
  TempDir dir("activate");
  test_support::SocketDir sockets;
  const auto socket = sockets / "helper.sock";
  const pid_t activator = spawn({"/usr/bin/systemd-socket-activate", "-l", socket.string(), ZV_HELPER_BIN, "--root",
                                 dir.path().string(), "--idle-period", "1", "--idle-limit", "2"});
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket); }, 5s));
  EXPECT_EQ(ipc::call(socket, hello()).error(), ipc::CallError::NoAnswer);
  // It replaced itself with the helper, which ends when idle.
  int status = 0;
  ASSERT_TRUE(eventually([&] { return ::waitpid(activator, &status, WNOHANG) == activator; }, 10s));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(HelperProgram, TakesNoSocketItWasNotGiven) {
  // Started by hand, without the launcher's variables and without a socket of its own: it refuses to run.
  const pid_t pid = spawn({ZV_HELPER_BIN});
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
}

TEST(Launcher, TheConnectionThatStartedTheHelperIsServed) {
  // The systemd tool hands over a listener without credential passing, and the connection that makes it
  // start the helper was queued before the helper could turn it on: that first caller must be served too.
  if (::access("/usr/bin/systemd-socket-activate", X_OK) != 0) GTEST_SKIP() << "no systemd-socket-activate";
  if (const std::string why = testing::why_the_helper_accepts_no_caller(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir("activate-served");
  test_support::SocketDir sockets;
  const auto socket = sockets / "helper.sock";
  const pid_t activator = spawn({"/usr/bin/systemd-socket-activate", "-l", socket.string(), ZV_HELPER_BIN, "--root",
                                 dir.path().string(), "--idle-period", "1", "--idle-limit", "2"});
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket); }, 5s));
  const testing::Ran ran =
      testing::run_program({testing::bundle_client("Good"), "--socket", socket.string(), "--op", "hello"});
  EXPECT_TRUE(ran.out.starts_with("ok=1 message=helper ")) << ran.out;
  int status = 0;
  ASSERT_TRUE(eventually([&] { return ::waitpid(activator, &status, WNOHANG) == activator; }, 10s));
}

}  // namespace
}  // namespace zv::helper

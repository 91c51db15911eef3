// The keychain of a process in secure mode (setgid, as the application is started) reaches the user's
// session bus wherever the desktop names it, and never through an address that would run a program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include <zv/app_group.h>

#include "tests/keyring/private_keyring.h"
#include "tests/support/socket_dir.h"

namespace zv::keychain {
namespace {

using keyring_testing::PrivateKeyring;

// The probe's one line, run with exactly `env`.
std::string run_probe(const std::vector<std::string>& env) {
  // The pipe is close-on-exec, so the only copy the probe keeps is the one duplicated onto its
  // standard output.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "pipe";
  base::UniqueFd read_end(out[0]), write_end(out[1]);
  // The pid in the service name keeps runs of this test apart in the same keyring.
  std::string service = "com.zevaudio.vand.test-secure-" + std::to_string(::getpid());
  std::vector<std::string> args = {ZV_KEYCHAIN_PROBE, service};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The probe gets exactly `env` and nothing inherited from this process.
  std::vector<std::string> env_copy = env;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(write_end.get(), 1);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // With the parent's write end closed, the read loop sees end of file once the probe exits.
  write_end.reset();
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(read_end.get(), buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::waitpid(pid, nullptr, 0);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(SecureModeKeychain, FindsTheBusWhereverTheDesktopNamesItAndRunsNothing) {
  // Starts the private bus and daemon and points DBUS_SESSION_BUS_ADDRESS at them.
  PrivateKeyring::get();
  const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(bus.starts_with("unix:path=")) << bus;
  // Skips the 10 characters of "unix:path=" and stops at the first comma, or at the end if there
  // is none: "unix:path=/tmp/zvk-a/s,guid=x" gives "/tmp/zvk-a/s".
  const std::string socket = bus.substr(10, bus.find(',') - 10);
  if (run_probe({"DBUS_SESSION_BUS_ADDRESS=" + bus}).find("secure=1") == std::string::npos) {
    GTEST_SKIP() << "the build could not make the probe setgid " << build::app_group << ", so it runs in normal mode";
  }
  const test_support::SocketDir dir;  // short: the runtime folder's bus is reached by its path
  // A runtime folder where a desktop session's bus listens, and one without a bus.
  const auto runtime = dir.path() / "runtime";
  const auto empty = dir.path() / "empty";
  std::filesystem::create_directories(runtime);
  std::filesystem::create_directories(empty);
  // XDG_RUNTIME_DIR/bus is where the probe can find the desktop's bus without any variable; here
  // it leads to the private bus.
  std::filesystem::create_symlink(socket, runtime / "bus");
  const auto marker = dir.path() / "ran";
  const auto script = dir.path() / "bus.sh";
  // If any case ever executes the script, it leaves the marker file behind.
  std::ofstream(script) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_exec);
  const std::string runs = "unixexec:path=" + script.string();
  const std::string none = "unix:path=" + (dir.path() / "none").string();

  const struct {
    const char* what;
    std::vector<std::string> env;
    bool saved;
  } cases[] = {
      {"named only in the variable", {"DBUS_SESSION_BUS_ADDRESS=" + bus}, true},
      {"named only in the variable, a runtime folder without a bus",
       {"DBUS_SESSION_BUS_ADDRESS=" + bus, "XDG_RUNTIME_DIR=" + empty.string()},
       true},
      {"only in the runtime folder", {"XDG_RUNTIME_DIR=" + runtime.string()}, true},
      {"a program named, no runtime bus", {"DBUS_SESSION_BUS_ADDRESS=" + runs}, false},
      {"a program named after a plain socket that is not there",
       {"DBUS_SESSION_BUS_ADDRESS=" + none + ";" + runs},
       false},
      {"a program named, the runtime folder's bus taken instead",
       {"DBUS_SESSION_BUS_ADDRESS=" + runs, "XDG_RUNTIME_DIR=" + runtime.string()},
       true},
      {"nothing named", {"XDG_RUNTIME_DIR=" + empty.string()}, false},
  };
  // Every case also gets HOME, and the marker is checked after each one, so a case that runs the
  // script is named in the trace.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> env = c.env;
    env.push_back("HOME=" + dir.path().string());
    const std::string line = run_probe(env);
    EXPECT_TRUE(line.starts_with(c.saved ? "secure=1 saved=1" : "secure=1 saved=0")) << line;
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
}

}  // namespace
}  // namespace zv::keychain

// Running the real helper and its callers as processes.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <zv/build_settings.h>

#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace zv::helper::testing {

using namespace std::chrono_literals;

inline constexpr uid_t nobody = 65534;

using test_support::eventually;

struct RunOptions {
  std::optional<uid_t> as_user;  // drop to this user (needs root)
  std::vector<std::string> env;  // the whole environment
  bool traced = false;           // run under this process's ptrace
  bool wait = true;              // wait for it to end and collect its output
};

struct Ran {
  pid_t pid = -1;
  int status = -1;
  std::string out;
  int out_fd = -1;  // when not waited for: its standard output
};

inline Ran run_program(const std::vector<std::string>& args, const RunOptions& o = {}) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : o.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    if (o.as_user) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(*o.as_user) != 0 || ::setuid(*o.as_user) != 0) ::_exit(126);
    }
    if (o.traced) ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  Ran r;
  r.pid = pid;
  if (!o.wait) {
    r.out_fd = pipe_fds[0];
    return r;
  }
  if (o.traced) {
    // Let the traced child go on through its stops until it ends; it stays traced all along.
    int status = 0;
    while (::waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
      const int sig = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
      ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(sig)));
    }
    r.status = status;
  }
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  if (!o.traced) ::waitpid(pid, &r.status, 0);
  return r;
}

// The real helper binding its own socket under a temporary root.
class HelperProcess {
 public:
  explicit HelperProcess(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {ZV_HELPER_BIN, "--socket", socket_.string(), "--root", root_.path().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    ran_ = run_program(args, {.env = {}, .wait = false});
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(socket_); }, 10s));
  }
  ~HelperProcess() {
    ::kill(ran_.pid, SIGTERM);
    ::waitpid(ran_.pid, nullptr, 0);
    ::close(ran_.out_fd);
  }
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  bool running() const { return ::waitpid(ran_.pid, nullptr, WNOHANG) == 0; }
  pid_t pid() const { return ran_.pid; }
  const std::filesystem::path& socket() const { return socket_; }
  const std::filesystem::path& root() const { return root_.path(); }

 private:
  test_support::TempDir dir_{"helper"};
  test_support::TempDir root_{"root"};
  std::filesystem::path socket_ = dir_ / "helper.sock";
  Ran ran_;
};

// A package body with a stapled ticket at its end, which the package-tail check accepts.
inline std::string stapled_package(char fill) {
  const std::uint32_t ticket_size = 300;
  std::string p(5000, fill);
  p += "s8ch" + std::string(ticket_size - 4, 't');
  p += "t8lr";
  p += std::string("\x01\x00\x00\x00", 4);
  for (int i = 0; i < 4; ++i) p += static_cast<char>((ticket_size >> (8 * i)) & 0xFF);
  p += std::string(4, '\0');
  return p;
}

inline const std::string kGoodPkgutil =
    "Package \"x.pkg\":\n   Status: signed by a developer certificate issued by Apple for distribution\n"
    "   Notarization: trusted by the Apple notary service\n   Certificate Chain:\n    1. Developer ID Installer: ZEV "
    "Audio GmbH (" +
    std::string(build::maker_team_id) + ")\n    2. Developer ID Certification Authority\n    3. Apple Root CA\n";
inline const std::string kGoodSpctl =
    "/tmp/x.pkg: accepted\nsource=Notarized Developer ID\norigin=Developer ID Installer: ZEV "
    "Audio GmbH (" +
    std::string(build::maker_team_id) + ")\n";

inline std::string bundle_client(const std::string& bundle) {
  return std::string(ZV_CALLER_BUNDLES) + "/" + bundle + ".app/Contents/MacOS/zv-test-caller";
}

}  // namespace zv::helper::testing

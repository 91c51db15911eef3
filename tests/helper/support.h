// Running the real helper and its callers as processes.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <zv/app_group.h>
#include <zv/build_settings.h>

#include "base/unique_fd.h"
#include "tests/support/eventually.h"
#include "tests/support/socket_dir.h"
#include "tests/support/temp_dir.h"

namespace zv::helper::testing {

using namespace std::chrono_literals;

inline constexpr uid_t nobody = 65534;

using test_support::eventually;

// How a program is started besides plainly: the ways in that an attacker has to start the genuine
// application in a state it can change.
enum class Start : std::uint8_t {
  Plain,
  // Under a tracer of the same user that stops it at its first instruction, writes there (the same word
  // back) and detaches. The exit status is the program's; 123 when the tracer got no stop, 124 when the
  // system allows no tracing at all.
  UnderTracerThatDetaches,
  // With no_new_privs, so that the exec grants nothing and the loader honours LD_PRELOAD.
  NoNewPrivileges,
  // In a user namespace of its own, its user mapped to root there. Exit status 125 when the system
  // allows no such namespace.
  OwnUserNamespace,
};

struct RunOptions {
  std::optional<uid_t> as_user;  // drop to this user and its group, with no other groups (needs root)
  std::vector<gid_t> groups;     // ... but these supplementary groups
  std::vector<std::string> env;  // the whole environment
  bool traced = false;           // run under this process's ptrace
  bool wait = true;              // wait for it to end and collect its output
  Start start = Start::Plain;
};

namespace detail {

inline bool write_proc_self(const char* name, const std::string& text) {
  const base::UniqueFd fd(::open(name, O_WRONLY | O_CLOEXEC));
  if (!fd) return false;
  return ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// In the forked child, with its user already taken: starts `argv` as `start` says; never returns.
[[noreturn]] inline void exec_as(Start start, char** argv, char** envp) {
  switch (start) {
    case Start::Plain: break;
    case Start::NoNewPrivileges:
      if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(126);
      break;
    case Start::OwnUserNamespace: {
      const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
      if (::unshare(CLONE_NEWUSER) != 0) ::_exit(125);
      if (!write_proc_self("/proc/self/setgroups", "deny") ||
          !write_proc_self("/proc/self/uid_map", "0 " + uid + " 1") ||
          !write_proc_self("/proc/self/gid_map", "0 " + gid + " 1")) {
        ::_exit(125);
      }
      break;
    }
    case Start::UnderTracerThatDetaches: {
      const pid_t victim = ::fork();
      if (victim == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(124);
        ::execve(argv[0], argv, envp);
        ::_exit(127);
      }
      int status = 0;
      if (::waitpid(victim, &status, 0) != victim || !WIFSTOPPED(status)) ::_exit(123);
      // Where an attacker rewrites the program before it can harden itself. The kernel may refuse the
      // write (the executable is unreadable to this user); either way the tracer lets go and the program
      // runs on as if nothing had happened.
      user_regs_struct regs{};
      if (::ptrace(PTRACE_GETREGS, victim, nullptr, &regs) == 0) {
        errno = 0;
        const long word = ::ptrace(PTRACE_PEEKTEXT, victim, reinterpret_cast<void*>(regs.rip), nullptr);
        if (errno == 0)
          ::ptrace(PTRACE_POKETEXT, victim, reinterpret_cast<void*>(regs.rip), reinterpret_cast<void*>(word));
      }
      ::ptrace(PTRACE_DETACH, victim, nullptr, nullptr);
      if (::waitpid(victim, &status, 0) != victim) ::_exit(122);
      ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 122);
    }
  }
  ::execve(argv[0], argv, envp);
  ::_exit(127);
}

}  // namespace detail

struct Ran {
  pid_t pid = -1;
  int status = -1;
  std::string out;
  base::UniqueFd out_fd;  // when not waited for: its standard output
};

inline Ran run_program(const std::vector<std::string>& args, const RunOptions& o = {}) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  base::UniqueFd out_read(pipe_fds[0]), out_write(pipe_fds[1]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : o.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_write.get(), 1);
    if (o.as_user) {
      if (::setgroups(o.groups.size(), o.groups.data()) != 0 || ::setgid(*o.as_user) != 0 ||
          ::setuid(*o.as_user) != 0) {
        ::_exit(126);
      }
    }
    if (o.traced) ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    detail::exec_as(o.start, argv.data(), envp.data());
  }
  out_write.reset();
  Ran r;
  r.pid = pid;
  if (!o.wait) {
    r.out_fd = std::move(out_read);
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
  while ((n = ::read(out_read.get(), buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  out_read.reset();
  if (!o.traced) ::waitpid(pid, &r.status, 0);
  return r;
}

// The real helper binding its own socket under a temporary root.
class HelperProcess {
 public:
  explicit HelperProcess(std::vector<std::string> extra = {}) {
    // Callers run as another user.
    ::chmod(dir_.path().c_str(), 0755);
    std::vector<std::string> args = {ZV_HELPER_BIN, "--socket", socket_.string(), "--root", root_.path().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    ran_ = run_program(args, {.env = {}, .wait = false});
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(socket_); }, 10s));
  }
  ~HelperProcess() {
    ::kill(ran_.pid, SIGTERM);
    ::waitpid(ran_.pid, nullptr, 0);
  }
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  bool running() const { return ::waitpid(ran_.pid, nullptr, WNOHANG) == 0; }
  pid_t pid() const { return ran_.pid; }
  const std::filesystem::path& socket() const { return socket_; }
  const std::filesystem::path& root() const { return root_.path(); }

 private:
  test_support::SocketDir dir_;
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

// What the test caller prints when the helper closed the connection without answering: a refused caller.
inline const std::string kRefused = "no-answer\n";

inline std::string bundle_client(const std::string& bundle) {
  return std::string(ZV_CALLER_BUNDLES) + "/" + bundle + ".app/Contents/MacOS/zv-test-caller";
}

// Why the signed callers are not installed as the application is (setgid to the application's group), or
// empty when they are.
inline std::string why_callers_are_not_installed() {
  struct stat st {};
  const group* g = ::getgrnam(std::string(build::app_group).c_str());
  if (g == nullptr) return "the system has no group " + std::string(build::app_group);
  if (::stat(bundle_client("Good").c_str(), &st) != 0 || (st.st_mode & S_ISGID) == 0 || st.st_gid != g->gr_gid) {
    return "the build could not make the callers setgid " + std::string(build::app_group) +
           " (it needs root or password-less sudo)";
  }
  return "";
}

// Why no caller can pass the helper's check here, or empty when one can: the callers must be installed as
// the application is, and only a helper that runs as root can read the kernel's record of such a caller (it
// is not dumpable), as on the system.
inline std::string why_the_helper_accepts_no_caller() {
  if (::geteuid() != 0)
    return "only a helper that runs as root can check its callers, which needs the tests to run as root";
  return why_callers_are_not_installed();
}

// Why the attacks on the caller check cannot run here, or empty when they can: the attackers run as another
// user, and the signed callers must be installed as the application is.
inline std::string why_no_caller_can_pass() {
  if (::geteuid() != 0) return "the attackers run as another user, which needs the tests to run as root";
  return why_callers_are_not_installed();
}

}  // namespace zv::helper::testing

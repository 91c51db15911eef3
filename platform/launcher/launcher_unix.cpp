#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/io.h"
#include "base/unique_fd.h"
#include "platform/ipc/channel.h"
#include "platform/launcher/launcher.h"

namespace zv::launcher {
namespace {

using Clock = std::chrono::steady_clock;

pid_t start_helper(int listen_fd, const std::vector<std::string>& command, const sigset_t& old_mask) {
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The child: only the listening socket goes across, as descriptor 3.
  ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  if (listen_fd == 3) {
    ::fcntl(3, F_SETFD, 0);
  } else if (::dup2(listen_fd, 3) != 3) {
    ::_exit(127);
  }
  const std::string pid_text = std::to_string(::getpid());
  ::setenv("LISTEN_PID", pid_text.c_str(), 1);
  ::setenv("LISTEN_FDS", "1", 1);
  ::unsetenv("LISTEN_FDNAMES");
  ::execv(argv[0], argv.data());
  std::fprintf(stderr, "launcher: cannot start %s: %s\n", argv[0], std::strerror(errno));
  ::_exit(127);
}

// Turns away the connections waiting now, when no helper can be started for them: each caller hears at once
// that nobody answers instead of waiting for a helper that does not come. `reserve` is a descriptor kept
// for this, so that the accepts work even when the process has no other descriptor left.
void refuse_waiting(int listen_fd, base::UniqueFd& reserve) {
  for (;;) {
    pollfd waiting{listen_fd, POLLIN, 0};
    if (::poll(&waiting, 1, 0) <= 0 || (waiting.revents & POLLIN) == 0) break;
    const int fd = base::retrying([&] { return ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC); });
    if (fd >= 0) {
      base::UniqueFd turned_away(fd);
    } else if ((errno == EMFILE || errno == ENFILE) && reserve) {
      reserve.reset();
    } else {
      break;
    }
  }
  if (!reserve) reserve.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

// What the launcher keeps between polls: the one helper it may have running, and when it may start another.
struct Launcher {
  const LaunchOptions& options;
  const ipc::Listener& listener;
  const sigset_t& old_mask;  // what the helper starts with
  base::UniqueFd reserve;    // for refuse_waiting
  pid_t child = -1;
  Clock::time_point started{};
  // No start before this moment (the epoch of the clock: no pause).
  Clock::time_point paused_until{};
};

// Blocks the signals the launcher waits for and hands them to a descriptor, so that one poll waits for
// both them and the callers; `old_mask` is what the process had before.
base::UniqueFd take_signals(sigset_t& old_mask) {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGCHLD);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  ::sigprocmask(SIG_BLOCK, &mask, &old_mask);
  return base::UniqueFd(::signalfd(-1, &mask, SFD_CLOEXEC));
}

// What the next poll waits for: the signals always; the callers only while no helper runs and no pause
// after a failed start lasts, and then the pause's end.
struct Wait {
  nfds_t count = 1;
  int timeout = -1;
};

Wait next_wait(const Launcher& l) {
  Wait wait;
  if (l.child < 0) {
    if (Clock::now() < l.paused_until) {
      wait.timeout =
          static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(l.paused_until - Clock::now()).count());
    } else {
      wait.count = 2;
    }
  }
  return wait;
}

// Reaps everything that ended; only our one helper can be among them.
void reap(Launcher& l) {
  int status;
  pid_t done;
  while ((done = ::waitpid(-1, &status, WNOHANG)) > 0) {
    if (done != l.child) continue;
    l.child = -1;
    if (Clock::now() - l.started < l.options.restart_pause) {
      l.paused_until = Clock::now() + l.options.restart_pause;
      // Failed at its start (an exec that failed, a crash): the connections it was started for would wait
      // for ever. One ended on purpose (a service stop) leaves them for the next.
      const bool stopped = WIFSIGNALED(status) && (WTERMSIG(status) == SIGKILL || WTERMSIG(status) == SIGTERM);
      if (!stopped) refuse_waiting(l.listener.fd(), l.reserve);
    }
  }
}

// Handles the signals that have arrived; whether one of them asks the launcher to stop.
bool read_signals(Launcher& l, int sig_fd) {
  bool stopping = false;
  signalfd_siginfo info;
  while (::read(sig_fd, &info, sizeof info) == sizeof info) {
    if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) stopping = true;
    if (info.ssi_signo == SIGCHLD) reap(l);
    if (stopping) break;
    // signalfd is blocking: read only what is there.
    pollfd again{sig_fd, POLLIN, 0};
    if (::poll(&again, 1, 0) <= 0) break;
  }
  return stopping;
}

// A caller waits and no helper runs: start one for it, or, when that fails, pause and turn the callers away.
void start_for_callers(Launcher& l) {
  const pid_t pid = start_helper(l.listener.fd(), l.options.command, l.old_mask);
  if (pid > 0) {
    l.child = pid;
    l.started = Clock::now();
    l.paused_until = {};
  } else {
    l.paused_until = Clock::now() + l.options.restart_pause;
    refuse_waiting(l.listener.fd(), l.reserve);
  }
}

void stop_helper(pid_t child) {
  if (child <= 0) return;
  ::kill(child, SIGTERM);
  int status;
  (void)base::retrying([&] { return ::waitpid(child, &status, 0); });
}

}  // namespace

int run_launcher(const LaunchOptions& options) {
  if (options.command.empty()) return 64;
  auto listener = ipc::Listener::bind(options.socket_path, options.mode);
  if (!listener) {
    std::fprintf(stderr, "launcher: cannot listen at %s: %s\n", options.socket_path.c_str(),
                 listener.error().message().c_str());
    return 1;
  }
  sigset_t old_mask;
  const base::UniqueFd signals = take_signals(old_mask);
  if (!signals) return 1;
  Launcher l{options, *listener, old_mask, base::UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC))};
  while (true) {
    pollfd fds[2] = {{signals.get(), POLLIN, 0}, {listener->fd(), POLLIN, 0}};
    const Wait wait = next_wait(l);
    const int n = ::poll(fds, wait.count, wait.timeout);
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && (fds[0].revents & POLLIN) != 0 && read_signals(l, signals.get())) break;
    if (wait.count == 2 && n > 0 && (fds[1].revents & POLLIN) != 0 && l.child < 0) start_for_callers(l);
  }
  stop_helper(l.child);
  ::unlink(options.socket_path.c_str());
  return 0;
}

}  // namespace zv::launcher

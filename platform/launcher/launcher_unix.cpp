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

}  // namespace

int run_launcher(const LaunchOptions& options) {
  if (options.command.empty()) return 64;
  auto listener = ipc::Listener::bind(options.socket_path, options.mode);
  if (!listener) {
    std::fprintf(stderr, "launcher: cannot listen at %s: %s\n", options.socket_path.c_str(),
                 listener.error().message().c_str());
    return 1;
  }
  sigset_t mask, old_mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGCHLD);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  ::sigprocmask(SIG_BLOCK, &mask, &old_mask);
  const base::UniqueFd signals(::signalfd(-1, &mask, SFD_CLOEXEC));
  if (!signals) return 1;
  const int sig_fd = signals.get();
  base::UniqueFd reserve(::open("/dev/null", O_RDONLY | O_CLOEXEC));

  pid_t child = -1;
  Clock::time_point started{};
  // No start before this moment (the epoch of the clock: no pause).
  Clock::time_point paused_until{};
  bool stopping = false;
  while (!stopping) {
    pollfd fds[2] = {{sig_fd, POLLIN, 0}, {listener->fd(), POLLIN, 0}};
    int timeout = -1;
    nfds_t count = 1;
    if (child < 0) {
      if (Clock::now() < paused_until) {
        timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(paused_until - Clock::now()).count());
      } else {
        count = 2;
      }
    }
    const int n = ::poll(fds, count, timeout);
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && (fds[0].revents & POLLIN) != 0) {
      signalfd_siginfo info;
      while (::read(sig_fd, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) stopping = true;
        if (info.ssi_signo == SIGCHLD) {
          // Reap everything that ended; only our one helper can be among them.
          int status;
          pid_t done;
          while ((done = ::waitpid(-1, &status, WNOHANG)) > 0) {
            if (done == child) {
              child = -1;
              if (Clock::now() - started < options.restart_pause) {
                paused_until = Clock::now() + options.restart_pause;
                // Failed at its start (an exec that failed, a crash): the connections it was started for
                // would wait for ever. One ended on purpose (a service stop) leaves them for the next.
                const bool stopped =
                    WIFSIGNALED(status) && (WTERMSIG(status) == SIGKILL || WTERMSIG(status) == SIGTERM);
                if (!stopped) refuse_waiting(listener->fd(), reserve);
              }
            }
          }
        }
        if (stopping) break;
        // signalfd is blocking: read only what is there.
        pollfd again{sig_fd, POLLIN, 0};
        if (::poll(&again, 1, 0) <= 0) break;
      }
    }
    if (stopping) break;
    if (count == 2 && n > 0 && (fds[1].revents & POLLIN) != 0 && child < 0) {
      const pid_t pid = start_helper(listener->fd(), options.command, old_mask);
      if (pid > 0) {
        child = pid;
        started = Clock::now();
        paused_until = {};
      } else {
        paused_until = Clock::now() + options.restart_pause;
        refuse_waiting(listener->fd(), reserve);
      }
    }
  }
  if (child > 0) {
    ::kill(child, SIGTERM);
    int status;
    (void)base::retrying([&] { return ::waitpid(child, &status, 0); });
  }
  ::unlink(options.socket_path.c_str());
  return 0;
}

}  // namespace zv::launcher

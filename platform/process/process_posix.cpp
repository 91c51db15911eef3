// posix_spawn keeps the child's setup to what the file actions say: no code of ours runs between fork and
// exec, which matters in a process with many threads.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <cerrno>
#include <utility>

#include "base/io.h"
#include "base/unique_fd.h"
#include "platform/process/process.h"

extern char** environ;

namespace zv::process {

namespace {

using base::last_error;
using base::UniqueFd;

struct Pipe {
  UniqueFd read, write;
};

std::expected<Pipe, std::error_code> make_pipe() {
  int fds[2];
  // Close-on-exec so that children started at the same time by other threads never inherit our ends.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_error());
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&fa_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&fa_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_{};
  bool ok_ = false;
};

// The child starts with no blocked signals and default handling of SIGPIPE, whatever this process set up.
// With Session::Own it also leads a session of its own, so that it outlives nothing of ours by accident
// and no signal meant for our process group reaches it.
enum class Session : bool { Ours, Own };

class SpawnAttr {
 public:
  explicit SpawnAttr(Session session = Session::Ours) {
    inited_ = ::posix_spawnattr_init(&attr_) == 0;
    if (!inited_) return;
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (session == Session::Own) flags |= POSIX_SPAWN_SETSID;
    ok_ = ::posix_spawnattr_setsigmask(&attr_, &none) == 0 && ::posix_spawnattr_setsigdefault(&attr_, &defaults) == 0 &&
          ::posix_spawnattr_setflags(&attr_, flags) == 0;
  }
  ~SpawnAttr() {
    if (inited_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  bool ok() const { return ok_; }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool inited_ = false;
  bool ok_ = false;
};

std::vector<char*> argv_of(const std::string& program, std::span<const std::string> args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

bool holds_nul(const std::string& program, std::span<const std::string> args) {
  if (program.find('\0') != std::string::npos) return true;
  for (const auto& a : args) {
    if (a.find('\0') != std::string::npos) return true;
  }
  return false;
}

std::expected<int, std::error_code> wait_for(pid_t pid) {
  int status = 0;
  if (base::retrying([&] { return ::waitpid(pid, &status, 0); }) < 0) return std::unexpected(last_error());
  return status;
}

// The child gets only the three standard descriptors: anything else open in this process without
// close-on-exec (a download's socket, say) is closed before the program runs.
bool close_the_rest(FileActions& fa) { return ::posix_spawn_file_actions_addclosefrom_np(fa.get(), 3) == 0; }

// Drains both pipes together: a child that fills one of them while we block on the other would never end.
// More than `limit` bytes in all is the tool's failure (value_too_large).
std::error_code drain(UniqueFd& out_fd, UniqueFd& err_fd, std::string& out, std::string& err, std::size_t limit) {
  std::array<char, 64 * 1024> buf;
  while (out_fd.get() >= 0 || err_fd.get() >= 0) {
    pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
    if (base::retrying([&] { return ::poll(fds, 2, -1); }) < 0) return last_error();
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      UniqueFd& fd = i == 0 ? out_fd : err_fd;
      std::string& sink = i == 0 ? out : err;
      const ssize_t n = base::retrying([&] { return ::read(fd.get(), buf.data(), buf.size()); });
      if (n > 0) {
        if (out.size() + err.size() + static_cast<std::size_t>(n) > limit) {
          return std::make_error_code(std::errc::value_too_large);
        }
        sink.append(buf.data(), static_cast<std::size_t>(n));
      } else {
        fd.reset();
      }
    }
  }
  return {};
}

}  // namespace

std::expected<Captured, std::error_code> run_captured(const std::string& program, std::span<const std::string> args) {
  if (holds_nul(program, args)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto in = make_pipe();
  auto out = make_pipe();
  auto err = make_pipe();
  if (!in) return std::unexpected(in.error());
  if (!out) return std::unexpected(out.error());
  if (!err) return std::unexpected(err.error());

  FileActions fa;
  if (!fa.ok()) return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  if (::posix_spawn_file_actions_adddup2(fa.get(), in->read.get(), 0) != 0 ||
      ::posix_spawn_file_actions_adddup2(fa.get(), out->write.get(), 1) != 0 ||
      ::posix_spawn_file_actions_adddup2(fa.get(), err->write.get(), 2) != 0 || !close_the_rest(fa)) {
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  }
  SpawnAttr attr;
  if (!attr.ok()) return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  auto argv = argv_of(program, args);
  char* empty_env[] = {nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), fa.get(), attr.get(), argv.data(), empty_env);
  // Our copies of the child's ends: standard input is empty and closed once its write end is gone.
  in->read.reset();
  in->write.reset();
  out->write.reset();
  err->write.reset();
  if (rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()));

  Captured result;
  std::error_code drained = drain(out->read, err->read, result.out, result.err, capture_limit);
  // A tool that says too much is stopped: nothing it could still say would be read.
  if (drained) ::kill(pid, SIGKILL);
  auto status = wait_for(pid);
  if (drained) return std::unexpected(drained);
  if (!status) return std::unexpected(status.error());
  result.exited_normally = WIFEXITED(*status);
  result.exit_status = result.exited_normally ? WEXITSTATUS(*status) : -1;
  return result;
}

namespace {

// What a program started and not waited for keeps of ours: the opener is the desktop's and prints where the
// user's own programs print; a service prints nowhere and reads nothing from us.
enum class Keeps : bool { OurWorld, Nothing };

std::expected<pid_t, std::error_code> spawn_on_its_own(const std::string& program, std::span<const std::string> args,
                                                       Keeps keeps) {
  if (holds_nul(program, args)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  FileActions fa;
  bool streams = fa.ok() && ::posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0) == 0;
  for (int fd = 1; streams && keeps == Keeps::Nothing && fd < 3; ++fd) {
    streams = ::posix_spawn_file_actions_addopen(fa.get(), fd, "/dev/null", O_WRONLY, 0) == 0;
  }
  if (!streams || !close_the_rest(fa)) return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  SpawnAttr attr(Session::Own);
  if (!attr.ok()) return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  auto argv = argv_of(program, args);
  char* no_environment[] = {nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), fa.get(), attr.get(), argv.data(),
                               keeps == Keeps::OurWorld ? environ : no_environment);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()));
  return pid;
}

// A thread of its own collects the child's exit status whenever it comes, so that no zombie is left, and
// hands it to whoever still waits for it (none when the status cannot be had). Without a thread to be had
// the child stays a zombie until this process ends, which is harmless, and the future is not valid.
std::future<std::optional<int>> collect(pid_t pid) {
  auto exited = std::make_shared<std::promise<std::optional<int>>>();
  std::future<std::optional<int>> status = exited->get_future();
  try {
    std::thread([pid, exited] {
      auto s = wait_for(pid);
      exited->set_value(s ? std::optional(*s) : std::nullopt);
    }).detach();
  } catch (const std::system_error&) {
    return {};
  }
  return status;
}

}  // namespace

std::expected<void, OpenerFailure> start_opener(const std::string& program, const std::string& argument) {
  const std::string args[] = {argument};
  auto pid = spawn_on_its_own(program, args, Keeps::OurWorld);
  if (!pid) return std::unexpected(OpenerFailure{OpenerFailureKind::NotStarted, pid.error()});
  // Without a desktop the opener may run the viewer in the foreground until it is closed, so it is waited
  // for only as long as giving up takes it; still running after that, it has found a program.
  std::future<std::optional<int>> exited = collect(*pid);
  if (!exited.valid() || exited.wait_for(opener_grace) != std::future_status::ready) return {};
  const std::optional<int> status = exited.get();
  if (!status || (WIFEXITED(*status) && WEXITSTATUS(*status) == 0)) return {};
  return std::unexpected(OpenerFailure{OpenerFailureKind::Failed, {}, WIFEXITED(*status) ? WEXITSTATUS(*status) : -1});
}

std::expected<void, std::error_code> start_service(const std::string& program, std::span<const std::string> args) {
  auto pid = spawn_on_its_own(program, args, Keeps::Nothing);
  if (!pid) return std::unexpected(pid.error());
  // A service runs for good: nobody waits for it here.
  (void)collect(*pid);
  return {};
}

}  // namespace zv::process

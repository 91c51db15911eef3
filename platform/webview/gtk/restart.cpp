#include "platform/webview/gtk/restart.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/io.h"
#include "base/unique_fd.h"
#include "platform/webview/gtk/instance_name.h"

extern char** environ;

namespace zv::webview::gtk {

namespace {

// The number of a descriptor the new instance inherits, a pipe that holds the place of the old window. The
// application starts itself again with an allowed list of variables and checks each one's form (this one:
// digits); the list knows the restart's descriptor by this name.
constexpr std::string_view kCarrier = "ZV_PLACE_FD";
// X11 coordinates and sizes are 16-bit.
constexpr int kLargest = 32767;

// A pipe whose only content is `text`, its write end closed: the reader gets the text and then the end.
base::UniqueFd pipe_holding(const std::string& text) {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  base::UniqueFd read_end(ends[0]);
  const base::UniqueFd write_end(ends[1]);
  // Far below the pipe's buffer: the write never waits for a reader.
  if (!base::write_all(write_end.get(), text.data(), text.size())) return {};
  return read_end;
}

}  // namespace

std::string place_text(const WindowPlace& place) {
  return std::to_string(place.x) + " " + std::to_string(place.y) + " " + std::to_string(place.width) + " " +
         std::to_string(place.height);
}

std::optional<WindowPlace> read_place_text(std::string_view text) {
  int numbers[4] = {};
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at == end || *at != ' ') return std::nullopt;
      ++at;
    }
    // from_chars takes a leading minus but no plus, no spaces and no base prefix.
    const auto [next, error] = std::from_chars(at, end, numbers[i]);
    if (error != std::errc() || next == at) return std::nullopt;
    at = next;
  }
  if (at != end) return std::nullopt;
  const WindowPlace place{numbers[0], numbers[1], numbers[2], numbers[3]};
  const auto within = [](int v, int low) { return v >= low && v <= kLargest; };
  if (!within(place.x, -kLargest) || !within(place.y, -kLargest) || !within(place.width, 1) ||
      !within(place.height, 1)) {
    return std::nullopt;
  }
  return place;
}

void start_new_instance(InstanceName* name, const std::string& program, const std::vector<std::string>& args,
                        std::optional<WindowPlace> place) {
  const bool released = name != nullptr && name->release();
  const base::UniqueFd carried = place ? pipe_holding(place_text(*place)) : base::UniqueFd();
  const int carried_fd = carried.get();

  // Everything the child needs is made before the fork: after it, only calls that are safe there.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with(std::string(kCarrier) + "=")) env.emplace_back(*e);
  }
  if (carried) env.push_back(std::string(kCarrier) + "=" + std::to_string(carried_fd));
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = args;
  if (argv_text.empty()) argv_text.emplace_back("zev-vand");
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // While this process holds the name, the new instance would hand itself over to it: it waits for the end.
  const base::UniqueFd self_owner(released ? -1 : static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0)));
  const int self = self_owner.get();

  const pid_t child = ::fork();
  if (child == 0) {
    if (self >= 0) {
      pollfd ended{self, POLLIN, 0};
      (void)base::retrying([&] { return ::poll(&ended, 1, -1); });
    }
    if (carried_fd >= 0) ::fcntl(carried_fd, F_SETFD, 0);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (child < 0) std::fprintf(stderr, "ZEV VAND could not start again: %s\n", std::strerror(errno));
}

std::optional<WindowPlace> take_earlier_place() {
  const char* text = std::getenv(std::string(kCarrier).c_str());
  if (!text) return std::nullopt;
  int fd = -1;
  const std::string_view number = text;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
  // Not handed on to what this instance starts, whatever it held.
  ::unsetenv(std::string(kCarrier).c_str());
  if (error != std::errc() || end != number.data() + number.size() || fd < 3) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return std::nullopt;
  const base::UniqueFd pipe(fd);
  // A pipe whose writer is still open must not hold up the start.
  if (::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) return std::nullopt;
  char buffer[64];
  const ssize_t n = base::retrying([&] { return ::read(fd, buffer, sizeof buffer); });
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof buffer) return std::nullopt;
  return read_place_text(std::string_view(buffer, static_cast<std::size_t>(n)));
}

}  // namespace zv::webview::gtk

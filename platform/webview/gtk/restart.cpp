#include "platform/webview/gtk/restart.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/io.h"

extern char** environ;

namespace zv::webview::gtk {

namespace {

// The write end of a pipe the starting instance reads; its number in the new instance's environment.
constexpr std::string_view kChannel = "ZV_SHOWN_FD";
constexpr int kWaitMs = 15000;

}  // namespace

void start_new_instance(InstanceName* name, const std::string& program, const std::vector<std::string>& args) {
  const bool released = name != nullptr && name->release();
  int shown[2] = {-1, -1};
  const bool channel = released && ::pipe2(shown, O_CLOEXEC) == 0;
  base::UniqueFd shown_read(channel ? shown[0] : -1);
  base::UniqueFd shown_write(channel ? shown[1] : -1);

  // Everything the child needs is made before the fork: after it, only calls that are safe there.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with(std::string(kChannel) + "=")) env.emplace_back(*e);
  }
  if (channel) env.push_back(std::string(kChannel) + "=" + std::to_string(shown[1]));
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = args;
  if (argv_text.empty()) argv_text.emplace_back("zev-vand");
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // While this process holds the name, the new instance would hand itself over to it: it waits for the end.
  base::UniqueFd self_owner(released ? -1 : static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0)));
  const int self = self_owner.get();

  const pid_t child = ::fork();
  if (child == 0) {
    if (self >= 0) {
      pollfd ended{self, POLLIN, 0};
      (void)base::retrying([&] { return ::poll(&ended, 1, -1); });
    }
    if (channel) ::fcntl(shown[1], F_SETFD, 0);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  self_owner.reset();
  shown_write.reset();
  if (child < 0) std::fprintf(stderr, "ZEV VAND could not start again: %s\n", std::strerror(errno));
  if (!channel) return;
  // A byte when the new window shows its page; the end of the file when the new instance has ended first.
  if (child > 0) {
    pollfd ready{shown[0], POLLIN, 0};
    (void)base::retrying([&] { return ::poll(&ready, 1, kWaitMs); });
  }
}

StarterChannel StarterChannel::take() {
  StarterChannel channel;
  const char* text = std::getenv(std::string(kChannel).c_str());
  if (!text) return channel;
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || fd < 3 || fd > 65535) return channel;
  struct stat st {};
  if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISFIFO(st.st_mode)) return channel;
  // Not handed on to what this instance starts.
  ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  channel.fd_.reset(static_cast<int>(fd));
  return channel;
}

void StarterChannel::tell_shown() {
  if (!fd_) return;
  const char byte = 1;
  (void)base::retrying([&] { return ::write(fd_.get(), &byte, 1); });
  fd_.reset();
}

}  // namespace zv::webview::gtk

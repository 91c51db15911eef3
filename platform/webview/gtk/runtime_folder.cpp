#include "platform/webview/gtk/runtime_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zv::webview::gtk {
namespace {

// State of the process rather than of an application object: a signal handler reads it. Written once,
// before the handlers are installed.
char folder[64];
pid_t owner = 0;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
// What the web process sandbox leaves lies three levels down; nothing deeper is looked into.
constexpr int kDepth = 8;
constexpr int kPasses = 4;

// System calls only: this also runs in a signal handler, on whichever thread took the signal.
void remove_tree(int parent, const char* name, int depth) {
  if (::unlinkat(parent, name, 0) == 0 || errno != EISDIR) return;
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    // Removing entries while the folder is read may hide others from that pass: read it again while a
    // pass still found something.
    bool found = true;
    for (int pass = 0; found && depth > 0 && pass < kPasses; ++pass) {
      found = false;
      ::lseek(fd, 0, SEEK_SET);
      alignas(dirent64) char buffer[2048];
      for (ssize_t n; (n = ::getdents64(fd, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
          const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
          at += entry->d_reclen;
          if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
          remove_tree(fd, entry->d_name, depth - 1);
          found = true;
        }
      }
    }
    ::close(fd);
  }
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

void remove_then_end(int signal) {
  const int saved = errno;
  remove_own_runtime_folder();
  // The handler was a one-off (SA_RESETHAND): the signal now ends the process as it would have.
  ::raise(signal);
  errno = saved;
}

void remove_at_exit() { remove_own_runtime_folder(); }

}  // namespace

void use_own_runtime_folder() {
  static bool asked = false;
  if (asked) return;
  asked = true;
  const char* given = std::getenv("XDG_RUNTIME_DIR");
  if (given != nullptr && given[0] != '\0') return;
  const bool set_empty = given != nullptr;

  char path[sizeof folder];
  std::snprintf(path, sizeof path, "/tmp/zv-runtime-%ld-XXXXXX", static_cast<long>(::getpid()));
  if (::mkdtemp(path) == nullptr) {
    std::fprintf(stderr, "ZEV VAND has no runtime folder of its own: %s\n", std::strerror(errno));
    return;
  }
  g_setenv("XDG_RUNTIME_DIR", path, TRUE);
  const bool pinned = std::strcmp(g_get_user_runtime_dir(), path) == 0;
  if (set_empty) {
    g_setenv("XDG_RUNTIME_DIR", "", TRUE);
  } else {
    g_unsetenv("XDG_RUNTIME_DIR");
  }
  if (!pinned) {
    // GLib had already answered: the folder would stay unused.
    ::rmdir(path);
    return;
  }
  std::memcpy(folder, path, sizeof folder);
  owner = ::getpid();
  std::atexit(remove_at_exit);
  for (const int signal : kEndingSignals) {
    struct sigaction old {};
    // A signal that is ignored (nohup, a background start) or handled by someone else stays so.
    if (::sigaction(signal, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) {
      continue;
    }
    struct sigaction ending {};
    ending.sa_handler = remove_then_end;
    sigemptyset(&ending.sa_mask);
    ending.sa_flags = SA_RESETHAND | SA_NODEFER;
    ::sigaction(signal, &ending, nullptr);
  }
}

void remove_own_runtime_folder() {
  // A child forked from this process (before it runs its program) shares the handlers but not the folder.
  if (owner == 0 || ::getpid() != owner) return;
  remove_tree(AT_FDCWD, folder, kDepth);
}

}  // namespace zv::webview::gtk

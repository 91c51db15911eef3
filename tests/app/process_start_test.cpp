// The standard process start-up runs in a child process of its own: it changes what belongs to the whole
// process (the descriptors 0 to 2, the SIGPIPE disposition, the thread's name).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "app/run_app.h"
#include "base/unique_fd.h"

namespace zv::app {
namespace {

struct Seen {
  bool on_null[3] = {};  // the descriptor is open on /dev/null
  bool kept[3] = {};     // the descriptor is the one the child had before
  bool sigpipe_ignored = false;
  bool write_fails_with_epipe = false;
  char name[16] = {};
};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Runs the start-up in a child whose descriptors in `closed` are closed (and SIGPIPE at its default), and
// reports what it left. The child's exit status shows that a write to a closed pipe did not end it.
Seen start_with_closed(const std::vector<int>& closed) {
  int ends[2];
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  base::UniqueFd report_read(ends[0]), report_write(ends[1]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    Seen s;
    struct stat before[3] = {};
    for (int fd = 0; fd < 3; ++fd) ::fstat(fd, &before[fd]);
    for (int fd : closed) ::close(fd);
    std::signal(SIGPIPE, SIG_DFL);
    standard_process_start();
    struct stat null_st {};
    ::stat("/dev/null", &null_st);
    for (int fd = 0; fd < 3; ++fd) {
      struct stat st {};
      if (::fstat(fd, &st) != 0) continue;
      s.on_null[fd] = S_ISCHR(st.st_mode) && st.st_rdev == null_st.st_rdev;
      s.kept[fd] = same_file(st, before[fd]);
    }
    struct sigaction sa {};
    ::sigaction(SIGPIPE, nullptr, &sa);
    s.sigpipe_ignored = sa.sa_handler == SIG_IGN;
    ::pthread_getname_np(::pthread_self(), s.name, sizeof s.name);
    int p[2];
    if (::pipe(p) == 0) {
      base::UniqueFd reader(p[0]), writer(p[1]);
      reader.reset();
      s.write_fails_with_epipe = ::write(writer.get(), "x", 1) == -1 && errno == EPIPE;
    }
    const bool sent = ::write(report_write.get(), &s, sizeof s) == static_cast<ssize_t>(sizeof s);
    ::_exit(sent ? 0 : 3);
  }
  report_write.reset();
  Seen s;
  const bool got = ::read(report_read.get(), &s, sizeof s) == static_cast<ssize_t>(sizeof s);
  report_read.reset();
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(got);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  return s;
}

TEST(StandardProcessStart, ClosedStandardDescriptorsOpenOnDevNullAndOthersStay) {
  const std::vector<std::vector<int>> cases = {{}, {0}, {1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}};
  for (const auto& closed : cases) {
    std::string name = "closed:";
    for (int fd : closed) name += " " + std::to_string(fd);
    SCOPED_TRACE(name);
    const Seen s = start_with_closed(closed);
    for (int fd = 0; fd < 3; ++fd) {
      const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
      if (was_closed) {
        EXPECT_TRUE(s.on_null[fd]) << fd;
      } else {
        EXPECT_TRUE(s.kept[fd]) << fd;
      }
    }
    EXPECT_TRUE(s.sigpipe_ignored);
    EXPECT_TRUE(s.write_fails_with_epipe);
    EXPECT_STREQ(s.name, "main");
  }
}

}  // namespace
}  // namespace zv::app

#include "catalogue/small_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zv::catalogue {

namespace {
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Bundle property lists and "last_checked" are a few KiB at most: one read takes them whole.
constexpr std::size_t first_read = 16 * 1024;
}  // namespace

// No status call: the catalogue runs this for every installed bundle, and what a status call would rule
// out is harmless here. O_NONBLOCK keeps a FIFO from stalling the open and the read (it reads as empty or
// fails), a directory fails to read, and the limit bounds what a device or a huge file can cost.
std::optional<std::string> read_small_file(const std::string& path, std::size_t limit) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.fd < 0) return std::nullopt;
  std::string out(std::min(first_read, limit + 1), '\0');
  std::size_t have = 0;
  while (true) {
    if (have == out.size()) {
      if (out.size() > limit) return std::nullopt;
      out.resize(std::min(out.size() * 2, limit + 1));
    }
    const std::size_t asked = out.size() - have;
    const ssize_t got = ::read(file.fd, out.data() + have, asked);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
    // A regular file gives fewer bytes than asked only at its end, so the usual case costs one read.
    if (static_cast<std::size_t>(got) < asked) break;
  }
  out.resize(have);
  return out;
}

}  // namespace zv::catalogue

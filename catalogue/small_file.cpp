#include "catalogue/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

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
}  // namespace

std::optional<std::string> read_small_file(const std::string& path, std::size_t limit) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > limit) return std::nullopt;
  // One byte more than the size says, so that a file that grew meanwhile is noticed. A regular file gives
  // fewer bytes than asked only at its end, so the usual case costs one read.
  std::string out(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t have = 0;
  while (true) {
    if (have == out.size()) {
      if (out.size() > limit) return std::nullopt;
      out.resize(std::min(out.size() + 4096, limit + 1));
    }
    const std::size_t asked = out.size() - have;
    const ssize_t got = ::read(file.fd, out.data() + have, asked);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    have += static_cast<std::size_t>(got);
    if (static_cast<std::size_t>(got) < asked) break;
  }
  out.resize(have);
  return out;
}

}  // namespace zv::catalogue

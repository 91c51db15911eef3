#include "pkgtools/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace zv::pkg {

namespace {
constexpr std::size_t kBlock = 4 * 1024 * 1024;
}

std::expected<File, std::string> File::open(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected("no such file");
  // O_NONBLOCK: a FIFO in place of the package must not hang the tool at open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected("not a regular file");
  }
  return File(fd, static_cast<std::uint64_t>(st.st_size));
}

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::string, std::string> File::read_at(std::uint64_t offset, std::size_t len) const {
  if (offset > size_ || len > size_ - offset) return std::unexpected("the package is truncated");
  std::string out(len, '\0');
  std::size_t got = 0;
  while (got < len) {
    ssize_t r = ::pread(fd_, out.data() + got, len - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(std::strerror(errno));
    if (r == 0) return std::unexpected("the package is truncated");
    got += static_cast<std::size_t>(r);
  }
  return out;
}

std::expected<void, std::string> File::stream(std::uint64_t offset, std::uint64_t len,
                                              const std::function<void(std::string_view)>& sink) const {
  if (offset > size_ || len > size_ - offset) return std::unexpected("the package is truncated");
  std::unique_ptr<char[]> buf(new char[kBlock]);
  while (len > 0) {
    const std::size_t want = len < kBlock ? static_cast<std::size_t>(len) : kBlock;
    ssize_t r = ::pread(fd_, buf.get(), want, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(std::strerror(errno));
    if (r == 0) return std::unexpected("the package is truncated");
    sink(std::string_view(buf.get(), static_cast<std::size_t>(r)));
    offset += static_cast<std::uint64_t>(r);
    len -= static_cast<std::uint64_t>(r);
  }
  return {};
}

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace zv::pkg

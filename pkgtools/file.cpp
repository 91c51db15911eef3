#include "pkgtools/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "base/io.h"

namespace zv::pkg {

namespace {
constexpr std::size_t kBlock = 4 * 1024 * 1024;
}

std::expected<File, std::string> File::open(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected("no such file");
  // O_NONBLOCK: a FIFO in place of the package must not hang the tool at open.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(base::last_error().message());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected("not a regular file");
  return File(std::move(fd), static_cast<std::uint64_t>(st.st_size));
}

std::expected<std::string, std::string> File::read_at(std::uint64_t offset, std::size_t len) const {
  if (offset > size_ || len > size_ - offset) return std::unexpected("the package is truncated");
  std::string out(len, '\0');
  const auto got = base::pread_full(fd_.get(), out.data(), len, static_cast<off_t>(offset));
  if (!got) return std::unexpected(got.error().message());
  if (*got < len) return std::unexpected("the package is truncated");
  return out;
}

std::expected<void, std::string> File::stream(std::uint64_t offset, std::uint64_t len,
                                              const std::function<void(std::string_view)>& sink) const {
  if (offset > size_ || len > size_ - offset) return std::unexpected("the package is truncated");
  std::unique_ptr<char[]> buf(new char[kBlock]);
  while (len > 0) {
    const std::size_t want = len < kBlock ? static_cast<std::size_t>(len) : kBlock;
    const ssize_t r = base::retrying([&] { return ::pread(fd_.get(), buf.get(), want, static_cast<off_t>(offset)); });
    if (r < 0) return std::unexpected(base::last_error().message());
    if (r == 0) return std::unexpected("the package is truncated");
    sink(std::string_view(buf.get(), static_cast<std::size_t>(r)));
    offset += static_cast<std::uint64_t>(r);
    len -= static_cast<std::uint64_t>(r);
  }
  return {};
}

}  // namespace zv::pkg

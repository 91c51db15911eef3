#include "base/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/io.h"

namespace zv::base {

UniqueFd open_small_file(int dir_fd, const char* name, Links links) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (links == Links::Refuse) flags |= O_NOFOLLOW;
  return UniqueFd(retrying([&] { return ::openat(dir_fd, name, flags); }));
}

std::optional<std::string> read_capped(int fd, std::size_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
  // A huge (perhaps sparse) file is refused before any memory is taken for it.
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return std::nullopt;
  // One byte more than the file claims, so the usual case takes one read and a file that grew is noticed.
  std::string out(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t have = 0;
  while (true) {
    auto got = read_full(fd, out.data() + have, out.size() - have);
    if (!got) return std::nullopt;
    have += *got;
    if (have < out.size()) break;
    if (out.size() > limit) return std::nullopt;
    out.resize(std::min(out.size() * 2, limit + 1));
  }
  out.resize(have);
  return out;
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit, Links links) {
  const UniqueFd fd = open_small_file(AT_FDCWD, path.c_str(), links);
  if (!fd) return std::nullopt;
  return read_capped(fd.get(), limit);
}

std::expected<void, std::error_code> write_small_file(const std::filesystem::path& path, std::string_view bytes) {
  // No O_TRUNC: the file is emptied only once it is known to be a regular file.
  UniqueFd fd(retrying(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666); }));
  if (!fd) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (retrying([&] { return ::ftruncate(fd.get(), 0); }) != 0) return std::unexpected(last_error());
  if (auto written = write_all(fd.get(), bytes.data(), bytes.size()); !written) return written;
  if (!fd.close()) return std::unexpected(last_error());
  return {};
}

}  // namespace zv::base

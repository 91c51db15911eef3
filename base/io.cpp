/*
 * Loops over read, pread, write and send until the requested count is done, each call wrapped in
 * retrying so that an interrupted call is repeated rather than reported. Any other failure comes
 * back as the errno in the generic category. The readers stop early only at end of file and return
 * the count they got, so a caller compares it with the length it asked for.
 */
#include "base/io.h"

#include <sys/socket.h>
#include <unistd.h>

namespace zv::base {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::expected<std::size_t, std::error_code> read_full(int fd, void* buf, std::size_t len) {
  auto* at = static_cast<char*>(buf);
  std::size_t have = 0;
  while (have < len) {
    const ssize_t n = retrying([&] { return ::read(fd, at + have, len - have); });
    if (n < 0) return std::unexpected(last_error());
    // A zero-byte read is the end of the file: looping again would spin, so the short count goes
    // back to the caller.
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  return have;
}

std::expected<std::size_t, std::error_code> pread_full(int fd, void* buf, std::size_t len, off_t offset) {
  auto* at = static_cast<char*>(buf);
  std::size_t have = 0;
  while (have < len) {
    // The offset moves with what is already in, so after 300 bytes from offset 1000 the next call
    // asks from 1300.
    const ssize_t n = retrying([&] { return ::pread(fd, at + have, len - have, offset + static_cast<off_t>(have)); });
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  return have;
}

std::expected<void, std::error_code> write_all(int fd, const void* data, std::size_t len) {
  const auto* at = static_cast<const char*>(data);
  while (len > 0) {
    const ssize_t n = retrying([&] { return ::write(fd, at, len); });
    if (n < 0) return std::unexpected(last_error());
    // A short write leaves the rest for the next pass, with the pointer and the remaining count
    // moving together.
    at += n;
    len -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::error_code> send_all(int fd, const void* data, std::size_t len) {
  const auto* at = static_cast<const char*>(data);
  while (len > 0) {
    const ssize_t n = retrying([&] { return ::send(fd, at, len, MSG_NOSIGNAL); });
    if (n < 0) return std::unexpected(last_error());
    at += n;
    len -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace zv::base

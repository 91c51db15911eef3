// System calls retried when a signal interrupts them, and reads and writes that go on until done.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <expected>
#include <system_error>

namespace zv::base {

// The current errno as an error code.
std::error_code last_error();

// Calls `call` again while it fails with EINTR; its last result otherwise.
template <class F>
auto retrying(F call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Reads until `len` bytes are in or the end of the file: the count read (less than `len` only at the end).
[[nodiscard]] std::expected<std::size_t, std::error_code> read_full(int fd, void* buf, std::size_t len);
// The same from `offset` on, without moving the file position.
[[nodiscard]] std::expected<std::size_t, std::error_code> pread_full(int fd, void* buf, std::size_t len, off_t offset);
// Writes all of `len` bytes.
[[nodiscard]] std::expected<void, std::error_code> write_all(int fd, const void* data, std::size_t len);
// Sends all of `len` bytes on a connected socket; a peer that went away is an error (EPIPE), not SIGPIPE.
[[nodiscard]] std::expected<void, std::error_code> send_all(int fd, const void* data, std::size_t len);

}  // namespace zv::base

// A TCP listener on the IPv4 loopback address with a port the system picks, polled rather than waited on,
// and its connections read and written with time limits. Serves the browser's return from the sign-in.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/unique_fd.h"

namespace zv::loopback {

class Connection {
 public:
  explicit Connection(int fd, bool peer_is_loopback) : fd_(fd), loopback_(peer_is_loopback) {}

  // 127.0.0.0/8 or ::1.
  [[nodiscard]] bool peer_is_loopback() const { return loopback_; }
  // Blocking mode with this limit on every write; false when the socket refuses either.
  [[nodiscard]] bool prepare(std::chrono::milliseconds write_timeout);
  // At most `max` bytes, waiting at most `timeout` (at least 1 ms). Empty at the end of the stream; none
  // on a read error or when the time ran out.
  [[nodiscard]] std::optional<std::string> read_some(std::size_t max, std::chrono::milliseconds timeout);
  // Writes all of `bytes` unless the peer is gone or the write limit ran out; the outcome is not reported.
  void write_all(std::string_view bytes);

 private:
  base::UniqueFd fd_;
  bool loopback_ = false;
};

class Listener {
 public:
  // 127.0.0.1, port 0, address reuse on before binding, backlog 128, non-blocking. None when any step fails.
  [[nodiscard]] static std::optional<Listener> open();

  std::uint16_t port() const { return port_; }
  // One waiting connection, marked close-on-exec; none when nobody waits or the accept failed. Retries at
  // once when interrupted by a signal.
  [[nodiscard]] std::optional<Connection> accept();

 private:
  Listener(base::UniqueFd fd, std::uint16_t port) : fd_(std::move(fd)), port_(port) {}
  base::UniqueFd fd_;
  std::uint16_t port_ = 0;
};

}  // namespace zv::loopback

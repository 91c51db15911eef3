#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/io.h"
#include "platform/loopback/loopback.h"

namespace zv::loopback {

namespace {

bool is_loopback(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  return false;
}

timeval to_timeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  // For example, 2500 ms becomes 2 s and 500000 µs.
  tv.tv_usec = static_cast<suseconds_t>(ms.count() % 1000 * 1000);
  return tv;
}

}  // namespace

bool Connection::prepare(std::chrono::milliseconds write_timeout) {
  const int flags = ::fcntl(fd_.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  const timeval tv = to_timeval(write_timeout);
  return ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

std::optional<std::string> Connection::read_some(std::size_t max, std::chrono::milliseconds timeout) {
  // A zero SO_RCVTIMEO means no limit at all, so the timeout is raised to at least 1 ms to keep
  // every read bounded.
  const timeval tv = to_timeval(std::max(timeout, std::chrono::milliseconds(1)));
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return std::nullopt;
  std::string buffer(max, '\0');
  const ssize_t n = base::retrying([&] { return ::recv(fd_.get(), buffer.data(), buffer.size(), 0); });
  // When the limit runs out, recv fails with EAGAIN or EWOULDBLOCK and the result is none. A
  // return of 0 at the end of the stream gives an empty string.
  if (n < 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

void Connection::write_all(std::string_view bytes) { (void)base::send_all(fd_.get(), bytes.data(), bytes.size()); }

std::optional<Listener> Listener::open() {
  base::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::nullopt;
  const int fd = socket.get();
  const int on = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  const int flags = ::fcntl(fd, F_GETFL);
  // flags is read before this chain but checked inside it, so a failed F_GETFL stops the chain
  // before F_SETFL could use the value.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0 || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return std::nullopt;
  }
  return Listener(std::move(socket), ntohs(addr.sin_port));
}

std::optional<Connection> Listener::accept() {
  sockaddr_storage peer{};
  const int fd = base::retrying([&] {
    socklen_t len = sizeof peer;
    // Close-on-exec from the start: a browser or tool started meanwhile must not inherit the connection.
    return ::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  });
  if (fd < 0) return std::nullopt;
  return Connection(fd, is_loopback(peer));
}

}  // namespace zv::loopback

// Raw HTTP against the loopback listener, as browsers and attackers on this computer would speak to it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace zv::account::testing {

class RawClient {
 public:
  // None when the port refuses the connection.
  static std::optional<RawClient> connect(std::uint16_t port) {
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
    return RawClient(std::move(fd));
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Everything until the server closes (empty when it closed without a word), or none when it is still
  // open after `wait`.
  std::optional<std::string> response(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    std::string out;
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buf[4096];
      ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  explicit RawClient(base::UniqueFd fd) : fd_(std::move(fd)) {}
  base::UniqueFd fd_;
};

// One request, its whole response ("" when closed without one, "(refused)" when nobody listens).
inline std::string round_trip(std::uint16_t port, std::string_view request) {
  auto client = RawClient::connect(port);
  if (!client) return "(refused)";
  client->send(request);
  return client->response().value_or("(no end)");
}

inline std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }

}  // namespace zv::account::testing

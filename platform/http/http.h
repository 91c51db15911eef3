// HTTPS requests for the whole application. Every use builds its own `Agent` with the time-outs its caller
// fixes; no agent follows redirects, takes proxies from the environment or trusts anything but the built-in
// roots. Failures are values carrying a readable text; nothing throws out of this layer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zv::http {

// Where connections go and whom they trust. Production: the built-in roots and real name lookup. Demo and
// test builds route the site and storage hosts to a loopback port (libcurl's connect-to), so host names,
// port 443 and certificate checks stay exactly as in production.
struct NetConfig {
  std::string roots_pem;
  std::vector<std::string> connect_to;  // "host:443:127.0.0.1:port"
};

// The build's own: its roots, and in demo and test builds the routing to the build's site port.
NetConfig built_in_net();
// The build's roots with the site and storage hosts routed to `port` on loopback (tests).
NetConfig loopback_net(std::uint16_t port);

using Milliseconds = std::chrono::milliseconds;

struct AgentOptions {
  Milliseconds connect_timeout{8000};
  // Deadline for the whole request, body included; none for downloads.
  std::optional<Milliseconds> total_timeout;
  // Longest single wait for data from the server once connected (the head's lines included); none means only
  // the total deadline applies.
  std::optional<Milliseconds> read_timeout;
};

struct Agent {
  AgentOptions options;
  NetConfig net;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;  // besides User-Agent, which is always "ZEV-VAND"
  std::string body;
};

struct TransportError {
  std::string text;
};

struct Response {
  std::uint16_t status = 0;
  Headers headers;  // names as received
  std::string body;

  // First header of that name, compared without regard to case.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// One request, its body read into memory but never more than `body_limit` + 1 bytes: a longer body stops
// the transfer there, and `body_truncated` says so (the caller decides what too large means).
struct LimitedResponse {
  Response response;
  bool body_truncated = false;
};
// Whose body is read. A caller that wants only a 200's body ends every other answer at its head, so that an
// error page whose body is cut or stalls is still the status it carries, decided at once.
enum class BodyOf : std::uint8_t { AnyStatus, Status200 };
// A header name or value holding CR, LF or NUL is refused before anything is sent: it would end its line and
// smuggle header lines of its own into the request.
[[nodiscard]] std::expected<LimitedResponse, TransportError> send(const Agent& agent, const Request& request,
                                                                  std::size_t body_limit,
                                                                  BodyOf body_of = BodyOf::AnyStatus);

// A response whose body is handed over piece by piece, for downloads: the status and headers are known
// when `open_stream` returns; `read` blocks until data, the end of the body (0) or a failure.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual std::uint16_t status() const = 0;
  virtual const Headers& headers() const = 0;
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  [[nodiscard]] virtual std::expected<std::size_t, TransportError> read(std::span<char> into) = 0;
};
[[nodiscard]] std::expected<std::unique_ptr<Stream>, TransportError> open_stream(const Agent& agent,
                                                                                 const Request& request);

// GET with a size limit, for the signed manifest and its signature.
struct NotFound {};
struct OtherStatus {
  std::uint16_t status;
};
struct TooLarge {};
struct LimitedBody {
  std::string body;
};
using LimitedOutcome = std::variant<LimitedBody, TransportError, NotFound, OtherStatus, TooLarge>;
LimitedOutcome http_get_limited(const Agent& agent, const std::string& url, std::size_t limit);

}  // namespace zv::http

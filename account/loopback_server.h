// The loopback listener: a minimal HTTP/1.1 server on 127.0.0.1 that takes exactly one request, the
// browser's return to the pending sign-in, hands it to the completion and sends the browser on to the
// result page. Anything else gets "404 Not Found" or, when it is not even a request, nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/sign_in_host.h"
#include "platform/loopback/loopback.h"

namespace zv::account {

inline constexpr std::size_t head_read_size = 1024;
inline constexpr std::size_t head_limit = 8192;
// Connections served at the same time; further ones wait in the listen backlog.
inline constexpr int max_open_connections = 64;

struct RequestHead {
  std::string method;
  std::string target;
  std::string host;  // the last Host header's value; empty without one
};

// Reads a request head through `read` (at most `head_read_size` bytes per call, waiting at most the time
// given): complete at the first blank line, abandoned past `head_limit` bytes, at the end of the stream,
// on a read error or when `head_time` has run out. `now` is the clock the time is measured on.
using HeadRead = std::function<std::optional<std::string>(std::size_t max, std::chrono::milliseconds timeout)>;
std::optional<std::string> read_request_head(const HeadRead& read, const Clock& now,
                                             std::chrono::milliseconds head_time);

// The request line and the Host header of a head (bytes as UTF-8 with invalid sequences replaced).
RequestHead parse_request_head(std::string_view bytes);

// A GET of "/auth" (with or without a query) addressed to exactly "127.0.0.1:<port>".
bool is_callback(const RequestHead& head, std::uint16_t port);

// One whole response without a body: "302 Found" with a Location, or "404 Not Found".
std::string http_status(std::string_view status_text, std::optional<std::string_view> location);
void write_http_status(loopback::Connection& connection, std::string_view status_text,
                       std::optional<std::string_view> location);

// Serves until the sign-in is answered with a redirect, `PendingAuth` no longer holds `own_state`, or the
// lifetime has passed; then closes the listener. Every connection is served on a thread of its own, each
// with its own head deadline. Never touches `PendingAuth` itself.
void loopback_server(SignInHost host, std::string own_state, loopback::Listener listener);

}  // namespace zv::account

#include "account/loopback_server.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "account/sign_in_completion.h"
#include <zv/build_settings.h>
#include "base/utf8.h"

namespace zv::account {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The words of `line` split at runs of Unicode white space.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  std::size_t i = 0;
  while (i < line.size()) {
    auto cp = base::decode_utf8(line.substr(i));
    const std::size_t len = cp ? cp->length : 1;
    const bool space = cp && base::is_unicode_space(cp->value);
    if (space && start != std::string_view::npos) {
      out.push_back(line.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) out.push_back(line.substr(start));
  return out;
}

}  // namespace

std::optional<std::string> read_request_head(const HeadRead& read, const Clock& now,
                                             std::chrono::milliseconds head_time) {
  const Instant deadline = now() + head_time;
  std::string head;
  for (;;) {
    const Instant t = now();
    if (t >= deadline) return std::nullopt;
    auto piece = read(head_read_size, std::chrono::ceil<std::chrono::milliseconds>(deadline - t));
    if (!piece || piece->empty()) return std::nullopt;
    head.append(piece->substr(0, head_read_size));
    if (head.find("\r\n\r\n") != std::string::npos || head.find("\n\n") != std::string::npos) return head;
    if (head.size() > head_limit) return std::nullopt;
  }
}

RequestHead parse_request_head(std::string_view bytes) {
  const std::string text = base::utf8_lossy(bytes);
  RequestHead head;
  std::string_view rest = text;
  bool first = true;
  while (true) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    while (line.ends_with('\r')) line.remove_suffix(1);
    if (first) {
      auto w = words(line);
      if (w.size() > 0) head.method = std::string(w[0]);
      if (w.size() > 1) head.target = std::string(w[1]);
      first = false;
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      if (iequals(base::trim_unicode_space(line.substr(0, colon)), "Host")) {
        head.host = std::string(base::trim_unicode_space(line.substr(colon + 1)));
      }
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return head;
}

bool is_callback(const RequestHead& head, std::uint16_t port) {
  return head.host == "127.0.0.1:" + std::to_string(port) && head.method == "GET" &&
         (head.target == "/auth" || head.target.starts_with("/auth?"));
}

std::string http_status(std::string_view status_text, std::optional<std::string_view> location) {
  std::string out = "HTTP/1.1 ";
  out.append(status_text).append("\r\n");
  if (location) out.append("Location: ").append(*location).append("\r\n");
  out.append(
      "Content-Length: 0\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n");
  return out;
}

void write_http_status(loopback::Connection& connection, std::string_view status_text,
                       std::optional<std::string_view> location) {
  connection.write_all(http_status(status_text, location));
}

namespace {

// What the listener and its connection threads share.
struct Serving {
  std::atomic<bool> answered{false};  // a callback got its redirect: the listener stops
  std::atomic<int> open{0};           // connections being served
};

void serve_connection(const SignInHost& host, std::uint16_t port, loopback::Connection connection, Serving& serving) {
  // Only this computer's own browser may answer; a peer elsewhere gets no reply at all.
  if (!connection.peer_is_loopback()) return;
  if (!connection.prepare(host.limits.write_timeout)) return;
  auto bytes = read_request_head(
      [&](std::size_t max, std::chrono::milliseconds timeout) { return connection.read_some(max, timeout); },
      host.services.now, host.limits.head_time);
  if (!bytes) return;
  const RequestHead head = parse_request_head(*bytes);
  if (!is_callback(head, port)) return write_http_status(connection, "404 Not Found", std::nullopt);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + head.target;
  const std::string result = std::string(build::site_base_url) + "/vand/signed-in";
  const SignInOutcome outcome = complete_sign_in(host, url);
  if (outcome == SignInOutcome::NotOurs) return write_http_status(connection, "404 Not Found", std::nullopt);
  const char* mark = outcome == SignInOutcome::Cancelled ? "?r=cancelled"
                     : outcome == SignInOutcome::Failed  ? "?r=failed"
                                                         : "";
  write_http_status(connection, "302 Found", result + mark);
  serving.answered.store(true);
}

}  // namespace

void loopback_server(SignInHost host, std::string own_state, loopback::Listener listener) {
  const Clock& now = host.services.now;
  const Instant deadline = now() + host.limits.lifetime;
  const std::uint16_t port = listener.port();
  auto serving = std::make_shared<Serving>();
  // Each connection is served on a thread of its own with its own head deadline, so clients that connect
  // and stay silent, or trickle their bytes, cannot hold the browser's callback back behind them.
  while (now() < deadline && !serving->answered.load()) {
    {
      std::lock_guard lock(host.pending_auth->mutex);
      if (!host.pending_auth->pending || host.pending_auth->pending->state != own_state) break;
    }
    // Beyond this many at once the rest wait in the backlog: a flood of local connections costs threads,
    // not the process.
    if (serving->open.load() >= max_open_connections) {
      std::this_thread::sleep_for(host.limits.pause);
      continue;
    }
    auto connection = listener.accept();
    if (!connection) {
      std::this_thread::sleep_for(host.limits.pause);
      continue;
    }
    serving->open.fetch_add(1);
    // Not waited for here: each ends within its own limits (the head time, then the completion's requests),
    // and what it uses lives in its own copy of `host`.
    const bool started = host.start_thread([host, port, serving, c = std::move(*connection)]() mutable {
      serve_connection(host, port, std::move(c), *serving);
      serving->open.fetch_sub(1);
    });
    if (!started) {
      // No thread to be had: the connection is dropped unanswered, as a client that never finished would be.
      serving->open.fetch_sub(1);
      std::this_thread::sleep_for(host.limits.pause);
    }
  }
  // Returning closes the port; connections still being served finish on their own.
}

}  // namespace zv::account

/*
 * Wraps each account-service call: account_http_agent sets the time-outs, account_url builds the
 * absolute address, and account_request sends the request, caps the reply and maps the status to
 * an AccountError. retry_after_seconds parses the 429 wait that becomes a Busy error.
 */
#include "account/account_request.h"

#include <limits>

#include <zv/build_settings.h>
#include "base/utf8.h"

namespace zv::account {

namespace {

constexpr std::uint64_t kDefaultRetry = 60;

bool is_http_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

http::Agent account_http_agent(const http::NetConfig& net) {
  http::Agent agent;
  agent.options.connect_timeout = http::Milliseconds(8000);
  agent.options.total_timeout = http::Milliseconds(20000);
  agent.net = net;
  return agent;
}

std::string account_url(std::string_view path) { return std::string(build::site_base_url) + std::string(path); }

// For example, " +120 " gives 120, while "12s", "-5" or "18446744073709551616" (one past the
// 64-bit maximum) give 60.
std::uint64_t retry_after_seconds(const std::optional<std::string>& header) {
  if (!header) return kDefaultRetry;
  std::string_view v = *header;
  while (!v.empty() && is_http_space(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_http_space(v.back())) v.remove_suffix(1);
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return kDefaultRetry;
  std::uint64_t value = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return kDefaultRetry;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // value * 10 + digit fits only while value is at most (max - digit) / 10, so testing before
    // multiplying keeps the arithmetic from wrapping.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return kDefaultRetry;
    value = value * 10 + digit;
  }
  return value;
}

std::expected<std::string, AccountError> account_request(const http::Agent& agent, http::Request request,
                                                         const std::optional<nlohmann::json>& body) {
  if (body) {
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "application/json");
    try {
      // nlohmann's objects keep their members sorted by key bytes, which is the order the service expects.
      request.body = body->dump();
    } catch (const nlohmann::json::type_error&) {
      return std::unexpected(AccountError::status_problem(0));
    }
  }
  auto sent = http::send(agent, request, reply_limit);
  if (!sent) return std::unexpected(AccountError::unreachable());
  const http::Response& response = sent->response;
  const std::uint16_t status = response.status;
  if (status == 200) {
    // Bytes past reply_limit are dropped, so an oversized JSON reply is cut off mid-text and later
    // fails to parse.
    std::string text = response.body.substr(0, std::min(response.body.size(), reply_limit));
    // A body that is not valid UTF-8 is reported as unreachable, not as unreadable.
    if (!base::is_valid_utf8(text)) return std::unexpected(AccountError::unreachable());
    return text;
  }
  // Other codes below 400, such as 204 or 302, are treated as problems carrying their number.
  if (status < 400) return std::unexpected(AccountError::status_problem(status));
  if (status == 400 || status == 401) return std::unexpected(AccountError::signed_out());
  if (status == 429) return std::unexpected(AccountError::busy(retry_after_seconds(response.header("Retry-After"))));
  if (status == 503) return std::unexpected(AccountError::not_open());
  return std::unexpected(AccountError::status_problem(status));
}

}  // namespace zv::account

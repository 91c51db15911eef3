// Every request to the maker's account service goes through here: a fresh client with the service's
// time-outs, compact JSON bodies, and the HTTP outcome turned into the reply text or an `AccountError`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/account_error.h"
#include "platform/http/http.h"

namespace zv::account {

// Longest reply body read; the rest is never read, so a longer JSON reply fails as unreadable.
inline constexpr std::size_t reply_limit = 65536;

// 8 s to connect, 20 s for the whole request body included, https only, no redirects, no proxies.
http::Agent account_http_agent(const http::NetConfig& net);

// `site_base_url` + path.
std::string account_url(std::string_view path);

// With `body` a POST of its compact JSON text (members in ascending byte order of their keys, at every
// depth), without one the request as prepared (a GET). A body whose texts are not UTF-8 cannot be written
// as JSON and fails as a problem of the request itself.
std::expected<std::string, AccountError> account_request(const http::Agent& agent, http::Request request,
                                                         const std::optional<nlohmann::json>& body);

// The seconds of a 429's Retry-After header (its first value, white space removed): an unsigned decimal of
// at most 64 bits with an optional "+"; anything else, or no header, gives 60.
std::uint64_t retry_after_seconds(const std::optional<std::string>& header);

}  // namespace zv::account

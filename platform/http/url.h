// Absolute URLs taken apart and joined the way the HTTP client itself reads them, so that what a check
// looks at is exactly what a request would go to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv::http {

struct Url {
  std::string text;    // the normalised whole, as requests are sent to it
  std::string scheme;  // lower case
  std::string user;    // empty when absent
  bool has_password = false;
  std::string host;  // as written (IPv6 addresses with their brackets)
  std::string port;  // only an explicit port, as written in decimal; empty when none
};

// An absolute URL; none when it does not parse (relative, empty, with NUL bytes or otherwise malformed).
[[nodiscard]] std::optional<Url> parse_url(std::string_view absolute);

// `reference` (absolute, or relative as in a Location header) resolved against `base`.
[[nodiscard]] std::optional<Url> resolve_url(std::string_view base, std::string_view reference);

}  // namespace zv::http

// Sign-in callbacks: the URL that brings the browser back, taken apart along the WHATWG URL rules as far as
// the checks need them, and tested against the pending sign-in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/states.h"

namespace zv::account {

struct CallbackUrl {
  std::string scheme;  // lower case
  std::string user;
  std::optional<std::string> password;
  std::string host;
  std::optional<unsigned> port;  // only an explicit one
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// None when `text` is not an absolute URL with an authority ("scheme://..."). Stricter than WHATWG
// where that cannot matter for a callback: no special-scheme form without "//", and hosts are compared as
// written, not as IPv4 numbers in other notations.
std::optional<CallbackUrl> parse_callback_url(std::string_view text);

// application/x-www-form-urlencoded pairs in order: "+" is a space, percent escapes decoded, and the
// results read as UTF-8 with invalid sequences replaced.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

// Whether `url` is the callback of `pending`: its redirect target's form (URL scheme or loopback), no user
// or password or fragment, no query key twice, and exactly its state.
bool callback_matches(std::string_view url, const PendingSignIn& pending);

}  // namespace zv::account

// The signed-in user's credentials: the access token in memory (`Session`), the refresh token in the
// keychain, and the token endpoint that issues both.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/account_error.h"
#include "account/services.h"
#include "account/states.h"

namespace zv::account {

struct Tokens {
  std::string access_token;
  std::uint64_t expires_in = 0;
  std::string refresh_token;
};

// The token endpoint's reply, or none when it is not exactly the expected object: all three members, the
// tokens strings without control characters (they travel in request headers), "expires_in" an integer of
// 0 or more that fits in 64 bits, no member twice, nothing after the object.
std::optional<Tokens> read_tokens(std::string_view text);

// When tokens received at `received` stop being used: 30 s before the service's stated lifetime ends,
// at once for a lifetime of 30 s or less.
Instant token_expiry(Instant received, std::uint64_t expires_in);

// POST of `object` to "/api/vand/token".
std::expected<Tokens, AccountError> request_tokens(const Services& services, const nlohmann::json& object);

// A valid access token, refreshed with the stored refresh token when the one in `session` has expired. The
// `session` lock is held through the whole refresh, so concurrent callers wait and then find the new token,
// and a sign-out never interleaves with a refresh. The service's 400 or 401 on a refresh signs the user
// out (keychain item deleted, `session` emptied); every other failure changes nothing.
std::expected<std::string, AccountError> access_token(Session& session, const Services& services);

// The refresh token's keychain item. Loading gives none for a missing item, any keychain failure, data
// that is not UTF-8, and empty text.
std::optional<std::string> load_refresh_token(const Services& services);
std::expected<void, AccountError> store_refresh_token(const Services& services, const std::string& token);
void delete_refresh_token(const Services& services);

}  // namespace zv::account

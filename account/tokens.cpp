/*
 * Reads, stores and refreshes the user's tokens. request_tokens posts a grant to the token
 * endpoint and read_tokens checks the reply. The refresh token lives in the keychain item named by
 * Services. access_token returns the cached access token, or trades the stored refresh token for a
 * new pair with the expiry from token_expiry.
 */
#include "account/tokens.h"

#include <algorithm>

#include "account/account_request.h"
#include "account/reply_json.h"
#include "base/utf8.h"

namespace zv::account {

namespace {

// Far beyond any lifetime of the process, and still representable on the monotonic clock however long the
// machine has been up: a giant "expires_in" means "does not expire while we run".
constexpr std::uint64_t kLongestLifetime = 100ULL * 365 * 24 * 3600;

// Bytes 0x00 to 0x1F and 0x7F count as control; bytes of 0x80 and above pass.
bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// A missing member, a member that is not a string, or one with a control byte gives none, and
// read_tokens then rejects the whole reply.
std::optional<std::string> token_member(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (has_control(text)) return std::nullopt;
  return text;
}

}  // namespace

std::optional<Tokens> read_tokens(std::string_view text) {
  auto object = parse_reply_object(text);
  if (!object) return std::nullopt;
  auto access = token_member(*object, "access_token");
  auto refresh = token_member(*object, "refresh_token");
  auto expires = object->find("expires_in");
  // A JSON integer of 0 or more arrives as unsigned; a negative one as signed, a fraction as a float.
  if (!access || !refresh || expires == object->end() || !expires->is_number_unsigned()) return std::nullopt;
  return Tokens{std::move(*access), expires->get<std::uint64_t>(), std::move(*refresh)};
}

Instant token_expiry(Instant received, std::uint64_t expires_in) {
  // The clamp keeps the seconds count within int64 range. For example, expires_in 3600 gives
  // received + 3570 s, and 20 gives received itself, which is already expired because use needs
  // now strictly before it.
  const std::uint64_t lifetime = std::min(expires_in, kLongestLifetime);
  return received + std::chrono::seconds(static_cast<std::int64_t>(lifetime > 30 ? lifetime - 30 : 0));
}

std::expected<Tokens, AccountError> request_tokens(const Services& services, const nlohmann::json& object) {
  http::Request request;
  request.url = account_url("/api/vand/token");
  auto text = account_request(account_http_agent(services.net), std::move(request), object);
  if (!text) return std::unexpected(text.error());
  auto tokens = read_tokens(*text);
  if (!tokens) return std::unexpected(AccountError::unreadable());
  return std::move(*tokens);
}

std::optional<std::string> load_refresh_token(const Services& services) {
  if (!services.keychain) return std::nullopt;
  auto data = services.keychain->read(services.entry);
  // An item that is present but empty or not UTF-8 counts as absent, the same as a read failure.
  if (!data || !*data || (*data)->empty() || !base::is_valid_utf8(**data)) return std::nullopt;
  return std::move(**data);
}

std::expected<void, AccountError> store_refresh_token(const Services& services, const std::string& token) {
  if (!services.keychain || !services.keychain->write(services.entry, token)) {
    return std::unexpected(AccountError::not_saved());
  }
  return {};
}

void delete_refresh_token(const Services& services) {
  if (services.keychain) (void)services.keychain->remove(services.entry);
}

std::expected<std::string, AccountError> access_token(Session& session, const Services& services) {
  std::lock_guard lock(session.mutex);
  // The cached token is used only while now is strictly before its expiry; otherwise the refresh
  // below runs.
  if (session.token && services.now() < session.token->expires) return session.token->access_token;

  auto stored = load_refresh_token(services);
  if (!stored) return std::unexpected(AccountError::signed_out());

  nlohmann::json object = {{"grant_type", "refresh_token"}, {"refresh_token", *stored}, {"client_id", "zev-vand"}};
  auto tokens = request_tokens(services, object);
  if (!tokens) {
    // Only a SignedOut error clears the keychain item and the session; any other error leaves both
    // as they are.
    if (tokens.error().kind == AccountErrorKind::SignedOut) {
      delete_refresh_token(services);
      session.token.reset();
    }
    return std::unexpected(tokens.error());
  }
  // If storing fails, the session keeps its old expired token and the new access token is not
  // returned.
  if (!store_refresh_token(services, tokens->refresh_token)) return std::unexpected(AccountError::not_saved());
  session.token = SessionToken{tokens->access_token, token_expiry(services.now(), tokens->expires_in)};
  return std::move(tokens->access_token);
}

}  // namespace zv::account

/*
 * Reads the service's "me" reply into Me, reduces it to the AccountView the page shows, and
 * serializes that view with any failure message into the account status. account_job chains the
 * steps: stored refresh token, then access token, then fetch_me, then view. revoke_job is the
 * sign-out path and holds the session mutex throughout.
 */
#include "account/account_record.h"

#include <algorithm>

#include "account/account_request.h"
#include "account/reply_json.h"
#include "account/tokens.h"
#include "base/product_id.h"

namespace zv::account {

namespace {

// A member that is absent counts as empty text; present, it must be a string.
bool read_text(const nlohmann::json& object, const char* name, std::string& out) {
  auto it = object.find(name);
  if (it == object.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

// A member of the wrong type rejects the whole reply rather than being skipped. For example,
// {"account":{"email":"a@b"}} yields name "", that e-mail and no owned ids, while an "owned" entry
// without a string "id" yields none.
std::optional<Me> read_me(std::string_view text) {
  auto object = parse_reply_object(text);
  if (!object) return std::nullopt;
  Me me;
  auto person = object->find("account");
  if (person == object->end() || !person->is_object()) return std::nullopt;
  if (!read_text(*person, "name", me.account.name) || !read_text(*person, "email", me.account.email)) {
    return std::nullopt;
  }
  auto owned = object->find("owned");
  if (owned != object->end()) {
    if (!owned->is_array()) return std::nullopt;
    for (const auto& entry : *owned) {
      if (!entry.is_object()) return std::nullopt;
      auto id = entry.find("id");
      if (id == entry.end() || !id->is_string()) return std::nullopt;
      me.owned.push_back(id->get<std::string>());
    }
  }
  return me;
}

std::expected<Me, AccountError> fetch_me(const Services& services, const std::string& access_token) {
  http::Request request;
  request.url = account_url("/api/vand/me");
  // Only the access token travels with this request; with no body, account_request sends it as
  // prepared.
  request.headers.emplace_back("Authorization", "Bearer " + access_token);
  auto text = account_request(account_http_agent(services.net), std::move(request), std::nullopt);
  if (!text) return std::unexpected(text.error());
  auto me = read_me(*text);
  if (!me) return std::unexpected(AccountError::unreadable());
  return std::move(*me);
}

AccountView account_view_from_me(const Me& me) {
  AccountView view;
  // An empty name, whether absent or sent as "", falls back to the e-mail, which may itself be
  // empty.
  view.name = me.account.name.empty() ? me.account.email : me.account.name;
  view.email = me.account.email;
  for (const auto& id : me.owned) {
    if (base::is_product_id(id)) view.owned.push_back(id);
  }
  return view;
}

nlohmann::ordered_json write_account_status(const AccountStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (status.account) {
    nlohmann::ordered_json view = nlohmann::ordered_json::object();
    view["name"] = status.account->name;
    view["email"] = status.account->email;
    view["owned"] = status.account->owned;
    out["account"] = std::move(view);
  } else {
    out["account"] = nullptr;
  }
  out["message"] = status.message ? nlohmann::ordered_json(*status.message) : nlohmann::ordered_json(nullptr);
  return out;
}

AccountStatus account_job(Session& session, const Services& services) {
  // The stored token only proves that someone is signed in; `access_token` reads it again if it must.
  if (!load_refresh_token(services)) return {};
  auto token = access_token(session, services);
  if (!token) return {std::nullopt, account_error_text(token.error())};
  auto me = fetch_me(services, *token);
  if (!me) return {std::nullopt, account_error_text(me.error())};
  return {account_view_from_me(*me), std::nullopt};
}

void revoke_job(Session& session, const Services& services) {
  std::lock_guard lock(session.mutex);
  if (auto stored = load_refresh_token(services)) {
    http::Request request;
    request.url = account_url("/api/vand/revoke");
    nlohmann::json body = {{"refresh_token", *stored}, {"client_id", "zev-vand"}};
    (void)account_request(account_http_agent(services.net), std::move(request), body);
  }
  // Reached whatever the revoke request returned, so the local tokens are forgotten even when the
  // service could not be reached.
  delete_refresh_token(services);
  session.token.reset();
}

}  // namespace zv::account

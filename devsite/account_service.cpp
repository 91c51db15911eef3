/*
 * Serves the account endpoints on the site host from one shared State guarded by a mutex. Each
 * route handler locks the state, returns an injected fault if one is pending for its endpoint and
 * otherwise the state's own answer, then attaches the endpoint's delay. A sign-in runs authorize,
 * which stores a one-use code with its PKCE challenge, and then token, which trades the code for
 * an access token and a refresh token. Refresh grants spend the old refresh token. me and the
 * download routes need a live access token, and setters and counters let tests shape and inspect
 * the state.
 */
#include "devsite/account_service.h"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>
#include <zv/build_settings.h>

#include "account/callback_url.h"
#include "account/pkce.h"

namespace zv::devsite {

namespace {

constexpr const char* kClientId = "zev-vand";

// Codes and tokens are the base64url text of the given number of fresh random bytes.
std::string random_token(std::size_t bytes) { return account::base64url(account::random_bytes(bytes)); }

// Query pairs; a key given twice makes the whole query invalid (none).
std::optional<std::map<std::string, std::string>> query_pairs(std::string_view query) {
  std::map<std::string, std::string> out;
  for (auto& [key, value] : account::form_pairs(query)) {
    // emplace fails on a repeated key, and then the whole query is refused rather than one of its
    // values being picked.
    if (!out.emplace(std::move(key), std::move(value)).second) return std::nullopt;
  }
  return out;
}

bool allowed_redirect(const std::string& uri) {
  if (uri == "zevvand://auth") return true;
  const std::string prefix = "http://127.0.0.1:";
  if (!uri.starts_with(prefix) || !uri.ends_with("/auth")) return false;
  const std::string port = uri.substr(prefix.size(), uri.size() - prefix.size() - 5);
  return !port.empty() && port.size() <= 5 &&
         std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Every JSON answer carries Cache-Control: no-store, which keeps the tokens in it out of caches.
Reply json_reply(int status, const nlohmann::json& body) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  r.content_type = "application/json";
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

Reply oauth_error(int status, const std::string& code) { return json_reply(status, {{"error", code}}); }

Reply page(int status, const std::string& text) {
  Reply r;
  r.status = status;
  r.body = "<!doctype html><meta charset=utf-8><title>ZEV Audio</title><p>" + text + "</p>";
  r.content_type = "text/html; charset=utf-8";
  return r;
}

Reply redirect(const std::string& location) {
  Reply r;
  r.status = 302;
  r.headers.emplace_back("Location", location);
  r.content_type = "text/plain";
  return r;
}

}  // namespace

struct AccountService::State {
  // Records what a code was issued for: the token request must present the same redirect URI and a
  // verifier whose challenge matches.
  struct Grant {
    std::string challenge;
    std::string redirect_uri;
  };
  struct Fault {
    Reply reply;
    // times counts the requests still to be answered with reply; a negative count never runs out.
    int times;
  };

  // Every route handler and every public method holds this lock for the whole of its work, so
  // requests and test calls do not interleave.
  mutable std::mutex mutex;
  AccountPerson person;
  Approval approval = Approval::AtOnce;
  std::int64_t expires_in = 3600;
  // One-use authorization codes; a code is removed by the first token request that names it,
  // whether that request succeeds or fails.
  std::map<std::string, Grant> codes;
  std::set<std::string> refresh_tokens;
  std::map<std::string, std::chrono::steady_clock::time_point> access_tokens;  // token -> end of its life
  // Maps a product id to the storage address that its download route redirects to.
  std::map<std::string, std::string> downloads;
  std::map<AccountEndpoint, Fault> faults;
  std::map<AccountEndpoint, std::chrono::milliseconds> delays;
  int code_grants = 0;
  int refresh_grants = 0;
  int revokes = 0;

  // Called with the mutex held.
  std::optional<Reply> take_fault(AccountEndpoint endpoint) {
    auto it = faults.find(endpoint);
    if (it == faults.end()) return std::nullopt;
    Reply reply = it->second.reply;
    // A positive count is spent one request at a time, and the fault is removed at zero: with
    // times 2, two requests get the fault and the third gets the service's own answer. A negative
    // count is never decremented.
    if (it->second.times > 0 && --it->second.times == 0) faults.erase(it);
    return reply;
  }

  std::chrono::milliseconds delay(AccountEndpoint endpoint) const {
    auto it = delays.find(endpoint);
    return it == delays.end() ? std::chrono::milliseconds(0) : it->second;
  }

  nlohmann::json issue() {
    const std::string access = random_token(32);
    const std::string refresh = random_token(32);
    access_tokens[access] =
        std::chrono::steady_clock::now() + std::chrono::seconds(std::max<std::int64_t>(expires_in, 0));
    refresh_tokens.insert(refresh);
    return {{"access_token", access}, {"token_type", "Bearer"}, {"expires_in", expires_in}, {"refresh_token", refresh}};
  }

  bool bearer_ok(const Request& req) const {
    auto auth = req.header("authorization");
    if (!auth || !auth->starts_with("Bearer ")) return false;
    // Skips the seven bytes of "Bearer "; the token must be known and its end must still lie
    // ahead.
    auto it = access_tokens.find(auth->substr(7));
    return it != access_tokens.end() && std::chrono::steady_clock::now() < it->second;
  }

  Reply authorize(const Request& req) {
    auto q = query_pairs(req.query);
    if (!q) return page(400, "This sign-in link is not valid.");
    auto get = [&](const char* k) {
      auto it = q->find(k);
      return it == q->end() ? std::string() : it->second;
    };
    const std::string redirect_uri = get("redirect_uri");
    // A redirect target we do not know is never followed: the code would go to someone else.
    if (!allowed_redirect(redirect_uri)) return page(400, "This sign-in link is not valid.");
    const std::string state = get("state");
    const std::string back = redirect_uri + "?";
    if (get("client_id") != kClientId || get("response_type") != "code" || get("code_challenge_method") != "S256" ||
        get("code_challenge").size() != 43 || state.empty()) {
      // Once the redirect is known, errors go back to it with the state echoed; an empty state
      // still gets the error, with an empty state= value.
      return redirect(back + "error=invalid_request&state=" + account::form_encode(state));
    }
    // With Approval::Declined, a valid request gets access_denied, and no code is stored.
    if (approval == Approval::Declined)
      return redirect(back + "error=access_denied&state=" + account::form_encode(state));
    const std::string code = random_token(24);
    codes[code] = Grant{get("code_challenge"), redirect_uri};
    return redirect(back + "code=" + account::form_encode(code) + "&state=" + account::form_encode(state));
  }

  Reply token(const Request& req) {
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object()) return oauth_error(400, "invalid_request");
    auto text = [&](const char* k) {
      auto it = body.find(k);
      return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // The client id is checked before the grant type, so a wrong client always gets 401
    // invalid_client, whatever grant it asks for.
    if (text("client_id") != kClientId) return oauth_error(401, "invalid_client");
    const std::string grant = text("grant_type");
    if (grant == "authorization_code") {
      auto it = codes.find(text("code"));
      if (it == codes.end()) return oauth_error(400, "invalid_grant");
      const Grant g = it->second;
      codes.erase(it);  // a code is good for one attempt, right or wrong
      // Both the redirect URI and the challenge computed from the verifier must equal what
      // authorize stored; by now the code is already spent.
      if (g.redirect_uri != text("redirect_uri") || account::code_challenge(text("code_verifier")) != g.challenge) {
        return oauth_error(400, "invalid_grant");
      }
      ++code_grants;
      return json_reply(200, issue());
    }
    if (grant == "refresh_token") {
      auto it = refresh_tokens.find(text("refresh_token"));
      if (it == refresh_tokens.end()) return oauth_error(400, "invalid_grant");
      refresh_tokens.erase(it);  // rotation: the old refresh token is spent
      ++refresh_grants;
      return json_reply(200, issue());
    }
    return oauth_error(400, "unsupported_grant_type");
  }

  Reply me(const Request& req) const {
    if (!bearer_ok(req)) return oauth_error(401, "invalid_token");
    nlohmann::json owned = nlohmann::json::array();
    for (const auto& id : person.owned) owned.push_back({{"id", id}});
    return json_reply(200, {{"account", {{"name", person.name}, {"email", person.email}}}, {"owned", owned}});
  }

  Reply revoke(const Request& req) {
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("refresh_token") || !body["refresh_token"].is_string()) {
      return oauth_error(400, "invalid_request");
    }
    // The revoke is counted even when the token is unknown, and the answer is 200 with an empty
    // object either way.
    ++revokes;
    refresh_tokens.erase(body["refresh_token"].get<std::string>());
    return json_reply(200, nlohmann::json::object());
  }

  Reply download(const Request& req, const std::string& id) const {
    if (!bearer_ok(req)) return oauth_error(401, "invalid_token");
    if (std::find(person.owned.begin(), person.owned.end(), id) == person.owned.end()) {
      return oauth_error(403, "not_owned");
    }
    // at() finds the id because offer_download stores the location before it registers the route
    // that leads here.
    return redirect(downloads.at(id));
  }
};

AccountService::AccountService(Site& site) : state_(std::make_shared<State>()), site_(site) {
  const std::string host(build::site_host);
  // Each handler captures the shared state, not this object, so the routes keep working after the
  // service is destroyed.
  auto route = [this, host](const std::string& path, AccountEndpoint endpoint, auto answer) {
    site_.on(
        path,
        [state = state_, endpoint, answer](const Request& req) {
          std::lock_guard lock(state->mutex);
          auto fault = state->take_fault(endpoint);
          // An injected fault replaces the whole answer, including the 405 for a wrong method, and
          // the endpoint's delay is added either way.
          Reply reply = fault ? *fault : answer(*state, req);
          reply.delay_before = state->delay(endpoint);
          return reply;
        },
        host);
  };
  route("/vand/authorize", AccountEndpoint::Authorize, [](State& s, const Request& r) { return s.authorize(r); });
  route("/api/vand/token", AccountEndpoint::Token, [](State& s, const Request& r) {
    return r.method == "POST" ? s.token(r) : oauth_error(405, "method_not_allowed");
  });
  route("/api/vand/me", AccountEndpoint::Me, [](State& s, const Request& r) { return s.me(r); });
  route("/api/vand/revoke", AccountEndpoint::Revoke, [](State& s, const Request& r) {
    return r.method == "POST" ? s.revoke(r) : oauth_error(405, "method_not_allowed");
  });
  // The signed-in page is a fixed reply, outside the fault and delay handling.
  site_.serve("/vand/signed-in", page(200, "You are signed in. You can go back to ZEV VAND."), host);
}

AccountService::~AccountService() = default;

void AccountService::set_person(AccountPerson person) {
  std::lock_guard lock(state_->mutex);
  state_->person = std::move(person);
}

void AccountService::set_approval(Approval approval) {
  std::lock_guard lock(state_->mutex);
  state_->approval = approval;
}

void AccountService::set_expires_in(std::int64_t seconds) {
  std::lock_guard lock(state_->mutex);
  state_->expires_in = seconds;
}

void AccountService::offer_download(const std::string& id, const std::string& location) {
  {
    std::lock_guard lock(state_->mutex);
    state_->downloads[id] = location;
  }
  // The route carries the id in its path; offering the same id again replaces its location in the
  // map.
  site_.on(
      "/api/vand/download/" + id + "/mac",
      [state = state_, id](const Request& req) {
        std::lock_guard lock(state->mutex);
        auto fault = state->take_fault(AccountEndpoint::Download);
        Reply reply = fault ? *fault : state->download(req, id);
        reply.delay_before = state->delay(AccountEndpoint::Download);
        return reply;
      },
      std::string(build::site_host));
}

void AccountService::inject(AccountEndpoint endpoint, Reply reply, int times) {
  std::lock_guard lock(state_->mutex);
  // A count of 0 leaves any earlier fault for the endpoint in place; any other count replaces that
  // fault.
  if (times == 0) return;
  state_->faults[endpoint] = State::Fault{std::move(reply), times};
}

void AccountService::slow_down(AccountEndpoint endpoint, std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->delays[endpoint] = delay;
}

int AccountService::code_grants() const {
  std::lock_guard lock(state_->mutex);
  return state_->code_grants;
}

int AccountService::refresh_grants() const {
  std::lock_guard lock(state_->mutex);
  return state_->refresh_grants;
}

int AccountService::revokes() const {
  std::lock_guard lock(state_->mutex);
  return state_->revokes;
}

std::string AccountService::grant_refresh_token() {
  std::lock_guard lock(state_->mutex);
  // issue() also records an access token, which is not returned, and none of the grant counters
  // change.
  return state_->issue()["refresh_token"].get<std::string>();
}

std::set<std::string> AccountService::live_refresh_tokens() const {
  std::lock_guard lock(state_->mutex);
  // Returns a copy taken under the lock, so the caller can read it while requests go on.
  return state_->refresh_tokens;
}

}  // namespace zv::devsite

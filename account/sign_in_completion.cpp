/*
 * Finishes a browser sign-in from its callback URL: the matching pending sign-in is taken under
 * its lock and checked for age, then the query's error or code decides the outcome. A code is
 * exchanged for tokens, the refresh token is stored, the access token goes into the session and
 * the account is fetched. Every outcome except NotOurs goes through report, which sends the
 * account event.
 */
#include "account/sign_in_completion.h"

#include <map>

#include "account/callback_url.h"
#include "account/tokens.h"

namespace zv::account {

namespace {

constexpr std::size_t kLongestCode = 512;

// Each callback is skipped when unset; `raise` is true only for outcomes reached after the token
// request was made.
SignInOutcome report(const SignInHost& host, SignInOutcome outcome, AccountStatus status, bool raise) {
  if (host.emit_account) host.emit_account(status);
  if (raise && host.raise_main_window) host.raise_main_window();
  return outcome;
}

std::string not_finished() { return "Sign-in did not finish. Press Sign in to try again."; }

}  // namespace

SignInOutcome complete_sign_in(const SignInHost& host, std::string_view url) {
  PendingSignIn record;
  {
    // Tested and taken under one hold: of several callbacks racing for one sign-in exactly one wins.
    std::lock_guard lock(host.pending_auth->mutex);
    std::optional<PendingSignIn>& pending = host.pending_auth->pending;
    if (!pending || !callback_matches(url, *pending)) return SignInOutcome::NotOurs;
    record = std::move(*pending);
    pending.reset();
  }

  // Age is measured on the monotonic clock from the record's start; past 600 s the already
  // consumed sign-in fails without any token request.
  if (host.services.now() - record.started > sign_in_age_limit) {
    return report(host, SignInOutcome::Failed,
                  {std::nullopt, "That sign-in took too long. Press Sign in to start again."}, false);
  }
  std::map<std::string, std::string> query;
  // For a repeated key, emplace keeps the first value, so "code=a&code=b" uses "a".
  if (auto parsed = parse_callback_url(url); parsed && parsed->query) {
    for (auto& [key, value] : form_pairs(*parsed->query)) query.emplace(std::move(key), std::move(value));
  }
  // An error parameter wins over any code; only "access_denied" counts as a cancel.
  if (auto error = query.find("error"); error != query.end()) {
    if (error->second == "access_denied") {
      return report(host, SignInOutcome::Cancelled, {std::nullopt, "Sign-in was cancelled."}, false);
    }
    return report(host, SignInOutcome::Failed, {std::nullopt, not_finished()}, false);
  }
  auto code = query.find("code");
  if (code == query.end() || code->second.empty() || code->second.size() > kLongestCode) {
    return report(host, SignInOutcome::Failed, {std::nullopt, not_finished()}, false);
  }

  nlohmann::json grant = {{"grant_type", "authorization_code"},
                          {"code", code->second},
                          {"code_verifier", record.verifier},
                          {"client_id", "zev-vand"},
                          {"redirect_uri", record.redirect_uri}};
  auto tokens = request_tokens(host.services, grant);
  if (!tokens) {
    return report(host, SignInOutcome::Failed, {std::nullopt, account_error_text(tokens.error())}, true);
  }
  if (!store_refresh_token(host.services, tokens->refresh_token)) {
    return report(host, SignInOutcome::Failed, {std::nullopt, not_saved_sentence()}, true);
  }
  {
    std::lock_guard lock(host.session->mutex);
    // The access token is in the session before fetch_me runs, so it stays there even when the
    // account fetch fails.
    host.session->token = SessionToken{tokens->access_token, token_expiry(host.services.now(), tokens->expires_in)};
  }
  auto me = fetch_me(host.services, tokens->access_token);
  if (!me) return report(host, SignInOutcome::Failed, {std::nullopt, account_error_text(me.error())}, true);
  return report(host, SignInOutcome::SignedIn, {account_view_from_me(*me), std::nullopt}, true);
}

void sign_in_link_thread(SignInHost host, std::string url) { (void)complete_sign_in(host, url); }

}  // namespace zv::account

/*
 * Starts a browser sign-in: a loopback listener is opened when possible, otherwise the link
 * redirect is used. Fresh PKCE values become the pending sign-in under its lock, and the listener
 * moves to a thread that runs loopback_server. The returned authorization URL is then opened in
 * the browser.
 */
#include "account/sign_in_start.h"

#include <cstdio>
#include <cstdlib>

#include "account/loopback_server.h"
#include "account/pkce.h"

namespace zv::account {

std::string begin_sign_in(const SignInHost& host) {
  std::optional<loopback::Listener> listener = host.open_listener ? host.open_listener() : std::nullopt;
  const std::string redirect_uri = listener ? loopback_redirect(listener->port()) : std::string(link_redirect);
  std::string verifier = make_verifier();
  std::string state = make_state();
  const std::string url = authorization_url(code_challenge(verifier), state, redirect_uri);
  // The listener thread needs its own copy, because `state` is moved into the pending record
  // below.
  std::string own_state = state;

  {
    // Replaces any earlier sign-in: its listener stops at its next turn and its callbacks no longer match.
    std::lock_guard lock(host.pending_auth->mutex);
    host.pending_auth->pending =
        PendingSignIn{std::move(verifier), std::move(state), redirect_uri, host.services.now()};
  }

  if (listener) {
    const bool started = host.start_thread && host.start_thread([host, own_state = std::move(own_state),
                                                                 l = std::move(*listener)]() mutable {
      loopback_server(host, std::move(own_state), std::move(l));
    });
    // A listener that was opened but has no thread ends the process.
    if (!started) {
      std::fprintf(stderr, "failed to spawn thread\n");
      std::abort();
    }
  }

  return url;
}

std::expected<void, std::string> open_sign_in_page(const SignInHost& host, const std::string& url) {
  if (!host.open_browser || !host.open_browser(url)) return std::unexpected("VAND could not open your browser.");
  return {};
}

std::expected<void, std::string> start_sign_in(const SignInHost& host) {
  return open_sign_in_page(host, begin_sign_in(host));
}

}  // namespace zv::account

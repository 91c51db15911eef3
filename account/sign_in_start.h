// The start of a browser sign-in (OAuth 2.0 authorization code with PKCE S256): a redirect target on this
// computer, a fresh verifier and state kept as the pending sign-in, and the maker's authorization page
// opened in the browser. The sign-in finishes later, through the loopback listener or a `zevvand` link.
#pragma once

#include <expected>
#include <string>

#include "account/sign_in_host.h"

namespace zv::account {

// The sign-in up to the browser: the redirect target, the pending sign-in (replacing any earlier one) and
// its listener. Returns the authorization address to open.
std::string begin_sign_in(const SignInHost& host);

// Opens the authorization address in the browser. The only failure is "VAND could not open your browser.";
// the sign-in stays pending and a started listener keeps running.
std::expected<void, std::string> open_sign_in_page(const SignInHost& host, const std::string& url);

// Both, in order.
std::expected<void, std::string> start_sign_in(const SignInHost& host);

}  // namespace zv::account

// The start of a browser sign-in (OAuth 2.0 authorization code with PKCE S256): a redirect target on this
// computer, a fresh verifier and state kept as the pending sign-in, and the maker's authorization page
// opened in the browser. The sign-in finishes later, through the loopback listener or a `zevvand` link.
#pragma once

#include <expected>
#include <string>

#include "account/sign_in_host.h"

namespace zv::account {

// The command's only failure: "VAND could not open your browser.".
std::expected<void, std::string> start_sign_in(const SignInHost& host);

}  // namespace zv::account

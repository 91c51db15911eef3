// The end of a browser sign-in: a callback URL that matches the pending sign-in consumes it, its code is
// exchanged for tokens, the refresh token goes to the keychain, the access token to `Session`, and the
// page hears the outcome through the "account" event.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "account/sign_in_host.h"

namespace zv::account {

enum class SignInOutcome : std::uint8_t { SignedIn = 0, Cancelled = 1, Failed = 2, NotOurs = 3 };

// How long a started sign-in may take before its callback is refused.
inline constexpr std::chrono::seconds sign_in_age_limit{600};

// Runs on the listener's thread or a link thread. `NotOurs` changed nothing and sent no event; every other
// outcome used the pending sign-in up.
SignInOutcome complete_sign_in(const SignInHost& host, std::string_view url);

// The body of the thread each `zevvand` link starts; its outcome is dropped.
void sign_in_link_thread(SignInHost host, std::string url);

}  // namespace zv::account

// The contents of the two process states of the sign-in: the browser sign-in in progress (`PendingAuth`)
// and the signed-in user's access token (`Session`). Both are created empty at start-up and live until the
// process ends; each guards its content with its own mutex.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace zv::account {

using Instant = std::chrono::steady_clock::time_point;

struct PendingSignIn {
  std::string verifier;      // PKCE code verifier, 64 characters of the URL-safe Base64 alphabet
  std::string state;         // 32 characters of the same alphabet
  std::string redirect_uri;  // exactly as put into the authorization URL, before form encoding
  Instant started;           // monotonic: a changed wall clock neither ages nor rejuvenates a sign-in
};

struct PendingAuth {
  std::mutex mutex;
  std::optional<PendingSignIn> pending;
};

struct SessionToken {
  std::string access_token;
  Instant expires;  // the token is used only while now is strictly before this
};

struct Session {
  std::mutex mutex;
  std::optional<SessionToken> token;
};

}  // namespace zv::account

#include "account/pkce.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <zv/build_settings.h>

#include "base/base64.h"
#include "base/hex.h"
#include "base/io.h"
#include "base/random.h"
#include "base/sha256.h"

namespace zv::account {

std::string random_bytes(std::size_t count) {
  auto bytes = base::random_bytes(count);
  // The sign-in command's one rejection is the browser's, and a sign-in must never go on with a verifier
  // or state that another process could guess: a source that fails is treated as the broken system it is.
  if (!bytes) {
    std::fprintf(stderr, "the system's random source failed: %s\n", bytes.error().message().c_str());
    std::abort();
  }
  return std::move(*bytes);
}

std::string base64url(std::string_view bytes) {
  return base::base64_encode(bytes, {base::Base64Alphabet::UrlSafe, base::Base64Padding::Unpadded});
}

std::string make_verifier() { return base64url(random_bytes(48)); }

std::string make_state() { return base64url(random_bytes(24)); }

std::string code_challenge(std::string_view verifier) {
  const base::Sha256Digest digest = base::sha256(verifier);
  return base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string form_encode(std::string_view text) {
  return base::percent_encode(
      text,
      [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
               c == '.' || c == '_';
      },
      base::HexCase::Upper, base::Space::Plus);
}

std::string authorization_url(std::string_view challenge, std::string_view state, std::string_view redirect_uri) {
  std::string url = std::string(build::site_base_url);
  url.append("/vand/authorize?client_id=zev-vand&response_type=code&code_challenge=");
  url.append(challenge);
  url.append("&code_challenge_method=S256&state=");
  url.append(state);
  url.append("&redirect_uri=");
  url.append(form_encode(redirect_uri));
  return url;
}

std::string loopback_redirect(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/auth"; }

}  // namespace zv::account

// The pieces of a PKCE authorization request (RFC 7636, method S256): the verifier, the state, the
// challenge, and the authorization URL with its redirect target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zv::account {

// `count` bytes from the system's secure random source. A failing source ends the process: a sign-in
// must never go on with guessable values.
std::string random_bytes(std::size_t count);

// URL-safe Base64 (RFC 4648, section 5) without "=" padding.
std::string base64url(std::string_view bytes);

// 64 characters: 48 random bytes.
std::string make_verifier();
// 32 characters: 24 random bytes.
std::string make_state();
// 43 characters: the encoded SHA-256 of the verifier's ASCII text.
std::string code_challenge(std::string_view verifier);

// application/x-www-form-urlencoded, byte by byte: A-Z a-z 0-9 * - . _ stay, a space becomes "+", every
// other byte "%" and two upper-case hexadecimal digits.
std::string form_encode(std::string_view text);

// `site_base_url` + "/vand/authorize?" with client_id, response_type, code_challenge,
// code_challenge_method, state and redirect_uri, in this order.
std::string authorization_url(std::string_view challenge, std::string_view state, std::string_view redirect_uri);

// The two redirect targets.
std::string loopback_redirect(std::uint16_t port);
inline constexpr std::string_view link_redirect = "zevvand://auth";

}  // namespace zv::account

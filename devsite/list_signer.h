// Signing product lists with the build's throw-away manifest keys, as the maker's signer does. Kept apart
// from the local site so that the manifest's own tests can sign without linking a web server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zv::devsite {

// Which of the build's two manifest keys signs.
enum class SigningKey : std::uint8_t { A, B };

// The signature text the maker's signer would produce for `body`: the key id, a space and the Base64 of
// the Ed25519 signature over the signing context followed by the body.
std::string signature_text(std::string_view body, SigningKey key = SigningKey::A);
// The raw 64-byte signature over `message` exactly as given (tests build wrong messages with it).
std::string sign_raw(std::string_view message, SigningKey key = SigningKey::A);

}  // namespace zv::devsite

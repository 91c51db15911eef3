// The signature text: a key id and the Base64 of a 64-byte Ed25519 signature, separated and surrounded by
// any run of Unicode white space.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace zv::manifest {

struct SignaturePieces {
  std::string_view key_id;
  std::string_view signature;
};

// Exactly two pieces, else none.
[[nodiscard]] std::optional<SignaturePieces> split_signature_text(std::string_view text);

// Standard Base64 with canonical padding and no stray bits, of exactly 64 bytes; else none.
[[nodiscard]] std::optional<std::array<unsigned char, 64>> decode_signature(std::string_view piece);

}  // namespace zv::manifest

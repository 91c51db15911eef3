// Bytes as hexadecimal text: lower case, the one form digests and random names take in this system, and upper
// case where another format asks for it (percent escapes, certificate fingerprints).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zv::base {

// Two hexadecimal digits per byte, the high half first.
[[nodiscard]] std::string hex_lower(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string hex_lower(std::string_view bytes);
[[nodiscard]] std::string hex_upper(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string hex_upper(std::string_view bytes);

// Percent escapes: every byte of `text` that `plain` does not keep becomes "%" and its two digits, in the case
// the format writes (lower for a session bus address's values, upper for a form-encoded value); with
// Space::Plus a space becomes "+", as in a form.
enum class HexCase : bool { Lower, Upper };
enum class Space : bool { Escaped, Plus };
[[nodiscard]] std::string percent_encode(std::string_view text, bool (*plain)(unsigned char byte), HexCase hex_case,
                                         Space space = Space::Escaped);

// The bytes of an even number of hexadecimal digits of either case, the high half first; none for anything
// else. Both cases are taken because the formats read this way (percent escapes, JSON's \u) allow both.
[[nodiscard]] std::optional<std::string> hex_decode(std::string_view text);

// Whether `text` is one or more lower-case hexadecimal digits and nothing else. Upper case is refused: a
// name or digest compared as text must have one spelling only.
[[nodiscard]] bool is_lower_hex(std::string_view text);

// Whether `text` is a SHA-256 digest as this system writes it: 64 lower-case hexadecimal digits.
[[nodiscard]] bool is_sha256_hex(std::string_view text);

}  // namespace zv::base

// Bytes as lower-case hexadecimal text, the one form digests and random names take in this system.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zv::base {

// Two lower-case hexadecimal digits per byte, the high half first.
[[nodiscard]] std::string hex_lower(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string hex_lower(std::string_view bytes);

// Whether `text` is one or more lower-case hexadecimal digits and nothing else. Upper case is refused: a
// name or digest compared as text must have one spelling only.
[[nodiscard]] bool is_lower_hex(std::string_view text);

}  // namespace zv::base

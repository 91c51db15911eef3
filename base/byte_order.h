// Unsigned numbers of 1 to 8 bytes as the formats and wires we read and write hold them: most significant
// byte first (big-endian, as xar, binary plists and the helper's messages have it) or last (little-endian,
// as the stapled ticket's tail has it). Header-only, so that the users need no library for a few shifts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::base {

namespace byte_order_detail {

// Nine bytes and more would lose the high ones silently: a caller's mistake, not data.
constexpr void check_width(std::size_t width) {
  if (width > 8) std::abort();
}

template <class Byte>
constexpr std::uint64_t load(std::span<const Byte> bytes, bool big) {
  check_width(bytes.size());
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::size_t at = big ? i : bytes.size() - 1 - i;
    value = value << 8 | static_cast<std::uint8_t>(bytes[at]);
  }
  return value;
}

template <class Byte>
constexpr void store(std::uint64_t value, std::span<Byte> out, bool big) {
  check_width(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::size_t shift = 8 * (big ? out.size() - 1 - i : i);
    out[i] = static_cast<Byte>(static_cast<std::uint8_t>(value >> shift));
  }
}

}  // namespace byte_order_detail

// The number held in all of `bytes` (0 to 8 of them; none is 0).
constexpr std::uint64_t load_be(std::span<const std::uint8_t> bytes) { return byte_order_detail::load(bytes, true); }
constexpr std::uint64_t load_be(std::string_view bytes) {
  return byte_order_detail::load(std::span<const char>(bytes), true);
}
constexpr std::uint64_t load_le(std::span<const std::uint8_t> bytes) { return byte_order_detail::load(bytes, false); }
constexpr std::uint64_t load_le(std::string_view bytes) {
  return byte_order_detail::load(std::span<const char>(bytes), false);
}

// The fixed widths of the wire formats.
constexpr std::uint16_t load_be16(std::span<const std::uint8_t, 2> bytes) {
  return static_cast<std::uint16_t>(load_be(std::span<const std::uint8_t>(bytes)));
}
constexpr std::uint32_t load_be32(std::span<const std::uint8_t, 4> bytes) {
  return static_cast<std::uint32_t>(load_be(std::span<const std::uint8_t>(bytes)));
}
constexpr std::uint64_t load_be64(std::span<const std::uint8_t, 8> bytes) {
  return load_be(std::span<const std::uint8_t>(bytes));
}

// The low `out.size()` bytes of `value` (0 to 8) into `out`; higher bytes are dropped, as a cast drops them.
constexpr void store_be(std::uint64_t value, std::span<std::uint8_t> out) {
  byte_order_detail::store(value, out, true);
}
constexpr void store_be(std::uint64_t value, std::span<char> out) { byte_order_detail::store(value, out, true); }
constexpr void store_le(std::uint64_t value, std::span<std::uint8_t> out) {
  byte_order_detail::store(value, out, false);
}
constexpr void store_le(std::uint64_t value, std::span<char> out) { byte_order_detail::store(value, out, false); }

// The same, appended: `width` bytes (0 to 8) at the end of `out`.
inline void append_be(std::string& out, std::uint64_t value, std::size_t width) {
  out.resize(out.size() + width);
  store_be(value, std::span<char>(out).last(width));
}
inline void append_be(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t width) {
  out.resize(out.size() + width);
  store_be(value, std::span<std::uint8_t>(out).last(width));
}
inline void append_le(std::string& out, std::uint64_t value, std::size_t width) {
  out.resize(out.size() + width);
  store_le(value, std::span<char>(out).last(width));
}

}  // namespace zv::base

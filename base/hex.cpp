/*
 * Hexadecimal and percent encoding through one table of sixteen digits in either case. Also a
 * decoder that takes both cases, and checks for lower-case digest text.
 */
#include "base/hex.h"

#include <algorithm>

namespace zv::base {

namespace {

constexpr std::string_view kLower = "0123456789abcdef";
constexpr std::string_view kUpper = "0123456789ABCDEF";

std::string encode(std::span<const std::uint8_t> bytes, std::string_view digits) {
  // Each byte becomes two digits, high nibble first: 0xA5 gives "a5" or "A5".
  std::string out(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
  return out;
}

std::span<const std::uint8_t> as_bytes(std::string_view bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hex_lower(std::span<const std::uint8_t> bytes) { return encode(bytes, kLower); }
std::string hex_lower(std::string_view bytes) { return encode(as_bytes(bytes), kLower); }
std::string hex_upper(std::span<const std::uint8_t> bytes) { return encode(bytes, kUpper); }
std::string hex_upper(std::string_view bytes) { return encode(as_bytes(bytes), kUpper); }

std::string percent_encode(std::string_view text, bool (*plain)(unsigned char byte), HexCase hex_case, Space space) {
  const std::string_view digits = hex_case == HexCase::Upper ? kUpper : kLower;
  std::string out;
  // Three characters per byte is the most this can produce, when every byte is escaped.
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (plain(byte)) {
      out += ch;
    } else if (byte == ' ' && space == Space::Plus) {
      out += '+';
    } else {
      out += '%';
      // For example, "/" (0x2F) becomes "%2F" in upper case or "%2f" in lower case.
      out += digits[byte >> 4];
      out += digits[byte & 0x0F];
    }
  }
  return out;
}

std::optional<std::string> hex_decode(std::string_view text) {
  // An odd length cannot make whole bytes; an empty text decodes to an empty string.
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out(text.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = digit_value(text[2 * i]);
    const int low = digit_value(text[2 * i + 1]);
    // A single non-hex character anywhere refuses the whole text: "0G" fails, while "aB" gives the
    // byte 0xAB.
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<char>(high << 4 | low);
  }
  return out;
}

bool is_lower_hex(std::string_view text) {
  // A plain range test per character: the manifest's check runs this for every package's digest, and a
  // search of the digit set for each character cost it a few per cent.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A SHA-256 digest is 32 bytes, so 64 lower-case digits; upper-case digits are refused.
bool is_sha256_hex(std::string_view text) { return text.size() == 64 && is_lower_hex(text); }

}  // namespace zv::base

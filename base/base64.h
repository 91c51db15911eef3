// Base64 in both alphabets, with padding or without, and a decoder that is strict unless told otherwise: every
// text it accepts has one spelling, so a signature or a certificate cannot be passed in two forms.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zv::base {

enum class Base64Alphabet : std::uint8_t {
  Standard,  // "+" and "/"
  UrlSafe,   // "-" and "_", for text that goes into an address or a file name
};

enum class Base64Padding : std::uint8_t {
  Padded,    // "=" fills the last group to four digits; the decoder requires it
  Unpadded,  // no "="; the decoder refuses one
};

struct Base64Form {
  Base64Alphabet alphabet = Base64Alphabet::Standard;
  Base64Padding padding = Base64Padding::Padded;
};

// What the decoder lets through beyond the canonical text. Both are refused by default.
enum class Base64Spaces : std::uint8_t {
  Refused,
  Skipped,  // space, tab, line feed and carriage return, anywhere: the line breaks of XML text
};
enum class Base64LeftoverBits : std::uint8_t {
  Refused,  // the bits of the last digit that make no whole byte must be zero
  Ignored,
};

[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Form form = {});
[[nodiscard]] std::string base64_encode(std::string_view bytes, Base64Form form = {});

// The bytes of `text`, or none if it is not Base64 of `form`: a digit of the other alphabet, a byte of 128 or
// above, a NUL, a group of one digit, padding missing, stray or inside the text all refuse it.
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text, Base64Form form = {},
                                                       Base64Spaces spaces = Base64Spaces::Refused,
                                                       Base64LeftoverBits leftover = Base64LeftoverBits::Refused);

}  // namespace zv::base

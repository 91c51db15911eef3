/*
 * Decodes UTF-8 one code point at a time and builds the validity check and the two-ended trim on
 * top of that decoder. trim_unicode_space calls decode_utf8 going forward and again after stepping
 * back over continuation bytes, and is_unicode_space decides which decoded values count as space.
 */
#include "catalogue/manifest/unicode.h"

namespace zv::manifest {

std::optional<CodePoint> decode_utf8(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return CodePoint{b0, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t min = 0;
  // Lead bytes C0 and C1 could only start overlong two-byte forms, so the range begins at C2. Lead
  // bytes above F4 could only encode values above U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, value = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, value = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    value = value << 6 | (byte(i) & 0x3F);
  }
  // Example: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9, length 2. E0 80 80 gives 0, which is below the
  // three-byte minimum 0x800, so it is refused as overlong.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return CodePoint{value, length};
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // ASCII bytes skip the decode call. An empty text counts as valid.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    auto cp = decode_utf8(text.substr(i));
    if (!cp) return false;
    i += cp->length;
  }
  return true;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
  // From the front, code point by code point.
  while (!text.empty()) {
    auto cp = decode_utf8(text);
    if (!cp || !is_unicode_space(cp->value)) break;
    text.remove_prefix(cp->length);
  }
  // From the back: step to the start of the last code point (at most four bytes back).
  while (!text.empty()) {
    // Example: a text ending in E3 80 80 (U+3000) steps start back over the two continuation bytes
    // to E3. The decode then covers exactly the last three bytes, which are removed as space.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto cp = decode_utf8(text.substr(start));
    // A sequence that decodes but stops short of the end does not count as the last code point, so
    // trimming stops there.
    if (!cp || start + cp->length != text.size() || !is_unicode_space(cp->value)) break;
    text.remove_suffix(cp->length);
  }
  return text;
}

}  // namespace zv::manifest

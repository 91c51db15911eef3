/*
 * Decodes one UTF-8 sequence at a time with utf8_scalar_at, which the other two functions use to
 * walk text. utf8_lossy copies each valid sequence and replaces each bad byte, and utf8_prefix
 * counts sequences up to a limit.
 */
#include "catalogue/store_text.h"

namespace zv::catalogue {

std::optional<Scalar> utf8_scalar_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return Scalar{lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - at < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  // The minimum for each length catches overlong forms: C0 80 decodes to 0, which is below 0x80,
  // so it is rejected.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return Scalar{value, length};
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    if (auto s = utf8_scalar_at(bytes, at)) {
      out.append(bytes.substr(at, s->length));
      at += s->length;
    } else {
      out.append("\xEF\xBF\xBD");
      // Only one byte is skipped, so a three-byte sequence cut to two bytes gives two
      // replacements: its lead is cut, and its second byte is no lead.
      ++at;
    }
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) {
    auto s = utf8_scalar_at(text, at);
    // A byte that does not decode counts as one value, so the prefix keeps advancing through
    // damaged text.
    at += s ? s->length : 1;
  }
  return text.substr(0, at);
}

}  // namespace zv::catalogue

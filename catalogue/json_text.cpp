/*
 * Appends JSON text to a caller's buffer. The string writer rejects text that is not UTF-8 first,
 * then copies runs of plain bytes whole and escapes only the quote, the backslash and bytes below
 * 0x20. Numbers are written with std::to_chars.
 */
#include "catalogue/json_text.h"

#include <charconv>

#include "base/hex.h"
#include "base/utf8.h"

namespace zv::catalogue {

bool append_json_string(std::string& out, std::string_view text) {
  if (!base::is_valid_utf8(text)) return false;
  out += '"';
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x80 up belong to UTF-8 sequences already validated above, so they are copied
    // unescaped.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += "\\u00" + base::hex_lower(std::string_view(&text[i], 1));
    }
  }
  out.append(text.substr(plain));
  out += '"';
  return true;
}

bool append_json_string_or_null(std::string& out, const std::optional<std::string>& text) {
  if (!text) {
    out += "null";
    return true;
  }
  return append_json_string(out, *text);
}

void append_json_number(std::string& out, std::uint64_t value) {
  // 24 characters hold the 20 digits of the largest uint64 value, or a minus sign and the 19
  // digits of the smallest int64 value.
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out.append(buf, end);
}

void append_json_number(std::string& out, std::int64_t value) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out.append(buf, end);
}

}  // namespace zv::catalogue

#include "install/sigcheck/text.h"

#include <array>

namespace zv::sigcheck {

namespace {

// The characters Unicode calls White_Space.
bool is_space(char32_t c) {
  constexpr std::array<char32_t, 9> others = {0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  if ((c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A)) return true;
  for (char32_t o : others) {
    if (c == o) return true;
  }
  return false;
}

// Decodes the well-formed UTF-8 character that starts at `i` (the input is already valid UTF-8), giving its
// value and length.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (i + len > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  if (len == 1) return b;
  char32_t c = b & (0x3F >> (len - 1));
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

// Start of the character that ends just before `end`.
std::size_t char_start_before(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && end - i < 4) --i;
  return i;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    std::size_t start = char_start_before(s, s.size());
    std::size_t len = 0;
    if (!is_space(decode_at(s, start, len)) || start + len != s.size()) break;
    s.remove_suffix(len);
  }
  return s;
}

std::string_view trim(std::string_view s) {
  s = trim_end(s);
  while (!s.empty()) {
    std::size_t len = 0;
    if (!is_space(decode_at(s, 0, len))) break;
    s.remove_prefix(len);
  }
  return s;
}

}  // namespace zv::sigcheck

#include "base/utf8.h"

namespace zv::base {

namespace {

// Length of the sequence a lead byte starts and the allowed range of its first continuation byte
// (narrower than 80..BF for the leads that would otherwise allow overlong forms, surrogates or values past
// U+10FFFF). A length of 0 marks a byte that never starts a sequence.
struct Lead {
  std::size_t length;
  unsigned char lo, hi;
};

constexpr Lead lead_of(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// How many bytes from the start of `text` belong to its first sequence as far as it is well formed: the
// whole sequence, or the maximal ill-formed subpart (at least one byte).
struct Prefix {
  std::size_t taken;
  bool complete;
};

Prefix well_formed_prefix(std::string_view text) {
  const Lead lead = lead_of(static_cast<unsigned char>(text[0]));
  if (lead.length == 0) return {1, false};
  std::size_t taken = 1;
  while (taken < lead.length && taken < text.size()) {
    const auto c = static_cast<unsigned char>(text[taken]);
    const unsigned char lo = taken == 1 ? lead.lo : 0x80;
    const unsigned char hi = taken == 1 ? lead.hi : 0xBF;
    if (c < lo || c > hi) break;
    ++taken;
  }
  return {taken, taken == lead.length};
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::optional<CodePoint> decode_utf8(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return CodePoint{b0, 1};
  const Prefix p = well_formed_prefix(text);
  if (!p.complete) return std::nullopt;
  char32_t value = b0 & (0x7F >> p.taken);
  for (std::size_t i = 1; i < p.taken; ++i) value = value << 6 | (static_cast<unsigned char>(text[i]) & 0x3F);
  return CodePoint{value, p.taken};
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Prefix p = well_formed_prefix(text.substr(i));
    if (!p.complete) return false;
    i += p.taken;
  }
  return true;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space_end(std::string_view text) {
  while (!text.empty()) {
    // Step back to the start of the last code point (at most four bytes back).
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto cp = decode_utf8(text.substr(start));
    if (!cp || start + cp->length != text.size() || !is_unicode_space(cp->value)) break;
    text.remove_suffix(cp->length);
  }
  return text;
}

std::string_view trim_unicode_space(std::string_view text) {
  while (!text.empty()) {
    auto cp = decode_utf8(text);
    if (!cp || !is_unicode_space(cp->value)) break;
    text.remove_prefix(cp->length);
  }
  return trim_unicode_space_end(text);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Prefix p = well_formed_prefix(bytes.substr(i));
    if (p.complete) {
      out.append(bytes.substr(i, p.taken));
    } else {
      out.append(kReplacement);
    }
    i += p.taken;
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) {
    auto cp = decode_utf8(text.substr(at));
    at += cp ? cp->length : 1;
  }
  return text.substr(0, at);
}

}  // namespace zv::base

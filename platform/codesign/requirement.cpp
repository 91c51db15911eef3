/*
 * Parses a small requirement language into a Requirement. tokens splits the text into bare words
 * and quoted texts. parse_requirement walks the tokens as clauses joined by "and": "anchor
 * platform", an identifier, a certificate field that must exist, or a certificate's subject.OU
 * equal to a quoted text. Any other word, a second identifier or a dangling "and" fails the whole
 * text.
 */
#include <cctype>
#include <charconv>

#include "platform/codesign/codesign.h"

namespace zv::codesign {
namespace {

// Words and quoted texts; a quote inside a quoted text, or an unterminated one, fails.
std::optional<std::vector<std::string>> tokens(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      ++i;
    } else if (c == '"') {
      const std::size_t end = text.find('"', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      // The token keeps its quotes, so quoted can tell the text "and" from the bare word and.
      out.emplace_back(text.substr(i, end + 1 - i));
      i = end + 1;
    } else {
      std::size_t end = i;
      while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n' && text[end] != '"') ++end;
      out.emplace_back(text.substr(i, end - i));
      i = end;
    }
  }
  return out;
}

std::optional<std::string> quoted(const std::string& token) {
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') return std::nullopt;
  std::string inner = token.substr(1, token.size() - 2);
  for (const char c : inner) {
    // No escape syntax exists, so a backslash is refused outright, as are control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == '\\') return std::nullopt;
  }
  return inner;
}

bool is_oid(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.' || s.find("..") != std::string_view::npos) return false;
  for (const char c : s) {
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.')) return false;
  }
  // At least one dot is required: "1.2.840" passes, while "12" and "1..2" fail.
  return s.find('.') != std::string_view::npos;
}

// "leaf[field.OID]", "1[subject.OU]": the position and what is in the brackets.
std::optional<std::pair<std::size_t, std::string>> certificate_slot(std::string_view s) {
  const std::size_t open = s.find('[');
  if (open == std::string_view::npos || s.back() != ']') return std::nullopt;
  const std::string_view where = s.substr(0, open);
  std::size_t position = 0;
  if (where != "leaf") {
    const auto r = std::from_chars(where.data(), where.data() + where.size(), position);
    // "leaf" counts as position 0 and numbers run from 0 to 8: "3[subject.OU]" gives (3,
    // "subject.OU"), while "9[...]", "[...]" and "x1[...]" fail.
    if (where.empty() || r.ec != std::errc() || r.ptr != where.data() + where.size() || position > 8)
      return std::nullopt;
  }
  return std::make_pair(position, std::string(s.substr(open + 1, s.size() - open - 2)));
}

}  // namespace

std::optional<Requirement> parse_requirement(std::string_view text) {
  const auto words = tokens(text);
  if (!words || words->empty()) return std::nullopt;
  Requirement req;
  std::size_t i = 0;
  const auto& w = *words;
  for (;;) {
    if (i + 1 < w.size() && w[i] == "anchor" && w[i + 1] == "platform") {
      req.anchor_platform = true;
      i += 2;
    } else if (i + 1 < w.size() && w[i] == "identifier") {
      auto id = quoted(w[i + 1]);
      if (!id || req.identifier) return std::nullopt;
      req.identifier = std::move(*id);
      i += 2;
    } else if (i + 2 < w.size() && w[i] == "certificate" && w[i + 2] == "exists") {
      auto slot = certificate_slot(w[i + 1]);
      // substr(6) drops "field.", so "leaf[field.1.2.3]" stores the OID "1.2.3" with an empty OU.
      if (!slot || !slot->second.starts_with("field.") || !is_oid(slot->second.substr(6))) return std::nullopt;
      req.certificates.push_back({slot->first, slot->second.substr(6), ""});
      i += 3;
    } else if (i + 3 < w.size() && w[i] == "certificate" && w[i + 2] == "=") {
      auto slot = certificate_slot(w[i + 1]);
      auto ou = quoted(w[i + 3]);
      if (!slot || slot->second != "subject.OU" || !ou || ou->empty()) return std::nullopt;
      req.certificates.push_back({slot->first, "", std::move(*ou)});
      i += 4;
    } else {
      return std::nullopt;
    }
    if (i == w.size()) return req;
    // After each clause the words either end there or continue with "and" and at least one more
    // word.
    if (w[i] != "and" || i + 1 == w.size()) return std::nullopt;
    ++i;
  }
}

}  // namespace zv::codesign

/*
 * Writes a CodeDirectory as a fixed text of named lines and reads it back, accepting only text the
 * writer would produce. The reader checks the header line, then takes six named lines in a fixed
 * order, checks the hexadecimal flags and both SHA-256 values, and finally writes the result again
 * and compares it with the input.
 */
#include <charconv>
#include <cstdio>

#include "base/hex.h"
#include "platform/codesign/codesign.h"

namespace zv::codesign {
namespace {

constexpr std::string_view first_line = "code-directory 1";

// "name value\n" at the front of `text`; the value without its line feed.
std::optional<std::string_view> take_line(std::string_view& text, std::string_view name) {
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end + 1);
  // The name must be followed by a space, so "executable" does not match a line "executable-sha256
  // ...".
  if (!line.starts_with(name) || line.size() <= name.size() + 1 || line[name.size()] != ' ') return std::nullopt;
  line.remove_prefix(name.size() + 1);
  for (const char c : line) {
    // Tabs and carriage returns are refused too, so "\r\n" endings fail here.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  return line;
}

}  // namespace

std::string write_code_directory(const CodeDirectory& d) {
  char flags[16];
  // Sixteen bytes hold "0x", at most eight hexadecimal digits and the terminating NUL.
  std::snprintf(flags, sizeof flags, "0x%x", d.flags);
  return std::string(first_line) + "\nidentifier " + d.identifier + "\nteam-id " + d.team_id + "\nflags " + flags +
         "\nexecutable " + d.executable + "\nexecutable-sha256 " + d.executable_sha256 + "\ninfo-plist-sha256 " +
         d.info_plist_sha256 + "\n";
}

std::optional<CodeDirectory> read_code_directory(std::string_view text) {
  const std::string_view whole = text;
  if (!text.starts_with(first_line) || text.size() == first_line.size() || text[first_line.size()] != '\n') {
    return std::nullopt;
  }
  text.remove_prefix(first_line.size() + 1);
  CodeDirectory d;
  const auto identifier = take_line(text, "identifier");
  const auto team = take_line(text, "team-id");
  const auto flags = take_line(text, "flags");
  const auto executable = take_line(text, "executable");
  const auto exe_hash = take_line(text, "executable-sha256");
  const auto plist_hash = take_line(text, "info-plist-sha256");
  if (!identifier || !team || !flags || !executable || !exe_hash || !plist_hash || !text.empty()) return std::nullopt;
  // "0x" plus at most eight digits always fits the 32-bit field.
  if (!flags->starts_with("0x") || flags->size() > 10) return std::nullopt;
  const char* end = flags->data() + flags->size();
  // from_chars also accepts upper-case digits and leading zeros, e.g. "0xABC" or "0x010000"; the
  // final rewrite prints "0xabc" and "0x10000", so such text is refused there.
  const auto r = std::from_chars(flags->data() + 2, end, d.flags, 16);
  if (r.ec != std::errc() || r.ptr != end || flags->size() == 2) return std::nullopt;
  if (!base::is_sha256_hex(*exe_hash) || !base::is_sha256_hex(*plist_hash)) return std::nullopt;
  d.identifier = *identifier;
  d.team_id = *team;
  d.executable = *executable;
  d.executable_sha256 = *exe_hash;
  d.info_plist_sha256 = *plist_hash;
  // One canonical form: text that does not write back to the same bytes was not written by the signer.
  if (write_code_directory(d) != whole) return std::nullopt;
  return d;
}

}  // namespace zv::codesign

/*
 * Finds the first line whose key matches exactly and is followed by a colon, then reads its words
 * with from_chars. Later lines with the same key are never looked at, and a missing key gives
 * nothing.
 */
#include "platform/codesign/proc_status.h"

#include <charconv>

namespace zv::codesign {

std::optional<std::vector<unsigned long>> status_numbers(std::string_view status, std::string_view key) {
  while (!status.empty()) {
    const std::size_t end = status.find('\n');
    std::string_view line = status.substr(0, end);
    status.remove_prefix(end == std::string_view::npos ? status.size() : end + 1);
    if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != ':') continue;
    line.remove_prefix(key.size() + 1);
    std::vector<unsigned long> out;
    for (;;) {
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      if (line.empty()) return out;
      unsigned long value = 0;
      const auto [stop, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
      // "12x" stops from_chars at a character that is not a blank, so the whole line is rejected;
      // a minus sign or a value too large for unsigned long fails the same way.
      if (ec != std::errc() || (stop != line.data() + line.size() && *stop != ' ' && *stop != '\t')) {
        return std::nullopt;
      }
      out.push_back(value);
      line.remove_prefix(static_cast<std::size_t>(stop - line.data()));
    }
  }
  return std::nullopt;
}

}  // namespace zv::codesign

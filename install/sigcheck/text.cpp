/*
 * Splits text into views at line feeds.
 */
#include "install/sigcheck/text.h"

namespace zv::sigcheck {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Using <= yields one empty line for empty text and a trailing empty line after a final LF:
  // "a\r\nb\n" gives "a", "b", "".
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

}  // namespace zv::sigcheck

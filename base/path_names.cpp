/*
 * Splits a path at every slash, keeping empty pieces, and builds the check for absolute paths on
 * that split.
 */
#include "base/path_names.h"

namespace zv::base {

std::vector<std::string_view> path_pieces(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

std::optional<std::vector<std::string>> absolute_path_names(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  std::vector<std::string> out;
  // The leading slash is dropped first, so "/a/b" splits as "a", "b"; doubled or trailing slashes
  // leave empty pieces, which are skipped, while any dot piece fails the whole path.
  for (const std::string_view name : path_pieces(path.substr(1))) {
    if (is_dot_name(name)) return std::nullopt;
    if (!name.empty()) out.emplace_back(name);
  }
  return out;
}

}  // namespace zv::base

// Paths read name by name. A path that must stay where its text says (below a root prefix, inside an install
// location) cannot hold "." or "..": each would make the walk down it land somewhere other than the text
// shows, so the readers of such paths refuse them through the one rule here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::base {

// The pieces of `path` between its slashes, empty ones included ("a//b/" gives "a", "", "b", "").
[[nodiscard]] std::vector<std::string_view> path_pieces(std::string_view path);

// Whether `name` is "." or "..".
[[nodiscard]] constexpr bool is_dot_name(std::string_view name) { return name == "." || name == ".."; }

// The names of an absolute path, empty pieces left out ("/" gives none); nothing for a relative path or one
// with a "." or ".." piece.
[[nodiscard]] std::optional<std::vector<std::string>> absolute_path_names(std::string_view path);

}  // namespace zv::base

// Line splitting shared by the two checks (tool output is UTF-8 by the time it gets here).
#pragma once

#include <string_view>
#include <vector>

namespace zv::sigcheck {

// Lines split at line feeds, a carriage return before a line feed dropped; nothing else changed.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace zv::sigcheck

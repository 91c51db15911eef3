// Line and white-space handling shared by the two checks (tool output is UTF-8 by the time it gets here).
#pragma once

#include <string_view>
#include <vector>

namespace zv::sigcheck {

// Lines split at line feeds, a carriage return before a line feed dropped; nothing else changed.
std::vector<std::string_view> split_lines(std::string_view text);

// Unicode white space removed at both ends, or at the end only.
std::string_view trim(std::string_view s);
std::string_view trim_end(std::string_view s);

}  // namespace zv::sigcheck

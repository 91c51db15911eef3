// The numbered lines of the kernel's report of a process, /proc/PID/status: "Uid:", "Gid:", "Groups:" and
// the like, which both the identity a caller acts as and the proof of the application's start are read from.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace zv::codesign {

// The numbers on the line "KEY:" of `status`, separated by tabs or spaces; none when there is no such line or
// one of its words is not a number, and an empty list when the line holds none (a process without groups).
std::optional<std::vector<unsigned long>> status_numbers(std::string_view status, std::string_view key);

}  // namespace zv::codesign

// What a property list may hold before the property-list library sees it. The library parses both forms
// by recursion and expands an object referred to twice as often as it is referred to, so a small file of
// deeply nested or shared containers would exhaust the stack or the processor at every start.
#pragma once

#include <cstddef>
#include <string_view>

namespace zv::catalogue {

// Far beyond a bundle's Info.plist, which nests a few levels and holds a few hundred objects.
inline constexpr std::size_t max_plist_depth = 64;
inline constexpr std::size_t max_plist_objects = 65536;

// True when `bytes`, a binary ("bplist00") or XML property list, nests containers at most max_plist_depth
// deep and holds at most max_plist_objects objects once every reference is followed. Reads each byte a
// bounded number of times. Anything else, including a damaged binary list, is false.
[[nodiscard]] bool plist_within_bounds(std::string_view bytes);

}  // namespace zv::catalogue

// Reading attributes out of the opening tags of a package's information file (PackageInfo), which the
// package tools write and the update check, the leftover-update clean-up and the package tools read back.
// Not an XML parser: the forms it accepts are exactly those the tools write.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace zv::base {

// The text of the tag that begins at `at`: up to, not including, the first ">" after it; empty without one.
std::string_view xml_tag_at(std::string_view text, std::size_t at);

// The value of ` name="..."` in a tag's text: the first such occurrence, up to the next double quote; no
// entity decoding, no single quotes, no white space around "=".
std::optional<std::string_view> xml_attribute(std::string_view tag, std::string_view name);

}  // namespace zv::base

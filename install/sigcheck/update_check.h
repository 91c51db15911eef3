// Whether the application's own update package installs exactly the application bundle, in the announced
// version, and nothing else: no scripts, no relocation, no file outside the bundle.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "install/sigcheck/tools.h"

namespace zv::sigcheck {

// Nothing when the package passes, otherwise the one refusal sentence (the reason is deliberately not told).
std::optional<std::string> check_update_package(const std::string& package_path, std::string_view expected_version,
                                                const CheckTools& tools = {});

// The value of ` name="..."` in a tag's text: the first such occurrence, up to the next double quote; no
// entity decoding, no single quotes, no white space around "=".
std::optional<std::string_view> xml_attribute(std::string_view tag, std::string_view name);

}  // namespace zv::sigcheck

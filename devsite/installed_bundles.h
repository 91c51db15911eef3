// Installed plug-in bundles under a root prefix, for tests and the demo: the folder the installer would
// have made, with a "Contents/Info.plist" in XML or binary form.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::devsite {

// Top-level dictionary of string values, in the given order.
using PlistStrings = std::vector<std::pair<std::string, std::string>>;

std::string xml_plist(const PlistStrings& entries);
// The "bplist00" form as macOS writes it (ASCII keys and values).
std::string binary_plist(const PlistStrings& entries);
// What a bundle of that version carries.
PlistStrings bundle_info(std::string_view version, std::string_view identifier = "com.zevaudio.plugin");

// The folder of a bundle of `format` named `name` under `root_prefix` (empty for a format outside the table).
std::filesystem::path bundle_path(const std::filesystem::path& root_prefix, std::string_view format,
                                  std::string_view name);

// Creates the bundle folder and, when `info_plist` is given, its "Contents/Info.plist" with those bytes.
// Returns the bundle folder. Throws on a file-system failure (tests and the demo only).
std::filesystem::path make_bundle(const std::filesystem::path& root_prefix, std::string_view format,
                                  std::string_view name, const std::optional<std::string>& info_plist);

}  // namespace zv::devsite

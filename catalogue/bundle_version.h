// The version a bundle declares: "CFBundleShortVersionString" of the top-level dictionary of
// "Contents/Info.plist", in XML or binary form. The one place the property-list library is touched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv::catalogue {

// Bigger files are not bundle property lists worth reading; they read as a version that cannot be told.
inline constexpr std::size_t max_info_plist_bytes = 1 << 20;

// None when the file is missing, unreadable, too large, not a property list, or does
// not hold the key as a UTF-8 string at its top-level dictionary.
[[nodiscard]] std::optional<std::string> read_bundle_version(const std::string& bundle_path);

// The same from the bytes of an Info.plist.
[[nodiscard]] std::optional<std::string> bundle_version_from_plist(std::string_view bytes);

}  // namespace zv::catalogue

// The names downloads keep in their folder: "<word>-<the first 16 digits of the SHA-256>.<extension>", and
// ".part" for the extension while the bytes arrive. The digest in the name keeps a file of other bytes from
// ever taking the name of one already checked, and lets a partial file be resumed only by the same download.
#pragma once

#include <string>
#include <string_view>

namespace zv::install {

// The word and extension of the application's update package ("zev-vand-<16 digits>.pkg").
inline constexpr std::string_view update_package_word = "zev-vand";
inline constexpr std::string_view update_package_extension = "pkg";

// The name of the complete file; `sha256` is the lower-case digest the list gives (its first 16 digits count).
[[nodiscard]] std::string download_file_name(std::string_view word, std::string_view sha256,
                                             std::string_view extension);
// The name of the partial file beside it.
[[nodiscard]] std::string partial_download_name(std::string_view word, std::string_view sha256);

// Whether `name` is a complete update package's name as `download_file_name` makes it from some digest.
[[nodiscard]] bool is_update_package_name(std::string_view name);

}  // namespace zv::install

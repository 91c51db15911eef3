// Replacing a file so that a reader sees the old or the new content whole, never a mix or nothing.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace zv::base {

// Writes through "<stem>.tmp<pid>" in the same folder, flushed to disk, then renamed over `path`. On
// failure the old file is untouched and the temporary file is gone. Writers of one path within this process
// take turns, as they share the temporary name.
[[nodiscard]] std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& path,
                                                                         std::string_view bytes);

}  // namespace zv::base

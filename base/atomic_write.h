// Replacing a file so that a reader sees the old or the new content whole, never a mix or nothing.
#pragma once

#include <unistd.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace zv::base {

// Puts what was written through a descriptor on the disk, in fsync(2)'s shape: 0, or -1 with errno set.
// Tests pass one that watches which descriptor is flushed when, or fails.
using Flush = std::function<int(int fd)>;

// Writes through "<stem>.tmp<pid>" in the same folder, flushed to disk, then renamed over `path`, and then
// flushes the folder, so that the new name survives a power cut too. On a failure before the rename the old
// file is untouched and the temporary file is gone; when only the folder's flush fails, the new content is
// in place but may not outlast a crash, and that is reported as a failure like any other. Writers of one path
// within this process take turns, as they share the temporary name.
[[nodiscard]] std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& path,
                                                                         std::string_view bytes,
                                                                         const Flush& flush = ::fsync);

// Puts a folder's own entries on the disk: a name renamed into it or removed from it outlasts a power cut.
[[nodiscard]] std::expected<void, std::error_code> flush_folder(const std::filesystem::path& folder,
                                                                const Flush& flush = ::fsync);

}  // namespace zv::base

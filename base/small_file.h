// The rule for the small files the application reads whole (a bundle's Info.plist, the data folder's cache
// and marker files, the plug-ins' notes): nothing placed under such a name can make the reader wait or
// fill memory. The open never waits (a FIFO), only a regular file is read, and never more than a cap above
// the largest legal content; a file that breaks the rule reads as none.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/unique_fd.h"

namespace zv::base {

enum class Links : bool { Follow, Refuse };

// `name` below the folder `dir_fd` (AT_FDCWD: `name` is a path) opened for reading: non-blocking, never
// as a controlling terminal, and with Links::Refuse never through a symbolic link.
UniqueFd open_small_file(int dir_fd, const char* name, Links links);

// The rest of an open file when it is a regular file of at most `limit` bytes; none for anything else or
// a read error. Reads at most `limit` + 1 bytes, whatever the file claims its size is.
[[nodiscard]] std::optional<std::string> read_capped(int fd, std::size_t limit);

// Both of the above for one path.
[[nodiscard]] std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit,
                                                         Links links = Links::Follow);

// Writes `bytes` over the file at `path` in place, creating it when missing (as 0666 less the umask). Only
// a regular file is written: a symbolic link, a FIFO or a folder under that name is an error, and the open
// never waits for a FIFO's reader.
[[nodiscard]] std::expected<void, std::error_code> write_small_file(const std::filesystem::path& path,
                                                                    std::string_view bytes);

}  // namespace zv::base

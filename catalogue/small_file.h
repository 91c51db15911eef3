// Reads a small file whole, for the catalogue's inline reads: nothing that sits in a watched folder can make
// the caller wait (a FIFO is refused instead of opened for blocking) or fill memory (a size limit).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace zv::catalogue {

// The content of the regular file at `path`, or none when it is missing, unreadable, not a regular file or
// longer than `limit` bytes.
std::optional<std::string> read_small_file(const std::string& path, std::size_t limit);

}  // namespace zv::catalogue

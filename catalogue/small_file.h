// Reads a small file whole, for the catalogue's inline reads: nothing placed in a bundle or the data folder
// can make the caller wait (a FIFO reads as empty instead of blocking) or fill memory (a size limit).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace zv::catalogue {

// The content of the file at `path`, or none when it is missing, cannot be read (a folder, no access) or
// holds more than `limit` bytes.
std::optional<std::string> read_small_file(const std::string& path, std::size_t limit);

}  // namespace zv::catalogue

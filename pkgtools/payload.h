// The Payload member: a gzip-compressed odc cpio of the files to install, paths relative to the install
// location ("./Library/...").
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::pkg {

enum class EntryType : std::uint8_t { File, Directory, Symlink, HardLink, Fifo, CharDevice };

struct PayloadEntry {
  std::string path;  // as written into the archive
  EntryType type = EntryType::File;
  std::uint32_t mode = 0644;     // permission bits, set-id bits included when asked for
  std::string data;              // file content when `source` is empty
  std::filesystem::path source;  // file content streamed from here (large files)
  std::string link;              // symbolic or hard link target
};

// Every entry of a folder tree, depth first in name order, as "." and "./..." paths with their modes.
std::expected<std::vector<PayloadEntry>, std::string> entries_from_tree(const std::filesystem::path& root);

// Writes the compressed cpio to `sink` (deflate level 0 to 9).
std::expected<void, std::string> write_payload(const std::vector<PayloadEntry>& entries, int level,
                                               const std::function<bool(std::string_view)>& sink);

// A running reader of a Payload that pulls its compressed bytes from `source` (which hands out empty text
// at the end, or an error).
using ByteSource = std::function<std::expected<std::string_view, std::string>()>;

struct ReadEntry {
  std::string path;  // as stored
  EntryType type = EntryType::File;
  std::uint32_t mode = 0;  // full mode bits from the archive (type bits removed)
  std::uint64_t size = 0;
  std::string link;
};

// Calls `entry` for each entry; `data` hands out its content in blocks. Stops at the first error from the
// archive or from `entry`.
std::expected<void, std::string> read_payload(
    const ByteSource& source,
    const std::function<std::expected<void, std::string>(
        const ReadEntry&, const std::function<std::expected<std::string_view, std::string>()>&)>& entry);

// The listing form: "." for the root, "./" + the path otherwise (a leading "./" of the stored path dropped).
std::string listing_path(std::string_view stored);

}  // namespace zv::pkg

// The two file operations through which outside input reaches the disk as root. A package path from the
// caller is copied into the helper's own folder while it is hashed, so the checks and the installer work on
// exactly the bytes that matched the manifest; bundle names from the manifest are removed through folder
// descriptors, one path component at a time, never following a symbolic link.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"

namespace zv::helper {

inline constexpr std::size_t copy_buffer_bytes = 256u << 10;

// "{the system's description} (os error {number})".
std::string os_error_text(int error_number);

// Opens the package path a caller named for reading: non-blocking, and never through a symbolic link as its
// last component. The helper opens it with the caller's own rights.
using OpenSource = std::function<base::UniqueFd(const std::string& path)>;
// The same with the process's own rights (tools and tests that act for nobody else).
base::UniqueFd open_source_as_self(const std::string& path);

// The path of a fresh private copy "{16 hex digits}.pkg" in `helper_dir` (created with its parents and set
// to 0700) whose bytes are exactly `expected_size` long and hash to `expected_sha256`; or the sentence that
// says why not. No copy is left behind on any failure.
std::expected<std::filesystem::path, std::string> stage_download(const std::filesystem::path& helper_dir,
                                                                 const std::string& source, std::uint64_t expected_size,
                                                                 std::string_view expected_sha256,
                                                                 const OpenSource& open_source = open_source_as_self);

// Removes the staged copies ("{16 hex digits}.pkg") a helper that was ended in the middle of a request left
// in `helper_dir`. Only for the start, before any request: a running request's copy has such a name too.
void remove_stale_staged_copies(const std::filesystem::path& helper_dir);

// Removes the entry `name` below the open folder `dir_fd`, and everything in it, depth first. The caller
// keeps and closes `dir_fd`.
std::expected<void, std::string> remove_tree_at(int dir_fd, std::string_view name);
// The refusal of a name that is not one plain component.
std::string unexpected_name_text();

// The names in the open folder (not "." and ".."), each as UTF-8 with invalid sequences replaced; or the
// system's error text. The caller's descriptor stays open and its own.
std::expected<std::vector<std::string>, std::string> list_dir_names(int dir_fd);

}  // namespace zv::helper

// How the installer reads the paths a package names (payload entries, link targets, the install location)
// and reaches folders below an open one, never through a symbolic link.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"

namespace zv::pkg {

using InstallResult = std::expected<void, std::string>;

// "<what>: <the last system error>", the installer's form of a failed system call.
std::string system_error_text(const std::string& what);

// A payload path as its components: refuses absolute names, "..", "." and empty pieces; the root is none.
std::expected<std::vector<std::string>, std::string> entry_components(std::string_view stored);

// The install location as its components: absolute, without "." or "..".
std::expected<std::vector<std::string>, std::string> location_components(std::string_view location);

// A link may climb only with leading ".." pieces, no higher than its own folder's depth, and then only
// descend: every link then resolves inside the install location, whatever other links it passes.
bool link_stays_inside(std::string_view target, std::size_t parent_depth);

// Opens (and with `create`, makes) each folder of `comps` below `dir`, never through a symbolic link.
std::expected<base::UniqueFd, std::string> open_dirs(int dir, const std::vector<std::string>& comps, bool create,
                                                     mode_t mode = 0755);

// Removes `name` below `dir` with all it holds; an entry already gone counts as removed.
InstallResult remove_entry(int dir, const std::string& name);

}  // namespace zv::pkg

// The folder the maker's plug-ins share with us for their usage notes. Another program writes there, so it
// is only ever reached through directory descriptors, one component at a time, never through a link, and
// only when each folder from "ZEV Audio" down belongs to us and nobody else may write into it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"

namespace zv::catalogue {

// The user's own folder from the value of HOME: only an absolute path counts.
[[nodiscard]] std::optional<std::filesystem::path> user_folder(const char* home_value);

// "Library", "Application Support", "ZEV Audio", "VAND", "reports".
inline constexpr int plugin_support_depth = 4;
inline constexpr int reports_depth = 5;

enum class CreateMissing : bool { No, Yes };

// Walks the first `count` components below `user` (4: the plug-ins' support folder, 5: the notes folder).
// With CreateMissing::Yes, a missing "ZEV Audio", "VAND" or "reports" is made (0700 for the last folder of
// the walk, 0755 for the others); "Library" and "Application Support" never are. `uid` is the owner every
// folder from "ZEV Audio" on must have.
base::UniqueFd open_private_dir(const std::filesystem::path& user, int count, CreateMissing create, uid_t uid);

// Names in the folder as the directory stream gives them, "." and ".." included, at most this many.
inline constexpr std::size_t report_listing_limit = 501;
std::vector<std::string> list_report_dir(int dir_fd);

// Unlinks `name` below the folder unless it is a folder, or is newer than `cutoff` (UNIX seconds) when one
// is given. A link goes itself; what it points to stays. Failures are silent.
void remove_report_at(int dir_fd, const std::string& name, std::optional<std::int64_t> cutoff);

}  // namespace zv::catalogue

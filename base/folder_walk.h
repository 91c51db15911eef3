// Reaching a folder one component at a time through descriptors, never through a symbolic link, for
// folders another program can also write to (the plug-ins' notes, the folders a root helper removes from):
// a component swapped for a link between two calls is refused instead of followed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/unique_fd.h"

namespace zv::base {

// The folder `name` (one component, no "/") below the folder `dir_fd`, opened without following a link;
// an empty owner when it is missing, a link or not a folder.
UniqueFd open_folder_below(int dir_fd, const char* name);

// Where a walk down a path stopped: the component, and why.
struct WalkFailure {
  std::string name;
  std::error_code error;
};
// What a walk down a path does at each component (counted from 0).
struct PathWalk {
  // The mode (less the umask) a missing component is made with; none: a missing one stops the walk.
  std::function<std::optional<mode_t>(std::size_t index)> make_missing = [](std::size_t) { return std::nullopt; };
  // Asked about each folder once opened; a refusal stops the walk (EPERM). None: every folder will do.
  std::function<bool(std::size_t index, int fd)> accept;
};
// The folder `components` below `dir_fd`, one component at a time, each opened without following a link.
// Empty components are skipped; ".", ".." or a "/" in one stops the walk (EINVAL), as the path must stay
// below `dir_fd`. `dir_fd` itself stays open and where it was.
std::expected<UniqueFd, WalkFailure> open_path_below(int dir_fd, std::span<const std::string> components,
                                                     const PathWalk& walk = {});

// The names in the folder `dir_fd`, "." and ".." left out. Read from the start whatever read the
// descriptor last (a duplicate shares its position).
std::expected<std::vector<std::string>, std::error_code> names_in_folder(int dir_fd);

// Where a removal stopped: the entry that could not be removed, or the folder that could not be listed.
struct RemovalFailure {
  std::string name;
  std::error_code error;
  bool listing = false;
};
// Whether an entry that is already gone counts as removed.
enum class IfMissing : bool { Fail, Fine };
// Removes `name` below `dir_fd`, a folder with everything in it, each folder opened without following a
// link: a folder swapped for a link meanwhile fails instead of leading elsewhere.
std::expected<void, RemovalFailure> remove_tree(int dir_fd, const std::string& name, IfMissing missing);

}  // namespace zv::base

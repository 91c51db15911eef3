// Reaching a folder one component at a time through descriptors, never through a symbolic link, for
// folders another program can also write to (the plug-ins' notes, the folders a root helper removes from):
// a component swapped for a link between two calls is refused instead of followed.
#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <vector>

#include "base/unique_fd.h"

namespace zv::base {

// The folder `name` (one component, no "/") below the folder `dir_fd`, opened without following a link;
// an empty owner when it is missing, a link or not a folder.
UniqueFd open_folder_below(int dir_fd, const char* name);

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

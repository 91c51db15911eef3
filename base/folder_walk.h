// Reaching a folder one component at a time through descriptors, never through a symbolic link, for
// folders another program can also write to (the plug-ins' notes, the folders a root helper removes from):
// a component swapped for a link between two calls is refused instead of followed.
#pragma once

#include "base/unique_fd.h"

namespace zv::base {

// The folder `name` (one component, no "/") below the folder `dir_fd`, opened without following a link;
// an empty owner when it is missing, a link or not a folder.
UniqueFd open_folder_below(int dir_fd, const char* name);

}  // namespace zv::base

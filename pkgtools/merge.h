// The last step of an install: the staged tree moves into the install location.
#pragma once

#include <set>
#include <string>

#include "pkgtools/install_paths.h"

namespace zv::pkg {

// Moves the staged tree into place: what is new is renamed in whole, a bundle that exists is exchanged in one
// step (so nobody sees half of either) and the old one removed, folders that exist are merged. `declared`
// names the bundles the package information lists, besides those known by their suffix.
InstallResult merge(int staged, int target, const std::string& rel, const std::set<std::string>& declared);

}  // namespace zv::pkg

// Extraction of a package's payload into a staging folder beside the install location, with the modes the
// installer allows: nothing that others may write, nothing set-id but the application's own executable.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "pkgtools/install_paths.h"
#include "pkgtools/package_info.h"
#include "pkgtools/payload.h"

namespace zv::pkg {

struct Staging {
  int target = -1;   // the install location
  std::string name;  // the staging folder inside it
  base::UniqueFd fd;
  std::vector<std::pair<std::vector<std::string>, mode_t>> dir_modes;  // set last, by `give_folders_their_modes`
  std::optional<gid_t> app_group;  // none: not root, or the system has no such group
};

// Writes one payload entry below the staging folder; `data` gives a file's content block by block, empty at
// its end.
InstallResult extract_entry(Staging& s, const ReadEntry& e,
                            const std::function<std::expected<std::string_view, std::string>()>& data);

// Folder modes last, deepest first, so that a read-only folder was still writable while it was filled.
InstallResult give_folders_their_modes(const Staging& s);

// The application's executable as the helper requires it of a caller: root's, set-gid to the application's
// group, mode 2751. It is the only set-id file anything installs: the file that the Info.plist of the update
// package's own bundle names. Without the group (not root, or no such group) it stays as extracted, and the
// helper then refuses it as a caller, as it refuses a build without the group.
InstallResult give_app_executable_its_group(const Staging& s, const PackageInfo& info,
                                            const std::vector<std::string>& loc);

}  // namespace zv::pkg

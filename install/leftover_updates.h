// Update packages left in the downloads folder. The update deletes its package after the helper's reply; when
// the application is ended while the helper installs, nobody does, and the package of a release that is now
// running (or an older one) would stay for good. So the start removes them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "install/sigcheck/tools.h"

namespace zv::install {

// The version of the application bundle that an update package declares (its PackageInfo's bundle of the
// application's identifier); none when the package cannot be read.
[[nodiscard]] std::optional<std::string> update_package_version(const std::filesystem::path& package,
                                                                const sigcheck::CheckTools& tools);

// Removes from `downloads` every complete update package ("zev-vand-" + 16 hex digits + ".pkg") that is not
// of a release newer than `running_version`; one that cannot be read counts as not newer. A partial file is
// left for the transfer to resume.
void remove_stale_update_packages(const std::filesystem::path& downloads, std::string_view running_version,
                                  const sigcheck::CheckTools& tools = {});

}  // namespace zv::install

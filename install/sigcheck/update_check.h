// Whether the application's own update package installs exactly the application bundle, in the announced
// version, and nothing else: no scripts, no relocation, no file outside the bundle.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "install/sigcheck/tools.h"

namespace zv::sigcheck {

// The application's update package, and where its bundle lands (below the root prefix).
inline constexpr std::string_view update_package_id = "com.zevaudio.vand.pkg";
inline constexpr std::string_view app_bundle_path = "/Applications/ZEV VAND.app";

// The step that refused the package.
enum class UpdatePackageCheck : std::uint8_t {
  ToolFailed,       // tar or pkgutil could not be run or failed
  Members,          // not exactly PackageInfo, Payload and Bom (a Scripts member would run as root)
  PackageInfo,      // no package information of the application's package identifier
  Scripts,          // installer scripts declared
  Relocation,       // the bundle may be relocated
  InstallLocation,  // not an absolute location without ".."
  Payload,          // a file outside the bundle, or no bundle
  Bundle,           // another bundle, another path, or another version than the list announced
};

struct UpdatePackageRefusal {
  UpdatePackageCheck kind;
  std::string detail;  // for ToolFailed, the tool's failure (for logs, never shown)
};

// The user's sentence: one for every kind, as the reason is deliberately not told.
std::string update_package_error_text(UpdatePackageCheck kind);

// Nothing when the package passes, otherwise the step that refused it.
[[nodiscard]] std::expected<void, UpdatePackageRefusal> check_update_package(const std::string& package_path,
                                                                             std::string_view expected_version,
                                                                             const CheckTools& tools = {});

}  // namespace zv::sigcheck

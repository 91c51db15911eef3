// Whether an installer package is the maker's genuine, notarised package: pkgutil must report a Developer
// ID Installer signature of the maker's team issued by Apple, the system assessment must accept it as
// notarised for that team, and the notarisation ticket must be stapled to its end.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <zv/build_settings.h>

#include "install/sigcheck/tools.h"

namespace zv::sigcheck {

// Why a package was not accepted; the numbers are the kinds the user's sentences go by.
enum class InstallerCheck : std::uint8_t {
  NotDeveloperSigned = 0,  // no Developer ID signature issued by Apple for distribution
  OtherTeam = 1,           // certificate or assessed origin not a Developer ID Installer of the maker's team
  NotNotarised = 2,
  NoTicket = 3,     // nothing stapled
  CheckFailed = 4,  // a tool did not start, or the package could not be read
};

struct InstallerRefusal {
  InstallerCheck kind;
  std::string detail;  // for CheckFailed, what failed in the system's words (for logs, never shown)
};

// Nothing when the package is accepted, otherwise the refusal.
using InstallerCheckResult = std::expected<void, InstallerRefusal>;

// The user's sentence for each kind.
std::string installer_error_text(InstallerCheck kind);

// Runs the tests in order; the first failing one decides and later tools are not run.
[[nodiscard]] InstallerCheckResult check_installer_package(const std::string& package_path,
                                                           const CheckTools& tools = {},
                                                           std::string_view team_id = build::maker_team_id);

// Looks for a stapled ticket at the end of a package: `tail` is the package's last bytes (at most 64 KiB),
// `file_size` the whole package's size. Accepted, or NoTicket.
[[nodiscard]] InstallerCheckResult package_tail_check(std::span<const unsigned char> tail, std::uint64_t file_size);

}  // namespace zv::sigcheck

// The system installer unpacks a payload into a hidden folder inside the install location and moves it into
// place from there. When the installer is ended in the middle (a service stop, a shutdown), that folder
// would stay in a system folder for good; so before making it, the installer notes where it goes, and the
// privileged helper's next start removes every folder whose installer is gone.
//
// A note is a file named by the folder's 16 hexadecimal digits in `installer_staging_notes` under the root
// prefix, holding the install location (an absolute path below the root prefix). The installer keeps an
// exclusive lock on its note while it works, so a note whose lock can be taken belongs to no running
// installer.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace zv::sigcheck {

inline constexpr std::string_view installer_staging_notes = "/var/db/installer-staging";
inline constexpr std::string_view installer_staging_prefix = ".zv-install-";

// The installer's receipts, and the temporary name under which it writes one of them before the payload
// moves into place; `hex` is the digits of the run's staging folder.
inline constexpr std::string_view installer_receipts = "/var/db/receipts";
std::string pending_receipt_name(std::string_view name, std::string_view hex);

// Writes and locks the note of the staging folder `installer_staging_prefix` + `hex` in `location`, below
// the open root folder `root_fd`. The lock lasts as long as the descriptor.
[[nodiscard]] std::expected<base::UniqueFd, std::string> note_installer_staging(int root_fd, std::string_view hex,
                                                                                std::string_view location);
// Removes the note once its folder is gone.
void forget_installer_staging(int root_fd, std::string_view hex);

// Removes the staging folders, pending receipts and notes of installers that no longer run. Only what a note names
// is touched, never through a symbolic link.
void remove_stale_installer_staging(const std::filesystem::path& root);

}  // namespace zv::sigcheck

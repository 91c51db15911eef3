/*
 * Runs the system installer on a package with any leading arguments first, and maps a failure to
 * start and an unsuccessful exit to their two user sentences.
 */
#include "install/sigcheck/run_installer.h"

#include <string_view>
#include <vector>

#include "platform/process/process.h"

namespace zv::sigcheck {

std::expected<void, std::string> run_installer(const std::string& package_path, const std::string& installer,
                                               const std::vector<std::string>& leading_args) {
  std::vector<std::string> args = leading_args;
  // The target is always the root folder.
  args.insert(args.end(), {"-pkg", package_path, "-target", "/"});
  auto ran = process::run_captured(installer, args);
  if (!ran) return std::unexpected(std::string(installer_did_not_start_sentence));
  if (!ran->succeeded()) return std::unexpected(std::string(installer_stopped_sentence));
  return {};
}

}  // namespace zv::sigcheck

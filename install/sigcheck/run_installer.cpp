#include "install/sigcheck/run_installer.h"

#include <string_view>
#include <vector>

#include "platform/process/process.h"

namespace zv::sigcheck {

namespace {

constexpr std::string_view installer_did_not_start_sentence = "The installer could not start. Try again.";
constexpr std::string_view installer_stopped_sentence = "The installer hit a problem and stopped. Try again.";

}  // namespace

std::expected<void, std::string> run_installer(const std::string& package_path, const std::string& installer,
                                               const std::vector<std::string>& leading_args) {
  std::vector<std::string> args = leading_args;
  args.insert(args.end(), {"-pkg", package_path, "-target", "/"});
  auto ran = process::run_captured(installer, args);
  if (!ran) return std::unexpected(std::string(installer_did_not_start_sentence));
  if (!ran->succeeded()) return std::unexpected(std::string(installer_stopped_sentence));
  return {};
}

}  // namespace zv::sigcheck

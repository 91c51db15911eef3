#include "install/sigcheck/run_installer.h"

#include <vector>

#include "platform/process/process.h"

namespace zv::sigcheck {

std::expected<void, std::string> run_installer(const std::string& package_path, const std::string& installer) {
  const std::vector<std::string> args = {"-pkg", package_path, "-target", "/"};
  auto ran = process::run_captured(installer, args);
  if (!ran) return std::unexpected("The installer could not start. Try again.");
  if (!ran->succeeded()) return std::unexpected("The installer hit a problem and stopped. Try again.");
  return {};
}

}  // namespace zv::sigcheck

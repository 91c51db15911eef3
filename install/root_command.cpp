/*
 * True only when argv is non-empty and its first element, run with the rest as arguments,
 * succeeds.
 */
#include "install/install_env.h"
#include "platform/process/process.h"

namespace zv::install {

bool run_root_command(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  auto result = process::run_captured(argv.front(), std::span(argv).subspan(1));
  return result && result->succeeded();
}

}  // namespace zv::install

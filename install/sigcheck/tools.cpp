#include "install/sigcheck/tools.h"

#include "base/utf8.h"
#include "platform/process/process.h"

namespace zv::sigcheck {

std::expected<ToolResult, std::string> run_check_tool(const std::string& program, std::span<const std::string> args) {
  auto ran = process::run_captured(program, args);
  if (!ran) return std::unexpected(ran.error().message());
  // Both streams are searched together: some versions of the tools print their verdict on standard error.
  return ToolResult{ran->succeeded(), base::utf8_lossy(ran->out) + base::utf8_lossy(ran->err)};
}

std::expected<std::string, std::string> run_tool(const std::string& program, std::span<const std::string> args) {
  auto ran = process::run_captured(program, args);
  if (!ran) return std::unexpected(ran.error().message());
  if (!ran->succeeded()) return std::unexpected(program + " failed");
  return base::utf8_lossy(ran->out);
}

}  // namespace zv::sigcheck

// The two ways the checks run a system tool. Both start it directly (no shell) with an empty environment,
// an empty and closed standard input and captured output, and wait for it without a time-out: a tool that
// hangs blocks the caller, which the checks accept rather than guessing a limit for a large package.
#pragma once

#include <expected>
#include <span>
#include <string>

#include <zv/build_settings.h>

namespace zv::sigcheck {

struct ToolResult {
  bool succeeded = false;  // exited normally with status 0
  std::string output;      // standard output, then standard error, each as UTF-8 (invalid sequences replaced)
};

// A failure to start or wait for the tool, with the system's description.
[[nodiscard]] std::expected<ToolResult, std::string> run_check_tool(const std::string& program,
                                                                    std::span<const std::string> args);

// Standard output when the tool exits with status 0; otherwise "{path} failed", or the system's description
// when it cannot be started.
[[nodiscard]] std::expected<std::string, std::string> run_tool(const std::string& program,
                                                               std::span<const std::string> args);

// Where the checks find their tools; tests point these at scripted stand-ins.
struct CheckTools {
  std::string pkgutil{build::tool_pkgutil};
  std::string spctl{build::tool_spctl};
  std::string tar{build::tool_tar};
};

}  // namespace zv::sigcheck

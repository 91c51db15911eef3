// The system installer run on a package that passed its checks: "installer -pkg PATH -target /", without a
// shell, with an empty environment and captured output that is thrown away.
#pragma once

#include <expected>
#include <string>

#include <zv/build_settings.h>

namespace zv::sigcheck {

// Nothing on success; otherwise the user's sentence (the tool did not start, or it failed).
[[nodiscard]] std::expected<void, std::string> run_installer(
    const std::string& package_path, const std::string& installer = std::string(build::tool_installer));

}  // namespace zv::sigcheck

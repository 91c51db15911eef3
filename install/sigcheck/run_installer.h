// The system installer run on a package that passed its checks: "installer -pkg PATH -target /", without a
// shell, with an empty environment and captured output that is thrown away.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <zv/build_settings.h>

namespace zv::sigcheck {

// The two sentences of a failed run, which the helper's own run of the installer gives too.
inline constexpr std::string_view installer_did_not_start_sentence = "The installer could not start. Try again.";
inline constexpr std::string_view installer_stopped_sentence = "The installer hit a problem and stopped. Try again.";

// Nothing on success; otherwise the user's sentence (the tool did not start, or it failed).
[[nodiscard]] std::expected<void, std::string> run_installer(
    const std::string& package_path, const std::string& installer = std::string(build::tool_installer));

}  // namespace zv::sigcheck

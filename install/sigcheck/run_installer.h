// The system installer run on a package that passed its checks: "installer -pkg PATH -target /", without a
// shell, with an empty environment and captured output that is thrown away. The privileged helper runs every
// installer through here.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <zv/build_settings.h>

namespace zv::sigcheck {

inline constexpr std::string_view installer_did_not_start_sentence = "The installer could not start. Try again.";
inline constexpr std::string_view installer_stopped_sentence = "The installer hit a problem and stopped. Try again.";

// Nothing on success; otherwise the user's sentence (the tool did not start, or it failed). `leading_args`
// go before the installer's own arguments (tests point the stand-in at a root folder: "--root", DIR).
[[nodiscard]] std::expected<void, std::string> run_installer(
    const std::string& package_path, const std::string& installer = std::string(build::tool_installer),
    const std::vector<std::string>& leading_args = {});

}  // namespace zv::sigcheck

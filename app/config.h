// The application's configuration: one constant record of the build that the shell needs before it can
// start. Nothing in it is read from a file or the environment, and nothing changes it later.
#pragma once

#include <string>
#include <string_view>

#include <zv/build_settings.h>

#include "app/command_table.h"
#include "platform/webview/webview.h"

namespace zv::app {

inline constexpr std::string_view product_name = "ZEV VAND";
inline constexpr std::string_view version = build::app_version;
inline constexpr std::string_view identifier = build::app_identifier;
inline constexpr std::string_view main_window = "main";

// The page's content size in points and its smallest size, three quarters of it.
inline constexpr double stage_width = 1376, stage_height = 768;
inline constexpr double min_width = 1032, min_height = 576;

// "allow-" or "deny-" and the command name with every "_" written as "-".
std::string permission_identifier(std::string_view prefix, std::string_view command);

// Builds the record; takes nothing, so it can run on a thread of its own at start-up.
webview::Config generate_config();

}  // namespace zv::app

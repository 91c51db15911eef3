// The script the shell places at the start of every page it serves: the page's `__VAND__` object.
#pragma once

#include <string_view>

namespace zv::webview {

// Name of the script message channel the bridge posts to.
inline constexpr std::string_view bridge_channel = "vand";

std::string_view bridge_script();

}  // namespace zv::webview

// The script the shell places at the start of every page it serves: the page's `__VAND__` object.
#pragma once

#include <string>
#include <string_view>

namespace zv::webview {

// Name of the script message channel the bridge posts to.
inline constexpr std::string_view bridge_channel = "vand";

// `covered`: the window shows a picture of the page over it until the page says it has drawn itself (the
// "vand:drawn" event); the page reads it as `__VAND__.covered`.
std::string bridge_script(bool covered);

}  // namespace zv::webview

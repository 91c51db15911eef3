// The page's files, Brotli-compressed at build time from frontend/, and the icon.
#pragma once

#include <span>

#include "platform/webview/webview.h"

namespace zv::app {

std::span<const webview::EmbeddedFile> embedded_files();

// The application icon's PNG pictures, 32, 128 and 256 (128 at double resolution) pixels square, from
// app/icons/ (the source is generated).
std::span<const std::string_view> icon_pictures();

}  // namespace zv::app

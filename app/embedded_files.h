// The page's files, Brotli-compressed at build time from frontend/ (the source is generated).
#pragma once

#include <span>

#include "platform/webview/webview.h"

namespace zv::app {

std::span<const webview::EmbeddedFile> embedded_files();

}  // namespace zv::app

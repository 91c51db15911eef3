// The readers with which command tasks take their arguments from a call, by key. A missing or ill-typed
// argument gives the whole rejection text; members a command does not read are ignored.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webview/webview.h"

namespace zv::app {

std::expected<std::string, std::string> read_text(const webview::Call& call, std::string_view key);
std::expected<std::vector<std::string>, std::string> read_text_list(const webview::Call& call, std::string_view key);

}  // namespace zv::app

// The run-event callback and the setup hook of start-up.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "app/handle.h"
#include "platform/webview/webview.h"

namespace zv::app {

// What a thread started for one sign-in link runs.
using LinkThreadBody = std::function<void(Handle, std::string)>;

// Exactly the scheme `zevvand`, as the URL parser holds it (lower case).
bool is_sign_in_link(const webview::OpenedUrl& url);

// Links opened: one detached thread per `zevvand` link, in the order given, each running `body` with a copy
// of the handle and the link's full text. Every other event: nothing (closing the window ends the app).
void on_run_event(const Handle& handle, const webview::RunEvent& event, const LinkThreadBody& body);

// The setup hook: keeps the window `main` at the stage's proportion while it is resized. Always succeeds.
std::expected<void, std::string> set_main_aspect(const Handle& handle);

}  // namespace zv::app

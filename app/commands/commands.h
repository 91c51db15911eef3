// The bodies of the page's commands, one file each. Every body answers through its responder exactly once.
// The first six and `sign_in` run on the main thread, which also runs the window: they must be quick. The
// others run as tasks on the run time's workers and do their long work (network, downloads, installer
// checks, requests to the helper) through `handle.runtime().blocking(...)`. Arguments arrive already read.
#pragma once

#include <string>
#include <vector>

#include "app/handle.h"
#include "platform/webview/webview.h"

namespace zv::catalogue {
struct NotesWorld;
}

namespace zv::app::commands {

// Answered at once.
void extras(const Handle& handle, webview::Responder responder);
void catalog(const Handle& handle, webview::Responder responder);
void vand_state(const Handle& handle, webview::Responder responder);
void helper_state(const Handle& handle, webview::Responder responder);
void helper_problem(const Handle& handle, webview::Responder responder);
void cancel_download(const Handle& handle, webview::Responder responder);
// Handed the whole call; replies itself.
void sign_in(const Handle& handle, webview::Call call);

// Tasks.
void refresh(const Handle& handle, webview::Responder responder);
void store_prices(const Handle& handle, webview::Responder responder);
void open_store(const Handle& handle, std::string id, std::string kind, webview::Responder responder);
void open_manual(const Handle& handle, std::string id, webview::Responder responder);
void plugin_reports(const Handle& handle, webview::Responder responder);
// The same in the given world (the user's folder and clock) instead of the system's (tests).
void plugin_reports_in(const Handle& handle, webview::Responder responder, const catalogue::NotesWorld& world);
void reports_setting(const Handle& handle, std::string action, webview::Responder responder);
void download(const Handle& handle, std::string id, webview::Responder responder);
void batch(const Handle& handle, std::string op, std::vector<std::string> ids, webview::Responder responder);
void helper_register(const Handle& handle, webview::Responder responder);
void update_vand(const Handle& handle, webview::Responder responder);
void sign_out(const Handle& handle, webview::Responder responder);
void account_state(const Handle& handle, webview::Responder responder);

}  // namespace zv::app::commands

// The command dispatcher: the shell's invoke handler. It matches a call's name against the page's 19
// commands, answers the short ones at once on the delivering (main) thread, hands `sign_in` to its body and
// starts every other command as a task on the run time. A call is answered exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/handle.h"
#include "platform/webview/webview.h"

namespace zv::app {

enum class Command : std::uint8_t {
  Extras, Catalog, Refresh, VandState, StorePrices, OpenStore, OpenManual, PluginReports, ReportsSetting,
  Download, CancelDownload, Batch, HelperState, HelperRegister, HelperProblem, UpdateVand, SignIn, SignOut,
  AccountState,
};

// Exact match: the same length and the same bytes, no change of case, no trimming. Allocates nothing.
std::optional<Command> match_command(std::string_view name);

// The body each command's arm runs.
struct CommandBodies {
  using Plain = std::function<void(const Handle&, webview::Responder)>;
  using OneText = std::function<void(const Handle&, std::string, webview::Responder)>;
  Plain extras, catalog, vand_state, helper_state, helper_problem, cancel_download;
  std::function<void(const Handle&, webview::Call)> sign_in;
  Plain refresh, store_prices, plugin_reports, helper_register, update_vand, sign_out, account_state;
  OneText open_manual, reports_setting, download;
  std::function<void(const Handle&, std::string, std::string, webview::Responder)> open_store;
  std::function<void(const Handle&, std::string, std::vector<std::string>, webview::Responder)> batch;
};

// The bodies of app/commands.
const CommandBodies& command_bodies();

// True when the name is one of the 19 (the call is then answered or on its way); false leaves the call
// untouched for the shell's "not found".
bool command_dispatcher(const Handle& handle, webview::Call& call, const CommandBodies& bodies = command_bodies());

}  // namespace zv::app

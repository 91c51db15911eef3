// The command dispatcher: the shell's invoke handler. It matches a call's name against the page's 19
// commands, answers the short ones at once on the delivering (main) thread, hands `sign_in` to its body and
// starts every other command as a task on the run time. A call is answered exactly once.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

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

// True when the name is one of the 19 (the call is then answered or on its way); false leaves the call
// untouched for the shell's "not found".
bool command_dispatcher(const Handle& handle, webview::Call& call);

}  // namespace zv::app

#include "app/commands/commands.h"

namespace zv::app::commands {

// Placeholder until the account record exists.
void account_state(const Handle&, webview::Responder responder) {
  responder.reject("Accounts are not available in this version of ZEV VAND yet.");
}

}  // namespace zv::app::commands

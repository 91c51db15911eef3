#include "app/commands/commands.h"

namespace zv::app::commands {

// Placeholder until helper registration exists: nothing is registered, and the status word says so.
void helper_register(const Handle&, webview::Responder responder) {
  responder.reply(nlohmann::json("not_registered"));
}

}  // namespace zv::app::commands

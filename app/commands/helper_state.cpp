#include "app/commands/commands.h"

namespace zv::app::commands {

// Placeholder until helper registration exists: the helper counts as never registered.
void helper_state(const Handle&, webview::Responder responder) { responder.reply(nlohmann::json("not_registered")); }

}  // namespace zv::app::commands

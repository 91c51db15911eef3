#include "app/commands/commands.h"

namespace zv::app::commands {

// Placeholder until sign-in exists: nobody is signed in, so there is nothing to sign out of.
void sign_out(const Handle&, webview::Responder responder) { responder.reply(nlohmann::json(nullptr)); }

}  // namespace zv::app::commands

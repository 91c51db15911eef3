#include "app/commands/commands.h"

namespace zv::app::commands {

// Placeholder until the self-update exists: the failure travels inside the reply, as the page expects.
void update_vand(const Handle&, webview::Responder responder) {
  responder.reply(nlohmann::ordered_json{{"ok", false}, {"message", "Updating ZEV VAND is not available in this version yet."}});
}

}  // namespace zv::app::commands

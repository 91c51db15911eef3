#include "app/commands/commands.h"

namespace zv::app::commands {

// Placeholder until manuals exist: the failure travels inside the reply, as the page expects.
void open_manual(const Handle&, std::string, webview::Responder responder) {
  responder.reply(nlohmann::ordered_json{{"ok", false}, {"message", "Manuals are not available in this version of ZEV VAND yet."}});
}

}  // namespace zv::app::commands

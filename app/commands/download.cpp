#include "app/commands/commands.h"

namespace zv::app::commands {

// Placeholder until downloads exist: the failure travels inside the reply, as the page expects.
void download(const Handle&, std::string, webview::Responder responder) {
  responder.reply(nlohmann::ordered_json{{"ok", false}, {"message", "Downloads are not available in this version of ZEV VAND yet."}});
}

}  // namespace zv::app::commands

#include "app/commands/commands.h"

namespace zv::app::commands {

// Placeholder until installs exist: one failed result per id, inside the reply, as the page expects.
void batch(const Handle&, std::string, std::vector<std::string> ids, webview::Responder responder) {
  nlohmann::ordered_json results = nlohmann::ordered_json::array();
  for (std::string& id : ids) {
    results.push_back({{"id", std::move(id)}, {"ok", false},
                       {"message", "Installing and removing are not available in this version of ZEV VAND yet."}});
  }
  responder.reply(results);
}

}  // namespace zv::app::commands

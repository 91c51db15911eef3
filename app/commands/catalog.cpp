#include "app/commands/commands.h"

namespace zv::app::commands {

// Until the catalogue view exists, every start is a first run: the refusal that sends the page to its
// welcome view.
void catalog(const Handle&, webview::Responder responder) {
  nlohmann::ordered_json view = {
      {"source", ""},
      {"checked", nullptr},
      {"stale", false},
      {"can_install", false},
      {"notice", nullptr},
      {"notice_kind", nullptr},
      {"seq", 0},
      {"generated", ""},
      {"expires", ""},
      {"rows", nlohmann::ordered_json::array()},
      {"refused", "No product info yet. Connect to the internet so VAND can check."},
      {"refused_kind", "first_run"},
  };
  responder.reply(view);
}

}  // namespace zv::app::commands

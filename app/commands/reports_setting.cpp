#include "app/commands/commands.h"

namespace zv::app::commands {

// Placeholder until the usage notes exist.
void reports_setting(const Handle&, std::string, webview::Responder responder) {
  responder.reject("Plug-in usage notes are not available in this version of ZEV VAND yet.");
}

}  // namespace zv::app::commands

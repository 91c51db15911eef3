#include "app/commands/commands.h"

namespace zv::app::commands {

// Placeholder until the store commands exist.
void open_store(const Handle&, std::string, std::string, webview::Responder responder) {
  responder.reject("The store is not available in this version of ZEV VAND yet.");
}

}  // namespace zv::app::commands

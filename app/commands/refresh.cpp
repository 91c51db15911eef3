#include "app/commands/commands.h"

namespace zv::app::commands {

// Placeholder until the refresh exists: the list cannot be checked yet.
void refresh(const Handle&, webview::Responder responder) {
  responder.reject("Checking for product info is not available in this version of ZEV VAND yet.");
}

}  // namespace zv::app::commands

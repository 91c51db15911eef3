#include "app/commands/commands.h"

namespace zv::app::commands {

// Placeholder until the store catalogue exists.
void store_prices(const Handle&, webview::Responder responder) {
  responder.reject("The store is not available in this version of ZEV VAND yet.");
}

}  // namespace zv::app::commands

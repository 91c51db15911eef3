#include "app/commands/commands.h"

namespace zv::app::commands {

// Placeholder until the browser sign-in exists.
void sign_in(const Handle&, webview::Call call) {
  call.responder.reject("Signing in is not available in this version of ZEV VAND yet.");
}

}  // namespace zv::app::commands

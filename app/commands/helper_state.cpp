#include "app/commands/commands.h"
#include "install/helper_registration.h"

namespace zv::app::commands {

// Read from the system on every call: the application keeps nothing about the helper.
void helper_state(const Handle& handle, webview::Responder responder) {
  responder.reply(nlohmann::json(install::helper_status_text(handle.installs().registration)));
}

}  // namespace zv::app::commands

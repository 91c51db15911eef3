#include "app/commands/commands.h"
#include "app/states.h"

namespace zv::app::commands {

// One atomic store: the running product download sees it and stops; a download that starts later clears it.
void cancel_download(const Handle& handle, webview::Responder responder) {
  handle.state<Cancel>().flag.store(true);
  responder.reply(nlohmann::json(nullptr));
}

}  // namespace zv::app::commands

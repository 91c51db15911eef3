#include "account/sign_in_start.h"
#include "app/commands/commands.h"
#include "app/sign_in_link.h"

namespace zv::app::commands {

// Answered on the thread that delivers commands, which waits for the opener to exit.
void sign_in(const Handle& handle, webview::Call call) {
  auto started = account::start_sign_in(sign_in_host(handle));
  if (!started) {
    call.responder.reject(started.error());
    return;
  }
  call.responder.reply(nlohmann::json(nullptr));
}

}  // namespace zv::app::commands

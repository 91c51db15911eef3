#include "account/sign_in_start.h"
#include "app/commands/commands.h"
#include "app/sign_in_link.h"

namespace zv::app::commands {

// The pending sign-in is replaced on the thread that delivers commands, so that of two presses in a row the
// second is always the one kept. The opener is waited for on a task: until it has either given up or
// started the browser, which may take seconds that the window must not stand still for.
void sign_in(const Handle& handle, webview::Call call) {
  account::SignInHost host = sign_in_host(handle);
  std::string url = account::begin_sign_in(host);
  handle.runtime().spawn(
      [host = std::move(host), url = std::move(url), responder = std::move(call.responder)]() mutable {
        auto opened = account::open_sign_in_page(host, url);
        if (!opened) {
          responder.reject(opened.error());
          return;
        }
        responder.reply(nlohmann::json(nullptr));
      });
}

}  // namespace zv::app::commands

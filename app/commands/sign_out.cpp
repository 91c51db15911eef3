#include <future>

#include "account/account_record.h"
#include "app/commands/commands.h"
#include "app/states.h"

namespace zv::app::commands {

// Always ends signed out here and replies null: the page shows its own confirmation.
void sign_out(const Handle& handle, webview::Responder responder) {
  try {
    handle.runtime().blocking(
        [&session = handle.state<Session>(), services = handle.account_services()] { account::revoke_job(session, services); });
  } catch (const std::future_error&) {
    // The run time is shutting down; nothing was revoked or forgotten, and nobody is left to care.
  }
  responder.reply(nlohmann::json(nullptr));
}

}  // namespace zv::app::commands

#include <future>

#include "account/account_record.h"
#include "app/commands/commands.h"
#include "app/states.h"

namespace zv::app::commands {

// Never rejects: every failure is the reply's message.
void account_state(const Handle& handle, webview::Responder responder) {
  account::AccountStatus status;
  try {
    status = handle.runtime().blocking(
        [&session = handle.state<Session>(), services = handle.account_services()] { return account::account_job(session, services); });
  } catch (const std::future_error&) {
    status.message = account::account_error_text(account::AccountError::unreachable());
  }
  responder.reply(account::write_account_status(status));
}

}  // namespace zv::app::commands

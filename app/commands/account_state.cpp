#include "account/account_record.h"
#include "app/commands/commands.h"
#include "app/commands/job_result.h"
#include "app/states.h"

namespace zv::app::commands {

// Never rejects: every failure is the reply's message.
void account_state(const Handle& handle, webview::Responder responder) {
  auto job = handle.runtime().blocking([&session = handle.state<Session>(), services = handle.account_services()] {
    return account::account_job(session, services);
  });
  // A job the application dropped while ending reads as a service not reached; nobody is left to see it.
  const account::AccountStatus status = completed_or(
      std::move(job),
      account::AccountStatus{std::nullopt, account::account_error_text(account::AccountError::unreachable())},
      "account_state");
  responder.reply(account::write_account_status(status));
}

}  // namespace zv::app::commands

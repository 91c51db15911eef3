#include "account/account_record.h"
#include "app/commands/commands.h"
#include "app/commands/job_result.h"
#include "app/states.h"

namespace zv::app::commands {

// Always replies null, whatever happened: the page shows its own confirmation.
void sign_out(const Handle& handle, webview::Responder responder) {
  auto job = handle.runtime().blocking([&session = handle.state<Session>(), services = handle.account_services()] {
    account::revoke_job(session, services);
    return true;
  });
  (void)completed_or(std::move(job), false, "sign_out");
  responder.reply(nlohmann::json(nullptr));
}

}  // namespace zv::app::commands

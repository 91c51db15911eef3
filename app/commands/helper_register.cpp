#include "app/commands/commands.h"
#include "app/commands/job_result.h"
#include "install/helper_registration.h"

namespace zv::app::commands {

// The administrator's prompt may wait for the user as long as it takes, so it runs as a blocking job.
void helper_register(const Handle& handle, webview::Responder responder) {
  auto word =
      handle.runtime().blocking([handle] { return install::helper_register_job(handle.installs().registration); });
  // A job that could not be completed gives the page no word.
  responder.reply(nlohmann::json(completed_or(std::move(word), std::string(), "helper_register")));
}

}  // namespace zv::app::commands

#include <future>

#include "app/commands/commands.h"
#include "install/helper_registration.h"

namespace zv::app::commands {

// The administrator's prompt may wait for the user as long as it takes, so it runs as a blocking job.
void helper_register(const Handle& handle, webview::Responder responder) {
  std::string word;
  try {
    word = handle.runtime().blocking([handle] { return install::helper_register_job(handle.installs().registration); });
  } catch (const std::future_error&) {
    // The run time dropped the job while shutting down: the page gets no word.
  }
  responder.reply(nlohmann::json(word));
}

}  // namespace zv::app::commands

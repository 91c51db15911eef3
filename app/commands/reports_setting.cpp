#include <future>
#include <optional>

#include "app/commands/commands.h"
#include "catalogue/notes_jobs.h"

namespace zv::app::commands {

void reports_setting(const Handle& handle, std::string action, webview::Responder responder) {
  const std::optional<std::filesystem::path> folder = handle.app_data_dir();
  bool done = false;
  try {
    done = handle.runtime().blocking([folder, action = std::move(action)] {
      try {
        return catalogue::notes_setting_job(action, folder, catalogue::system_notes_world());
      } catch (...) {
        return false;
      }
    });
  } catch (const std::future_error&) {
    // The run time dropped the job while shutting down: nothing is known to have changed.
  }
  responder.reply(nlohmann::json(done));
}

}  // namespace zv::app::commands

#include <optional>

#include "app/commands/commands.h"
#include "app/commands/job_result.h"
#include "catalogue/notes_jobs.h"

namespace zv::app::commands {

void reports_setting(const Handle& handle, std::string action, webview::Responder responder) {
  const std::optional<std::filesystem::path> folder = handle.app_data_dir();
  auto done = handle.runtime().blocking([folder, action = std::move(action)] {
    return catalogue::notes_setting_job(action, folder, catalogue::system_notes_world());
  });
  // A job that could not be completed has changed nothing known.
  responder.reply(nlohmann::json(completed_or(std::move(done), false, "reports_setting")));
}

}  // namespace zv::app::commands

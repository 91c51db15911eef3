#include <optional>

#include "app/commands/commands.h"
#include "app/commands/job_result.h"
#include "catalogue/notes_jobs.h"

namespace zv::app::commands {

void plugin_reports(const Handle& handle, webview::Responder responder) {
  plugin_reports_in(handle, std::move(responder), catalogue::system_notes_world());
}

void plugin_reports_in(const Handle& handle, webview::Responder responder, const catalogue::NotesWorld& world) {
  // An unknown data folder only means that notes count as on.
  const std::optional<std::filesystem::path> folder = handle.app_data_dir();
  auto read = handle.runtime().blocking([folder, world] { return catalogue::notes_read_job(folder, world); });
  responder.reply(
      catalogue::plugin_reports_json(completed_or(std::move(read), catalogue::NotesRead{}, "plugin_reports")));
}

}  // namespace zv::app::commands

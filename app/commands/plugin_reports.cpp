#include <future>
#include <optional>

#include "app/commands/commands.h"
#include "catalogue/notes_jobs.h"

namespace zv::app::commands {

void plugin_reports(const Handle& handle, webview::Responder responder) {
  // An unknown data folder only means that notes count as on.
  const std::optional<std::filesystem::path> folder = handle.app_data_dir();
  std::optional<catalogue::NotesRead> read;
  try {
    read = handle.runtime().blocking([folder]() -> std::optional<catalogue::NotesRead> {
      try {
        return catalogue::notes_read_job(folder, catalogue::system_notes_world());
      } catch (...) {
        return std::nullopt;
      }
    });
  } catch (const std::future_error&) {
    // The run time dropped the job while shutting down.
  }
  responder.reply(catalogue::plugin_reports_json(read.value_or(catalogue::NotesRead{})));
}

}  // namespace zv::app::commands

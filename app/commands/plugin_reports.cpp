#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/commands.h"
#include "app/commands/job_result.h"
#include "catalogue/catalog_view.h"
#include "catalogue/notes_jobs.h"

namespace zv::app::commands {

void plugin_reports(const Handle& handle, webview::Responder responder) {
  plugin_reports_in(handle, std::move(responder), catalogue::system_notes_world());
}

void plugin_reports_in(const Handle& handle, webview::Responder responder, const catalogue::NotesWorld& world) {
  using Read = std::pair<catalogue::NotesRead, std::vector<catalogue::CatalogRow>>;
  // An unknown data folder only means that notes count as on.
  const std::optional<std::filesystem::path> folder = handle.app_data_dir();
  const std::string root = handle.installs().root_prefix;
  auto read = handle.runtime().blocking([folder, world, root] {
    Read out{catalogue::notes_read_job(folder, world), {}};
    // Each note is set against what is installed now, which only the list's scan knows; without notes there
    // is nothing to set against it.
    if (!out.first.reports.empty()) {
      out.second = catalogue::load_cached_feed(folder, std::chrono::system_clock::now(), root).rows;
    }
    return out;
  });
  const Read done = completed_or(std::move(read), Read{}, "plugin_reports");
  responder.reply(catalogue::plugin_reports_json(done.first, done.second));
}

}  // namespace zv::app::commands

/*
 * Carries out the usage-note jobs against a NotesWorld, so the home folder, user id and clock all
 * come from the caller. The on/off setting is only whether the marker file is present in the data
 * folder. Reading and clearing open the notes folder through open_private_dir and act on names
 * relative to that descriptor. notes_setting_job dispatches the three actions. plugin_reports_json
 * turns a read into the page's JSON and compares each note with the installed rows.
 */
#include "catalogue/notes_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "base/small_file.h"
#include "base/version.h"
#include "catalogue/notes_folder.h"

namespace zv::catalogue {

namespace {

std::filesystem::path marker_path(const std::filesystem::path& data_folder) { return data_folder / reports_off_marker; }

bool marker_exists(const std::filesystem::path& data_folder) {
  // The small-file rule, links not followed: whatever else stands there, "off" cannot have written it, and
  // its reply said so. The content does not matter.
  constexpr std::size_t max_marker_bytes = 4096;
  return base::read_small_file(marker_path(data_folder), max_marker_bytes, base::Links::Refuse).has_value();
}

// Written in place; a link, FIFO or folder put in its place is refused rather than written through.
bool write_marker(const std::filesystem::path& data_folder) {
  return base::write_small_file(marker_path(data_folder), "off\n").has_value();
}

// Rounds down to whole seconds, so a moment just before a second boundary does not count as the
// next second.
std::int64_t system_now() {
  using namespace std::chrono;
  return floor<seconds>(system_clock::now()).time_since_epoch().count();
}

}  // namespace

// HOME is read on each call. A missing or relative value leaves user_folder empty, and every job
// then leaves the notes folder alone.
NotesWorld system_notes_world() { return NotesWorld{user_folder(std::getenv("HOME")), ::getuid(), system_now}; }

bool reports_enabled(const std::optional<std::filesystem::path>& data_folder) {
  // When no data folder is known, notes count as on, because there is nowhere the marker could be.
  return !data_folder || !marker_exists(*data_folder);
}

void clear_reports(const NotesWorld& world) {
  if (!world.user_folder) return;
  // CreateMissing::No means clearing never makes folders. When the folder is missing or fails the
  // ownership check, nothing is removed.
  base::UniqueFd folder = open_private_dir(*world.user_folder, reports_depth, CreateMissing::No, world.uid);
  if (!folder) return;
  for (const ExpectedReport& expected : expected_report_names()) {
    remove_report_at(folder.get(), expected.file_name, std::nullopt);
  }
  // The listing stops at report_listing_limit names, so temporaries beyond that count stay until a
  // later run.
  for (const std::string& name : list_report_dir(folder.get())) {
    if (is_stale_report_temp(name)) remove_report_at(folder.get(), name, std::nullopt);
  }
}

bool set_reports_enabled(const std::optional<std::filesystem::path>& data_folder, bool enabled,
                         const NotesWorld& world) {
  if (!data_folder) return false;
  if (enabled) {
    // A successful unlink is enough. Otherwise the call succeeds only when the marker check then
    // finds nothing readable, as when the marker was already absent.
    if (::unlink(marker_path(*data_folder).c_str()) == 0) return true;
    return !marker_exists(*data_folder);
  }
  std::error_code ec;
  // The data folder may not exist yet, so it is made before the marker is written.
  std::filesystem::create_directories(*data_folder, ec);
  if (ec) return false;
  // The marker is written before the notes are cleared, so a failed write leaves the notes in
  // place and gives false. Failures while clearing do not change the result.
  if (!write_marker(*data_folder)) return false;
  clear_reports(world);
  if (world.user_folder) {
    // Only an empty notes folder goes: anything a plug-in or the user put there besides notes stays.
    if (base::UniqueFd support =
            open_private_dir(*world.user_folder, plugin_support_depth, CreateMissing::No, world.uid)) {
      ::unlinkat(support.get(), "reports", AT_REMOVEDIR);
    }
  }
  return true;
}

NotesRead notes_read_job(const std::optional<std::filesystem::path>& data_folder, const NotesWorld& world) {
  NotesRead out;
  // off is set before the home folder is checked, so the setting is reported even when there is no
  // usable home.
  out.off = !reports_enabled(data_folder);
  if (!world.user_folder) return out;
  base::UniqueFd folder =
      open_private_dir(*world.user_folder, reports_depth, out.off ? CreateMissing::No : CreateMissing::Yes, world.uid);
  if (!folder) return out;
  const std::int64_t now = world.now();
  for (const std::string& name : list_report_dir(folder.get())) {
    // A temporary last modified after now minus report_clock_slack is kept, since it may still be
    // being written. Older ones are unlinked.
    if (is_stale_report_temp(name)) remove_report_at(folder.get(), name, now - report_clock_slack);
  }
  for (const ExpectedReport& expected : expected_report_names()) {
    if (auto report = read_report(folder.get(), expected, now, world.uid)) out.reports.push_back(std::move(*report));
  }
  return out;
}

bool notes_setting_job(std::string_view action, const std::optional<std::filesystem::path>& data_folder,
                       const NotesWorld& world) {
  // Clearing needs no data folder and reports true even when nothing could be opened or removed.
  if (action == "clear") {
    clear_reports(world);
    return true;
  }
  if (action == "on") return set_reports_enabled(data_folder, true, world);
  if (action == "off") return set_reports_enabled(data_folder, false, world);
  return false;
}

namespace {

// The first row with the note's id decides. Within that row, the first entry of the same format
// that has an installed version is compared. Only an order of Less gives true; equal, greater or
// any other result gives false.
bool older_than_installed(const PluginReport& report, std::span<const CatalogRow> rows) {
  for (const CatalogRow& row : rows) {
    if (row.id != report.id) continue;
    for (const FormatState& f : row.formats) {
      if (f.format == report.format && f.installed) {
        return base::order_versions(report.version, *f.installed) == base::VersionOrder::Less;
      }
    }
  }
  return false;
}

}  // namespace

// ordered_json keeps insertion order, so each entry's keys and the top-level "off" then "reports"
// come out in the order written here.
nlohmann::ordered_json plugin_reports_json(const NotesRead& read, std::span<const CatalogRow> rows) {
  nlohmann::ordered_json reports = nlohmann::ordered_json::array();
  for (const PluginReport& r : read.reports) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["id"] = r.id;
    entry["format"] = r.format;
    entry["version"] = r.version;
    entry["build"] = r.build;
    entry["host"] = r.host;
    entry["opened"] = r.opened;
    entry["older"] = older_than_installed(r, rows);
    reports.push_back(std::move(entry));
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["off"] = read.off;
  out["reports"] = std::move(reports);
  return out;
}

}  // namespace zv::catalogue

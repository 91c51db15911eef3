// Reading, clearing and switching the plug-ins' usage notes. No state lives in memory: the marker file
// "reports-off" in the application data folder and the notes folder itself are the whole of it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "catalogue/catalog_view.h"
#include "catalogue/notes_reader.h"

namespace zv::catalogue {

// What the notes code needs of the world: the user's folder (HOME, when absolute), the user it must belong
// to, and the clock in UNIX seconds. Tests hand in a temporary home folder and their own clock.
struct NotesWorld {
  std::optional<std::filesystem::path> user_folder;
  uid_t uid = 0;
  std::function<std::int64_t()> now;
};

NotesWorld system_notes_world();

inline constexpr std::string_view reports_off_marker = "reports-off";

// False exactly when the data folder is known and holds the marker.
[[nodiscard]] bool reports_enabled(const std::optional<std::filesystem::path>& data_folder);

// Deletes every expected note and every leftover temporary of one, whatever its age; nothing else.
void clear_reports(const NotesWorld& world);

// On: the marker goes. Off: the marker is written, the notes cleared and their folder removed when empty.
[[nodiscard]] bool set_reports_enabled(const std::optional<std::filesystem::path>& data_folder, bool enabled,
                                       const NotesWorld& world);

struct NotesRead {
  std::vector<PluginReport> reports;
  bool off = false;
};

// Every accepted note in the order of expected_report_names(). While notes are on, the missing folders are
// made for the plug-ins to write into; temporaries left for a day or more are tidied away.
NotesRead notes_read_job(const std::optional<std::filesystem::path>& data_folder, const NotesWorld& world);

// "clear", "on" or "off", matched byte for byte; anything else changes nothing and gives false.
[[nodiscard]] bool notes_setting_job(std::string_view action, const std::optional<std::filesystem::path>& data_folder,
                                     const NotesWorld& world);

// {"off": ..., "reports": [{"id", "format", "version", "build", "host", "opened", "older"}, ...]}. "older": the
// note's version is older than the version that `rows` (what is installed now) show for the same product and
// format, so the host that wrote it still runs an earlier copy; false when either version cannot be compared.
// The page decides by this word and never orders versions itself.
nlohmann::ordered_json plugin_reports_json(const NotesRead& read, std::span<const CatalogRow> rows);

}  // namespace zv::catalogue

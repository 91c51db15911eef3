// A product's manual: its entry comes from the cached signed list (verified again on every call), the PDF
// from the checked download into the manuals folder (or straight from there when it is already complete),
// and the desktop's opener shows it. A second press for the same product within four seconds does nothing.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <zv/build_settings.h>

#include "catalogue/manifest/manifest.h"
#include "catalogue/manifest/verify.h"
#include "install/download.h"
#include "install/ok_message.h"
#include "platform/http/http.h"

namespace zv::install {

// For each product id, when an open of its manual last began or last handed the file to the viewer. One
// per application process, behind its own lock, held only for one look-up-and-update.
class RecentManuals {
 public:
  using Clock = std::chrono::steady_clock;

  // True when `id` was marked fewer than four whole seconds before `now`; otherwise marks it with `now`.
  [[nodiscard]] bool seen_within_four_seconds_else_mark(const std::string& id, Clock::time_point now);
  void mark(const std::string& id, Clock::time_point now);

 private:
  std::mutex mutex_;
  std::map<std::string, Clock::time_point> opened_;
};

// The outside world of the manual commands; production uses the defaults.
struct ManualOptions {
  http::NetConfig net = http::built_in_net();
  std::filesystem::path open_tool{build::tool_open};
  DownloadOptions download;
  std::function<RecentManuals::Clock::time_point()> now = [] { return RecentManuals::Clock::now(); };
  std::function<manifest::Instant()> utc_now = [] { return manifest::Instant(std::chrono::system_clock::now()); };
};

// Downloads (or finds) the manual and hands it to the viewer; an opener that gives up (see
// process::start_opener) fails as one that cannot be started does. Blocking.
OkMessage manual_job(const std::filesystem::path& manuals_folder, const std::string& id, const manifest::Asset& manual,
                     RecentManuals& recent, const ManualOptions& options = {});

// Runs a job on the pool for blocking work and waits; none when the job could not complete.
using BlockingRunner = std::function<std::optional<OkMessage>(std::function<OkMessage()>)>;

// The command body. `data_dir` is the application data folder, none when it cannot be resolved.
OkMessage open_manual_command(RecentManuals& recent, const std::optional<std::filesystem::path>& data_dir,
                              const std::string& id, const BlockingRunner& run_blocking,
                              const ManualOptions& options = {});

}  // namespace zv::install

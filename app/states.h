// The six process states. Each is created empty at start-up, in this order, and lives until the process
// ends; only its content changes. Each guards its content with its own mutex, except `Cancel`, one atomic
// flag that any task may set or clear without a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "account/states.h"
#include "catalogue/manifest/manifest.h"
#include "install/download_job.h"
#include "install/manuals.h"

namespace zv::app {

// The product list fetched and verified in this run, with its body and signature text as received.
struct Fresh {
  std::mutex mutex;
  std::shared_ptr<const manifest::VerifiedList> list;

  // The list's handle, copied under the lock: what a command decides from it runs without the lock.
  std::shared_ptr<const manifest::VerifiedList> current() {
    std::lock_guard lock(mutex);
    return list;
  }
};

// Stops the running product download.
struct Cancel {
  std::atomic<bool> flag{false};
};

// Product id -> its downloaded and checked installer.
struct Ready {
  std::mutex mutex;
  std::map<std::string, std::filesystem::path> installers;
};

// The browser sign-in in progress, and the signed-in user's access token: their content belongs to the
// account code.
using account::PendingAuth;
using account::PendingSignIn;
using account::Session;
using account::SessionToken;

// A text for the page after an update; nothing sets it, so `vand_state` hands out none.
struct AfterUpdate {
  std::mutex mutex;
  std::optional<std::string> text;
};

// Besides the six, what commands keep from one call to the next for the whole run; the page never sees
// it. The application handle holds it (`Handle::commands_kept`), and each part guards itself.
struct CommandsKept {
  install::DownloadLanes download_lanes;  // two downloads of the same product take turns
  install::RecentManuals recent_manuals;  // a manual asked for twice within seconds opens once
};

}  // namespace zv::app

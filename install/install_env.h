// The outside world of the install commands (download, batch, helper state and registration, update):
// production takes the defaults; tests hand in their own helper, registration, tools, site and folders.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <zv/build_settings.h>

#include "catalogue/manifest/verify.h"
#include "install/download.h"
#include "install/helper_client.h"
#include "install/self_update.h"
#include "install/sigcheck/tools.h"
#include "platform/registration/registration.h"

namespace zv::install {

// Runs a registration command as the tools run: no shell of ours, an empty environment, output captured.
[[nodiscard]] bool run_root_command(const std::vector<std::string>& argv);

struct InstallEnv {
  HelperCall helper = [](const std::vector<HelperField>& fields) { return helper_call(fields); };
  registration::System registration = registration::system_registration(run_root_command);
  sigcheck::CheckTools tools;
  DownloadOptions download;
  std::string root_prefix{build::root_prefix};
  // The version the running program is; a test runs a bundle of another version than the build's.
  std::string running_version{build::app_version};
  std::function<std::optional<std::filesystem::path>()> executable = running_executable;
  std::function<manifest::Instant()> utc_now = [] { return manifest::Instant(std::chrono::system_clock::now()); };
  std::chrono::nanoseconds restart_delay = std::chrono::seconds(1) + std::chrono::nanoseconds(500000000);

  // The bundle the running program must lie in to update itself.
  std::filesystem::path bundle() const { return std::filesystem::path(root_prefix + std::string(application_bundle)); }
};

}  // namespace zv::install

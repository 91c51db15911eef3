// The application's update of itself: the release that this run's checked list offers is downloaded,
// checked as the maker's package holding exactly the application bundle in that version, and installed by
// the privileged helper; then the application starts again in its new version.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <zv/build_settings.h>

#include "catalogue/manifest/manifest.h"
#include "install/download.h"
#include "install/helper_client.h"
#include "install/progress.h"
#include "install/sigcheck/tools.h"
#include "platform/http/http.h"

namespace zv::install {

inline constexpr std::string_view application_bundle = "/Applications/ZEV VAND.app";

// The running program's file as the kernel knows it (every link resolved); none when it cannot be read.
[[nodiscard]] std::optional<std::filesystem::path> running_executable();

// Whether `executable` lies inside `bundle`, compared component by component (so "ZEV VAND.app2" or a
// bundle of that name elsewhere does not count). Both are taken as they are: the caller resolves them.
[[nodiscard]] bool lies_inside(const std::filesystem::path& executable, const std::filesystem::path& bundle);

// The helper's state sentence with the update's button named instead of the install's.
std::string update_helper_message(std::string_view word);

struct UpdateJobInputs {
  std::filesystem::path downloads;
  std::string version;
  manifest::Asset mac;
  std::string body;
  std::string sig;
};

struct UpdateJobWorld {
  http::NetConfig net;
  DownloadOptions download;
  sigcheck::CheckTools tools;
  EmitFn emit;
  HelperCall helper;
};

// The installed version, or the sentence of what stopped it. Blocking.
[[nodiscard]] std::expected<std::string, std::string> update_job(const UpdateJobInputs& inputs,
                                                                 const UpdateJobWorld& world);

// Waits so the reply reaches the page first, then asks the shell to start the new version and end this one.
void restart_after_update(const std::function<void()>& restart,
                          std::chrono::nanoseconds delay = std::chrono::seconds(1) +
                                                           std::chrono::nanoseconds(500000000));

}  // namespace zv::install

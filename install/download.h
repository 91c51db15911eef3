// The one routine through which every file from the maker's service arrives: product installers, manuals
// and the application's update package. It resumes from its partial file, follows at most five redirects
// and only to trusted https hosts, never keeps more bytes than the signed manifest gives, checks the
// SHA-256 and only then moves the file to its final name (which carries the digest). Blocking: run it on
// the pool for blocking work.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <zv/build_settings.h>

#include "install/download_error.h"
#include "install/free_space.h"
#include "install/progress.h"
#include "platform/http/http.h"

namespace zv::install {

using DownloadResult = std::expected<std::filesystem::path, DownloadError>;
using SleepFn = std::function<void(std::chrono::milliseconds)>;

// The world the routine depends on. Production uses the defaults; tests shorten the waits, fake the clock
// and the free space.
struct DownloadOptions {
  std::string base_url = std::string(build::site_base_url);
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds read_timeout{30000};  // each wait for data; there is no limit on the whole transfer
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_disk = free_disk_bytes;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  SleepFn sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
};

// An owned product: the bearer token goes to the first address only, and 401 / 403 mean sign in / not owned.
[[nodiscard]] DownloadResult download_with_account(const http::NetConfig& net, const std::filesystem::path& folder,
                                                   std::string_view product_id, std::string_view request_path,
                                                   std::uint64_t expected_size, std::string_view expected_sha256,
                                                   std::string_view token, const std::atomic<bool>& cancel,
                                                   const EmitFn& emit, const DownloadOptions& options = {});

[[nodiscard]] DownloadResult download_public(const http::NetConfig& net, const std::filesystem::path& folder,
                                             std::string_view product_id, std::string_view route,
                                             std::uint64_t expected_size, std::string_view expected_sha256,
                                             const std::atomic<bool>& cancel, const EmitFn& emit,
                                             const DownloadOptions& options = {});

// The application's own update package, "zev-vand-<digest>.pkg"; cannot be cancelled.
[[nodiscard]] DownloadResult download_app_update(const http::NetConfig& net, const std::filesystem::path& folder,
                                                 std::string_view route, std::uint64_t expected_size,
                                                 std::string_view expected_sha256, const EmitFn& emit,
                                                 const DownloadOptions& options = {});

// A product manual, "<id>-<digest>.pdf"; no events, cannot be cancelled.
[[nodiscard]] DownloadResult download_manual(const http::NetConfig& net, const std::filesystem::path& folder,
                                             std::string_view product_id, std::string_view route,
                                             std::uint64_t expected_size, std::string_view expected_sha256,
                                             const DownloadOptions& options = {});

// Renames the partial file over the complete name, retrying for about fifteen seconds (61 attempts, 250 ms
// apart) while something else holds the file; kind 12 when the last attempt fails.
[[nodiscard]] std::expected<void, DownloadError> rename_with_retries(
    const std::filesystem::path& partial, const std::filesystem::path& complete,
    const SleepFn& sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });

}  // namespace zv::install

// The progress events a download sends to the page: "download" for product installers, "vand-download"
// for the application's own update. The emitter is handed in by the caller, so this code never needs the
// application shell; an event that cannot be sent is dropped and the work goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zv::install {

// Sends one event to the page; false when the shell refused it. Payload keys keep their order.
using EmitFn = std::function<bool(std::string_view event, const nlohmann::ordered_json& payload)>;

// A product's event has no install phase and an update's event no id: the types make sure of both.
enum class DownloadPhase : std::uint8_t { Download, Check };
enum class UpdatePhase : std::uint8_t { Download, Check, Install };

struct DownloadProgress {
  std::string id;
  DownloadPhase phase = DownloadPhase::Download;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

struct UpdateProgress {
  UpdatePhase phase = UpdatePhase::Download;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

inline constexpr std::string_view kDownloadEvent = "download";
inline constexpr std::string_view kUpdateEvent = "vand-download";

// {"id", "phase", "done", "total"} and {"phase", "done", "total"}, in that order.
nlohmann::ordered_json download_progress_payload(const DownloadProgress& progress);
nlohmann::ordered_json update_progress_payload(const UpdateProgress& progress);

// False when the event could not be sent (no emitter, refused, or the emitter failed); callers ignore it.
bool emit_download_progress(const EmitFn& emit, const DownloadProgress& progress);
bool emit_update_progress(const EmitFn& emit, const UpdateProgress& progress);

}  // namespace zv::install

/*
 * Builds the JSON payloads of download and update progress and hands them to the page's emitter
 * under the fixed event names. send turns a missing emitter, or one that throws, into false, so a
 * reporting failure never reaches the download.
 */
#include "install/progress.h"

namespace zv::install {

namespace {

// Every phase other than Check reads "download".
std::string_view phase_word(DownloadPhase phase) { return phase == DownloadPhase::Check ? "check" : "download"; }

std::string_view phase_word(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::Check: return "check";
    case UpdatePhase::Install: return "install";
    case UpdatePhase::Download: break;
  }
  // A value outside the enumerators falls through the switch and also reads "download".
  return "download";
}

bool send(const EmitFn& emit, std::string_view event, const nlohmann::ordered_json& payload) {
  // A missing emitter reports false without building any event.
  if (!emit) return false;
  // A failing page must never stop a download: whatever the emitter does, it ends here.
  try {
    return emit(event, payload);
  } catch (...) {
    return false;
  }
}

}  // namespace

nlohmann::ordered_json download_progress_payload(const DownloadProgress& progress) {
  nlohmann::ordered_json j;
  j["id"] = progress.id;
  j["phase"] = phase_word(progress.phase);
  j["done"] = progress.done;
  j["total"] = progress.total;
  return j;
}

// Unlike the download payload, this one has no id.
nlohmann::ordered_json update_progress_payload(const UpdateProgress& progress) {
  nlohmann::ordered_json j;
  j["phase"] = phase_word(progress.phase);
  j["done"] = progress.done;
  j["total"] = progress.total;
  return j;
}

bool emit_download_progress(const EmitFn& emit, const DownloadProgress& progress) {
  // The emitter's own result is returned, or false when it threw.
  return send(emit, kDownloadEvent, download_progress_payload(progress));
}

bool emit_update_progress(const EmitFn& emit, const UpdateProgress& progress) {
  return send(emit, kUpdateEvent, update_progress_payload(progress));
}

}  // namespace zv::install

/*
 * Opens a product's manual. RecentManuals stores, per id, the time under a lock.
 * open_manual_command first drops repeat presses, then verifies the cached list, finds the
 * product's manual entry and runs manual_job on the blocking pool. manual_job downloads or finds
 * the file, starts the opener and marks the id again.
 */
#include "install/manuals.h"

#include "catalogue/manifest/cache_files.h"
#include "platform/process/process.h"

namespace zv::install {

namespace {

constexpr auto kRepeatWindow = std::chrono::seconds(4);

OkMessage failed(std::string message) { return {false, std::move(message)}; }

}  // namespace

bool RecentManuals::seen_within_four_seconds_else_mark(const std::string& id, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = opened_.find(id);
  // Whole seconds: 3.9 s counts as 3, so the window is everything below 4 s.
  if (it != opened_.end() && std::chrono::floor<std::chrono::seconds>(now - it->second) < kRepeatWindow) return true;
  // A first press, or one at four whole seconds or later, records the new time: marked at 0, a
  // press at 3.9 s returns true, and one at 4.0 s re-marks.
  opened_[id] = now;
  return false;
}

void RecentManuals::mark(const std::string& id, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  opened_[id] = now;
}

OkMessage manual_job(const std::filesystem::path& manuals_folder, const std::string& id, const manifest::Asset& manual,
                     RecentManuals& recent, const ManualOptions& options) {
  auto file =
      download_manual(options.net, manuals_folder, id, manual.route, manual.bytes, manual.sha256, options.download);
  if (!file) return failed(download_error_text(file.error()));
  // This only tells whether the opener could be started, not whether the viewer showed the file.
  const bool started = process::start_opener(options.open_tool.string(), file->string()).has_value();
  // Counted again from here, so a slow download does not let a second press open a second viewer.
  recent.mark(id, options.now());
  if (!started) return failed("VAND could not open the manual. Try again.");
  return {true, ""};
}

OkMessage open_manual_command(RecentManuals& recent, const std::optional<std::filesystem::path>& data_dir,
                              const std::string& id, const BlockingRunner& run_blocking, const ManualOptions& options) {
  // A repeat answers ok with an empty message, so the page shows nothing.
  if (recent.seen_within_four_seconds_else_mark(id, options.now())) return {true, ""};

  auto cached = manifest::read_cached_feed(data_dir);
  if (!cached) return failed(std::string(manifest::no_cached_list_sentence));
  // The last stored sequence number is passed as the floor to verification; without a data folder
  // the floor is 0.
  const std::uint64_t floor = data_dir ? manifest::read_last_seq(*data_dir) : 0;
  // An expired list still serves manuals: the file is checked against the digest it names either way.
  auto verified = manifest::verify_and_parse_manifest(cached->body, cached->sig, manifest::manifest_keys(), floor,
                                                      options.utc_now(), manifest::ExpiredLists::Allow);
  if (!verified) return failed(std::string(manifest::no_cached_list_sentence));

  const auto& products = verified->manifest.products;
  auto product = products.find(id);
  if (product == products.end() || !product->second.manual) return failed("No manual for this product yet.");
  // The data folder is checked only after the list, so an unknown product or missing manual is
  // reported first.
  if (!data_dir) return failed("VAND has no folder for manuals.");

  const std::filesystem::path folder = *data_dir / "manuals";
  const manifest::Asset manual = *product->second.manual;
  auto outcome =
      run_blocking([folder, id, manual, &recent, &options] { return manual_job(folder, id, manual, recent, options); });
  // A job that could not complete gives a fixed failure sentence.
  if (!outcome) return failed("Opening the manual stopped unexpectedly.");
  return *outcome;
}

}  // namespace zv::install

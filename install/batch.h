// Installs downloaded products and removes installed ones through the privileged helper, one request per
// product id, and answers one result per id. The tests run in a fixed order, so that the user reads the
// sentence of the first thing that stops the batch.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <zv/build_settings.h>

#include "catalogue/manifest/manifest.h"
#include "catalogue/manifest/verify.h"
#include "install/helper_client.h"

namespace zv::install {

struct BatchItemResult {
  std::string id;
  bool ok = false;
  std::string message;
  friend bool operator==(const BatchItemResult&, const BatchItemResult&) = default;
};

// Product id -> its downloaded and checked installer.
using ReadySnapshot = std::map<std::string, std::filesystem::path>;

// [{"id":..,"ok":..,"message":..}, ...]
nlohmann::ordered_json batch_results_json(const std::vector<BatchItemResult>& results);

std::vector<BatchItemResult> fail_all_items(const std::vector<std::string>& ids, const std::string& message);

// Whether the installed bundles of a product are newer than the list's version (the installed-plug-in scan).
using InstalledNewer = std::function<bool(const manifest::Product& product)>;

// True keeps the id; false sets it aside with its refusal: the installed version is newer than the list's.
[[nodiscard]] bool batch_version_check(const manifest::Manifest& manifest, const std::string& id,
                                       std::vector<BatchItemResult>& refusals, const InstalledNewer& installed_newer);

// Called after the helper installed `id` from `file`, so the command can forget that package.
using InstalledFn = std::function<void(const std::string& id, const std::filesystem::path& file)>;

// One helper request per id, in order, each waiting without a time-out. Blocking.
std::vector<BatchItemResult> batch_job(const std::string& op, const std::vector<std::string>& ids,
                                       const std::string& body, const std::string& sig, const ReadySnapshot& ready,
                                       const HelperCall& helper, const InstalledFn& installed);

// What the command reads and where it runs its job. Each reader copies under its state's lock.
struct BatchWorld {
  std::function<std::shared_ptr<const manifest::VerifiedList>()> fresh;
  std::optional<std::filesystem::path> data_dir;
  std::function<ReadySnapshot()> ready;
  std::function<std::string()> helper_state;
  // Runs the job on the pool for blocking work; none when the run time dropped it.
  std::function<std::optional<std::vector<BatchItemResult>>(std::function<std::vector<BatchItemResult>()>)>
      run_blocking;
  HelperCall helper;
  InstalledFn installed;
  std::function<manifest::Instant()> utc_now;
  InstalledNewer installed_newer;
};

// The results of the processed ids in the order given, then the newer-version refusals.
std::vector<BatchItemResult> batch_command(const std::string& op, std::vector<std::string> ids,
                                           const BatchWorld& world);

}  // namespace zv::install

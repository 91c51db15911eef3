// One product's installer: fetched into the downloads folder (public products from their route, owned
// products with the account's token), checked as the maker's genuine package, and then recorded so that a
// later install can hand it to the helper. Blocking: run it on the pool for blocking work.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "catalogue/manifest/manifest.h"
#include "install/download.h"
#include "install/ok_message.h"
#include "install/progress.h"
#include "install/sigcheck/tools.h"
#include "platform/http/http.h"

namespace zv::install {

// Why no token could be had: nobody is signed in (the download's own sign-in sentence), or another account
// failure with its sentence.
struct TokenFailure {
  bool signed_out = true;
  std::string sentence;
};
using TokenSource = std::function<std::expected<std::string, TokenFailure>()>;

struct DownloadJobInputs {
  std::string id;
  std::string name;
  std::string version;
  std::string access;
  manifest::Package mac;
  std::filesystem::path downloads;
};

struct DownloadJobWorld {
  http::NetConfig net;
  DownloadOptions download;
  sigcheck::CheckTools tools;
  TokenSource token;
  const std::atomic<bool>* cancel = nullptr;
  EmitFn emit;
  // Records the checked package for the id (replacing an earlier one).
  std::function<void(const std::string& id, const std::filesystem::path& file)> ready;
};

OkMessage download_job(const DownloadJobInputs& inputs, const DownloadJobWorld& world);

// Downloads of one product run one after another: both would write the same partial file. The second
// waits for the first and then usually finds the complete file, checks it and records it again.
class DownloadLanes {
 public:
  // Held while the download of `id` runs.
  std::unique_lock<std::mutex> enter(const std::string& id);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> lanes_;
};

}  // namespace zv::install

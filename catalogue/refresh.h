// The page's check of the product list: fetch the signed list and its signature from the maker's site,
// verify them strictly (not expired, not older than what was accepted before), store them in the cache
// files and answer with the catalogue view. Failures travel in the view as a notice with its fixed word.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <zv/build_settings.h>

#include "catalogue/catalog_view.h"
#include "catalogue/manifest/manifest.h"
#include "catalogue/manifest/verify.h"
#include "platform/http/http.h"

namespace zv::catalogue {

inline constexpr std::size_t list_limit_bytes = manifest::max_manifest_bytes;
inline constexpr std::size_t signature_limit_bytes = 1024;

using Clock = std::function<manifest::Instant()>;
inline manifest::Instant system_now() { return std::chrono::system_clock::now(); }

struct FeedCheck {
  CatalogView view;
  // The list that passed this check, with its body and signature exactly as received; none on a failure.
  std::shared_ptr<const manifest::VerifiedList> list;
};

// The blocking part of a refresh: network and files. Production callers pass `http::built_in_net()`.
FeedCheck feed_check_job(const std::optional<std::filesystem::path>& data_folder, const http::NetConfig& net,
                         const Clock& clock = system_now, std::string_view root_prefix = build::root_prefix);

// The notice of each failure kind ({site} filled with the site's host).
std::string offline_notice();
std::string not_published_notice();
std::string server_notice(std::uint16_t status);

}  // namespace zv::catalogue

// Whether the maker has published a newer ZEV VAND. Only a list that a refresh of this run fetched and
// verified counts: the cache on disk may be old or expired, and the update must match what `update_vand`
// will install.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <zv/build_settings.h>

#include "catalogue/manifest/manifest.h"

namespace zv::catalogue {

// `fresh` is the list held in `Fresh` (copied out under its lock by the caller), or null before the first
// successful refresh. The release is offered only when both versions are plain and the release is newer.
[[nodiscard]] std::optional<manifest::VandEntry> available_self_update(
    std::shared_ptr<const manifest::VerifiedList> fresh, std::string_view running_version = build::app_version);

// What the page is shown of an offered release.
struct UpdateOffer {
  std::string version;
  std::string note;                     // the English note, or empty
  std::optional<std::string> released;  // as published, or none

  bool operator==(const UpdateOffer&) const = default;
};

UpdateOffer update_offer(const manifest::VandEntry& entry);

// The "update" member of the reply: {"version":..,"note":..,"released":..}, or null without an offer.
nlohmann::ordered_json update_offer_json(const std::optional<UpdateOffer>& offer);

}  // namespace zv::catalogue

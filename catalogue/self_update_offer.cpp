/*
 * Decides whether the fetched list offers a newer build of this program, and turns that offer into
 * what the page shows and into its JSON member.
 */
#include "catalogue/self_update_offer.h"

#include "catalogue/english_note.h"
#include "base/version.h"

namespace zv::catalogue {

std::optional<manifest::VandEntry> available_self_update(std::shared_ptr<const manifest::VerifiedList> fresh,
                                                         std::string_view running_version) {
  if (!fresh || !fresh->manifest.vand) return std::nullopt;
  const manifest::VandEntry& entry = *fresh->manifest.vand;
  // Anything but Newer, including equal versions and versions that are not plain, offers nothing.
  if (base::plain_version_step(entry.version, running_version) != base::VersionStep::Newer) return std::nullopt;
  return entry;
}

UpdateOffer update_offer(const manifest::VandEntry& entry) {
  // A release with no English note is shown with an empty note.
  return UpdateOffer{entry.version, english_note(entry.notes).value_or(std::string()), entry.released};
}

nlohmann::ordered_json update_offer_json(const std::optional<UpdateOffer>& offer) {
  if (!offer) return nullptr;
  return nlohmann::ordered_json{
      {"version", offer->version},
      {"note", offer->note},
      {"released", offer->released ? nlohmann::ordered_json(*offer->released) : nlohmann::ordered_json(nullptr)},
  };
}

}  // namespace zv::catalogue

#include "catalogue/self_update_offer.h"

#include "catalogue/english_note.h"
#include "base/version.h"

namespace zv::catalogue {

std::optional<manifest::VandEntry> available_self_update(std::shared_ptr<const manifest::VerifiedList> fresh,
                                                         std::string_view running_version) {
  if (!fresh || !fresh->manifest.vand) return std::nullopt;
  const manifest::VandEntry& entry = *fresh->manifest.vand;
  if (!base::is_plain_version(entry.version) || !base::is_plain_version(running_version)) return std::nullopt;
  if (base::compare_version_parts(entry.version, running_version) <= 0) return std::nullopt;
  return entry;
}

UpdateOffer update_offer(const manifest::VandEntry& entry) {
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

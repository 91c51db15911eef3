/*
 * Checks when available_self_update offers a newer release from a refreshed manifest, and how
 * update_offer_json renders an offer. fresh_with builds a verified list from the default
 * development manifest, and either sets its release entry's version or removes the entry. Each
 * case therefore varies only that version against a running version. The table shows that both
 * versions must be three dot-separated plain numbers compared numerically: leading zeros are
 * allowed, while a pre-release suffix, two parts or a seven-digit part give no offer.
 */
#include <gtest/gtest.h>

#include "catalogue/self_update_offer.h"
#include "devsite/manifest_builder.h"

namespace zv::catalogue {
namespace {

std::shared_ptr<const manifest::VerifiedList> fresh_with(std::optional<std::string> vand_version) {
  auto list = std::make_shared<manifest::VerifiedList>();
  list->manifest = devsite::default_manifest();
  // With a version, the default manifest's release entry is kept and only its version text
  // changes.
  if (vand_version)
    list->manifest.vand->version = *vand_version;
  else
    list->manifest.vand.reset();
  return list;
}

// Parts compare as numbers, so 1.0.9 against 1.0.21 compares 9 with 21 and is not newer, although
// text order would put it after.
TEST(AvailableSelfUpdate, OfferedOnlyForAPlainNewerRelease) {
  struct Case {
    const char* name;
    std::optional<std::string> entry;
    std::string running;
    bool offered;
  } cases[] = {
      {"same version", "1.0.21", "1.0.21", false},
      {"next patch", "1.0.22", "1.0.21", true},
      {"next minor", "1.1.0", "1.0.21", true},
      {"next major", "2.0.0", "1.0.21", true},
      {"9 is less than 21", "1.0.9", "1.0.21", false},
      {"older", "0.9.99", "1.0.21", false},
      {"pre-release suffix", "1.0.22-beta", "1.0.21", false},
      {"running version not plain", "1.0.22", "1.0.21-dev", false},
      {"two parts", "1.1", "1.0.21", false},
      {"leading zeros are numbers", "01.00.022", "1.0.21", true},
      {"seven digits", "1.0.1000000", "1.0.21", false},
      {"no release entry", std::nullopt, "1.0.21", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto offer = available_self_update(fresh_with(c.entry), c.running);
    EXPECT_EQ(offer.has_value(), c.offered);
    // An offer carries the entry's version as written, so the leading-zeros case returns 01.00.022
    // unchanged.
    if (offer) {
      EXPECT_EQ(offer->version, *c.entry);
    }
  }
}

TEST(AvailableSelfUpdate, NothingBeforeASuccessfulRefresh) {
  EXPECT_EQ(available_self_update(nullptr, "1.0.21"), std::nullopt);
  EXPECT_EQ(available_self_update(nullptr), std::nullopt);
}

TEST(AvailableSelfUpdate, RunningVersionDefaultsToTheBuild) {
  EXPECT_TRUE(available_self_update(fresh_with("1.0.22")).has_value());
  EXPECT_FALSE(available_self_update(fresh_with("1.0.21")).has_value());
}

TEST(UpdateOffer, JsonOfTheOffer) {
  manifest::VandEntry entry = devsite::default_vand_entry();
  entry.version = "1.0.22";
  entry.released = "2026-12-01";
  entry.notes = {{"de", "Schneller."}, {"en", "Faster \"start\"."}};
  // The note is the English text. With only a German note it becomes an empty text, and a missing
  // release date becomes JSON null.
  EXPECT_EQ(update_offer_json(update_offer(entry)).dump(),
            R"({"version":"1.0.22","note":"Faster \"start\".","released":"2026-12-01"})");

  entry.notes = {{"de", "Schneller."}};
  entry.released.reset();
  EXPECT_EQ(update_offer_json(update_offer(entry)).dump(), R"({"version":"1.0.22","note":"","released":null})");
  // No offer serialises as JSON null, not as an empty object.
  EXPECT_EQ(update_offer_json(std::nullopt).dump(), "null");
}

}  // namespace
}  // namespace zv::catalogue

/*
 * Tests the store commands built on the catalogue. store_prices_json renders a StoreMap as JSON,
 * store_rejection_text gives each rejection's sentence, store_address builds the address to open,
 * and open_store runs an external opener with it. store_address takes a reader callback, and the
 * tests count its calls to show that only listen addresses read the catalogue. The opener tests
 * use recording_opener, which appends opened addresses to a log that read_when reads back, and a
 * devsite::Site whose request log shows when the catalogue was fetched.
 */
#include <gtest/gtest.h>

#include <string>

#include "catalogue/store_commands.h"
#include "devsite/demo.h"
#include "devsite/site.h"
#include "store_support.h"

namespace zv::catalogue {
namespace {

using store_test::read_file;
using store_test::read_when;
using store_test::recording_opener;
using store_test::TempDir;

// Members come in a fixed order, with ids in map order and prices as floating numbers, so 59
// prints as 59.0. An empty item prints nulls, an empty description and purchasable false.
TEST(StorePrices, WritesEveryMemberInOrderWithFloatingPrices) {
  StoreMap map;
  StoreItem full;
  full.usd = 59;
  full.eur = 54.5;
  full.original_usd = 79;
  full.description = "A \"warm\" compressor";
  full.purchasable = true;
  full.sale_ends = "2026-12-31T23:59:59Z";
  full.page = "/products/mapo";
  full.lab = false;
  map["mapo"] = full;
  map["fosk"] = StoreItem{};
  EXPECT_EQ(store_prices_json(map).dump(),
            R"({"fosk":{"usd":null,"eur":null,"original_usd":null,"description":"","purchasable":false,)"
            R"("sale_ends":null,"page":null,"lab":null},)"
            R"("mapo":{"usd":59.0,"eur":54.5,"original_usd":79.0,"description":"A \"warm\" compressor",)"
            R"("purchasable":true,"sale_ends":"2026-12-31T23:59:59Z","page":"/products/mapo","lab":false}})");
  EXPECT_EQ(store_prices_json({}).dump(), "{}");
}

// A failed fetch with no cache gives an empty map, which renders as an empty object.
TEST(StorePrices, OfflineWithoutCacheIsEmpty) {
  TempDir data;
  devsite::Site site;
  site.serve("/api/vand/catalog", devsite::Reply{.status = 503});
  EXPECT_EQ(store_prices_json(fetch_store_catalog(data.path(), site.net())).dump(), "{}");
}

TEST(StoreRejections, Sentences) {
  EXPECT_EQ(store_rejection_text(StoreRejection::UnknownProduct), "VAND could not find that product.");
  EXPECT_EQ(store_rejection_text(StoreRejection::NoPage), "This product has no page on zevaudio.example yet.");
  EXPECT_EQ(store_rejection_text(StoreRejection::BadLink), "VAND could not open that link.");
  EXPECT_EQ(store_rejection_text(StoreRejection::NoBrowser), "VAND could not open your browser.");
}

// An item with only page and lab set; the page defaults to a valid site path.
StoreItem paged(std::optional<bool> lab, std::optional<std::string> page = "/products/mapo") {
  StoreItem item;
  item.page = std::move(page);
  item.lab = lab;
  return item;
}

// The id is checked before the kind: more than 32 bytes, upper case, slashes and dots all give
// UnknownProduct, so Mapo with kind Buy never reaches BadLink. buy builds its address without
// reading. listen reads once and needs an item with a page and lab not false; every other outcome,
// including a failed read, is NoPage.
TEST(OpenStore, AddressesAndRejections) {
  using R = StoreRejection;
  struct Case {
    const char* name;
    std::string id;
    std::string kind;
    std::optional<StoreMap> store;  // what the store read gives; nothing: it failed
    std::expected<std::string, R> want;
    bool reads_store;
  } cases[] = {
      {"buy needs no catalogue", "mapo", "buy", StoreMap{}, "https://zevaudio.example/buy/mapo", false},
      {"buy of a 32-byte id",
       std::string(32, 'a'),
       "buy",
       {},
       "https://zevaudio.example/buy/" + std::string(32, 'a'),
       false},
      {"listen, lab absent", "mapo", "listen", StoreMap{{"mapo", paged({})}},
       "https://zevaudio.example/products/mapo#listen", true},
      {"listen, lab true", "mapo", "listen", StoreMap{{"mapo", paged(true)}},
       "https://zevaudio.example/products/mapo#listen", true},
      {"listen, lab false", "mapo", "listen", StoreMap{{"mapo", paged(false)}}, std::unexpected(R::NoPage), true},
      {"listen, no page", "mapo", "listen", StoreMap{{"mapo", paged(true, std::nullopt)}}, std::unexpected(R::NoPage),
       true},
      {"listen, no item", "mapo", "listen", StoreMap{{"vep", paged({})}}, std::unexpected(R::NoPage), true},
      {"listen, failed read", "mapo", "listen", std::nullopt, std::unexpected(R::NoPage), true},
      {"upper-case id, buy", "Mapo", "buy", {}, std::unexpected(R::UnknownProduct), false},
      {"upper-case id, listen", "Mapo", "listen", {}, std::unexpected(R::UnknownProduct), false},
      {"upper-case id, odd kind", "Mapo", "Buy", {}, std::unexpected(R::UnknownProduct), false},
      {"33-byte id", std::string(33, 'a'), "buy", {}, std::unexpected(R::UnknownProduct), false},
      {"empty id", "", "buy", {}, std::unexpected(R::UnknownProduct), false},
      {"id with a slash", "../x", "buy", {}, std::unexpected(R::UnknownProduct), false},
      {"id with a dot", "mapo.", "listen", {}, std::unexpected(R::UnknownProduct), false},
      {"kind Buy", "mapo", "Buy", {}, std::unexpected(R::BadLink), false},
      {"kind with a blank", "mapo", "buy ", {}, std::unexpected(R::BadLink), false},
      {"empty kind", "mapo", "", {}, std::unexpected(R::BadLink), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int reads = 0;
    // The reader counts its calls, so each case proves whether the catalogue was read.
    auto address = store_address(c.id, c.kind, [&] {
      ++reads;
      return c.store;
    });
    EXPECT_EQ(address, c.want);
    EXPECT_EQ(reads, c.reads_store ? 1 : 0);
  }
}

TEST(OpenStore, RunsTheOpenerWithTheAddressAlone) {
  TempDir dir;
  const auto log = dir / "opened.log";
  devsite::Site site;
  site.serve("/api/vand/catalog",
             devsite::Reply{.body = R"({"schema":1,"products":[{"id":"mapo","website":"/products/mapo"}]})"});
  // Wraps the fetch, which also writes the cache in dir, in the optional that store_address
  // expects.
  const StoreReader from_site = [&] { return std::optional(fetch_store_catalog(dir.path(), site.net())); };

  EXPECT_TRUE(open_store("mapo", "buy", from_site, recording_opener(dir.path(), log)));
  EXPECT_EQ(read_when(log, 1), "https://zevaudio.example/buy/mapo\n");
  // buy needs no catalogue, so the site has seen no request.
  EXPECT_TRUE(site.requests().empty());

  // An opener that finds no program for the address (xdg-open's 3) opened nothing.
  EXPECT_EQ(open_store("mapo", "listen", from_site, recording_opener(dir.path(), log, 3)),
            std::unexpected(StoreRejection::NoBrowser));
  // The log still gains the listen address, although the opener's exit status 3 is reported as
  // NoBrowser.
  EXPECT_EQ(read_when(log, 2), "https://zevaudio.example/buy/mapo\nhttps://zevaudio.example/products/mapo#listen\n");
  EXPECT_EQ(site.requests().size(), 1u);
  // The listen read also refreshed the cache.
  EXPECT_TRUE(std::filesystem::exists(dir / "store-v1.cache"));

  // A rejection never starts the opener.
  EXPECT_EQ(open_store("Mapo", "buy", from_site, recording_opener(dir.path(), log)),
            std::unexpected(StoreRejection::UnknownProduct));
  // vep is not in the served catalogue, so listen ends in NoPage after a fetch and before any
  // opener runs, leaving the log unchanged.
  EXPECT_EQ(open_store("vep", "listen", from_site, recording_opener(dir.path(), log)),
            std::unexpected(StoreRejection::NoPage));
  EXPECT_EQ(read_when(log, 2), "https://zevaudio.example/buy/mapo\nhttps://zevaudio.example/products/mapo#listen\n");
}

// A missing opener path and a file without an execute bit both give NoBrowser; buy never calls the
// reader.
TEST(OpenStore, OpenerThatCannotRun) {
  TempDir dir;
  const StoreReader unused = [] { return std::optional<StoreMap>(); };
  EXPECT_EQ(open_store("mapo", "buy", unused, dir / "no-such-opener"), std::unexpected(StoreRejection::NoBrowser));
  std::filesystem::path not_executable = dir / "plain-file";
  store_test::write_file(not_executable, "#!/bin/sh\n");
  ::chmod(not_executable.c_str(), 0644);
  // Not even root may run a file that has no execute bit at all.
  EXPECT_EQ(open_store("mapo", "buy", unused, not_executable), std::unexpected(StoreRejection::NoBrowser));
}

}  // namespace
}  // namespace zv::catalogue

namespace zv::catalogue {
namespace {

// The demo content serves eleven products, each with a USD price, a site page and a non-empty
// description.
TEST(StoreDemo, TheDemoSiteServesAPriceForEveryDemoProduct) {
  devsite::Site site;
  devsite::install_demo_content(site);
  StoreMap map = fetch_store_catalog(std::nullopt, site.net());
  ASSERT_EQ(map.size(), 11u);
  for (const char* id :
       {"mapo", "kelvo2", "yurk", "jorp2", "sarn-ul", "pul2", "wembo2", "vep", "zev-ganto", "zev-tandel", "fosk"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(map.contains(id));
    EXPECT_TRUE(map.at(id).usd.has_value());
    EXPECT_TRUE(map.at(id).page.has_value());
    EXPECT_FALSE(map.at(id).description.empty());
  }
}

}  // namespace
}  // namespace zv::catalogue

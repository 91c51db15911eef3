/*
 * Tests load_cached_feed, which turns a data folder's signed cache, last_seq and last_checked
 * files, plus bundles installed under a root folder, into a CatalogView. It also tests
 * catalog_view_json, which writes that view as JSON. The cache file is one signature line, a line
 * feed, then the list body, and the helpers here sign bodies with devsite keys and build a small
 * three-product list. Tests compare whole JSON output byte for byte, check that each bad cache is
 * refused as untrusted with its own message, and check that odd files in place of last_checked
 * neither block nor show up in the view.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>

#include <algorithm>
#include <future>

#include "catalog_test_support.h"
#include "catalogue/catalog_view.h"
#include "catalogue/manifest/cache_files.h"
#include "devsite/installed_bundles.h"
#include "devsite/manifest_builder.h"
#include "devsite/site.h"

namespace zv::catalogue {
namespace {

using catalogue_testing::at;
using catalogue_testing::TempDir;
using catalogue_testing::test_now;
using catalogue_testing::write_file;
namespace fs = std::filesystem;

// The view for a folder with no usable cache: every list field is empty, there are no rows, and
// the refusal is of kind first_run.
const std::string first_run_json =
    R"({"source":"","checked":null,"stale":false,"can_install":false,"notice":null,"notice_kind":null,"seq":0,)"
    R"("generated":"","expires":"","rows":[],)"
    R"("refused":"No product info yet. Connect to the internet so VAND can check.","refused_kind":"first_run"})";

// Writes the signature text, a line feed, then the body. Nothing is signed here, so tests can pair
// any body with any signature.
void write_cache(const fs::path& folder, const std::string& body, const std::string& sig) {
  write_file(folder / "feed-v1.cache", sig + "\n" + body);
}
// Signs with the default key of devsite::signature_text.
void write_signed_cache(const fs::path& folder, const std::string& body) {
  write_cache(folder, body, devsite::signature_text(body));
}

// On a writer failure the error is printed and an empty string is returned, so the comparison that
// follows fails too.
std::string json_of(const CatalogView& view) {
  auto json = catalog_view_json(view);
  EXPECT_TRUE(json.has_value()) << json.error();
  return json.value_or("");
}

// Three products whose ids sort differently as text and as "a" < "a-2" < "b".
devsite::ManifestBuilder three_products() {
  devsite::ManifestBuilder m;
  // With seq 7, a stored last_seq of 7 is accepted and a stored last_seq of 8 makes this list
  // count as older.
  m.manifest.seq = 7;
  // Drops the builder's default products so only the three below appear.
  m.manifest.products.clear();

  manifest::Product a = devsite::default_product("a", "ZEV Amp");
  a.version = "1.2.3";
  a.mac.files = {{"au", "ZEV Amp.component"}, {"vst3", "ZEV Amp.vst3"}};
  m.product("a") = a;

  manifest::Product a2 = devsite::default_product("a-2", "ZEV Amp 2");
  // Without a release date the row shows released as null.
  a2.released.reset();
  // The row shows the English note, whose quote and tab must come out escaped in the JSON.
  a2.notes = {{"de", "Erste Ausgabe."}, {"en", "Says \"hi\"\ttwice."}};
  // With no Mac files the row has no formats, and its overall state is unknown.
  a2.mac.files.clear();
  // The manual makes the row's manual flag true.
  a2.manual = devsite::asset_for("%PDF-1.4", "/manuals/a-2.pdf");
  m.product("a-2") = a2;

  manifest::Product b = devsite::default_product("b", "ZEV Bass");
  b.version = "2.0.0";
  // access is passed to the row as it stands.
  b.access = "owner";
  b.notes = {{"en", "Deeper."}};
  b.mac.files = {{"au", "ZEV Bass.component"}};
  // A previous version makes has_previous true.
  b.previous = manifest::Previous{"1.9.0", b.mac, b.win};
  m.product("b") = b;
  return m;
}

TEST(CatalogView, CachedListByteForByte) {
  TempDir data, root;
  write_signed_cache(data.path(), three_products().to_json());
  write_file(data / "last_seq", "7");
  // The leading space and trailing line feed are trimmed from the checked time that is shown.
  write_file(data / "last_checked", " 2026-11-20T09:30:00Z\n");
  // The Amp AU bundle reports 1.2.3, the list's version, so the row is up_to_date. Its VST3 bundle
  // is absent and shows null.
  const fs::path au =
      devsite::make_bundle(root.path(), "au", "ZEV Amp.component", devsite::xml_plist(devsite::bundle_info("1.2.3")));
  // Both timestamps are set to one fixed second so that installed_at in the expected JSON is
  // known.
  timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, au.c_str(), times, 0), 0);
  // The Bass bundle uses a binary plist and reports 2.1.0, above the list's 2.0.0, so the row's
  // overall state is newer.
  devsite::make_bundle(root.path(), "au", "ZEV Bass.component", devsite::binary_plist(devsite::bundle_info("2.1.0")));
  const fs::path bass = devsite::bundle_path(root.path(), "au", "ZEV Bass.component");
  ASSERT_EQ(::utimensat(AT_FDCWD, bass.c_str(), times, 0), 0);

  const std::string want =
      R"({"source":"cached","checked":"2026-11-20T09:30:00Z","stale":false,"can_install":false,)"
      R"("notice":null,"notice_kind":null,"seq":7,"generated":"2026-11-15T12:00:00Z",)"
      R"("expires":"2099-12-31T23:59:59Z","rows":[)"
      R"({"id":"a","name":"ZEV Amp","version":"1.2.3","released":"2026-11-01","note":"First release.",)"
      R"("access":"public","formats":[)"
      R"({"format":"au","name":"ZEV Amp.component","installed":"1.2.3","installed_at":1700000000},)"
      R"({"format":"vst3","name":"ZEV Amp.vst3","installed":null,"installed_at":null}],)"
      R"("overall":"up_to_date","has_previous":false,"manual":false},)"
      R"({"id":"a-2","name":"ZEV Amp 2","version":"1.0.0","released":null,"note":"Says \"hi\"\ttwice.",)"
      R"("access":"public","formats":[],"overall":"unknown","has_previous":false,"manual":true},)"
      R"({"id":"b","name":"ZEV Bass","version":"2.0.0","released":"2026-11-01","note":"Deeper.",)"
      R"("access":"owner","formats":[)"
      R"({"format":"au","name":"ZEV Bass.component","installed":"2.1.0","installed_at":1700000000}],)"
      R"("overall":"newer","has_previous":true,"manual":false}],)"
      R"("refused":null,"refused_kind":null})";
  // Rows come out in the order a, a-2, b.
  EXPECT_EQ(json_of(load_cached_feed(data.path(), test_now(), root.path().string())), want);
}

// A long list is scanned on several threads; every row must still be its own product's, in id order.
TEST(CatalogView, LongListKeepsOrderAndEachRowsOwnScan) {
  TempDir data, root;
  devsite::ManifestBuilder m;
  m.manifest.products.clear();
  // Uses 41 products, ids p0 to p40, enough that text order and number order differ.
  for (int i = 0; i < 41; ++i) {
    const std::string id = "p" + std::to_string(i);
    manifest::Product p = devsite::default_product(id, "ZEV P" + std::to_string(i));
    p.version = "1.0." + std::to_string(i);
    p.mac.files = {{"vst3", "ZEV P" + std::to_string(i) + ".vst3"}};
    m.product(id) = p;
    // Every third product is installed in its own version, so a row carrying another's scan shows.
    if (i % 3 == 0) {
      devsite::make_bundle(root.path(), "vst3", "ZEV P" + std::to_string(i) + ".vst3",
                           devsite::xml_plist(devsite::bundle_info(p.version)));
    }
  }
  write_signed_cache(data.path(), m.to_json());
  const CatalogView view = load_cached_feed(data.path(), test_now(), root.path().string());
  ASSERT_EQ(view.rows.size(), 41u);
  std::vector<std::string> ids;
  for (int i = 0; i < 41; ++i) ids.push_back("p" + std::to_string(i));
  // Sorting as text gives p0, p1, p10, …, p19, p2, p20, …, which is the order the rows must appear
  // in.
  std::sort(ids.begin(), ids.end());
  for (std::size_t r = 0; r < ids.size(); ++r) {
    SCOPED_TRACE(ids[r]);
    const CatalogRow& row = view.rows[r];
    EXPECT_EQ(row.id, ids[r]);
    // Recovers the number from the id, p10 → 10, to know which product's name and scan the row
    // must carry.
    const int i = std::stoi(ids[r].substr(1));
    ASSERT_EQ(row.formats.size(), 1u);
    EXPECT_EQ(row.formats[0].name, "ZEV P" + std::to_string(i) + ".vst3");
    if (i % 3 == 0) {
      EXPECT_EQ(row.formats[0].installed, row.version);
      EXPECT_EQ(row.overall, Overall::UpToDate);
    } else {
      EXPECT_FALSE(row.formats[0].installed.has_value());
      EXPECT_EQ(row.overall, Overall::NotInstalled);
    }
  }
}

TEST(CatalogView, FirstRunViews) {
  // No folder, an empty folder and a folder that does not exist all give the same first-run view.
  EXPECT_EQ(json_of(load_cached_feed(std::nullopt, test_now(), "")), first_run_json);

  TempDir empty;
  EXPECT_EQ(json_of(load_cached_feed(empty.path(), test_now(), "")), first_run_json);

  TempDir missing_folder;
  EXPECT_EQ(json_of(load_cached_feed(missing_folder / "not-created", test_now(), "")), first_run_json);

  // A cache without a line feed is no cache; the time of the last check is still shown.
  TempDir no_newline;
  write_file(no_newline / "feed-v1.cache", "manifest-20261115-a AAAA{}");
  // The fractional seconds show that checked is kept as trimmed text and is not parsed as a time.
  write_file(no_newline / "last_checked", "2026-11-19T08:00:00.5Z\n");
  const CatalogView v = load_cached_feed(no_newline.path(), test_now(), "");
  EXPECT_EQ(v.refused_kind, RefusedKind::FirstRun);
  EXPECT_EQ(v.checked, "2026-11-19T08:00:00.5Z");
}

TEST(CatalogView, CheckedIsNullUnlessItHoldsText) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: a folder in its place
    std::optional<std::string> want;
  } cases[] = {
      {"blanks and a line feed", " \t \n", std::nullopt},
      {"empty", "", std::nullopt},
      {"not UTF-8", "2026-11-20T09:30:00Z\xff", std::nullopt},
      {"a folder", std::nullopt, std::nullopt},
      {"no-break spaces around",
       "\xc2\xa0"
       "2026-11-20T09:30:00Z\xe3\x80\x80",
       "2026-11-20T09:30:00Z"},
      {"any text is shown", "yesterday", "yesterday"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    // Each case gets a fresh folder, so an earlier last_checked cannot carry over into the next.
    if (c.content)
      write_file(data / "last_checked", *c.content);
    else
      fs::create_directory(data / "last_checked");
    // Text that is empty after Unicode trimming, or that is not valid UTF-8, gives null. Any other
    // text is shown as it stands.
    EXPECT_EQ(load_cached_feed(data.path(), test_now(), "").checked, c.want);
  }
}

TEST(CatalogView, UntrustedCachesByRefusal) {
  const std::string good = three_products().to_json();
  const std::string check_again = " Check for updates to try again.";
  const std::string unconfirmed = "VAND could not confirm its product info came from ZEV AUDIO, so it ignored it.";

  devsite::ManifestBuilder schema3 = three_products();
  schema3.manifest.schema = 3;
  devsite::ManifestBuilder damaged_entry = three_products();
  // A two-part version makes this entry damaged while the rest of the list stays well formed.
  damaged_entry.product("a").version = "1.2";
  std::string too_large = good;
  // Pads with spaces just before the closing brace to 262145 bytes in all, one byte past 256 KiB.
  // The body is still valid JSON but is refused as too large.
  too_large.insert(too_large.size() - 1, std::string(262145 - good.size(), ' '));

  // Each case pairs a body and a signature line with an optional last_seq and the exact refusal
  // text. substr(20) drops the 20-character key id and its space, so two cases can put another id
  // in front of a signature. A newer format is the only refusal without the try-again hint.
  struct Case {
    const char* name;
    std::string body;
    std::string sig;
    std::string last_seq;
    std::string want;
  } cases[] = {
      {"body changed after signing", good + " ", devsite::signature_text(good), "", unconfirmed + check_again},
      {"signed by the other key under this id", good,
       "manifest-20261115-a " + devsite::signature_text(good, devsite::SigningKey::B).substr(20), "",
       unconfirmed + check_again},
      {"unknown key id", good, "manifest-20991231-z " + devsite::signature_text(good).substr(20), "",
       unconfirmed + check_again},
      {"empty signature line", good, "", "", unconfirmed + check_again},
      {"too large", too_large, devsite::signature_text(too_large), "",
       "VAND could not use its product info: it was too large to be genuine." + check_again},
      {"not JSON", "{\"schema\":2", devsite::signature_text("{\"schema\":2"), "",
       "VAND could not use its product info: it was damaged on the way." + check_again},
      {"newer format", schema3.to_json(), devsite::signature_text(schema3.to_json()), "",
       "VAND could not use its product info. A newer ZEV VAND is needed to read it."},
      {"older than last_seq", good, devsite::signature_text(good), "8",
       "VAND could not use its product info: it was older than what VAND already has." + check_again},
      {"damaged entry", damaged_entry.to_json(), devsite::signature_text(damaged_entry.to_json()), "",
       "VAND could not use its product info: it has a damaged entry." + check_again},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    write_cache(data.path(), c.body, c.sig);
    // last_seq is written only where a case sets it, and "8" is above the list's seq of 7.
    if (!c.last_seq.empty()) write_file(data / "last_seq", c.last_seq);
    write_file(data / "last_checked", "2026-11-20T09:30:00Z");
    const CatalogView v = load_cached_feed(data.path(), test_now(), "");
    // Whatever the reason, an untrusted view keeps only the checked time, and its rows, seq,
    // source and stale stay empty or false.
    EXPECT_EQ(v.refused, c.want);
    EXPECT_EQ(v.refused_kind, RefusedKind::Untrusted);
    EXPECT_EQ(v.checked, "2026-11-20T09:30:00Z");
    EXPECT_TRUE(v.rows.empty());
    EXPECT_EQ(v.seq, 0u);
    EXPECT_EQ(v.source, "");
    EXPECT_FALSE(v.stale);
  }
}

TEST(CatalogView, UntrustedViewByteForByte) {
  TempDir data;
  const std::string good = three_products().to_json();
  // One extra line feed after the signed body is enough to break the signature, so the cache is
  // refused.
  write_cache(data.path(), good + "\n", devsite::signature_text(good));
  // No last_checked file was written here, so checked is null.
  EXPECT_EQ(json_of(load_cached_feed(data.path(), test_now(), "")),
            R"({"source":"","checked":null,"stale":false,"can_install":false,"notice":null,"notice_kind":null,)"
            R"("seq":0,"generated":"","expires":"","rows":[],)"
            R"("refused":"VAND could not confirm its product info came from ZEV AUDIO, so it ignored it. )"
            R"(Check for updates to try again.","refused_kind":"untrusted"})");
}

TEST(CatalogView, ExpiredCacheIsShownStale) {
  TempDir data;
  devsite::ManifestBuilder m = three_products();
  m.manifest.expires = "2026-11-20T09:30:00Z";  // exactly now
  write_signed_cache(data.path(), m.to_json());
  const CatalogView v = load_cached_feed(data.path(), test_now(), "");
  // An expiry equal to now already counts as stale. A stale list still shows its rows, but nothing
  // can be installed from it.
  EXPECT_TRUE(v.stale);
  EXPECT_EQ(v.rows.size(), 3u);
  EXPECT_EQ(v.refused, std::nullopt);
  EXPECT_FALSE(v.can_install);
  EXPECT_EQ(v.source, "cached");

  // One second earlier it is still current.
  EXPECT_FALSE(load_cached_feed(data.path(), at("2026-11-20T09:29:59"), "").stale);
}

TEST(CatalogView, SequenceEqualToLastSeqIsAccepted) {
  TempDir data;
  write_signed_cache(data.path(), three_products().to_json());
  // last_seq equal to the list's seq, even with a trailing line feed, is accepted.
  write_file(data / "last_seq", "7\n");
  const CatalogView v = load_cached_feed(data.path(), test_now(), "");
  EXPECT_EQ(v.refused, std::nullopt);
  EXPECT_EQ(v.seq, 7u);
}

TEST(CatalogView, EveryLoadedViewLeavesRefreshFieldsEmpty) {
  TempDir cached, untrusted, damaged;
  write_signed_cache(cached.path(), three_products().to_json());
  write_cache(untrusted.path(), "{}", "x");
  // A 12-byte cache made of two non-UTF-8 bytes, a line feed, two NULs and text. It has a
  // signature line, but neither part is usable.
  write_file(damaged / "feed-v1.cache", std::string("\xff\xfe\n\0\0garbage", 12));
  for (const fs::path& folder : {cached.path(), untrusted.path(), damaged.path()}) {
    SCOPED_TRACE(folder.string());
    const CatalogView v = load_cached_feed(folder, test_now(), "");
    // Fields that only a refresh sets stay empty in each of the three loaded views, and each view
    // still serializes.
    EXPECT_FALSE(v.can_install);
    EXPECT_EQ(v.notice, std::nullopt);
    EXPECT_EQ(v.notice_kind, std::nullopt);
    EXPECT_TRUE(catalog_view_json(v).has_value());
  }
}

TEST(CatalogView, FifoInPlaceOfLastCheckedDoesNotBlock) {
  TempDir data;
  write_signed_cache(data.path(), three_products().to_json());
  // A FIFO with no writer would block a plain open of last_checked.
  ASSERT_EQ(::mkfifo((data / "last_checked").c_str(), 0600), 0);
  // Runs the load on its own thread so that the test can bound its wait at ten seconds.
  auto view = std::async(std::launch::async, [&] { return load_cached_feed(data.path(), test_now(), ""); });
  ASSERT_EQ(view.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The FIFO is not read as text, so checked is null.
  EXPECT_EQ(view.get().checked, std::nullopt);
}

TEST(CatalogViewJson, WriterFailureIsAValue) {
  CatalogView v;
  v.source = "cached";
  // The \xff byte makes the name invalid UTF-8, so writing fails and the error must carry text.
  v.rows.push_back(CatalogRow{.id = "a", .name = "bad \xff name"});
  const auto json = catalog_view_json(v);
  ASSERT_FALSE(json.has_value());
  EXPECT_FALSE(json.error().empty());
}

TEST(CatalogViewJson, RefreshFieldsAndLargeNumbers) {
  CatalogView v;
  v.source = "live";
  v.can_install = true;
  v.notice = "x";
  v.notice_kind = NoticeKind::NotPublished;
  // seq at 2^64 − 1 and installed_at at 2^63 − 1 must be written as exact integers.
  v.seq = 18446744073709551615ull;
  v.rows.push_back(CatalogRow{.id = "a", .formats = {{"app", "ZEV A.app", "1.0.0", 9223372036854775807}}});
  const std::string json = json_of(v);
  // The refresh fields come right before seq, in the order notice, notice_kind, seq.
  EXPECT_NE(json.find(R"("notice":"x","notice_kind":"not_published","seq":18446744073709551615,)"), std::string::npos);
  EXPECT_NE(json.find(R"("installed_at":9223372036854775807)"), std::string::npos);
}

}  // namespace
}  // namespace zv::catalogue

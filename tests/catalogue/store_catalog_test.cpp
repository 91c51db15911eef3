/*
 * Tests parse_store_catalog and fetch_store_catalog. The first turns a schema-1 catalogue document
 * into a map from product id to StoreItem; the second downloads the catalogue, keeps a cache file
 * and falls back to it. The first half feeds literal documents through catalog_with and only_item
 * to pin document rules, id and path checks, price ranges, text cuts and duplicate handling. The
 * second half serves replies from a devsite::Site and checks the returned map, the store-v1.cache
 * file in a temporary data folder, and that exactly one plain GET is sent. A body replaces the
 * cache only when it parses; otherwise a parsable old cache is the answer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/store_catalog.h"
#include "devsite/site.h"
#include "store_support.h"

namespace zv::catalogue {
namespace {

using store_test::read_file;
using store_test::TempDir;
using store_test::write_file;

// The caller supplies the comma-separated product elements without the surrounding brackets.
std::string catalog_with(const std::string& products) { return R"({"schema":1,"products":[)" + products + "]}"; }

// An item whose only non-default member is the USD price, for comparing against parsed maps.
StoreItem item_with(std::optional<double> usd = {}) {
  StoreItem item;
  item.usd = usd;
  return item;
}

// The map that one product element gives, or nothing when the element was skipped.
std::optional<StoreItem> only_item(const std::string& element) {
  auto map = parse_store_catalog(catalog_with(element));
  EXPECT_TRUE(map.has_value());
  // A skipped element leaves an empty map, reported as nothing; any other outcome must be exactly
  // one entry.
  if (!map || map->empty()) return std::nullopt;
  EXPECT_EQ(map->size(), 1u);
  return map->begin()->second;
}

// A missing or non-array products member is no error and yields an empty map. The schema must be
// the integer 1 as written, so 1.0 and 1e0 are rejected although they equal 1. Elements that are
// not objects are skipped without failing the document.
TEST(StoreCatalog, DocumentLevelRules) {
  struct Case {
    const char* name;
    std::string text;
    bool parses;
    std::size_t items;
  } cases[] = {
      {"schema 1 with a product", catalog_with(R"({"id":"mapo"})"), true, 1},
      {"schema 1 and nothing else", R"({"schema":1})", true, 0},
      {"products not an array", R"({"schema":1,"products":{"id":"mapo"}})", true, 0},
      {"schema 2", R"({"schema":2,"products":[{"id":"mapo"}]})", false, 0},
      {"schema as text", R"({"schema":"1","products":[{"id":"mapo"}]})", false, 0},
      {"schema as fraction", R"({"schema":1.0,"products":[{"id":"mapo"}]})", false, 0},
      {"schema as exponent", R"({"schema":1e0})", false, 0},
      {"schema missing", R"({"products":[{"id":"mapo"}]})", false, 0},
      {"top level an array", R"([{"schema":1}])", false, 0},
      {"syntax error", R"({"schema":1,)", false, 0},
      {"text after the document", R"({"schema":1} x)", false, 0},
      {"empty text", "", false, 0},
      {"elements that are not objects", catalog_with(R"(1,"mapo",null,[],{"id":"vep"})"), true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto map = parse_store_catalog(c.text);
    // ASSERT stops a case whose parse result differs, so the size check runs only on documents
    // that should parse.
    ASSERT_EQ(map.has_value(), c.parses);
    if (map) {
      EXPECT_EQ(map->size(), c.items);
    }
  }
}

// Judging by these cases, kept ids are lower-case ASCII letters, digits and hyphens. Upper case,
// an empty id, blanks, dots, underscores, a number, a missing id and an escaped non-ASCII letter
// each drop the element without failing the document.
TEST(StoreCatalog, ProductIds) {
  struct Case {
    const char* element;
    bool kept;
  } cases[] = {
      {R"({"id":"mapo"})", true},        {R"({"id":"zev-tandel"})", true}, {R"({"id":"kelvo2"})", true},
      {R"({"id":"Mapo"})", false},       {R"({"id":""})", false},          {R"({"id":"ma po"})", false},
      {R"({"id":"mapo."})", false},      {R"({"id":"ma_po"})", false},     {R"({"id":7})", false},
      {R"({"price":{"USD":1}})", false}, {R"({"id":"m\u00e4po"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    EXPECT_EQ(only_item(c.element).has_value(), c.kept);
  }
}

// USD is kept only as a JSON number from 0 up to but not including 100000, however it is spelled,
// so 100000.0 and 1e5 fail. An integer too large for an unsigned 64-bit value clears the price
// instead of failing the document.
TEST(StoreCatalog, PriceBoundaries) {
  struct Case {
    const char* price;
    std::optional<double> usd;
  } cases[] = {
      {R"({"USD":59})", 59.0},
      {R"({"USD":59.5})", 59.5},
      {R"({"USD":0})", 0.0},
      {R"({"USD":99999.99})", 99999.99},
      {R"({"USD":100000})", {}},
      {R"({"USD":100000.0})", {}},
      {R"({"USD":1e5})", {}},
      {R"({"USD":-1})", {}},
      {R"({"USD":-0.01})", {}},
      {R"({"USD":"59"})", {}},
      {R"({"USD":null})", {}},
      {R"({"USD":true})", {}},
      {R"({"USD":18446744073709551616})", {}},
      {R"({"EUR":59})", {}},
      {R"(59)", {}},
      {R"([59])", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.price);
    // Every case keeps the item: a bad price clears only usd.
    auto item = only_item(std::string(R"({"id":"mapo","price":)") + c.price + "}");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->usd, c.usd);
  }
  // Each price member stands on its own, and only "USD" of the original price is read.
  auto item = only_item(R"({"id":"mapo","price":{"USD":-5,"EUR":49},"originalPrice":{"USD":79,"EUR":69}})");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->usd, std::nullopt);
  EXPECT_EQ(item->eur, 49.0);
  EXPECT_EQ(item->original_usd, 79.0);
}

// The description is used when, after trimming blanks including no-break spaces, it has at least
// 40 bytes; otherwise the tagline is used. The chosen text keeps its original blanks, and either
// text is then cut to 600 characters.
TEST(StoreCatalog, DescriptionOrTagline) {
  const std::string b39(39, 'd'), b40(40, 'd');
  const std::string c700 = [] {
    std::string s;
    for (int i = 0; i < 700; ++i) s += "\xC3\xA9";  // two bytes each: the cut counts characters
    return s;
  }();
  // 600 two-byte characters are 1200 bytes, so the expected cut is the first 1200 of the 1400
  // bytes.
  const std::string c600 = c700.substr(0, 1200);
  // The first 40 bytes of c700 are only 20 characters, yet they pass the length test. This is why
  // that threshold counts bytes while the 600 cut counts characters.
  struct Case {
    const char* name;
    std::string members;
    std::string want;
  } cases[] = {
      {"39 bytes gives way to the tagline", R"("description":")" + b39 + R"(","tagline":"T")", "T"},
      {"39 bytes inside blanks still gives way", R"("description":"  )" + b39 + R"(\n","tagline":"T")", "T"},
      {"40 bytes is used with its blanks", R"("description":"  )" + b40 + R"( ","tagline":"T")", "  " + b40 + " "},
      {"no-break spaces are trimmed for the test", R"("description":"\u00a0)" + b39 + R"(","tagline":"T")", "T"},
      {"multi-byte characters count in bytes", R"("description":")" + c700.substr(0, 40) + R"(","tagline":"T")",
       c700.substr(0, 40)},
      {"short description and no tagline", R"("description":"short")", ""},
      {"empty tagline is taken", R"("description":"short","tagline":"")", ""},
      {"tagline that is not a text", R"("description":"short","tagline":5)", ""},
      {"description that is not a text", R"("description":["x"],"tagline":"T")", "T"},
      {"700-character description is cut to 600", R"("description":")" + c700 + R"(")", c600},
      {"700-character tagline is cut to 600", R"("tagline":")" + c700 + R"(")", c600},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The comma is added only when there are members, so the nothing case parses the bare id
    // object.
    auto item = only_item(R"({"id":"mapo")" + std::string(c.members.empty() ? "" : ",") + c.members + "}");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->description, c.want);
  }
}

// purchasable is true only for the JSON true, lab stays unset unless it is a boolean, and
// discountEndsAt and website must be texts. A 700-character date is cut to 600 like the
// descriptions.
TEST(StoreCatalog, FlagsDatesAndPages) {
  const std::string long_date(700, '9');
  auto item = only_item(R"({"id":"mapo","purchasable":true,"lab":false,"discountEndsAt":")" + long_date +
                        R"(","website":"/products/mapo"})");
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->purchasable);
  EXPECT_EQ(item->lab, false);
  EXPECT_EQ(item->sale_ends, std::string(600, '9'));
  EXPECT_EQ(item->page, "/products/mapo");

  item = only_item(R"({"id":"mapo","purchasable":"yes","lab":"true","discountEndsAt":5,"website":7})");
  ASSERT_TRUE(item);
  EXPECT_FALSE(item->purchasable);
  EXPECT_EQ(item->lab, std::nullopt);
  EXPECT_EQ(item->sale_ends, std::nullopt);
  EXPECT_EQ(item->page, std::nullopt);
}

// From these cases, a site path starts with one slash and uses lower-case ASCII letters and single
// slashes between segments; a trailing slash is allowed. A 64-byte path passes and a 65-byte one
// fails. Upper case, dots, doubled slashes, queries, fragments, blanks, non-ASCII bytes, an
// embedded NUL, a relative path and a full address all fail.
TEST(StoreCatalog, SitePaths) {
  struct Case {
    std::string path;
    bool site;
  } cases[] = {
      {"/products/mapo", true},
      {"/", true},
      {"/a/", true},
      {"/" + std::string(63, 'a'), true},
      {"/" + std::string(64, 'a'), false},
      {"/Products", false},
      {"/mapo.html", false},
      {"//mapo", false},
      {"", false},
      {"products/mapo", false},
      {"/products/../etc", false},
      {"/mapo?x=1", false},
      {"/mapo#listen", false},
      {"/ma po", false},
      {"https://elsewhere.example/", false},
      {"/m\xC3\xA4po", false},
      {std::string("/ma\0po", 6), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_site_path(c.path), c.site);
  }
  // A page that fails the test is dropped from the item; the item stays.
  auto item = only_item(R"({"id":"mapo","website":"/mapo.html","price":{"USD":5}})");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->page, std::nullopt);
  EXPECT_EQ(item->usd, 5.0);
}

// A later element with the same id replaces the earlier one whole rather than merging, so mapo
// gets tagline two and loses its USD 10.
TEST(StoreCatalog, LaterDuplicateWins) {
  auto map = parse_store_catalog(catalog_with(
      R"({"id":"mapo","price":{"USD":10}},{"id":"vep","price":{"USD":20}},{"id":"mapo","tagline":"two"})"));
  ASSERT_TRUE(map);
  ASSERT_EQ(map->size(), 2u);
  StoreItem second;
  second.description = "two";
  EXPECT_EQ(map->at("mapo"), second);
  EXPECT_EQ(map->at("vep"), item_with(20.0));
  // The map is in byte order of the ids whatever the document's order.
  EXPECT_EQ(map->begin()->first, "mapo");

  // An id is a text taken like any other: cut to 600 characters, so two that differ only later are one.
  map = parse_store_catalog(catalog_with(R"({"id":")" + std::string(600, 'a') + R"(b","tagline":"one"},)" +
                                         R"({"id":")" + std::string(600, 'a') + R"(c","tagline":"two"})"));
  ASSERT_TRUE(map);
  // Both 601-character ids shorten to the same 600 characters, leaving one entry whose description
  // comes from the second element.
  ASSERT_EQ(map->size(), 1u);
  EXPECT_EQ(map->begin()->first, std::string(600, 'a'));
  EXPECT_EQ(map->begin()->second.description, "two");
}

// 30000 nested arrays inside an unread member parse without harm, while 65536 unmatched opening
// brackets fail as a document.
TEST(StoreCatalog, DeepNestingIsHarmless) {
  std::string deep =
      R"({"schema":1,"products":[{"id":"mapo","x":)" + std::string(30000, '[') + std::string(30000, ']') + "}]}";
  auto map = parse_store_catalog(deep);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->size(), 1u);
  EXPECT_FALSE(parse_store_catalog(std::string(65536, '[')));

  // As deep as the read limit lets a catalogue be, arrays and objects: read, nothing recurses.
  const std::string head = R"({"schema":1,"products":[{"id":"mapo","x":)";
  // The room leaves space after the head for the three closing bytes that end the element, the
  // array and the document.
  const std::size_t room = store_read_limit - head.size() - 3;
  std::string objects = head;
  // Each level costs six bytes, five for its opening and one for its closing brace, and one byte
  // is kept for the innermost 1. The objects text is therefore at most store_read_limit and within
  // six bytes of it.
  const std::size_t levels = (room - 1) / 6;
  for (std::size_t i = 0; i < levels; ++i) objects += R"({"a":)";
  objects += "1" + std::string(levels, '}') + "}]}";
  // Arrays spend the room in bracket pairs, so an odd room leaves one byte unused.
  const std::string arrays = head + std::string(room / 2, '[') + std::string(room / 2, ']') + "}]}";
  for (const std::string& text : {arrays, objects}) {
    ASSERT_LE(text.size(), store_read_limit);
    // Both texts must come within six bytes of the limit, so the test reaches the deepest nesting
    // a catalogue can have.
    ASSERT_GE(text.size() + 6, store_read_limit);
    auto read = parse_store_catalog(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), 1u);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Fetching, the cache and the fallbacks

const std::string kOldCache = catalog_with(R"({"id":"vep","price":{"USD":19}})");
// The cache holds vep at 19 and the server body mapo at 59, so each result shows which source it
// came from.
const std::string kNewBody = catalog_with(R"({"id":"mapo","price":{"USD":59}})");

StoreMap old_map() { return {{"vep", item_with(19.0)}}; }
StoreMap new_map() { return {{"mapo", item_with(59.0)}}; }

// A body of exactly `size` bytes: a valid catalogue padded with blanks inside the document.
std::string catalogue_of_size(std::size_t size) {
  // The head lacks the document's closing brace, and blanks fill the gap before it; size must
  // exceed the head's length plus one.
  std::string head = R"({"schema":1,"products":[{"id":"mapo","price":{"USD":59}}])";
  return head + std::string(size - head.size() - 1, ' ') + "}";
}

// Every reply is labelled as JSON; status, body and headers come from the caller.
devsite::Reply reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  devsite::Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  r.content_type = "application/json";
  return r;
}

// What the cache file must hold after a fetch: the old contents, exactly the served body, or no
// file at all.
enum class CacheAfter { Unchanged, Body, Missing };

TEST(StoreFetch, FallsBackToTheCacheAndReplacesItOnlyWithParsedBodies) {
  const std::string elsewhere = "https://zevaudio.example/api/vand/catalog-moved";
  // Only status 200 with a parsable body counts. Redirects are not followed even though the moved
  // address serves a good body. A schema-1 document without products still replaces the cache and
  // empties the map. A 70000-byte body is cut at the read limit and no longer parses.
  struct Case {
    const char* name;
    devsite::Reply served;
    bool cache_before;
    StoreMap want;
    CacheAfter cache_after;
  } cases[] = {
      {"a good body replaces the cache", reply(200, kNewBody), true, new_map(), CacheAfter::Body},
      {"a good body creates the cache", reply(200, kNewBody), false, new_map(), CacheAfter::Body},
      {"301 is not followed", reply(301, "", {{"Location", elsewhere}}), true, old_map(), CacheAfter::Unchanged},
      {"302 is not followed", reply(302, "", {{"Location", elsewhere}}), true, old_map(), CacheAfter::Unchanged},
      {"307 is not followed", reply(307, "", {{"Location", elsewhere}}), true, old_map(), CacheAfter::Unchanged},
      {"a server error", reply(500, kNewBody), true, old_map(), CacheAfter::Unchanged},
      {"204 is not 200", reply(204, ""), true, old_map(), CacheAfter::Unchanged},
      {"a 70000-byte body is cut and does not parse", reply(200, catalogue_of_size(70000)), true, old_map(),
       CacheAfter::Unchanged},
      {"schema 1 without products empties and replaces", reply(200, R"({"schema": 1})"), true, {}, CacheAfter::Body},
      {"schema 2 falls back", reply(200, R"({"schema":2,"products":[{"id":"mapo"}]})"), true, old_map(),
       CacheAfter::Unchanged},
      {"schema as text falls back", reply(200, R"({"schema":"1"})"), true, old_map(), CacheAfter::Unchanged},
      {"not JSON falls back", reply(200, "<html>maintenance</html>"), true, old_map(), CacheAfter::Unchanged},
      {"not UTF-8 falls back", reply(200, catalog_with("{\"id\":\"mapo\",\"tagline\":\"\xFF\"}")), true, old_map(),
       CacheAfter::Unchanged},
      {"nothing to fall back to", reply(500, ""), false, {}, CacheAfter::Missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    // Each case gets a fresh folder, so a cache exists only when the case asks for one.
    if (c.cache_before) write_file(data / "store-v1.cache", kOldCache);
    devsite::Site site;
    site.serve("/api/vand/catalog", c.served);
    // Were a redirect followed, it would show as a second request and a new map.
    site.serve("/api/vand/catalog-moved", reply(200, kNewBody));
    EXPECT_EQ(fetch_store_catalog(data.path(), site.net()), c.want);
    const auto cache = data / "store-v1.cache";
    switch (c.cache_after) {
      case CacheAfter::Unchanged: EXPECT_EQ(read_file(cache), kOldCache); break;
      case CacheAfter::Body: EXPECT_EQ(read_file(cache), c.served.body); break;
      case CacheAfter::Missing: EXPECT_FALSE(std::filesystem::exists(cache)); break;
    }
    // Every case, failures included, makes exactly one GET with no body and a fixed user agent.
    auto log = site.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].path, "/api/vand/catalog");
    EXPECT_EQ(log[0].header("user-agent"), "ZEV-VAND");
    EXPECT_TRUE(log[0].body.empty());
  }
}

TEST(StoreFetch, ReadsExactlyTheLimit) {
  // 65536 bytes is still a whole catalogue; one byte more is cut off and no longer parses.
  for (std::size_t size : {std::size_t{65536}, std::size_t{65537}}) {
    SCOPED_TRACE(size);
    TempDir data;
    devsite::Site site;
    site.serve("/api/vand/catalog", reply(200, catalogue_of_size(size)));
    // 65536 bytes parse into one item and are cached. With 65537, the cut at 65536 drops the
    // closing brace, so nothing parses and no cache is written.
    EXPECT_EQ(fetch_store_catalog(data.path(), site.net()).size(), size == 65536 ? 1u : 0u);
    EXPECT_EQ(std::filesystem::exists(data / "store-v1.cache"), size == 65536);
  }
  // An endless body stops at the limit without waiting for the end.
  devsite::Site site;
  devsite::Reply endless;
  endless.chunked = true;
  // A chunked reply of 2^32 blanks: the read stops at the limit, the blanks do not parse, and the
  // old cache answers.
  endless.generated_size = 1ull << 32;
  endless.generate = [](std::uint64_t, char* out, std::size_t len) { std::fill_n(out, len, ' '); };
  site.serve("/api/vand/catalog", endless);
  TempDir data;
  write_file(data / "store-v1.cache", kOldCache);
  EXPECT_EQ(fetch_store_catalog(data.path(), site.net()), old_map());
}

// With a failing server, each odd cache counts as absent and gives an empty map: a truncated file,
// another schema, invalid UTF-8, a file over the read limit, a folder, and a symbolic link even to
// a good catalogue.
TEST(StoreFetch, DamagedOrOddCaches) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  } cases[] = {
      {"damaged", [](const auto& p) { write_file(p, kOldCache.substr(0, 20)); }},
      {"another schema", [](const auto& p) { write_file(p, R"({"schema":2})"); }},
      {"not UTF-8", [](const auto& p) { write_file(p, catalog_with("{\"id\":\"vep\",\"tagline\":\"\xC0\xAF\"}")); }},
      {"larger than any catalogue", [](const auto& p) { write_file(p, catalogue_of_size(65537)); }},
      {"a folder", [](const auto& p) { std::filesystem::create_directory(p); }},
      {"a link to a good catalogue",
       [](const auto& p) {
         write_file(p.parent_path() / "elsewhere", kOldCache);
         std::filesystem::create_symlink(p.parent_path() / "elsewhere", p);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    c.make(data / "store-v1.cache");
    devsite::Site site;
    site.serve("/api/vand/catalog", reply(503, ""));
    EXPECT_EQ(fetch_store_catalog(data.path(), site.net()), StoreMap{});
  }
}

// With a symbolic link at the cache path, the good body is still returned and the link's target
// keeps its contents.
TEST(StoreFetch, CacheWriteNeverFollowsALink) {
  TempDir data;
  const auto target = data / "not-ours";
  write_file(target, "keep");
  std::filesystem::create_symlink(target, data / "store-v1.cache");
  devsite::Site site;
  site.serve("/api/vand/catalog", reply(200, kNewBody));
  EXPECT_EQ(fetch_store_catalog(data.path(), site.net()), new_map());
  EXPECT_EQ(read_file(target), "keep");
}

// Without a data folder nothing is cached: a good reply gives its map, and a failing server gives
// an empty map.
TEST(StoreFetch, WithoutADataFolder) {
  devsite::Site site;
  site.serve("/api/vand/catalog", reply(200, kNewBody));
  EXPECT_EQ(fetch_store_catalog(std::nullopt, site.net()), new_map());
  site.serve("/api/vand/catalog", reply(500, ""));
  EXPECT_EQ(fetch_store_catalog(std::nullopt, site.net()), StoreMap{});
}

// Missing folders on the data path are created before the cache is written.
TEST(StoreFetch, CreatesMissingDataFolders) {
  TempDir root;
  const auto data = root / "Library/Application Support/com.zevaudio.vand";
  devsite::Site site;
  site.serve("/api/vand/catalog", reply(200, kNewBody));
  EXPECT_EQ(fetch_store_catalog(data, site.net()), new_map());
  EXPECT_EQ(read_file(data / "store-v1.cache"), kNewBody);
}

// A server certified by another authority is treated like a failing one: the cache answers and is
// not rewritten.
TEST(StoreFetch, UntrustedServerUsesTheCache) {
  devsite::Site stranger(devsite::Options{.other_ca = true});
  stranger.serve("/api/vand/catalog", reply(200, kNewBody));
  TempDir data;
  write_file(data / "store-v1.cache", kOldCache);
  EXPECT_EQ(fetch_store_catalog(data.path(), stranger.net()), old_map());
  EXPECT_EQ(read_file(data / "store-v1.cache"), kOldCache);
}

}  // namespace
}  // namespace zv::catalogue

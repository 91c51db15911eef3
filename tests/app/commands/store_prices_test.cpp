// The store commands as the dispatcher runs them, through the application handle.
#include <gtest/gtest.h>

#include <future>

#include "app/commands/commands.h"
#include "tests/app/commands/support.h"
#include "app/handle.h"
#include "app/run_app.h"
#include "devsite/site.h"
#include "tests/catalogue/store_support.h"

namespace zv::app {
namespace {

using store_test::read_file;
using store_test::TempDir;

using command_testing::Answer;
using command_testing::call;

// Each test gets its own temporary home folder and local site, and builds its handle from both;
// members start in declaration order, so `handle` must stay below `home` and `site`, which
// `make_handle` reads.
class StoreCommandBodies : public ::testing::Test {
 protected:
  TempDir home;
  devsite::Site site;
  Handle handle = make_handle();

  Handle make_handle() { return command_testing::handle_for_home(home.path(), site.net()); }
  // The command keeps the catalogue body here, under the test's home; the tests compare this file
  // with the body the site served, byte for byte.
  std::filesystem::path cache() const { return home / "Library/Application Support/com.zevaudio.vand/store-v1.cache"; }
  Answer store_prices() {
    return call([&](webview::Responder r) { commands::store_prices(handle, std::move(r)); });
  }
  Answer open_store(std::string id, std::string kind) {
    return call([&](webview::Responder r) { commands::open_store(handle, id, kind, std::move(r)); });
  }
};

// The first call reads the site, answers with the converted view and stores the raw body; the
// second call, after the site starts failing, gives the same answer from that file. Members the
// body lacks come back as null, false or "", and the price 59 becomes 59.0.
TEST_F(StoreCommandBodies, PricesFromTheSiteThenFromTheCache) {
  const std::string body = R"({"schema":1,"products":[{"id":"mapo","price":{"USD":59},"website":"/products/mapo"}]})";
  site.serve("/api/vand/catalog", devsite::Reply{.body = body});
  const Answer want{true, R"({"mapo":{"usd":59.0,"eur":null,"original_usd":null,"description":"",)"
                          R"("purchasable":false,"sale_ends":null,"page":"/products/mapo","lab":null}})"};
  EXPECT_EQ(store_prices(), want);
  EXPECT_EQ(read_file(cache()), body);

  // A 502 is a failed fetch, so the answer must come from the cache written by the call above.
  site.serve("/api/vand/catalog", devsite::Reply{.status = 502});
  EXPECT_EQ(store_prices(), want);
}

// With neither a reachable site nor a cache file, the command still succeeds, with an empty object
// rather than an error.
TEST_F(StoreCommandBodies, OfflineWithoutACacheRepliesAnEmptyObject) {
  site.serve("/api/vand/catalog", devsite::Reply{.status = 503});
  EXPECT_EQ(store_prices(), (Answer{true, "{}"}));
}

TEST_F(StoreCommandBodies, RejectionsCarryTheirSentences) {
  site.serve(
      "/api/vand/catalog",
      devsite::Reply{.body = R"({"schema":1,"products":[{"id":"mapo","website":"/products/mapo","lab":false}]})"});
  // Ids are matched exactly, so "Mapo" is unknown; an id of 33 characters is refused the same way.
  EXPECT_EQ(open_store("Mapo", "buy"), (Answer{false, R"("VAND could not find that product.")"}));
  EXPECT_EQ(open_store(std::string(33, 'a'), "listen"), (Answer{false, R"("VAND could not find that product.")"}));
  EXPECT_EQ(open_store("mapo", "Buy"), (Answer{false, R"("VAND could not open that link.")"}));
  // None of the three refusals above reached the site: they are decided before any request.
  EXPECT_TRUE(site.requests().empty());
  // A known id with a valid kind is refused only after the catalogue is fetched, which makes
  // exactly one request and leaves a cache file behind.
  EXPECT_EQ(open_store("mapo", "listen"), (Answer{false, R"("This product has no page on zevaudio.example yet.")"}));
  EXPECT_EQ(site.requests().size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(cache()));
}

}  // namespace
}  // namespace zv::app

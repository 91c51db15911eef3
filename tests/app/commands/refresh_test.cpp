// The catalogue's commands as the dispatcher runs them: `refresh` fills `Fresh` only on success, `catalog`
// answers from the cache files, and `vand_state` offers a release only from what `Fresh` holds.
#include <gtest/gtest.h>

#include <future>

#include "app/commands/commands.h"
#include "tests/app/commands/support.h"
#include "app/handle.h"
#include "app/run_app.h"
#include "app/states.h"
#include "tests/catalogue/catalog_test_support.h"
#include "devsite/manifest_builder.h"
#include "devsite/site.h"

namespace zv::app {
namespace {

using catalogue_testing::TempDir;

using command_testing::Answer;
using command_testing::call;

// Each test gets its own home and site. Members are initialised in order, so home and site exist
// before make_handle uses them.
class CatalogueCommands : public ::testing::Test {
 protected:
  TempDir home;
  devsite::Site site;
  Handle handle = make_handle();

  Handle make_handle() { return command_testing::handle_for_home(home.path(), site.net()); }

  // Serves a signed list with the given sequence number and release version. The release date and
  // the English note are fixed, and both appear in offer_22.
  void serve_list(std::uint64_t seq, const std::string& vand_version) {
    devsite::ManifestBuilder m;
    m.manifest.seq = seq;
    m.manifest.vand->version = vand_version;
    m.manifest.vand->released = "2026-12-01";
    m.manifest.vand->notes = {{"en", "Faster start."}};
    site.serve_signed_list(m.to_json());
  }
  std::string vand_state() {
    return call([&](webview::Responder r) { commands::vand_state(handle, std::move(r)); }).json;
  }
  Answer refresh() {
    return call([&](webview::Responder r) { commands::refresh(handle, std::move(r)); });
  }
  // Returns the shared list, read under Fresh's lock. A nullptr means no refresh has succeeded
  // yet.
  std::shared_ptr<const manifest::VerifiedList> fresh() {
    Fresh& f = handle.state<Fresh>();
    std::lock_guard lock(f.mutex);
    return f.list;
  }
};

// Both strings report running version 1.0.21 and can_update true. Only the update member differs
// between them.
const std::string no_offer = R"({"version":"1.0.21","update":null,"can_update":true,"after_update":null})";
const std::string offer_22 =
    R"({"version":"1.0.21","update":{"version":"1.0.22","note":"Faster start.","released":"2026-12-01"},)"
    R"("can_update":true,"after_update":null})";

TEST_F(CatalogueCommands, OfferFollowsTheListThatRefreshVerified) {
  // Before any refresh there is no offer, whatever the site or the cache holds.
  serve_list(3, "1.0.22");
  // A list is being served, but no refresh has run yet, so Fresh is empty and nothing is offered.
  EXPECT_EQ(vand_state(), no_offer);

  const Answer first = refresh();
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_NE(first.json.find(R"("source":"live","checked":")"), std::string::npos) << first.json;
  EXPECT_NE(first.json.find(R"("can_install":true)"), std::string::npos);
  ASSERT_NE(fresh(), nullptr);
  EXPECT_EQ(fresh()->manifest.seq, 3u);
  EXPECT_EQ(vand_state(), offer_22);

  // A failed refresh keeps the list of the earlier one, and with it the offer.
  site.serve("/api/updates/v2.json", devsite::Reply{.status = 500}, "zevaudio.example");
  // The 500 makes refresh fall back to the cache. It still answers ok, but with can_install false
  // and a server notice, and Fresh keeps seq 3.
  const Answer failed = refresh();
  ASSERT_TRUE(failed.ok);
  EXPECT_NE(failed.json.find(R"("source":"cached")"), std::string::npos) << failed.json;
  EXPECT_NE(failed.json.find(R"("can_install":false,"notice":"zevaudio.example had a problem (500). )"
                             R"(Try again in a few minutes.","notice_kind":"server","seq":3,)"),
            std::string::npos)
      << failed.json;
  EXPECT_EQ(fresh()->manifest.seq, 3u);
  EXPECT_EQ(vand_state(), offer_22);

  // The next successful refresh replaces it: a list naming the running version offers nothing.
  serve_list(4, "1.0.21");
  ASSERT_TRUE(refresh().ok);
  EXPECT_EQ(fresh()->manifest.seq, 4u);
  EXPECT_EQ(vand_state(), no_offer);
}

TEST_F(CatalogueCommands, CatalogAnswersFromTheCacheFiles) {
  const Answer before = call([&](webview::Responder r) { commands::catalog(handle, std::move(r)); });
  ASSERT_TRUE(before.ok);
  // With no cache file yet, catalog refuses with the first_run kind.
  EXPECT_NE(before.json.find(R"("refused_kind":"first_run")"), std::string::npos);

  serve_list(8, "1.0.21");
  ASSERT_TRUE(refresh().ok);
  site.remove("/api/updates/v2.json", "zevaudio.example");  // catalog never asks the site
  const Answer after = call([&](webview::Responder r) { commands::catalog(handle, std::move(r)); });
  ASSERT_TRUE(after.ok);
  EXPECT_NE(after.json.find(R"("source":"cached")"), std::string::npos) << after.json;
  // A cache answer reports can_install false with no notice, unlike the live answer that refresh
  // gave.
  EXPECT_NE(after.json.find(R"("can_install":false,"notice":null,"notice_kind":null,"seq":8,)"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(home / "Library/Application Support/com.zevaudio.vand/feed-v1.cache"));
}

TEST_F(CatalogueCommands, FirstStartWithoutNetwork) {
  Handle offline = [&] {
    auto states = std::make_shared<StateStore>();
    register_states(*states);
    HandleOptions options;
    options.net = http::loopback_net(1);  // nothing listens on port 1
    const std::string folder = home.path().string();
    options.home = HomeSources{[folder] { return std::optional<std::string>(folder); }, [] { return std::nullopt; }};
    return Handle(states, options);
  }();
  // Refresh still answers ok when the network fails. The failure is carried in notice, notice_kind
  // and refused.
  const Answer a = call([&](webview::Responder r) { commands::refresh(offline, std::move(r)); });
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(
      a.json,
      R"({"source":"","checked":null,"stale":false,"can_install":false,)"
      R"("notice":"VAND could not reach zevaudio.example. Check your internet connection.",)"
      R"("notice_kind":"offline","seq":0,"generated":"","expires":"","rows":[],)"
      R"("refused":"No product info yet. Connect to the internet so VAND can check.","refused_kind":"first_run"})");
  Fresh& f = offline.state<Fresh>();
  std::lock_guard lock(f.mutex);
  // The failed first refresh leaves Fresh without any list.
  EXPECT_EQ(f.list, nullptr);
}

}  // namespace
}  // namespace zv::app

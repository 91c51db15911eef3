// `download` and `cancel_download` through a real application handle, against the local maker site.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/commands/commands.h"
#include "install/sigcheck/installer_check.h"
#include "tests/app/commands/install_support.h"

namespace zv::app {
namespace {

using command_testing::call;
using namespace install_testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(DownloadCommand, NeedsThisRunsListAndAKnownProduct) {
  World w;
  Products p(w.site);
  Handle h = w.make_handle();
  // A cached list from an earlier run does not count.
  fs::create_directories(w.data);
  // The cache file holds a signed list in the form the site serves, yet download still asks for a
  // fresh check. Only a refresh done through this handle enables downloads.
  testing::write_file(w.data / "feed-v1.cache", devsite::signature_text(p.m.to_json()) + "\n" + p.m.to_json());
  EXPECT_EQ(download(h, "mapo"), ok_message(false, kCheckFirst));
  install_testing::refresh(h);
  // Product ids are matched exactly, so "Mapo" is unknown although "mapo" is listed.
  EXPECT_EQ(download(h, "Mapo"),
            ok_message(false, "VAND could not find that product. Check for updates, then try again."));
  EXPECT_TRUE(w.site.requests().size() == 2);  // the list and its signature only
}

TEST(DownloadCommand, DownloadsChecksAndRecordsThePackage) {
  Refreshed run;
  auto& [w, p, h] = run;
  EXPECT_EQ(download(h, "mapo"), ok_message(true, "MAPO 1.0.0 is downloaded and checked as genuine. Press Install."));
  // The file is named from the product id and the first 16 hex digits of its SHA-256, as mapo_file
  // builds it.
  const fs::path file = w.downloads / p.mapo_file();
  EXPECT_TRUE(testing::read_file(file) == p.mapo);
  EXPECT_EQ(ready(h), (std::map<std::string, fs::path>{{"mapo", file}}));
  const auto events = w.shell.events();
  ASSERT_GE(events.size(), 3u);
  const std::string size = std::to_string(p.mapo.size());
  // Progress reaches the page as "download" events. The first carries phase download with done 0.
  // The last carries phase check with done equal to total, the package size in bytes.
  EXPECT_EQ(events.front(), (std::pair<std::string, std::string>{
                                "download", R"({"id":"mapo","phase":"download","done":0,"total":)" + size + "}"}));
  EXPECT_EQ(events.back(), (std::pair<std::string, std::string>{"download", R"({"id":"mapo","phase":"check","done":)" +
                                                                                size + R"(,"total":)" + size + "}"}));

  // Again: the complete file is found, checked and recorded again.
  EXPECT_EQ(download(h, "mapo")["ok"], true);
  EXPECT_EQ(ready(h).at("mapo"), file);
}

TEST(DownloadCommand, RejectedPackageIsDeletedAndReadyKeepsItsEntry) {
  Refreshed run;
  auto& [w, p, h] = run;
  ASSERT_EQ(download(h, "mapo")["ok"], true);
  const auto before = ready(h);

  World unsigned_world;
  // This world's fake signature check reports no signature, so its download fails as not developer
  // signed.
  unsigned_world.pkgutil_status = "Status: no signature";
  Products p2(unsigned_world.site);
  Handle h2 = unsigned_world.make_handle();
  install_testing::refresh(h2);
  {
    // An entry from an earlier download is planted first, to show that a rejected file neither
    // replaces nor erases it.
    Ready& r = h2.state<Ready>();
    std::lock_guard lock(r.mutex);
    r.installers["mapo"] = "/earlier/mapo.pkg";
  }
  EXPECT_EQ(download(h2, "mapo"),
            ok_message(false, sigcheck::installer_error_text(sigcheck::InstallerCheck::NotDeveloperSigned)));
  EXPECT_FALSE(fs::exists(unsigned_world.downloads / p2.mapo_file()));
  EXPECT_EQ(ready(h2).at("mapo"), "/earlier/mapo.pkg");
  // Each handle keeps its own Ready state, so the first world's entry is unchanged.
  EXPECT_EQ(ready(h), before);
}

TEST(DownloadCommand, OwnedProductWhileSignedOutAsksToSignInWithoutARequest) {
  Refreshed run;
  auto& [w, p, h] = run;
  // Clearing the log first lets the next check prove that the sign-in refusal came without any
  // request.
  w.site.clear_requests();
  EXPECT_EQ(download(h, "kelvo"), ok_message(false, "Sign in to download this product."));
  EXPECT_TRUE(w.site.requests().empty());

  // Signed in: the token goes to the account route.
  {
    Session& s = h.state<Session>();
    std::lock_guard lock(s.mutex);
    s.token = SessionToken{"tok-123", std::chrono::steady_clock::now() + 1h};
  }
  EXPECT_EQ(download(h, "kelvo"),
            ok_message(true, "KELVO 2 1.0.0 is downloaded and checked as genuine. Press Install."));
  const auto requests = w.site.requests();
  ASSERT_FALSE(requests.empty());
  // The log was cleared, so front() is the signed-in download's first request. The owned product
  // goes through the account route, with the session token as a Bearer header.
  EXPECT_EQ(requests.front().path, "/api/vand/download/kelvo/mac");
  EXPECT_EQ(requests.front().header("authorization"), "Bearer tok-123");
}

TEST(DownloadCommand, PublicRouteRules) {
  World w;
  Products p(w.site);
  // A product whose route is exactly /account is refused as needing sign-in. A route below it,
  // /account/files/mapo.pkg, downloads with no session.
  p.m.manifest.products["mapo"].mac.route = "/account";
  p.m.manifest.products["acct"] = p.m.manifest.products["mapo"];
  p.m.manifest.products["acct"].name = "ACCT";
  p.m.manifest.products["acct"].mac.route = "/account/files/mapo.pkg";
  devsite::serve_download(w.site, "/account/files/mapo.pkg", p.mapo);
  w.site.serve_signed_list(p.m.to_json());
  Handle h = w.make_handle();
  install_testing::refresh(h);
  EXPECT_EQ(download(h, "mapo"), ok_message(false, "Sign in to download this product."));
  EXPECT_EQ(download(h, "acct"), ok_message(true, "ACCT 1.0.0 is downloaded and checked as genuine. Press Install."));
}

// Two products downloading slowly: a cancel ends both; a download started after it runs to the end.
TEST(DownloadCommand, CancelEndsEveryRunningProductDownload) {
  World w;
  Products p(w.site);
  // For a body near 2 << 20 bytes, 16 KiB chunks at 20 ms each make about 128 chunks, roughly 2.5
  // s per transfer. That is long enough for the cancel to arrive mid-body.
  const std::string big = install_testing::stapled_package(2 << 20);
  p.m.manifest.products["mapo"].mac = devsite::package_for(big, "/slow/mapo.pkg");
  // Made public so its download needs no sign-in. Its body is one byte longer, so the two packages
  // have different hashes.
  p.m.manifest.products["kelvo"].access = "public";
  p.m.manifest.products["kelvo"].mac = devsite::package_for(big + "k", "/slow/kelvo.pkg");
  for (auto [route, body] : {std::pair{"/slow/mapo.pkg", big}, std::pair{"/slow/kelvo.pkg", big + "k"}}) {
    w.site.on(route, [body](const devsite::Request&) {
      devsite::Reply r;
      r.body = body;
      r.chunk_size = 16 * 1024;
      r.delay_per_chunk = 20ms;
      return r;
    });
  }
  w.site.serve_signed_list(p.m.to_json());
  Handle h = w.make_handle();
  install_testing::refresh(h);

  auto first = std::async(std::launch::async, [&] { return download(h, "mapo"); });
  auto second = std::async(std::launch::async, [&] { return download(h, "kelvo"); });
  // Both bodies have started when each has sent its first progress event.
  for (int i = 0; i < 500; ++i) {
    int started = 0;
    for (const auto& e : w.shell.events()) started += e.first == "download";
    if (started >= 2) break;
    std::this_thread::sleep_for(10ms);
  }
  call([&](webview::Responder r) { commands::cancel_download(h, std::move(r)); });
  EXPECT_EQ(first.get(), ok_message(false, "Download cancelled."));
  EXPECT_EQ(second.get(), ok_message(false, "Download cancelled."));
  EXPECT_TRUE(ready(h).empty());

  // The next download clears the flag and resumes from its partial file.
  w.site.serve("/slow/mapo.pkg", devsite::Reply{});
  devsite::serve_download(w.site, "/slow/mapo.pkg", big);
  EXPECT_EQ(download(h, "mapo")["ok"], true);
}

// Two downloads of one product at once take turns: the second finds the complete file.
TEST(DownloadCommand, SameProductTwiceAtOnceIsSerialised) {
  Refreshed run;
  auto& [w, p, h] = run;
  w.site.clear_requests();
  auto a = std::async(std::launch::async, [&] { return download(h, "mapo"); });
  auto b = std::async(std::launch::async, [&] { return download(h, "mapo"); });
  const auto success = ok_message(true, "MAPO 1.0.0 is downloaded and checked as genuine. Press Install.");
  EXPECT_EQ(a.get(), success);
  EXPECT_EQ(b.get(), success);
  int transfers = 0;
  // Two successes with a single request for the package path show that the second call found the
  // finished file instead of transferring it again.
  for (const auto& r : w.site.requests()) transfers += r.path == "/files/mapo-1.0.0.pkg";
  EXPECT_EQ(transfers, 1);
}

}  // namespace
}  // namespace zv::app

// The install commands through a real application handle: download, cancel_download, batch,
// helper_state, helper_register and update_vand, against the local maker site and a fake helper.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/commands/commands.h"
#include "install/sigcheck/installer_check.h"
#include "tests/app/commands/install_support.h"

namespace zv::app {
namespace {

using command_testing::call;
using install_testing::World;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The refusal shown when a download or update is tried before a successful refresh in this run. It
// names the build's site host.
const std::string kCheckFirst =
    "Check for updates first. VAND only installs what it has just checked with " + std::string(build::site_host) + ".";

// A list with a public product "mapo" and an owned one "kelvo", their packages served by the storage host.
struct Products {
  // Different sizes and fill bytes give each package its own hash, and so its own file name.
  std::string mapo = install_testing::stapled_package(4000);
  std::string kelvo = install_testing::stapled_package(3000, 'k');
  std::string vand = install_testing::stapled_package(5000, 'v');
  devsite::ManifestBuilder m;

  // Builds a list holding only mapo and kelvo plus the application's own release at vand_version,
  // and serves every route the tests use. It serves the signed list last, after all the package
  // routes.
  explicit Products(devsite::Site& site, const std::string& vand_version = "1.0.22") {
    m.manifest.products.clear();
    m.manifest.products["mapo"] = devsite::default_product("mapo", "MAPO");
    m.manifest.products["mapo"].mac = devsite::package_for(mapo, "/files/mapo-1.0.0.pkg");
    m.manifest.products["mapo"].mac.files = {{"au", "MAPO.component"}};
    m.manifest.products["kelvo"] = devsite::default_product("kelvo", "KELVO 2");
    // Owner access makes download ask for sign-in when the session holds no token.
    m.manifest.products["kelvo"].access = "owner";
    m.manifest.products["kelvo"].mac = devsite::package_for(kelvo, "/files/kelvo.pkg");
    m.manifest.vand->version = vand_version;
    m.manifest.vand->mac = devsite::asset_for(vand, "/files/zev-vand-" + vand_version + ".pkg");
    devsite::serve_download(site, "/files/mapo-1.0.0.pkg", mapo);
    devsite::serve_download(site, "/files/kelvo.pkg", kelvo);
    // The account route serves the same bytes as /files/kelvo.pkg, so a signed-in download passes
    // the hash check.
    devsite::serve_download(site, "/api/vand/download/kelvo/mac", kelvo);
    devsite::serve_download(site, m.manifest.vand->mac.route, vand);
    site.serve_signed_list(m.to_json());
  }
  // The expected file name is the id, a dash, the first 16 hex digits of the package's SHA-256,
  // then .pkg.
  std::string mapo_file() const { return "mapo-" + m.manifest.products.at("mapo").mac.sha256.substr(0, 16) + ".pkg"; }
};

// A run of the application after a successful refresh (unless asked not to refresh).
struct Refreshed {
  // Declaration order matters. p serves its routes on w.site and h comes from w.make_handle(), so
  // w must be built first, and tests unpack the three with a structured binding in this order.
  World w;
  Products p;
  Handle h;
  explicit Refreshed(const std::string& vand_version = "1.0.22", bool refreshed = true)
      : p(w.site, vand_version), h(w.make_handle()) {
    // Passing refreshed as false leaves the handle without this run's list, for tests of that
    // refusal.
    if (refreshed) install_testing::refresh(h);
  }
};

nlohmann::json download(const Handle& h, const std::string& id) {
  // The reply is parsed, so comparisons ignore member order and spacing.
  return nlohmann::json::parse(call([&](webview::Responder r) { commands::download(h, id, std::move(r)); }).json);
}
// The reply as the page receives it, members in their order.
std::string batch(const Handle& h, const std::string& op, std::vector<std::string> ids) {
  // The ids are moved into the command, which answers through call with its raw JSON text.
  return call([&](webview::Responder r) { commands::batch(h, op, std::move(ids), std::move(r)); }).json;
}
nlohmann::json update(const Handle& h) {
  return nlohmann::json::parse(call([&](webview::Responder r) { commands::update_vand(h, std::move(r)); }).json);
}
// Most command replies have this {ok, message} shape.
nlohmann::json ok_message(bool ok, const std::string& message) { return {{"ok", ok}, {"message", message}}; }

// Copies the installer map under its mutex, so callers get a snapshot that later downloads cannot
// change.
std::map<std::string, fs::path> ready(const Handle& h) {
  Ready& r = h.state<Ready>();
  std::lock_guard lock(r.mutex);
  return r.installers;
}

TEST(DownloadCommand, NeedsThisRunsListAndAKnownProduct) {
  World w;
  Products p(w.site);
  Handle h = w.make_handle();
  // A cached list from an earlier run does not count.
  fs::create_directories(w.data);
  // A signed list cached by an earlier run does not stand in for a refresh through this handle.
  testing::write_file(w.data / "feed-v1.cache", devsite::signature_text(p.m.to_json()) + "\n" + p.m.to_json());
  EXPECT_EQ(download(h, "mapo"), ok_message(false, kCheckFirst));
  install_testing::refresh(h);
  // Ids are compared exactly, so a different case is an unknown product.
  EXPECT_EQ(download(h, "Mapo"), ok_message(false, "VAND could not find that product. Check for updates, then try again."));
  EXPECT_TRUE(w.site.requests().size() == 2);  // the list and its signature only
}

TEST(DownloadCommand, DownloadsChecksAndRecordsThePackage) {
  Refreshed run;
  auto& [w, p, h] = run;
  EXPECT_EQ(download(h, "mapo"), ok_message(true, "MAPO 1.0.0 is downloaded and checked as genuine. Press Install."));
  // The name comes from mapo_file: the id plus a prefix of the package hash.
  const fs::path file = w.downloads / p.mapo_file();
  EXPECT_TRUE(testing::read_file(file) == p.mapo);
  EXPECT_EQ(ready(h), (std::map<std::string, fs::path>{{"mapo", file}}));
  const auto events = w.shell.events();
  ASSERT_GE(events.size(), 3u);
  const std::string size = std::to_string(p.mapo.size());
  // The first download event has done 0 and the last has phase check with done equal to the full
  // size.
  EXPECT_EQ(events.front(), (std::pair<std::string, std::string>{"download", R"({"id":"mapo","phase":"download","done":0,"total":)" + size + "}"}));
  EXPECT_EQ(events.back(), (std::pair<std::string, std::string>{"download", R"({"id":"mapo","phase":"check","done":)" + size + R"(,"total":)" + size + "}"}));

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
  // The fake signature check in this world reports an unsigned package.
  unsigned_world.pkgutil_status = "Status: no signature";
  Products p2(unsigned_world.site);
  Handle h2 = unsigned_world.make_handle();
  install_testing::refresh(h2);
  {
    Ready& r = h2.state<Ready>();
    std::lock_guard lock(r.mutex);
    // A planted earlier entry must survive the rejected download.
    r.installers["mapo"] = "/earlier/mapo.pkg";
  }
  EXPECT_EQ(download(h2, "mapo"),
            ok_message(false, sigcheck::installer_error_text(sigcheck::InstallerCheck::NotDeveloperSigned)));
  EXPECT_FALSE(fs::exists(unsigned_world.downloads / p2.mapo_file()));
  EXPECT_EQ(ready(h2).at("mapo"), "/earlier/mapo.pkg");
  // Ready state belongs to each handle, so the other world's map is unchanged.
  EXPECT_EQ(ready(h), before);
}

TEST(DownloadCommand, OwnedProductWhileSignedOutAsksToSignInWithoutARequest) {
  Refreshed run;
  auto& [w, p, h] = run;
  // With the log empty, any request sent by the refused download would show up.
  w.site.clear_requests();
  EXPECT_EQ(download(h, "kelvo"), ok_message(false, "Sign in to download this product."));
  EXPECT_TRUE(w.site.requests().empty());

  // Signed in: the token goes to the account route.
  {
    Session& s = h.state<Session>();
    std::lock_guard lock(s.mutex);
    s.token = SessionToken{"tok-123", std::chrono::steady_clock::now() + 1h};
  }
  EXPECT_EQ(download(h, "kelvo"), ok_message(true, "KELVO 2 1.0.0 is downloaded and checked as genuine. Press Install."));
  const auto requests = w.site.requests();
  ASSERT_FALSE(requests.empty());
  // The first request after clearing goes to the account route and carries the session token as a
  // Bearer header.
  EXPECT_EQ(requests.front().path, "/api/vand/download/kelvo/mac");
  EXPECT_EQ(requests.front().header("authorization"), "Bearer tok-123");
}

TEST(DownloadCommand, PublicRouteRules) {
  World w;
  Products p(w.site);
  // A route of exactly /account is treated as needing sign-in. The acct copy below, with a deeper
  // route, downloads freely.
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
  // A body near 2 << 20 bytes, sent as 16 KiB chunks 20 ms apart, takes about 2.5 s, so both
  // transfers are still running when the cancel comes.
  const std::string big = install_testing::stapled_package(2 << 20);
  p.m.manifest.products["mapo"].mac = devsite::package_for(big, "/slow/mapo.pkg");
  // Made public so both downloads run without a session.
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
  // A cancelled download records nothing as ready.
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
  // One request for the package path across two successful calls means the second call reused the
  // finished file.
  for (const auto& r : w.site.requests()) transfers += r.path == "/files/mapo-1.0.0.pkg";
  EXPECT_EQ(transfers, 1);
}

TEST(HelperCommands, StateAndRegisterAnswerTheWord) {
  World w;
  w.helper_word = "needs_approval";
  Handle h = w.make_handle();
  // Both state and register return the fake helper's word as a JSON string.
  EXPECT_EQ(call([&](webview::Responder r) { commands::helper_state(h, std::move(r)); }).json, "\"needs_approval\"");
  EXPECT_EQ(call([&](webview::Responder r) { commands::helper_register(h, std::move(r)); }).json, "\"needs_approval\"");
  w.helper_word = "missing";
  Handle h2 = w.make_handle();
  EXPECT_EQ(call([&](webview::Responder r) { commands::helper_state(h2, std::move(r)); }).json, "\"missing\"");
}

TEST(BatchCommand, InstallForgetsThePackageAndASecondInstallFindsNothing) {
  Refreshed run;
  auto& [w, p, h] = run;
  ASSERT_EQ(download(h, "mapo")["ok"], true);
  const fs::path file = ready(h).at("mapo");
  w.answer = [](const std::vector<install::HelperField>&) {
    // Only the helper's first line becomes the install message.
    return install::HelperResult(install::HelperReply{true, "MAPO 1.0.0 is installed.\nexit 0"});
  };
  EXPECT_EQ(batch(h, "install", {"mapo"}), R"([{"id":"mapo","ok":true,"message":"MAPO 1.0.0 is installed."}])");
  // The helper gets the recorded path. The file is then deleted and its ready entry dropped, so a
  // second install reports nothing downloaded.
  EXPECT_EQ(w.sent_values("file"), std::vector<std::string>{file.string()});
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(ready(h).empty());
  EXPECT_EQ(batch(h, "install", {"mapo"}), R"([{"id":"mapo","ok":false,"message":"Not downloaded yet. Try again."}])");
}

TEST(BatchCommand, HelperFailureKeepsThePackage) {
  Refreshed run;
  auto& [w, p, h] = run;
  ASSERT_EQ(download(h, "mapo")["ok"], true);
  w.answer = [](const std::vector<install::HelperField>&) {
    // A helper that does not answer leaves the package on disk and still recorded.
    return install::HelperResult(std::unexpected(std::string(install::helper_did_not_answer)));
  };
  EXPECT_EQ(nlohmann::json::parse(batch(h, "install", {"mapo"}))[0]["message"], std::string(install::helper_did_not_answer));
  EXPECT_TRUE(fs::exists(ready(h).at("mapo")));
}

// ---------------------------------------------------------------------------------------------------------
// update_vand
// ---------------------------------------------------------------------------------------------------------

struct Update {
  World w;
  Products p{w.site};
  // The comma expression points w.executable inside the bundle before make_handle runs. bundle is
  // declared before h, so it is set when h is initialised.
  fs::path bundle = w.root / "Applications/ZEV VAND.app";
  Handle h = (w.executable = bundle / "Contents/MacOS/zev-vand", w.make_handle());

  Update() {
    // Creates the bundle's MacOS folder and refreshes, so update sees this run's list with a newer
    // release.
    fs::create_directories(bundle / "Contents/MacOS");
    install_testing::refresh(h);
  }
};

TEST(UpdateCommand, Refusals) {
  {
    SCOPED_TRACE("no refresh in this run");
    World w;
    Products p(w.site);
    Handle h = w.make_handle();
    EXPECT_EQ(update(h), ok_message(false, kCheckFirst));
  }
  {
    SCOPED_TRACE("no newer release");
    World w;
    // With 1.0.21 offered, update refuses with the same text as when no refresh was done.
    Products p(w.site, "1.0.21");
    Handle h = w.make_handle();
    install_testing::refresh(h);
    EXPECT_EQ(update(h), ok_message(false, kCheckFirst));
  }
  const auto move = ok_message(false, "Move ZEV VAND into your Applications folder, open it from there, then press Update again.");
  // Each place breaks the location rule: an empty executable path, a bundle under Downloads,
  // bundle names with extra text after .app or before it, and the bundle path itself instead of
  // the executable inside. None of them reaches the helper.
  for (std::string place : {"", "Downloads/ZEV VAND.app/Contents/MacOS/zev-vand",
                            "Applications/ZEV VAND.app2/Contents/MacOS/zev-vand",
                            "Applications/ZEV VAND copy.app/Contents/MacOS/zev-vand", "Applications/ZEV VAND.app"}) {
    SCOPED_TRACE(place);
    Update u;
    // The place is set after Update has already made its handle, so a fresh handle is made and
    // refreshed to pick it up.
    u.w.executable = place.empty() ? fs::path() : u.w.root / place;
    Handle h = u.w.make_handle();
    install_testing::refresh(h);
    EXPECT_EQ(update(h), move);
    EXPECT_TRUE(u.w.sent.empty());
  }
  {
    SCOPED_TRACE("helper not enabled: the update's button is named");
    Update u;
    u.w.helper_word = "needs_approval";
    // The same handle is reused as the word changes, so each update call reads the helper's
    // current state.
    EXPECT_EQ(update(u.h), ok_message(false,
        "Turn on ZEV VAND in System Settings > General > Login Items, then press Update again. macOS calls this switch "
        "Allow in the Background. ZEV VAND's installer tool only runs while it installs or removes plug-ins, then it stops."));
    u.w.helper_word = "not_registered";
    EXPECT_EQ(update(u.h), ok_message(false, "VAND needs your permission to install. Press Update to give it."));
    u.w.helper_word = "missing";
    EXPECT_EQ(update(u.h), ok_message(false, "Part of ZEV VAND is missing. Reinstall ZEV VAND."));
  }
}

TEST(UpdateCommand, InstallsThroughTheHelperAndRestartsAfterTheReply) {
  Update u;
  // A cancel for product downloads does not touch the update.
  u.h.state<Cancel>().flag.store(true);
  EXPECT_EQ(update(u.h), ok_message(true, "ZEV VAND 1.0.22 is installed. Restarting."));
  // The restart comes only after a delay. The loop polls for at most 200 rounds of 10 ms, about 2
  // s, and exactly one restart must follow.
  EXPECT_EQ(u.w.shell.restarts.load(), 0);  // not before the delay
  for (int i = 0; i < 200 && u.w.shell.restarts.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(u.w.shell.restarts.load(), 1);

  EXPECT_EQ(u.w.sent_values("op"), std::vector<std::string>{"install_vand"});
  // The helper receives the install op and the package path. The file must be gone once the reply
  // has arrived.
  const std::string file = u.w.sent_values("file").at(0);
  EXPECT_FALSE(fs::exists(file));  // deleted after the request
  std::vector<std::string> phases;
  for (const auto& [event, payload] : u.w.shell.events()) {
    // Only vand-download events are read. Their phases must start with download and end with
    // check, then install.
    if (event == "vand-download") phases.push_back(nlohmann::json::parse(payload)["phase"]);
  }
  ASSERT_GE(phases.size(), 3u);
  EXPECT_EQ(phases.front(), "download");
  EXPECT_EQ(std::vector<std::string>(phases.end() - 2, phases.end()), (std::vector<std::string>{"check", "install"}));
}

TEST(UpdateCommand, FailuresOfTheJob) {
  {
    SCOPED_TRACE("a package of another version");
    Update u;
    // The fake reports a package version other than the offered 1.0.22. The package is refused and
    // deleted, and nothing is sent to the helper.
    u.w.update_version = "1.0.23";
    Handle h = u.w.make_handle();
    install_testing::refresh(h);
    EXPECT_EQ(update(h), ok_message(false, "This update is not the ZEV VAND VAND expected, so VAND did not use it."));
    EXPECT_TRUE(u.w.sent.empty());
    EXPECT_TRUE(fs::is_empty(u.w.downloads));
  }
  {
    SCOPED_TRACE("helper refuses with an empty message, then with two lines, then does not answer");
    Update u;
    // An empty refusal gets a generic retry hint, and a multi-line refusal contributes only its
    // first line. A helper that does not answer contributes its error text, and none of these
    // restarts the application.
    u.w.answer = [](const std::vector<install::HelperField>&) { return install::HelperResult(install::HelperReply{false, ""}); };
    EXPECT_EQ(update(u.h), ok_message(false, "The update did not finish. Open Settings and press Update to try again."));
    u.w.answer = [](const std::vector<install::HelperField>&) {
      return install::HelperResult(install::HelperReply{false, "This update is older than the one you have.\nmore"});
    };
    EXPECT_EQ(update(u.h), ok_message(false, "The update did not finish. This update is older than the one you have."));
    u.w.answer = [](const std::vector<install::HelperField>&) {
      return install::HelperResult(std::unexpected(std::string(install::helper_did_not_answer)));
    };
    EXPECT_EQ(update(u.h), ok_message(false, "The update did not finish. " + std::string(install::helper_did_not_answer)));
    EXPECT_EQ(u.w.shell.restarts.load(), 0);
  }
}

}  // namespace
}  // namespace zv::app

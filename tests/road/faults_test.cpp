// Faults on the road, at program level: the site down during a check, a download cut off and resumed, the
// helper ended in the middle of an install, a locked keyring, an expired product list.
#include <signal.h>

#include <future>
#include <thread>

#include "install/helper_client.h"
#include "platform/ipc/channel.h"
#include "tests/road/road.h"
#include "tests/support/closed_port.h"

namespace zv::road {
namespace {

const std::string kCheckFirst =
    "Check for updates first. VAND only installs what it has just checked with " + std::string(build::site_host) + ".";

TEST_F(Road, SiteDownDuringACheckKeepsTheCachedListAndRefusesDownloads) {
  ASSERT_EQ(run({"refresh", ";", "download", "mapo", ";", "batch", "install", "mapo"}).answer("batch")[0].at("ok"),
            true);

  const Output o = run({"refresh", ";", "download", "kelvo"}, {}, test_support::closed_port());
  ASSERT_EQ(o.status, 0) << ::testing::PrintToString(o.lines);
  const nlohmann::json view = o.answer("refresh");
  EXPECT_EQ(view.at("source"), "cached");
  EXPECT_FALSE(view.at("notice").is_null());
  EXPECT_EQ(row(view, "mapo").at("overall"), "up_to_date");
  // Nothing from that check counts as checked: no download without a list of this run.
  EXPECT_EQ(o.answer("download"), ok_message(false, kCheckFirst));
}

TEST_F(Road, DownloadCutOffInTheMiddleResumesWhereItStopped) {
  const std::string& full = packages.at("mapo");
  const std::string route = list.manifest.products.at("mapo").mac.route;
  auto served = std::make_shared<std::atomic<int>>(0);
  site.on(route, [full, served](const devsite::Request& request) {
    if ((*served)++ == 0) {
      devsite::Reply cut;
      cut.body = full;
      cut.chunk_size = 4096;
      cut.cut_after = full.size() / 2;
      return cut;
    }
    return devsite::range_reply(request, full);
  });
  const Output o = run({"refresh", ";", "download", "mapo", ";", "download", "mapo", ";", "batch", "install", "mapo"});
  ASSERT_EQ(o.status, 0) << ::testing::PrintToString(o.lines);
  EXPECT_EQ(o.answer("download").at("ok"), false);
  EXPECT_EQ(o.answer("download", 1),
            ok_message(true, "MAPO 1.0.0 is downloaded and checked as genuine. Press Install."));
  EXPECT_EQ(o.answer("batch")[0].at("ok"), true);
  // The second request asked only for the rest.
  std::vector<std::string> ranges;
  for (const auto& r : site.requests()) {
    if (r.path == route) ranges.push_back(r.header("range").value_or(""));
  }
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0], "");
  ASSERT_TRUE(ranges[1].starts_with("bytes=")) << ranges[1];
  const std::uint64_t from = std::stoull(ranges[1].substr(6));
  EXPECT_GT(from, 0u);
  EXPECT_LE(from, full.size() / 2);
}

std::vector<pid_t> descendants(pid_t pid) {
  std::vector<pid_t> out;
  for (pid_t child : children_of(pid)) {
    out.push_back(child);
    for (pid_t grandchild : descendants(child)) out.push_back(grandchild);
  }
  return out;
}

std::string program_of(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// The installer's staging folders anywhere below `dir`.
std::vector<std::string> staging_below(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().filename().string().starts_with(".zv-install-")) out.push_back(it->path().string());
  }
  return out;
}

// `bytes` pseudo-random bytes, so that nothing compresses them and unpacking them takes a while.
std::string noise(std::size_t bytes) {
  std::string out(bytes, '\0');
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  for (char& c : out) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = static_cast<char>(state);
  }
  return out;
}

// A product (GRAVA) and an update large enough that the installer is still unpacking them when the helper
// and its installer are ended.
class HelperEnded : public Road {
 protected:
  static constexpr std::size_t kLarge = 48u << 20;
  HelperEnded() {
    list.manifest.products["grava"] = real_product(site, "grava", "GRAVA", "3.0.0", nullptr, kLarge);
    TempDir bundle("large-update");
    const fs::path app_copy = bundle / "ZEV VAND.app";
    fs::copy(ZV_ROAD_CLIENT_NEW, app_copy, fs::copy_options::recursive);
    test_support::write_file(app_copy / "Contents/Resources/filler", noise(kLarge));
    list.manifest.vand = real_update(site, app_copy, "1.0.22");
    site.serve_signed_list(list.to_json());
  }

  // Waits for the installer to make its staging folder in `location`, then ends the helper and everything it
  // started, as the service manager ends a unit. The staging folder the kill left behind.
  std::vector<std::string> end_helper_while_unpacking(const fs::path& location) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (staging_below(location).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    const std::optional<pid_t> running = helper.helper();
    if (!running) {
      ADD_FAILURE() << "no helper runs";
      return {};
    }
    const std::vector<pid_t> tools = descendants(*running);
    ::kill(*running, SIGKILL);
    bool installer = false;
    for (pid_t p : tools) {
      installer = installer || fs::path(program_of(p)).filename() == "installer";
      ::kill(p, SIGKILL);
    }
    EXPECT_TRUE(installer) << "the installer was not running";
    // The files it had unpacked so far stay until someone removes them.
    std::vector<std::string> left = staging_below(location);
    EXPECT_FALSE(left.empty()) << "the install ended before the kill";
    return left;
  }

  // Nothing of an install stays anywhere under the root: no staging folder, no staged copy in the helper's
  // folder, no note of a staging folder, no pending receipt.
  void expect_nothing_left() {
    EXPECT_EQ(staging_below(helper.root()), std::vector<std::string>{});
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(helper.state_dir(), ec)) {
      EXPECT_NE(e.path().extension(), ".pkg") << e.path();
    }
    EXPECT_TRUE(fs::is_empty(helper.root() / "var/db/installer-staging", ec) || ec) << "a staging note stays";
    for (const auto& e : fs::directory_iterator(helper.root() / "var/db/receipts", ec)) {
      EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
  }
};

// The helper and its installer are ended in the middle of unpacking a product: the application hears that the
// helper did not answer, the next install starts a new helper, which first removes what the installer left
// at the root, and then installs.
TEST_F(HelperEnded, InTheMiddleOfAnInstallTheNextInstallWorksAndNothingStays) {
  auto client = std::async(std::launch::async, [&] {
    return run({"refresh", ";", "download", "grava", ";", "batch", "install", "grava", ";", "batch", "install", "grava",
                ";", "catalog"});
  });
  ASSERT_FALSE(end_helper_while_unpacking(helper.root()).empty());

  const Output o = client.get();
  ASSERT_EQ(o.status, 0) << ::testing::PrintToString(o.lines);
  EXPECT_EQ(o.answer("batch"), nlohmann::json::parse(R"([{"id":"grava","ok":false,"message":")" +
                                                     std::string(install::helper_did_not_answer) + R"("}])"));
  // The checked package stayed recorded, so the next install needs no new download.
  EXPECT_EQ(o.answer("batch", 1),
            nlohmann::json::parse(R"([{"id":"grava","ok":true,"message":"GRAVA 3.0.0 installed."}])"));
  EXPECT_EQ(row(o.answer("catalog"), "grava").at("overall"), "up_to_date");
  expect_nothing_left();
}

// The same in the middle of the application's update, which unpacks into the Applications folder: the next
// start of the helper (for any caller, here one it refuses) removes what was left there.
TEST_F(HelperEnded, InTheMiddleOfAnUpdateTheNextStartRemovesWhatWasLeft) {
  auto client = std::async(std::launch::async, [&] { return run({"refresh", ";", "update"}); });
  ASSERT_FALSE(end_helper_while_unpacking(helper.root() / "Applications").empty());
  const Output o = client.get();
  ASSERT_EQ(o.status, 0) << ::testing::PrintToString(o.lines);
  EXPECT_EQ(o.answer("update"),
            ok_message(false, "The update did not finish. " + std::string(install::helper_did_not_answer)));

  ipc::Dictionary hello;
  hello.set_string("op", "hello");
  (void)ipc::call(helper.socket(), hello);
  ASSERT_TRUE(helper.helper());
  expect_nothing_left();
  EXPECT_NE(test_support::read_file(app() / "Contents/Info.plist").find("<string>1.0.21</string>"), std::string::npos);
}

// The application is ended while the helper installs its update: the helper goes on and installs it, and the
// package the application downloaded, which only the ended update would have deleted, is removed when the
// application starts again (now the release of that package).
TEST_F(HelperEnded, ApplicationEndedWhileTheHelperInstallsItsUpdateLeavesNoPackage) {
  auto ran = std::async(std::launch::async, [&] { return run({"refresh", ";", "update"}); });
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (staging_below(helper.root() / "Applications").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  bool ended = false;
  for (pid_t p : children_of(::getpid())) {
    // By the path it was started from: the file it runs may be replaced by now.
    std::string argv0;
    std::ifstream cmdline("/proc/" + std::to_string(p) + "/cmdline");
    std::getline(cmdline, argv0, '\0');
    if (argv0 == client().string()) ended = ::kill(p, SIGKILL) == 0;
  }
  ASSERT_TRUE(ended) << "the application was not running";
  EXPECT_NE(ran.get().status, 0);
  ASSERT_TRUE(eventually([&] { return staging_below(helper.root()).empty(); }, 120s));
  ASSERT_NE(test_support::read_file(app() / "Contents/Info.plist").find("<string>1.0.22</string>"), std::string::npos);
  std::vector<std::string> packages_left;
  for (const auto& e : fs::directory_iterator(downloads())) packages_left.push_back(e.path().filename().string());
  ASSERT_EQ(packages_left.size(), 1u) << "the ended update's package";

  const Output o = run({"catalog"});
  ASSERT_EQ(o.status, 0) << ::testing::PrintToString(o.lines);
  EXPECT_EQ(o.lines.front(), "version=1.0.22");
  EXPECT_TRUE(fs::is_empty(downloads()));
}

// A launcher whose helper cannot be run (its program is missing): the install is answered, at once, with the
// sentence for a helper that did not answer.
class HelperCannotStart : public Road {
 protected:
  HelperCannotStart()
      : Road({}, {"/bin/sh", "-c",
                  "for a; do shift; if [ \"$a\" = \"$0\" ]; then set -- \"$@\" /nonexistent/helper; "
                  "else set -- \"$@\" \"$a\"; fi; done; exec \"$@\"",
                  ZV_HELPER_BIN}) {}
};

TEST_F(HelperCannotStart, TheRequestEndsWithinItsLimit) {
  auto client = std::async(std::launch::async, [&] {
    return run({"refresh", ";", "download", "mapo", ";", "batch", "install", "mapo"});
  });
  const bool ended = client.wait_for(60s) == std::future_status::ready;
  // The launcher's end lets a client that would wait for ever go.
  if (!ended) ::kill(helper.launcher(), SIGKILL);
  ASSERT_TRUE(ended) << "batch still waits";
  const Output o = client.get();
  ASSERT_EQ(o.status, 0) << ::testing::PrintToString(o.lines);
  EXPECT_EQ(o.answer("batch"), nlohmann::json::parse(R"([{"id":"mapo","ok":false,"message":")" +
                                                     std::string(install::helper_did_not_answer) + R"("}])"));
}

// The checked package is deleted, or replaced by a link to a genuine copy, between the download and the
// install: the helper opens no link, nothing is installed, and downloading again makes the install work.
TEST_F(Road, PackageGoneOrLinkedBeforeTheInstall) {
  for (const std::string how : {"deleted", "link"}) {
    SCOPED_TRACE(how);
    const fs::path go = home / ("go-" + how);
    const fs::path out = home / ("out-" + std::to_string(runs));
    auto client = std::async(std::launch::async, [&] {
      return run({"refresh", ";",       "download", "mapo",  ";",         "wait-for", go.string(), ";",
                  "batch",   "install", "mapo",     ";",     "download",  "mapo",     ";",         "batch",
                  "install", "mapo",    ";",        "batch", "uninstall", "mapo"});
    });
    ASSERT_TRUE(eventually([&] { return test_support::read_file(out).find("\ndownload ") != std::string::npos; }, 60s));
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(downloads())) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    const fs::path elsewhere = home / "elsewhere.pkg";
    fs::rename(files[0], elsewhere);
    if (how == "link") fs::create_symlink(elsewhere, files[0]);
    test_support::write_file(go, "");

    const Output o = client.get();
    ASSERT_EQ(o.status, 0) << ::testing::PrintToString(o.lines);
    EXPECT_EQ(
        o.answer("batch"),
        nlohmann::json::parse(
            R"([{"id":"mapo","ok":false,"message":"VAND could not open the downloaded file. Download it again."}])"));
    EXPECT_EQ(o.answer("download", 1).at("ok"), true) << o.answer("download", 1);
    EXPECT_EQ(o.answer("batch", 1),
              nlohmann::json::parse(R"([{"id":"mapo","ok":true,"message":"MAPO 1.0.0 installed."}])"));
    EXPECT_EQ(o.answer("batch", 2), nlohmann::json::parse(R"([{"id":"mapo","ok":true,"message":"MAPO removed."}])"));
    fs::remove(elsewhere);
  }
}

// A keyring that cannot be read is no sign-in: owned products ask for one, without asking the account service,
// and the stored item is not touched; public products download as before.
TEST_F(Road, LockedKeyringAsksToSignInForOwnedProductsOnly) {
  const std::string token = account.grant_refresh_token();
  site.clear_requests();
  const Output o = run({"refresh", ";", "download", "kelvo", ";", "download", "mapo"},
                       {"--refresh-token", token, "--keychain-locked", "1"});
  ASSERT_EQ(o.status, 0) << ::testing::PrintToString(o.lines);
  EXPECT_EQ(o.answer("download"), ok_message(false, "Sign in to download this product."));
  EXPECT_EQ(o.answer("download", 1).at("ok"), true);
  for (const auto& r : site.requests()) EXPECT_FALSE(r.path.starts_with("/api/vand/")) << r.path;
  EXPECT_TRUE(account.live_refresh_tokens().contains(token));
}

std::string rfc3339(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return out;
}

// A list that runs out while the application holds it: the install pressed after that is refused, removing
// what it installed before still works (the helper allows an expired list for that), and a check now finds
// the list out of date.
TEST_F(Road, ExpiredListRefusesInstallsAndAllowsUninstall) {
  const auto expires = std::chrono::system_clock::now() + 8s;
  list.manifest.seq = 41;
  list.manifest.expires = rfc3339(expires);
  site.serve_signed_list(list.to_json());
  const auto after = std::chrono::duration_cast<std::chrono::seconds>((expires + 1s).time_since_epoch()).count();

  const Output o = run({"refresh", ";",     "download", "mapo",  ";", "batch",      "install",
                        "mapo",    ";",     "download", "kelvo", ";", "wait-until", std::to_string(after),
                        ";",       "batch", "install",  "kelvo", ";", "batch",      "uninstall",
                        "mapo",    ";",     "refresh"},
                       {"--refresh-token", account.grant_refresh_token()});
  ASSERT_EQ(o.status, 0) << ::testing::PrintToString(o.lines);
  ASSERT_EQ(o.answer("batch"), nlohmann::json::parse(R"([{"id":"mapo","ok":true,"message":"MAPO 1.0.0 installed."}])"));
  ASSERT_EQ(o.answer("download", 1).at("ok"), true);
  const nlohmann::json refused = o.answer("batch", 1);
  EXPECT_EQ(refused[0].at("ok"), false) << refused;
  EXPECT_TRUE(refused[0].at("message").get<std::string>().starts_with(
      "VAND could not use its product info: it is out of date (it expired on " + list.manifest.expires + ")"))
      << refused;
  EXPECT_EQ(row(o.answer("refresh", 1), "kelvo").at("overall"), "not_installed");
  EXPECT_EQ(o.answer("batch", 2), nlohmann::json::parse(R"([{"id":"mapo","ok":true,"message":"MAPO removed."}])"));
  const nlohmann::json view = o.answer("refresh", 1);
  EXPECT_EQ(view.at("can_install"), false);
  EXPECT_EQ(row(view, "mapo").at("overall"), "not_installed");
}

}  // namespace
}  // namespace zv::road

// Faults on the road, at program level: the site down during a check, a download cut off and resumed, the
// helper ended in the middle of an install, a locked keyring, an expired product list.
#include <signal.h>

#include <future>

#include "install/helper_client.h"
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

// An installer that waits while a file named "hold" exists beside it, so the test can end the helper while an
// install is under way.
struct HeldInstaller {
  TempDir dir{"installer"};
  fs::path hold = dir / "hold";
  fs::path started = dir / "started";
  fs::path program = dir / "installer";
  HeldInstaller() {
    test_support::write_file(program, "#!/bin/sh\nif [ -e '" + hold.string() + "' ]; then : > '" + started.string() +
                                          "'; sleep 60; fi\nexec '" + std::string(build::tool_installer) +
                                          "' \"$@\"\n");
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    test_support::write_file(hold, "");
  }
};

std::vector<pid_t> descendants(pid_t pid) {
  std::vector<pid_t> out;
  for (pid_t child : children_of(pid)) {
    out.push_back(child);
    for (pid_t grandchild : descendants(child)) out.push_back(grandchild);
  }
  return out;
}

class HelperEnded : public Road {
 protected:
  static inline HeldInstaller* installer = nullptr;
  HelperEnded() : Road({"--installer", installer->program.string()}) {}
  static void SetUpTestSuite() { installer = new HeldInstaller; }
  static void TearDownTestSuite() {
    delete installer;
    installer = nullptr;
  }
};

// The helper and what it started are ended (as the service manager ends a unit) while the installer runs: the
// application hears that the helper did not answer, the next install starts a new helper and works, and no
// staged copy of the package stays in the helper's folder.
TEST_F(HelperEnded, InTheMiddleOfAnInstallTheNextInstallWorksAndNothingStays) {
  auto client = std::async(std::launch::async, [&] {
    return run({"refresh", ";", "download", "mapo", ";", "batch", "install", "mapo", ";", "catalog", ";", "batch",
                "install", "mapo", ";", "catalog"});
  });
  ASSERT_TRUE(eventually([&] { return fs::exists(installer->started); }, 60s));
  const std::optional<pid_t> running = helper.helper();
  ASSERT_TRUE(running);
  fs::remove(installer->hold);
  const std::vector<pid_t> tools = descendants(*running);
  ::kill(*running, SIGKILL);
  for (pid_t p : tools) ::kill(p, SIGKILL);

  const Output o = client.get();
  ASSERT_EQ(o.status, 0) << ::testing::PrintToString(o.lines);
  EXPECT_EQ(o.answer("batch"), nlohmann::json::parse(R"([{"id":"mapo","ok":false,"message":")" +
                                                     std::string(install::helper_did_not_answer) + R"("}])"));
  EXPECT_EQ(row(o.answer("catalog"), "mapo").at("overall"), "not_installed");
  // The checked package stayed recorded, so the next install needs no new download.
  EXPECT_EQ(o.answer("batch", 1),
            nlohmann::json::parse(R"([{"id":"mapo","ok":true,"message":"MAPO 1.0.0 installed."}])"));
  EXPECT_EQ(row(o.answer("catalog", 1), "mapo").at("overall"), "up_to_date");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(helper.state_dir())) {
    if (e.path().extension() == ".pkg") left.push_back(e.path().filename().string());
  }
  EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
  for (const auto& e : fs::recursive_directory_iterator(helper.root() / "Library")) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".zv-install-")) << e.path();
  }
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

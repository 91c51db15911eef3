// The road a user's installs take, at program level: the application's commands run in a program signed like
// the application (from its bundle under the root's "/Applications"), the real helper starts on demand over
// its socket under a temporary root, and the local site serves real signed, notarised packages over HTTPS.
#include <grp.h>
#include <sys/stat.h>

#include "catalogue/scan.h"
#include "install/ok_message.h"
#include "install/self_update.h"
#include "tests/road/road.h"

namespace zv::road {
namespace {

// refresh → download (public and owned) → install both → the catalogue shows them → remove one.
TEST_F(Road, DownloadInstallAndRemoveThroughTheHelper) {
  // Nothing runs the helper until the first request.
  EXPECT_FALSE(helper.helper());
  const std::string token = account.grant_refresh_token();
  const Output o =
      run({"refresh", ";",     "download", "mapo",    ";", "download", "kelvo",     ";",    "batch", "install",
           "mapo",    "kelvo", ";",        "catalog", ";", "batch",    "uninstall", "mapo", ";",     "catalog"},
          {"--refresh-token", token});
  ASSERT_EQ(o.status, 0) << ::testing::PrintToString(o.lines);
  EXPECT_EQ(o.lines.front(), "version=1.0.21");
  EXPECT_EQ(row(o.answer("refresh"), "mapo").at("overall"), "not_installed");
  EXPECT_EQ(o.answer("download"), ok_message(true, "MAPO 1.0.0 is downloaded and checked as genuine. Press Install."));
  EXPECT_EQ(o.answer("download", 1),
            ok_message(true, "KELVO 2 2.1.0 is downloaded and checked as genuine. Press Install."));
  EXPECT_EQ(o.answer("batch"), nlohmann::json::parse(R"([{"id":"mapo","ok":true,"message":"MAPO 1.0.0 installed."},
                                                          {"id":"kelvo","ok":true,"message":"KELVO 2 2.1.0 installed."}])"));
  EXPECT_EQ(row(o.answer("catalog"), "mapo").at("overall"), "up_to_date");
  EXPECT_EQ(row(o.answer("catalog"), "kelvo").at("overall"), "up_to_date");
  EXPECT_EQ(o.answer("batch", 1), nlohmann::json::parse(R"([{"id":"mapo","ok":true,"message":"MAPO removed."}])"));
  EXPECT_EQ(row(o.answer("catalog", 1), "mapo").at("overall"), "not_installed");
  EXPECT_EQ(row(o.answer("catalog", 1), "kelvo").at("overall"), "up_to_date");
  EXPECT_EQ(catalogue::scan_installed(list.manifest.products.at("kelvo"), helper.root().string()).overall,
            catalogue::Overall::UpToDate);
  // The installed packages were removed from the downloads once installed.
  EXPECT_TRUE(fs::is_empty(downloads()));
}

// The application's own update: downloaded, checked, installed by the helper over the running bundle, and
// the program started again from the same path is the new version, with the list still cached.
TEST_F(Road, SelfUpdateInstallsTheNewBundleAndRestartsIntoIt) {
  const Output o = run({"refresh", ";", "update"});
  ASSERT_EQ(o.status, 0) << ::testing::PrintToString(o.lines);
  EXPECT_EQ(o.answer("update"), ok_message(true, "ZEV VAND 1.0.22 is installed. Restarting."));
  ASSERT_EQ(o.lines.front(), "version=1.0.21");
  EXPECT_TRUE(o.has("version=1.0.22")) << ::testing::PrintToString(o.lines);
  EXPECT_EQ(o.answer("catalog").at("source"), "cached");
  EXPECT_NE(test_support::read_file(app() / "Contents/Info.plist").find("<string>1.0.22</string>"), std::string::npos);
  // Its executable is installed as the helper requires of the application, and only root may change it.
  struct stat st {};
  ASSERT_EQ(::stat(client().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02751u);
  const group* app_group = ::getgrnam(std::string(build::app_group).c_str());
  ASSERT_NE(app_group, nullptr);
  EXPECT_EQ(st.st_gid, app_group->gr_gid);
  // Started again, it is the new version and finds no newer release to offer.
  const Output again = run({"refresh", ";", "update"});
  EXPECT_EQ(again.lines.front(), "version=1.0.22");
  EXPECT_EQ(again.answer("update"), ok_message(false, install::check_first_sentence()));
}

// What keeps the update from starting, each answered with its sentence, the bundle left as it was and no
// restart: a copy run from outside the Applications folder, a helper that waits for approval, and a package
// whose version is not the one the list offers.
TEST_F(Road, SelfUpdateRefusals) {
  const std::string approval = install::update_helper_message("needs_approval");
  struct Case {
    std::string name;
    std::string expected;
    // clang-format off
  } cases[] = {
      {"run from elsewhere", "Move ZEV VAND into your Applications folder, open it from there, then press Update again."},
      {"helper needs approval", approval},
      {"package of another version", "This update is not the ZEV VAND VAND expected, so VAND did not use it."},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> extra;
    program.clear();
    if (c.name == "run from elsewhere") program = fs::path(ZV_ROAD_CLIENT_OLD) / "Contents/MacOS/ZEV VAND";
    if (c.name == "helper needs approval") extra = {"--helper-word", "needs_approval"};
    if (c.name == "package of another version") {
      devsite::ManifestBuilder other = list;
      other.manifest.seq = list.manifest.seq + 1;
      other.manifest.vand = real_update(site, ZV_ROAD_CLIENT_NEW, "1.0.23");
      other.manifest.vand->version = "1.0.22";
      site.serve_signed_list(other.to_json());
    }
    const Output o = run({"refresh", ";", "update"}, extra);
    ASSERT_EQ(o.status, 0) << ::testing::PrintToString(o.lines);
    EXPECT_EQ(o.answer("update"), ok_message(false, c.expected));
    EXPECT_EQ(
        std::count_if(o.lines.begin(), o.lines.end(), [](const std::string& l) { return l.starts_with("version="); }),
        1);
    EXPECT_NE(test_support::read_file(app() / "Contents/Info.plist").find("<string>1.0.21</string>"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace zv::road

// `update_vand` through a real application handle, against the local maker site and a fake helper.
#include <gtest/gtest.h>

#include <thread>

#include "app/commands/commands.h"
#include "tests/app/commands/install_support.h"

namespace zv::app {
namespace {

using command_testing::call;
using namespace install_testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One update scenario: the executable sits inside an Applications bundle, a newer release is on
// the site, and the handle has refreshed once, so `update` gets past its checks unless a test
// changes them.
struct Update {
  World w;
  Products p{w.site};
  fs::path bundle = w.root / "Applications/ZEV VAND.app";
  // The comma operator sets the executable path before `make_handle` runs, so the handle sees the
  // in-bundle location.
  Handle h = (w.executable = bundle / "Contents/MacOS/zev-vand", w.make_handle());

  Update() {
    fs::create_directories(bundle / "Contents/MacOS");
    // Without this refresh, `update` refuses with kCheckFirst, as the first case of Refusals
    // shows.
    install_testing::refresh(h);
  }
};

TEST(UpdateCommand, Refusals) {
  {
    SCOPED_TRACE("no refresh in this run");
    World w;
    Products p(w.site);
    Handle h = w.make_handle();
    // The handle never refreshed in this run, so no release is known yet.
    EXPECT_EQ(update(h), ok_message(false, kCheckFirst));
  }
  {
    SCOPED_TRACE("no newer release");
    World w;
    // The site offers "1.0.21", the version the headless handle reports, so nothing is newer and
    // the same refusal follows.
    Products p(w.site, "1.0.21");
    Handle h = w.make_handle();
    install_testing::refresh(h);
    EXPECT_EQ(update(h), ok_message(false, kCheckFirst));
  }
  const auto move =
      ok_message(false, "Move ZEV VAND into your Applications folder, open it from there, then press Update again.");
  // No executable path, a Downloads copy, a look-alike ".app2" or " copy.app" bundle, and the
  // bundle folder itself rather than the binary inside it: each gets the move message, and nothing
  // is sent to the helper.
  for (std::string place :
       {"", "Downloads/ZEV VAND.app/Contents/MacOS/zev-vand", "Applications/ZEV VAND.app2/Contents/MacOS/zev-vand",
        "Applications/ZEV VAND copy.app/Contents/MacOS/zev-vand", "Applications/ZEV VAND.app"}) {
    SCOPED_TRACE(place);
    Update u;
    // `u.h` was built from the good path, so a new handle is made after the executable changes,
    // and refreshed like the first.
    u.w.executable = place.empty() ? fs::path() : u.w.root / place;
    Handle h = u.w.make_handle();
    install_testing::refresh(h);
    EXPECT_EQ(update(h), move);
    EXPECT_TRUE(u.w.sent.empty());
  }
  {
    SCOPED_TRACE("helper not enabled: the update's button is named");
    Update u;
    // Each helper status that is not enabled maps to its own sentence, checked here on the same
    // handle.
    u.w.helper_word = "needs_approval";
    EXPECT_EQ(update(u.h), ok_message(false,
                                      "Turn on ZEV VAND in System Settings > General > Login Items, then press Update "
                                      "again. macOS calls this switch "
                                      "Allow in the Background. ZEV VAND's installer tool only runs while it installs "
                                      "or removes plug-ins, then it stops."));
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
  // The reply comes before the restart; the loop then polls for up to 200 × 10 ms = 2 s for
  // exactly one restart.
  EXPECT_EQ(u.w.shell.restarts.load(), 0);  // not before the delay
  for (int i = 0; i < 200 && u.w.shell.restarts.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(u.w.shell.restarts.load(), 1);

  // Exactly one helper request, whose op is install_vand; its "file" value is the downloaded
  // package path.
  EXPECT_EQ(u.w.sent_values("op"), std::vector<std::string>{"install_vand"});
  const std::string file = u.w.sent_values("file").at(0);
  EXPECT_FALSE(fs::exists(file));  // deleted after the request
  std::vector<std::string> phases;
  for (const auto& [event, payload] : u.w.shell.events()) {
    if (event == "vand-download") phases.push_back(nlohmann::json::parse(payload)["phase"]);
  }
  // Progress events begin with "download" and end with "check" then "install", whatever comes
  // between.
  ASSERT_GE(phases.size(), 3u);
  EXPECT_EQ(phases.front(), "download");
  EXPECT_EQ(std::vector<std::string>(phases.end() - 2, phases.end()), (std::vector<std::string>{"check", "install"}));
}

TEST(UpdateCommand, FailuresOfTheJob) {
  {
    SCOPED_TRACE("a package of another version");
    Update u;
    // The package on offer carries a version other than the one the refresh announced; it is
    // refused before the helper is asked, and nothing is left in the downloads folder.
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
    // An empty helper message gives the generic retry sentence; a message of two lines keeps only
    // its first line; no answer at all appends install::helper_did_not_answer.
    u.w.answer = [](const std::vector<install::HelperField>&) {
      return install::HelperResult(install::HelperReply{false, ""});
    };
    EXPECT_EQ(update(u.h),
              ok_message(false, "The update did not finish. Open Settings and press Update to try again."));
    u.w.answer = [](const std::vector<install::HelperField>&) {
      return install::HelperResult(install::HelperReply{false, "This update is older than the one you have.\nmore"});
    };
    EXPECT_EQ(update(u.h), ok_message(false, "The update did not finish. This update is older than the one you have."));
    u.w.answer = [](const std::vector<install::HelperField>&) {
      return install::HelperResult(std::unexpected(std::string(install::helper_did_not_answer)));
    };
    EXPECT_EQ(update(u.h),
              ok_message(false, "The update did not finish. " + std::string(install::helper_did_not_answer)));
    // None of the failed jobs schedules a restart.
    EXPECT_EQ(u.w.shell.restarts.load(), 0);
  }
}

}  // namespace
}  // namespace zv::app

// The usage-notes commands as the dispatcher runs them. The notes follow HOME alone, so each test points
// HOME at its own temporary home folder for its duration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <stdexcept>

#include "app/commands/commands.h"
#include "tests/app/commands/support.h"
#include "app/handle.h"
#include "app/run_app.h"
#include "tests/catalogue/notes_support.h"
#include "tests/app/commands/install_support.h"
#include "devsite/installed_bundles.h"

namespace zv::app {
namespace {

using store_test::NotesHome;

using command_testing::Answer;
using command_testing::call;

class ScopedHome {
 public:
  explicit ScopedHome(const std::filesystem::path& home) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  ~ScopedHome() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  std::optional<std::string> old_;
};

class NotesCommandBodies : public ::testing::Test {
 protected:
  NotesHome home;
  ScopedHome scoped{home.home()};
  Handle handle = make_handle();

  Handle make_handle() { return command_testing::handle_for_home(home.home()); }
  Answer plugin_reports() {
    return call([&](webview::Responder r) { commands::plugin_reports(handle, std::move(r)); });
  }
  Answer reports_setting(std::string action) {
    return call([&](webview::Responder r) { commands::reports_setting(handle, action, std::move(r)); });
  }
};

TEST_F(NotesCommandBodies, ReadSwitchAndReadAgain) {
  EXPECT_EQ(plugin_reports(), (Answer{true, R"({"off":false,"reports":[]})"}));
  EXPECT_TRUE(std::filesystem::is_directory(home.reports()));

  home.put_note({});
  const std::string note =
      R"({"id":"mapo","format":"au","version":"1.2.3","build":"arm64","host":"logic","opened":1794735000,)"
      R"("older":false})";
  EXPECT_EQ(plugin_reports(), (Answer{true, R"({"off":false,"reports":[)" + note + "]}"}));

  EXPECT_EQ(reports_setting("Off"), (Answer{true, "false"}));
  EXPECT_FALSE(std::filesystem::exists(home.data() / "reports-off"));
  EXPECT_EQ(reports_setting("off"), (Answer{true, "true"}));
  EXPECT_TRUE(std::filesystem::exists(home.data() / "reports-off"));
  EXPECT_EQ(plugin_reports(), (Answer{true, R"({"off":true,"reports":[]})"}));

  // A plug-in that still writes while notes are off: the note is shown, the page decides.
  home.put_note({});
  EXPECT_EQ(plugin_reports(), (Answer{true, R"({"off":true,"reports":[)" + note + "]}"}));
  EXPECT_EQ(reports_setting("clear"), (Answer{true, "true"}));
  EXPECT_EQ(reports_setting("on"), (Answer{true, "true"}));
  EXPECT_EQ(plugin_reports(), (Answer{true, R"({"off":false,"reports":[]})"}));
}

// A job that does not complete answers notes on and none, whatever the folder holds: the page then shows
// nothing rather than a state it was never told.
TEST_F(NotesCommandBodies, AFailedReadAnswersOnAndNone) {
  home.put_note({});
  ASSERT_EQ(reports_setting("off"), (Answer{true, "true"}));
  home.put_note({});
  catalogue::NotesWorld broken = home.world();
  broken.now = []() -> std::int64_t { throw std::runtime_error("no clock"); };
  const Answer failed = call([&](webview::Responder r) { commands::plugin_reports_in(handle, std::move(r), broken); });
  EXPECT_EQ(failed, (Answer{true, R"({"off":false,"reports":[]})"}));
  // The same world with a clock reads what is there.
  const Answer read =
      call([&](webview::Responder r) { commands::plugin_reports_in(handle, std::move(r), home.world()); });
  EXPECT_TRUE(read.json.starts_with(R"({"off":true,"reports":[{)")) << read.json;
}

// Each note is set against what the list's scan finds installed now, so that the page never orders versions:
// the host that wrote MAPO's AU note runs 1.2.3 while 1.3.0 is installed; MAPO has no VST3 installed at all.
TEST(PluginReportsCommand, NotesSayWhetherTheirHostRunsACopyOlderThanTheInstalledOne) {
  install_testing::Refreshed run;
  devsite::make_bundle(run.w.root, "au", "MAPO.component", devsite::xml_plist(devsite::bundle_info("1.3.0")));
  NotesHome notes;
  notes.put_note({});
  store_test::NoteFields vst3;
  vst3.format = "vst3";
  notes.put_note(vst3);
  const Answer read =
      call([&](webview::Responder r) { commands::plugin_reports_in(run.h, std::move(r), notes.world()); });
  ASSERT_TRUE(read.ok);
  const nlohmann::json reports = nlohmann::json::parse(read.json)["reports"];
  ASSERT_EQ(reports.size(), 2u) << read.json;
  EXPECT_EQ(reports[0]["format"], "au");
  EXPECT_EQ(reports[0]["older"], true);
  EXPECT_EQ(reports[1]["format"], "vst3");
  EXPECT_EQ(reports[1]["older"], false);
}

}  // namespace
}  // namespace zv::app

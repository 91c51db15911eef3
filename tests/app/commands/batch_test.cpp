// `batch` through a real application handle and a fake helper.
#include <gtest/gtest.h>

#include "app/commands/commands.h"
#include "tests/app/commands/install_support.h"

namespace zv::app {
namespace {

using command_testing::call;
using namespace install_testing;
namespace fs = std::filesystem;

TEST(BatchCommand, InstallForgetsThePackageAndASecondInstallFindsNothing) {
  Refreshed run;
  auto& [w, p, h] = run;
  ASSERT_EQ(download(h, "mapo")["ok"], true);
  const fs::path file = ready(h).at("mapo");
  // The fake helper reports success with two lines. Only the first line reaches the reply message.
  w.answer = [](const std::vector<install::HelperField>&) {
    return install::HelperResult(install::HelperReply{true, "MAPO 1.0.0 is installed.\nexit 0"});
  };
  EXPECT_EQ(batch(h, "install", {"mapo"}), R"([{"id":"mapo","ok":true,"message":"MAPO 1.0.0 is installed."}])");
  // The helper receives the recorded package path. After a successful install the file is deleted
  // and the ready map is emptied, so a repeat install finds nothing to use.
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
    // A helper that does not answer makes its error text the reply message. The downloaded file
    // and its ready entry stay for another try.
    return install::HelperResult(std::unexpected(std::string(install::helper_did_not_answer)));
  };
  EXPECT_EQ(nlohmann::json::parse(batch(h, "install", {"mapo"}))[0]["message"],
            std::string(install::helper_did_not_answer));
  EXPECT_TRUE(fs::exists(ready(h).at("mapo")));
}

}  // namespace
}  // namespace zv::app

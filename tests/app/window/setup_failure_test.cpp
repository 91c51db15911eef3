// A start-up that cannot set up its window is fatal: the process ends with the setup's own text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/config.h"
#include "platform/webview/webview.h"

namespace zv::app {
namespace {

// Runs the shell with a setup hook that fails; returns only if the failure was passed over.
void run_with_failing_setup() {
  webview::Hooks hooks;
  hooks.setup = [](webview::Shell&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no window to dress"));
  };
  hooks.on_event = [](webview::Shell&, const webview::RunEvent& event) {
    if (event.kind == webview::RunEvent::Kind::Ready) std::_Exit(0);
  };
  webview::BuildOptions options;
  options.single_instance = false;
  auto app = webview::build(generate_config(), hooks, {"tests_app_window"}, options);
  if (!app) std::_Exit(2);
  (*app)->run();
  std::_Exit(0);
}

TEST(ShellSetupDeathTest, AFailingSetupHookEndsTheProcessWithItsText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(run_with_failing_setup(), "Failed to setup app: no window to dress");
}

}  // namespace
}  // namespace zv::app

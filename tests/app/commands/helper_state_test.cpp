// `helper_state` and `helper_register` through a real application handle.
#include <gtest/gtest.h>

#include "app/commands/commands.h"
#include "tests/app/commands/install_support.h"

namespace zv::app {
namespace {

using command_testing::call;
using namespace install_testing;
namespace fs = std::filesystem;

TEST(HelperCommands, StateAndRegisterAnswerTheWord) {
  World w;
  w.helper_word = "needs_approval";
  Handle h = w.make_handle();
  // Both commands answer with the word the fake helper reports, as a JSON string.
  EXPECT_EQ(call([&](webview::Responder r) { commands::helper_state(h, std::move(r)); }).json, "\"needs_approval\"");
  EXPECT_EQ(call([&](webview::Responder r) { commands::helper_register(h, std::move(r)); }).json, "\"needs_approval\"");
  w.helper_word = "missing";
  // A handle made after the word changes answers with the new word.
  Handle h2 = w.make_handle();
  EXPECT_EQ(call([&](webview::Responder r) { commands::helper_state(h2, std::move(r)); }).json, "\"missing\"");
}

}  // namespace
}  // namespace zv::app

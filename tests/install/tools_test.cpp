/*
 * Tests how the install code runs outside tools, using small shell scripts written into a
 * temporary folder. run_tool returns standard output only when the tool exits zero. run_check_tool
 * returns both streams together and reports success separately. run_attached waits for the tool
 * and returns its exit status.
 */
#include <gtest/gtest.h>

#include <vector>

#include "install/sigcheck/tools.h"
#include "platform/process/process.h"
#include "tests/install/support.h"

namespace zv {
namespace {

using testing::TempDir;

TEST(RunTool, ChildGetsNoEnvironmentAndAnEmptyClosedInput) {
  // The variable is set only so that an inherited environment would show in env's output.
  setenv("ZV_LEAK_CHECK", "visible", 1);
  auto env = sigcheck::run_tool("/usr/bin/env", std::vector<std::string>{});
  unsetenv("ZV_LEAK_CHECK");
  ASSERT_TRUE(env.has_value()) << env.error();
  EXPECT_EQ(*env, "");
  // `cat` with no arguments reads standard input: it must see the end at once instead of waiting.
  auto in = sigcheck::run_tool("/usr/bin/cat", std::vector<std::string>{});
  ASSERT_TRUE(in.has_value()) << in.error();
  EXPECT_EQ(*in, "");
}

TEST(RunTool, ArgumentsReachTheProgramWithoutAShell) {
  TempDir tmp;
  std::string tool = testing::script_tool(tmp.path(), "args", "for a in \"$@\"; do echo \"[$a]\"; done\n");
  // A shell would split, substitute, chain or glob each of these; the brackets show each one
  // arrives as a single argument unchanged.
  std::vector<std::string> args = {"a b", "$(touch x)", "; echo no", "*"};
  auto out = sigcheck::run_tool(tool, args);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(*out, "[a b]\n[$(touch x)]\n[; echo no]\n[*]\n");
}

TEST(RunTool, FailuresAndTheirTexts) {
  TempDir tmp;
  std::string failing = testing::scripted_tool(tmp.path(), "failing", "some output", "", 2);
  auto failed = sigcheck::run_tool(failing, std::vector<std::string>{});
  ASSERT_FALSE(failed.has_value());
  // On a non-zero exit, the error text is the tool's path followed by " failed".
  EXPECT_EQ(failed.error(), failing + " failed");

  std::string missing = (tmp / "no-such-tool").string();
  auto not_started = sigcheck::run_tool(missing, std::vector<std::string>{});
  ASSERT_FALSE(not_started.has_value());
  EXPECT_EQ(not_started.error(), "No such file or directory");
  EXPECT_FALSE(sigcheck::run_check_tool(missing, std::vector<std::string>{}).has_value());

  // Killed by a signal counts as a failure too.
  std::string killed = testing::script_tool(tmp.path(), "killed", "kill -9 $$\n");
  EXPECT_FALSE(sigcheck::run_tool(killed, std::vector<std::string>{}).has_value());
  // Unlike run_tool, a tool ended by a signal still gives a result, with succeeded false.
  auto checked = sigcheck::run_check_tool(killed, std::vector<std::string>{});
  ASSERT_TRUE(checked.has_value());
  EXPECT_FALSE(checked->succeeded);
}

TEST(RunCheckTool, BothStreamsInOrderWithInvalidUtf8Replaced) {
  TempDir tmp;
  // Invalid bytes come back as U+FFFD, written EF BF BD, and standard output comes before standard
  // error, in the order the script wrote them.
  std::string tool = testing::scripted_tool(tmp.path(), "t", "out \xff\n", "err \xe2\x82\n", 1);
  auto r = sigcheck::run_check_tool(tool, std::vector<std::string>{});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->succeeded);
  EXPECT_EQ(r->output, "out \xEF\xBF\xBD\nerr \xEF\xBF\xBD\n");
}

TEST(RunCheckTool, LargeOutputOnBothStreamsDoesNotDeadlock) {
  TempDir tmp;
  // More than a pipe holds on each stream, written alternately.
  std::string tool = testing::script_tool(
      tmp.path(), "loud", "i=0; while [ $i -lt 3000 ]; do echo 0123456789012345678901234567890123456789; "
                          "echo abcdefghijabcdefghijabcdefghijabcdefghij >&2; i=$((i+1)); done\n");
  auto r = sigcheck::run_check_tool(tool, std::vector<std::string>{});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->succeeded);
  // Each line is 40 characters plus a newline, 41 bytes, and two lines per round over 3000 rounds
  // gives 246000.
  EXPECT_EQ(r->output.size(), 2u * 3000u * 41u);
}

TEST(RunAttached, WaitsAndHandsBackTheStatus) {
  TempDir tmp;
  std::string tool = testing::script_tool(tmp.path(), "marker", "/usr/bin/touch \"$1\"\nexit 3\n");
  std::vector<std::string> args = {(tmp / "touched").string()};
  // A non-zero status of 3 is still a value, and the marker file exists on return, showing the
  // tool ran to its end first.
  auto status = process::run_attached(tool, args);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 3);
  EXPECT_TRUE(std::filesystem::exists(tmp / "touched"));
  EXPECT_FALSE(process::run_attached((tmp / "absent").string(), args).has_value());
}

}  // namespace
}  // namespace zv

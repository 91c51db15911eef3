#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "install/sigcheck/tools.h"
#include "platform/process/process.h"
#include "tests/install/support.h"

namespace zv {
namespace {

using testing::TempDir;

TEST(RunTool, ChildGetsNoEnvironmentAndAnEmptyClosedInput) {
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
  EXPECT_EQ(failed.error(), failing + " failed");

  std::string missing = (tmp / "no-such-tool").string();
  auto not_started = sigcheck::run_tool(missing, std::vector<std::string>{});
  ASSERT_FALSE(not_started.has_value());
  EXPECT_EQ(not_started.error(), "No such file or directory");
  EXPECT_FALSE(sigcheck::run_check_tool(missing, std::vector<std::string>{}).has_value());

  // Killed by a signal counts as a failure too.
  std::string killed = testing::script_tool(tmp.path(), "killed", "kill -9 $$\n");
  EXPECT_FALSE(sigcheck::run_tool(killed, std::vector<std::string>{}).has_value());
  auto checked = sigcheck::run_check_tool(killed, std::vector<std::string>{});
  ASSERT_TRUE(checked.has_value());
  EXPECT_FALSE(checked->succeeded);
}

TEST(RunCheckTool, BothStreamsInOrderWithInvalidUtf8Replaced) {
  TempDir tmp;
  std::string tool = testing::scripted_tool(tmp.path(), "t", "out \xff\n", "err \xe2\x82\n", 1);
  auto r = sigcheck::run_check_tool(tool, std::vector<std::string>{});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->succeeded);
  EXPECT_EQ(r->output, "out \xEF\xBF\xBD\nerr \xEF\xBF\xBD\n");
}

TEST(RunCheckTool, LargeOutputOnBothStreamsDoesNotDeadlock) {
  TempDir tmp;
  // More than a pipe holds on each stream, written alternately.
  std::string tool =
      testing::script_tool(tmp.path(), "loud",
                           "i=0; while [ $i -lt 3000 ]; do echo 0123456789012345678901234567890123456789; "
                           "echo abcdefghijabcdefghijabcdefghijabcdefghij >&2; i=$((i+1)); done\n");
  auto r = sigcheck::run_check_tool(tool, std::vector<std::string>{});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->succeeded);
  EXPECT_EQ(r->output.size(), 2u * 3000u * 41u);
}

// A descriptor this process holds open without close-on-exec, as a download's socket might be.
base::UniqueFd leaky_descriptor() { return base::UniqueFd(::open("/dev/null", O_RDONLY)); }

TEST(RunCaptured, TheToolGetsOnlyTheStandardDescriptors) {
  TempDir tmp;
  const base::UniqueFd leaky = leaky_descriptor();
  ASSERT_GE(leaky.get(), 3);
  const std::string fd = std::to_string(leaky.get());
  std::string tool =
      testing::script_tool(tmp.path(), "fds", "[ -e /proc/$$/fd/" + fd + " ] && echo inherited || echo closed\n");
  auto r = process::run_captured(tool, std::vector<std::string>{});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "closed\n");
}

TEST(RunCaptured, OutputBeyondTheLimitIsTheToolsFailure) {
  TempDir tmp;
  // Endless output: without the limit this would fill memory.
  std::string tool = testing::script_tool(tmp.path(), "endless", "exec /usr/bin/yes\n");
  auto r = process::run_captured(tool, std::vector<std::string>{});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), std::errc::value_too_large);
  EXPECT_FALSE(sigcheck::run_tool(tool, std::vector<std::string>{}).has_value());
  EXPECT_FALSE(sigcheck::run_check_tool(tool, std::vector<std::string>{}).has_value());
}

TEST(StartOpener, ReturnsWhileTheViewerStillRunsWithCleanDescriptors) {
  TempDir tmp;
  const base::UniqueFd leaky = leaky_descriptor();
  const std::string fd = std::to_string(leaky.get());
  const auto log = tmp / "opener.log";
  // An opener that keeps the viewer in the foreground, as xdg-open does without a desktop.
  std::string tool = testing::script_tool(tmp.path(), "opener",
                                          "{ echo \"$1\"; [ -e /proc/$$/fd/" + fd +
                                              " ] && echo inherited || echo closed; echo $$; } > '" + log.string() +
                                              ".tmp' && /usr/bin/mv '" + log.string() + ".tmp' '" + log.string() +
                                              "'\nexec /usr/bin/sleep 30 >/dev/null 2>&1\n");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(process::start_opener(tool, "https://example.test/a b"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  for (int i = 0; i < 500 && !std::filesystem::exists(log); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string said = testing::read_file(log);
  EXPECT_TRUE(said.starts_with("https://example.test/a b\nclosed\n")) << said;
  // The viewer still runs; end it here rather than leave it behind the test.
  const auto last = said.find_last_of('\n', said.size() - 2);
  if (last != std::string::npos) ::kill(std::stoi(said.substr(last + 1)), SIGTERM);
}

TEST(StartOpener, GivingUpWithinItsGraceIsAFailureAndEveryEndIsCollected) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<int> failed;  // the exit status reported; none when it counts as started
  };
  const Case cases[] = {
      {"handed over to a program", "exit 0\n", std::nullopt},
      {"no program found", "exit 3\n", 3},
      {"the program could not be run", "exit 4\n", 4},
      {"ended by a signal", "kill -TERM $$\n", -1},
      {"handed over after a while", "/usr/bin/sleep 0.3\nexit 0\n", std::nullopt},
      // xdg-open with a viewer in the foreground: what the viewer's end says is no longer the opener's word.
      {"gave up only after its grace",
       "exec /usr/bin/sh -c '/usr/bin/sleep " + std::to_string(process::opener_grace.count() / 1000 + 1) +
           "; exit 3'\n",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const auto pid_file = tmp / "pid";
    std::string tool = testing::script_tool(tmp.path(), "opener", "echo $$ > '" + pid_file.string() + "'\n" + c.body);
    const auto start = std::chrono::steady_clock::now();
    auto opened = process::start_opener(tool, "x");
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.failed) {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error().kind, process::OpenerFailureKind::Failed);
      EXPECT_EQ(opened.error().exit_status, *c.failed);
      EXPECT_LT(took, process::opener_grace);
    } else {
      EXPECT_TRUE(opened.has_value());
      EXPECT_LT(took, process::opener_grace + std::chrono::seconds(2));
    }
    // Collected when it ended, however late: no zombie stays behind.
    const std::string proc = "/proc/" + testing::read_file(pid_file).substr(0, testing::read_file(pid_file).find('\n'));
    for (int i = 0; i < 1000 && std::filesystem::exists(proc); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(std::filesystem::exists(proc));
  }

  TempDir tmp;
  auto absent = process::start_opener((tmp / "absent").string(), "x");
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().kind, process::OpenerFailureKind::NotStarted);
  EXPECT_EQ(absent.error().reason, std::errc::no_such_file_or_directory);
}

TEST(StartService, ReturnsWithTheServiceOnItsOwnWithNothingOfOurs) {
  TempDir tmp;
  const base::UniqueFd leaky = leaky_descriptor();
  const std::string fd = std::to_string(leaky.get());
  const auto log = tmp / "service.log";
  // What the service finds: its arguments, its environment, its streams, the caller's descriptor, and
  // whether it leads its own session; then it stays, as a service does.
  // The shell exports PWD of its own; anything else would be ours. The streams are read before the block
  // below sends the shell's own output to the log.
  std::string tool = testing::script_tool(
      tmp.path(), "service",
      "s=$(for s in 0 1 2; do /usr/bin/readlink /proc/$$/fd/$s; done)\n"
      "{ echo \"$1|$2\"; /usr/bin/env | /usr/bin/grep -v '^PWD=' | /usr/bin/wc -l; echo \"$s\"; [ -e /proc/$$/fd/" +
          fd +
          " ] && echo inherited || echo closed;"
          " [ \"$(/usr/bin/cut -d' ' -f6 /proc/$$/stat)\" = $$ ] && echo own || echo shared; echo $$; } > '" +
          log.string() + ".tmp' && /usr/bin/mv '" + log.string() + ".tmp' '" + log.string() +
          "'\nexec /usr/bin/sleep 30\n");
  const std::string args[] = {"-l", "a b"};
  ASSERT_TRUE(process::start_service(tool, args));
  for (int i = 0; i < 500 && !std::filesystem::exists(log); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string said = testing::read_file(log);
  EXPECT_TRUE(said.starts_with("-l|a b\n0\n/dev/null\n/dev/null\n/dev/null\nclosed\nown\n")) << said;
  const auto last = said.find_last_of('\n', said.size() - 2);
  if (last != std::string::npos) ::kill(std::stoi(said.substr(last + 1)), SIGTERM);
  EXPECT_FALSE(process::start_service((tmp / "absent").string(), args).has_value());
}

}  // namespace
}  // namespace zv

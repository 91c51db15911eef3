// The commands that hand something to the desktop's opener, through the dispatcher and a real application
// handle whose open tool is a stand-in: one that gives up at once, as xdg-open does when it finds no program
// (exit 3), and one that keeps running, as xdg-open does without a desktop while the viewer is open.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/dispatcher.h"
#include "app/states.h"
#include "base/sha256.h"
#include "devsite/downloads.h"
#include "devsite/list_signer.h"
#include "devsite/manifest_builder.h"
#include "devsite/site.h"
#include "platform/process/process.h"
#include "tests/app/support.h"
#include "tests/install/support.h"

namespace zv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPdf = "%PDF-1.4 the manual of ZEV Comp\n%%EOF\n";

enum class Opener { GivesUp, KeepsRunning };

struct OpenerMachine {
  devsite::Site site;
  testing::TempDir home{"opener"};
  fs::path data = home / "Library/Application Support/com.zevaudio.vand";
  fs::path log = home / "opened.log";
  fs::path pids = home / "opener.pids";
  std::optional<Handle> handle;

  explicit OpenerMachine(Opener opener) {
    fs::create_directories(data);
    devsite::ManifestBuilder b;
    b.product("zev-comp").manual = devsite::asset_for(kPdf, "/manuals/zev-comp.pdf");
    const std::string body = b.to_json();
    zv::testing::write_file(data / "feed-v1.cache", devsite::signature_text(body) + "\n" + body);
    devsite::serve_download(site, "/manuals/zev-comp.pdf", kPdf, "dl1.zevaudio.example");
    devsite::Reply to_mirror;
    to_mirror.status = 302;
    to_mirror.headers.emplace_back("Location", "https://dl1.zevaudio.example/manuals/zev-comp.pdf");
    site.serve("/manuals/zev-comp.pdf", to_mirror, "zevaudio.example");
    site.serve("/api/vand/catalog",
               devsite::Reply{.body = R"({"schema":1,"products":[{"id":"mapo","website":"/products/mapo"}]})"});

    const std::string notes = "echo \"$1\" >> '" + log.string() + "'\necho $$ >> '" + pids.string() + "'\n";
    auto states = std::make_shared<StateStore>();
    register_states(*states);
    HandleOptions options;
    options.net = site.net();
    const std::string folder = home.path().string();
    options.home = HomeSources{[folder] { return std::optional<std::string>(folder); }, [] { return std::nullopt; }};
    options.runtime_size = Runtime::Size{2, 4};
    options.keychain = std::make_shared<keychain::MemoryKeychain>();
    options.listener_limits.lifetime = 2s;
    options.open_tool = zv::testing::script_tool(
        home.path(), "open", notes + (opener == Opener::GivesUp ? "exit 3\n" : "exec /usr/bin/sleep 30\n"));
    handle.emplace(states, options);
  }

  ~OpenerMachine() {
    for (pid_t pid : opener_pids()) ::kill(pid, SIGKILL);
    {
      // A new sign-in's listener ends at its next turn once nothing is pending.
      std::lock_guard lock(handle->state<PendingAuth>().mutex);
      handle->state<PendingAuth>().pending.reset();
    }
    handle->runtime().wait_idle();
  }

  testing::Answer call(const std::string& name, nlohmann::json args) {
    testing::AnswerLog answers;
    webview::Call c = testing::make_call(answers, name, std::move(args));
    EXPECT_TRUE(command_dispatcher(*handle, c));
    return answers.wait_first().value_or(testing::Answer{false, "(no answer)", {}});
  }

  std::vector<pid_t> opener_pids() const {
    std::vector<pid_t> out;
    std::ifstream in(pids);
    for (pid_t pid; in >> pid;) out.push_back(pid);
    return out;
  }

  std::string manual_file() const {
    return (data / "manuals" / ("zev-comp-" + base::sha256_hex(kPdf).substr(0, 16) + ".pdf")).string();
  }
};

// Running, and not a zombie waiting for its status to be collected.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  return close != std::string::npos && text.size() > close + 2 && text[close + 2] != 'Z';
}

bool gone_within(pid_t pid, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (fs::exists("/proc/" + std::to_string(pid))) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

struct Case {
  const char* name;
  std::string command;
  nlohmann::json args;
  std::string opened;        // what the opener is handed; "manual" for the manual's file
  testing::Answer gives_up;  // the answer when the opener exits with status 3
  testing::Answer started;   // the answer when it keeps running
};

std::vector<Case> cases() {
  const std::string browser = R"("VAND could not open your browser.")";
  return {
      {"manual",
       "open_manual",
       {{"id", "zev-comp"}},
       "manual",
       {true, R"({"ok":false,"message":"VAND could not open the manual. Try again."})", {}},
       {true, R"({"ok":true,"message":""})", {}}},
      {"store page to buy",
       "open_store",
       {{"id", "mapo"}, {"kind", "buy"}},
       "https://zevaudio.example/buy/mapo",
       {false, browser, {}},
       {true, "null", {}}},
      {"store page to listen",
       "open_store",
       {{"id", "mapo"}, {"kind", "listen"}},
       "https://zevaudio.example/products/mapo#listen",
       {false, browser, {}},
       {true, "null", {}}},
      {"sign-in",
       "sign_in",
       nullptr,
       "https://zevaudio.example/vand/authorize?",
       {false, browser, {}},
       {true, "null", {}}},
  };
}

void expect_answer(const testing::Answer& got, const testing::Answer& want) {
  EXPECT_EQ(got.ok, want.ok);
  EXPECT_EQ(got.json, want.json);
}

TEST(Opener, OneThatGivesUpIsTheCommandsFailureSentence) {
  for (Case c : cases()) {
    SCOPED_TRACE(c.name);
    OpenerMachine m(Opener::GivesUp);
    if (c.opened == "manual") c.opened = m.manual_file();
    const auto start = std::chrono::steady_clock::now();
    expect_answer(m.call(c.command, c.args), c.gives_up);
    // It gave up at once, and the answer did not wait out the opener's time of grace.
    EXPECT_LT(std::chrono::steady_clock::now() - start, process::opener_grace);
    EXPECT_TRUE(zv::testing::read_file(m.log).starts_with(c.opened)) << zv::testing::read_file(m.log);
    for (pid_t pid : m.opener_pids()) EXPECT_TRUE(gone_within(pid, 5s)) << "opener left as a zombie";
    if (c.command == "sign_in") {
      // The sign-in stays pending: the page at that address still signs in if the user opens it.
      std::lock_guard lock(m.handle->state<PendingAuth>().mutex);
      EXPECT_TRUE(m.handle->state<PendingAuth>().pending.has_value());
    }
  }
}

TEST(Opener, OneStillRunningAfterItsTimeOfGraceHasStarted) {
  for (Case c : cases()) {
    SCOPED_TRACE(c.name);
    OpenerMachine m(Opener::KeepsRunning);
    if (c.opened == "manual") c.opened = m.manual_file();
    const auto start = std::chrono::steady_clock::now();
    expect_answer(m.call(c.command, c.args), c.started);
    EXPECT_LT(std::chrono::steady_clock::now() - start, process::opener_grace + 2s);
    EXPECT_TRUE(zv::testing::read_file(m.log).starts_with(c.opened)) << zv::testing::read_file(m.log);
    const auto pids = m.opener_pids();
    ASSERT_EQ(pids.size(), 1u);
    // The answer did not wait for the viewer to end, and its end is still collected.
    EXPECT_TRUE(running(pids[0]));
    ::kill(pids[0], SIGTERM);
    EXPECT_TRUE(gone_within(pids[0], 5s)) << "opener left as a zombie";
  }
}

}  // namespace
}  // namespace zv::app

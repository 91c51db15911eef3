/*
 * Checks the command dispatcher between the page's calls and the bodies that serve them: exact
 * name matching, reading JSON arguments into body parameters with fixed error texts, and answering
 * each call exactly once. The recording bodies note each run's name, arguments and thread and
 * answer with the name, which shows which arm ran and whether it ran on the calling thread or on
 * the handle's runtime. Tests that call the dispatcher without bodies exercise the application's
 * own bodies on a headless handle. Checks of bodies run on the runtime come after `wait_idle`,
 * since until then the answer may not exist.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "app/config.h"
#include "app/dispatcher.h"
#include "app/states.h"
#include "support.h"

namespace zv::app {
namespace {

using testing::AnswerLog;
using testing::make_call;

// Bodies that note which arm ran, with what, on which thread, and answer with their own name.
struct Recorder {
  // One body invocation: the arm's name, the string arguments in the order the body received them,
  // and the thread it ran on.
  struct Run {
    std::string body;
    std::vector<std::string> args;
    std::thread::id thread;
  };
  // Bodies may run on runtime worker threads, so appends to `runs` go through this mutex.
  std::mutex mutex;
  std::vector<Run> runs;

  void note(std::string body, std::vector<std::string> args, webview::Responder r) {
    {
      std::lock_guard lock(mutex);
      runs.push_back({body, std::move(args), std::this_thread::get_id()});
    }
    // The answer is the arm's name as a JSON string, so "extras" answers "\"extras\"", which the
    // tests compare with nlohmann::json(name).dump().
    r.reply(nlohmann::json(body));
  }

  // Fills every arm: no-argument arms record nothing, one-argument arms record their string,
  // sign_in records the call's window, and batch puts op before the ids, so
  // {"op":"uninstall","ids":["mapo","vep"]} is recorded as ["uninstall","mapo","vep"].
  CommandBodies bodies() {
    auto plain = [this](std::string name) {
      return [this, name](const Handle&, webview::Responder r) { note(name, {}, std::move(r)); };
    };
    auto one = [this](std::string name) {
      return [this, name](const Handle&, std::string a, webview::Responder r) { note(name, {a}, std::move(r)); };
    };
    CommandBodies b;
    b.extras = plain("extras");
    b.catalog = plain("catalog");
    b.vand_state = plain("vand_state");
    b.helper_state = plain("helper_state");
    b.helper_problem = plain("helper_problem");
    b.cancel_download = plain("cancel_download");
    b.sign_in = [this](const Handle&, webview::Call c) { note("sign_in", {c.window}, std::move(c.responder)); };
    b.refresh = plain("refresh");
    b.store_prices = plain("store_prices");
    b.plugin_reports = plain("plugin_reports");
    b.helper_register = plain("helper_register");
    b.update_vand = plain("update_vand");
    b.sign_out = plain("sign_out");
    b.account_state = plain("account_state");
    b.open_manual = one("open_manual");
    b.reports_setting = one("reports_setting");
    b.download = one("download");
    b.open_store = [this](const Handle&, std::string id, std::string kind, webview::Responder r) {
      note("open_store", {id, kind}, std::move(r));
    };
    b.batch = [this](const Handle&, std::string op, std::vector<std::string> ids, webview::Responder r) {
      ids.insert(ids.begin(), op);
      note("batch", ids, std::move(r));
    };
    return b;
  }
};

// One case per command, with the arguments the page sends and the strings the body should receive.
TEST(Dispatcher, EveryCommandReachesItsOwnArmAndIsAnsweredOnce) {
  struct Case {
    std::string_view name;
    nlohmann::json args;
    std::vector<std::string> read;  // what the body receives
  };
  const Case cases[] = {
      {"extras", nullptr, {}},
      {"catalog", nullptr, {}},
      {"refresh", nullptr, {}},
      {"vand_state", nullptr, {}},
      {"store_prices", nullptr, {}},
      {"open_store", {{"id", "mapo"}, {"kind", "listen"}}, {"mapo", "listen"}},
      {"open_manual", {{"id", "vep"}}, {"vep"}},
      {"plugin_reports", nullptr, {}},
      {"reports_setting", {{"action", "clear"}}, {"clear"}},
      {"download", {{"id", "yurk"}}, {"yurk"}},
      {"cancel_download", nullptr, {}},
      {"batch", {{"op", "uninstall"}, {"ids", {"mapo", "vep"}}}, {"uninstall", "mapo", "vep"}},
      {"helper_state", nullptr, {}},
      {"helper_register", nullptr, {}},
      {"helper_problem", nullptr, {}},
      {"update_vand", nullptr, {}},
      {"sign_in", nullptr, {"main"}},
      {"sign_out", nullptr, {}},
      {"account_state", nullptr, {}},
  };
  // Ties the case list to command_names, so adding a command without a case here stops the build.
  static_assert(std::size(cases) == command_names.size());
  // Commands whose bodies run on the thread that delivers the call; every other command must run
  // on the runtime.
  const std::set<std::string_view> on_delivering_thread = {
      "extras", "catalog", "vand_state", "helper_state", "helper_problem", "cancel_download", "sign_in"};
  Recorder recorder;
  const CommandBodies bodies = recorder.bodies();
  const Handle handle = testing::headless_handle();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    AnswerLog log;
    webview::Call call{std::string(c.name), c.args, "main", log.responder(std::string(c.name))};
    const std::size_t before = recorder.runs.size();
    // A known name is taken by the dispatcher even though its body may still be pending.
    ASSERT_TRUE(command_dispatcher(handle, call, bodies));
    if (on_delivering_thread.contains(c.name)) {
      // Answered before the dispatcher returned.
      ASSERT_EQ(log.all().size(), 1u);
    }
    // Lets runtime bodies finish before their single answer is counted.
    handle.runtime().wait_idle();
    ASSERT_EQ(log.all().size(), 1u);
    EXPECT_EQ(log.all()[0].json, nlohmann::json(c.name).dump());
    ASSERT_EQ(recorder.runs.size(), before + 1);
    const Recorder::Run& run = recorder.runs.back();
    EXPECT_EQ(run.body, c.name);
    EXPECT_EQ(run.args, c.read);
    // The thread check separates the two kinds: synchronous arms ran here, the others on a runtime
    // thread.
    if (on_delivering_thread.contains(c.name))
      EXPECT_EQ(run.thread, std::this_thread::get_id());
    else
      EXPECT_NE(run.thread, std::this_thread::get_id());
  }
}

// "kind" is a number, so argument reading fails before the body runs, and the call still gets one
// failing answer naming the key and the type.
TEST(Dispatcher, AWrongArgumentKeepsTheBodyFromRunning) {
  Recorder recorder;
  const CommandBodies bodies = recorder.bodies();
  const Handle handle = testing::headless_handle();
  AnswerLog log;
  webview::Call call = make_call(log, "open_store", nlohmann::json{{"id", "mapo"}, {"kind", 3}});
  ASSERT_TRUE(command_dispatcher(handle, call, bodies));
  handle.runtime().wait_idle();
  EXPECT_TRUE(recorder.runs.empty());
  ASSERT_EQ(log.all().size(), 1u);
  EXPECT_EQ(log.all()[0].json,
            nlohmann::json("invalid args `kind` for command `open_store`: type must be string, but is number").dump());
}

// If the runtime ran the two downloads one after another, the first would wait the full 5 s, see
// only one start and answer ok false; both answering true proves they overlapped.
TEST(Dispatcher, TwoDownloadsRunSideBySide) {
  // Each body waits until the other has started: only two tasks running at the same time both finish.
  std::mutex mutex;
  std::condition_variable cv;
  int started = 0;
  CommandBodies bodies = Recorder{}.bodies();
  bodies.download = [&](const Handle&, std::string id, webview::Responder r) {
    std::unique_lock lock(mutex);
    ++started;
    cv.notify_all();
    const bool both = cv.wait_for(lock, std::chrono::seconds(5), [&]() { return started == 2; });
    r.reply(nlohmann::json{{"ok", both}, {"message", id}});
  };
  const Handle handle = testing::headless_handle();
  AnswerLog log;
  webview::Call first = make_call(log, "download", nlohmann::json{{"id", "mapo"}});
  webview::Call second = make_call(log, "download", nlohmann::json{{"id", "vep"}});
  ASSERT_TRUE(command_dispatcher(handle, first, bodies));
  ASSERT_TRUE(command_dispatcher(handle, second, bodies));
  handle.runtime().wait_idle();
  ASSERT_EQ(log.all().size(), 2u);
  for (const auto& a : log.all()) EXPECT_EQ(nlohmann::json::parse(a.json)["ok"], true);
}

// Near misses by case, surrounding whitespace, a newline, an added or missing letter, a dash, the
// empty name and a trailing NUL must all be unknown.
TEST(Dispatcher, NamesThatAreNotExactlyACommandAreNotFound) {
  const char* names[] = {"Extras",     "EXTRAS",    "extras ",   " extras",          "extrass", "extra",
                         "vand-state", "vandstate", "catalog\n", "cancel_downloadx", "",        "batch\0"};
  AnswerLog log;
  const Handle handle = testing::headless_handle();
  webview::Config config = generate_config();
  for (const char* raw : names) {
    std::string name(raw);
    // The literal stops at its first NUL when turned into a std::string, so the NUL is added back
    // to make the six-byte name "batch\0".
    if (name == "batch") name.push_back('\0');  // one byte more than a command, invisible when printed
    SCOPED_TRACE(name);
    webview::Call call = make_call(log, name);
    // The dispatcher declines the name; route_call then answers it itself with a failing "Command
    // <name> not found", once.
    EXPECT_FALSE(command_dispatcher(handle, call));
    AnswerLog routed;
    webview::route_call(
        config, [&](webview::Call& c) { return command_dispatcher(handle, c); }, make_call(routed, name), true);
    ASSERT_EQ(routed.all().size(), 1u);
    EXPECT_FALSE(routed.all()[0].ok);
    EXPECT_EQ(routed.all()[0].json, nlohmann::json("Command " + name + " not found").dump());
  }
}

// Every listed name matches a command and no two names share one; the 19 equals the case count in
// the first test.
TEST(Dispatcher, MatchesEachNameToItsOwnCommand) {
  std::set<Command> seen;
  for (std::string_view name : command_names) {
    auto c = match_command(name);
    ASSERT_TRUE(c.has_value()) << name;
    EXPECT_TRUE(seen.insert(*c).second) << name;
  }
  EXPECT_EQ(seen.size(), 19u);
}

// A missing key and a wrong type give different texts; null, an empty object, an array and a plain
// string all count as a missing key, a byte payload has its own text, and a bad element inside
// "ids" reports the element's type.
TEST(Dispatcher, ArgumentErrorsGiveTheReadersTexts) {
  struct Case {
    const char* name;
    const char* command;
    webview::Arguments args;
    std::string want;
  };
  const Case cases[] = {
      {"download without arguments", "download", nlohmann::json(nullptr),
       "invalid args `id` for command `download`: command download missing required key id"},
      {"download with an empty object", "download", nlohmann::json::object(),
       "invalid args `id` for command `download`: command download missing required key id"},
      {"id as a number", "download", nlohmann::json{{"id", 5}},
       "invalid args `id` for command `download`: type must be string, but is number"},
      {"id as null", "download", nlohmann::json{{"id", nullptr}},
       "invalid args `id` for command `download`: type must be string, but is null"},
      {"arguments that are a list", "open_manual", nlohmann::json::array({"mapo"}),
       "invalid args `id` for command `open_manual`: command open_manual missing required key id"},
      {"arguments that are a text", "download", nlohmann::json("mapo"),
       "invalid args `id` for command `download`: command download missing required key id"},
      {"a byte payload", "download", webview::Bytes{{1, 2, 3}},
       "invalid args `id` for command `download`: command download expected a value for key id but the IPC call "
       "used a bytes payload"},
      {"open_store without kind", "open_store", nlohmann::json{{"id", "mapo"}},
       "invalid args `kind` for command `open_store`: command open_store missing required key kind"},
      {"reports_setting without action", "reports_setting", nlohmann::json{{"on", true}},
       "invalid args `action` for command `reports_setting`: command reports_setting missing required key action"},
      {"batch ids not a list", "batch", nlohmann::json{{"op", "install"}, {"ids", "mapo"}},
       "invalid args `ids` for command `batch`: type must be array, but is string"},
      {"batch ids holding a number", "batch", nlohmann::json{{"op", "install"}, {"ids", {"mapo", 7}}},
       "invalid args `ids` for command `batch`: type must be string, but is number"},
      {"batch without op", "batch", nlohmann::json{{"ids", {"mapo"}}},
       "invalid args `op` for command `batch`: command batch missing required key op"},
  };
  Recorder recorder;
  const CommandBodies bodies = recorder.bodies();
  const Handle handle = testing::headless_handle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerLog one;
    webview::Call call{c.command, c.args, "main", one.responder(c.command)};
    ASSERT_TRUE(command_dispatcher(handle, call, bodies));
    handle.runtime().wait_idle();
    EXPECT_TRUE(recorder.runs.empty());
    ASSERT_EQ(one.all().size(), 1u);
    EXPECT_FALSE(one.all()[0].ok);
    EXPECT_EQ(one.all()[0].json, nlohmann::json(c.want).dump());
  }
}

// Unknown members and members of another command's shape are ignored: download reads only "id",
// and extras, which takes no arguments, still succeeds.
TEST(Dispatcher, ExtraMembersAreIgnored) {
  Recorder recorder;
  const CommandBodies bodies = recorder.bodies();
  const Handle handle = testing::headless_handle();
  AnswerLog log;
  webview::Call call = make_call(log, "download", nlohmann::json{{"id", "mapo"}, {"force", true}, {"ids", 3}});
  ASSERT_TRUE(command_dispatcher(handle, call, bodies));
  webview::Call extras = make_call(log, "extras", nlohmann::json{{"anything", 1}});
  // Called without bodies, so the application's own extras body runs and is not recorded; hence
  // one recorded run but two answers.
  ASSERT_TRUE(command_dispatcher(handle, extras));
  handle.runtime().wait_idle();
  ASSERT_EQ(recorder.runs.size(), 1u);
  EXPECT_EQ(recorder.runs[0].args, std::vector<std::string>{"mapo"});
  ASSERT_EQ(log.all().size(), 2u);
  EXPECT_TRUE(log.all()[0].ok);
  EXPECT_TRUE(log.all()[1].ok);
}

// The exact bytes a headless handle gives: empty store, no account, not demo, nothing to open,
// platform "mac".
TEST(Dispatcher, ExtrasIsWrittenByteForByte) {
  AnswerLog log;
  const Handle handle = testing::headless_handle();
  webview::Call call = make_call(log, "extras");
  ASSERT_TRUE(command_dispatcher(handle, call));
  ASSERT_EQ(log.all().size(), 1u);
  EXPECT_TRUE(log.all()[0].ok);
  EXPECT_EQ(log.all()[0].json, R"({"store":{},"account":null,"demo":false,"open":null,"platform":"mac"})");
}

// Before any refresh no update is known, yet can_update is already true for the version "1.0.21".
TEST(Dispatcher, VandStateBeforeAnyRefresh) {
  AnswerLog log;
  const Handle handle = testing::headless_handle();
  webview::Call call = make_call(log, "vand_state");
  ASSERT_TRUE(command_dispatcher(handle, call));
  ASSERT_EQ(log.all().size(), 1u);
  EXPECT_EQ(log.all()[0].json, R"({"version":"1.0.21","update":null,"can_update":true,"after_update":null})");
}

// The after-update text is handed out once: the first reply carries it and the second has null.
TEST(Dispatcher, VandStateHandsOutTheAfterUpdateTextOnce) {
  AnswerLog log;
  const Handle handle = testing::headless_handle();
  handle.state<AfterUpdate>().text = "Updated to 1.0.21.";
  for (int i = 0; i < 2; ++i) {
    webview::Call call = make_call(log, "vand_state");
    ASSERT_TRUE(command_dispatcher(handle, call));
  }
  ASSERT_EQ(log.all().size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(log.all()[0].json)["after_update"], "Updated to 1.0.21.");
  EXPECT_TRUE(nlohmann::json::parse(log.all()[1].json)["after_update"].is_null());
}

// The flag is set and the answer given before the dispatcher returns, with no wait for the
// runtime.
TEST(Dispatcher, CancelDownloadSetsTheFlagAndRepliesNull) {
  AnswerLog log;
  const Handle handle = testing::headless_handle();
  ASSERT_FALSE(handle.state<Cancel>().flag.load());
  webview::Call call = make_call(log, "cancel_download");
  ASSERT_TRUE(command_dispatcher(handle, call));
  ASSERT_EQ(log.all().size(), 1u);
  EXPECT_TRUE(log.all()[0].ok);
  EXPECT_EQ(log.all()[0].json, "null");
  EXPECT_TRUE(handle.state<Cancel>().flag.load());
}

TEST(Dispatcher, HelperProblemRepliesNull) {
  AnswerLog log;
  const Handle handle = testing::headless_handle();
  webview::Call call = make_call(log, "helper_problem");
  ASSERT_TRUE(command_dispatcher(handle, call));
  ASSERT_EQ(log.all().size(), 1u);
  EXPECT_EQ(log.all()[0].json, "null");
}

// The word depends on the machine running the test, so any of the four status words is accepted.
TEST(Dispatcher, HelperStateRepliesOneStatusWord) {
  AnswerLog log;
  const Handle handle = testing::headless_handle();
  webview::Call call = make_call(log, "helper_state");
  ASSERT_TRUE(command_dispatcher(handle, call));
  ASSERT_EQ(log.all().size(), 1u);
  const nlohmann::json word = nlohmann::json::parse(log.all()[0].json);
  ASSERT_TRUE(word.is_string());
  EXPECT_TRUE(word == "enabled" || word == "needs_approval" || word == "missing" || word == "not_registered") << word;
}

// A handle with no data folder answers with the first-run refusal: no rows, no check time, and
// installing turned off.
TEST(Dispatcher, CatalogWithoutADataFolderIsTheFirstRunRefusal) {
  AnswerLog log;
  const Handle handle = testing::headless_handle(std::nullopt);
  webview::Call call = make_call(log, "catalog");
  ASSERT_TRUE(command_dispatcher(handle, call));
  ASSERT_EQ(log.all().size(), 1u);
  const nlohmann::json view = nlohmann::json::parse(log.all()[0].json);
  EXPECT_EQ(view["refused_kind"], "first_run");
  EXPECT_EQ(view["refused"], "No product info yet. Connect to the internet so VAND can check.");
  EXPECT_TRUE(view["checked"].is_null());
  EXPECT_EQ(view["rows"], nlohmann::json::array());
  EXPECT_EQ(view["can_install"], false);
}

}  // namespace
}  // namespace zv::app

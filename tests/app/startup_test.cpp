// Start-up's pieces without a window: the state store, the data folder, the run time, link handling and the
// setup hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "app/run_event.h"
#include "app/states.h"
#include "support.h"

namespace zv::app {
namespace {

// register_states already manages Fresh, so managing it again aborts. The abort message carries
// the full type name.
TEST(StateStoreDeathTest, ASecondRegistrationOfATypeEndsTheProcess) {
  EXPECT_DEATH(
      {
        StateStore store;
        register_states(store);
        store.manage<Fresh>();
      },
      "state for type 'zv::app::Fresh' is already being managed");
}

// Every state starts empty. Copies of a Handle share one store, so a state looked up through
// either copy has the same address.
TEST(StateStore, EverySateStartsEmptyAndIsTheSameOnEveryLookup) {
  const Handle handle = testing::headless_handle();
  EXPECT_EQ(handle.state<Fresh>().list, nullptr);
  EXPECT_FALSE(handle.state<Cancel>().flag.load());
  EXPECT_TRUE(handle.state<Ready>().installers.empty());
  EXPECT_FALSE(handle.state<PendingAuth>().pending.has_value());
  EXPECT_FALSE(handle.state<Session>().token.has_value());
  EXPECT_FALSE(handle.state<AfterUpdate>().text.has_value());
  const Handle copy = handle;  // NOLINT: a copy reaches the same states
  EXPECT_EQ(&copy.state<Ready>(), &handle.state<Ready>());
}

// The environment source is tried first, then the user database. An empty environment value counts
// as unset. An empty database entry gives no folder. The folder is the home path plus
// "/Library/Application Support/" plus the identifier.
TEST(AppDataDir, FromTheUserFolder) {
  using Source = std::function<std::optional<std::string>()>;
  auto give = [](std::optional<std::string> v) -> Source { return [v]() { return v; }; };
  struct Case {
    const char* name;
    std::optional<std::string> env, db;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"HOME set", "/home/ada", "/home/other", "/home/ada/Library/Application Support/com.zevaudio.vand"},
      {"HOME empty falls back on the user database", "", "/home/db",
       "/home/db/Library/Application Support/com.zevaudio.vand"},
      {"HOME unset falls back on the user database", std::nullopt, "/home/db",
       "/home/db/Library/Application Support/com.zevaudio.vand"},
      {"neither gives a folder", std::nullopt, std::nullopt, std::nullopt},
      {"an empty user-database entry counts as none", "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir = app_data_dir(HomeSources{give(c.env), give(c.db)});
    if (c.want) {
      ASSERT_TRUE(dir.has_value());
      EXPECT_EQ(dir->string(), *c.want);
    } else {
      EXPECT_FALSE(dir.has_value());
    }
  }
}

TEST(AppDataDir, TheSystemSourcesFindAFolder) {
  // This process has a user; whichever source answers, the folder ends in the identifier.
  auto dir = app_data_dir(system_home_sources());
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(dir->string().ends_with("/Library/Application Support/com.zevaudio.vand"));
}

// blocking returns a JobResult, so a blocking call inside a job yields a JobResult of a JobResult.
// That is why v, *v and **v are each checked. The job runs on a different thread from the task,
// and the nested call runs on the job's own thread.
TEST(Runtime, BlockingJobsRunOnTheirOwnPoolAndNestInPlace) {
  Runtime rt(Runtime::Size{2, 2});
  std::atomic<bool> done = false;
  std::thread::id task_thread, job_thread, nested_thread;
  rt.spawn([&]() {
    task_thread = std::this_thread::get_id();
    auto v = rt.blocking([&]() {
      job_thread = std::this_thread::get_id();
      return rt.blocking([&]() {
        nested_thread = std::this_thread::get_id();
        return 42;
      });
    });
    done = v && *v && **v == 42;
  });
  rt.wait_idle();
  EXPECT_TRUE(done);
  EXPECT_NE(task_thread, job_thread);
  EXPECT_EQ(job_thread, nested_thread);
}

TEST(Runtime, AJobAskedForWhileStoppingFailsInsteadOfHanging) {
  // The run time stops while a task waits for its job: its next job is refused as stopped, no hang.
  std::atomic<bool> saw_stopped = false;
  {
    // The task uses a raw pointer because the test thread resets the unique_ptr while the task
    // still runs.
    auto rt = std::make_unique<Runtime>(Runtime::Size{1, 1});
    Runtime* raw = rt.get();
    std::promise<void> job_started;
    rt->spawn([&, raw]() {
      auto first = raw->blocking([&]() {
        job_started.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      });
      auto second = raw->blocking([]() {});
      saw_stopped = first && !second && second.error().kind == JobErrorKind::Stopped;
    });
    job_started.get_future().wait();
    // The runtime is destroyed while the first job sleeps. The task's second blocking call must
    // then return Stopped rather than waiting forever.
    rt.reset();
  }
  EXPECT_TRUE(saw_stopped);
}

// An exception thrown in a job becomes a Failed error, with the exception's what() text as its
// detail.
TEST(Runtime, AJobThatThrowsGivesAFailedErrorNotATerminatedProgram) {
  Runtime rt(Runtime::Size{1, 1});
  std::optional<JobResult<int>> outcome;
  rt.spawn([&]() { outcome = rt.blocking([]() -> int { throw std::bad_alloc(); }); });
  rt.wait_idle();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().kind, JobErrorKind::Failed);
  EXPECT_EQ(outcome->error().detail, std::bad_alloc().what());
}

// The opener opens the gate after 100 ms, so wait_idle has to block. An expired watch shows that
// the body's captured shared_ptr was released before wait_idle returned, not just that the body
// ended.
TEST(Runtime, AThreadOfItsOwnIsWaitedForUntilWhatItHeldIsGone) {
  Runtime rt(Runtime::Size{1, 1});
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = held;
  std::promise<void> open_gate;
  std::shared_future<void> gate = open_gate.get_future().share();
  std::atomic<bool> body_ended = false;
  ASSERT_TRUE(rt.thread([held = std::move(held), gate, &body_ended] {
    gate.wait();
    body_ended = true;
  }));
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    open_gate.set_value();
  });
  rt.wait_idle();
  EXPECT_TRUE(body_ended);
  EXPECT_TRUE(watch.expired());
  opener.join();
}

TEST(Runtime, TheLastHandleMayGoWithOneOfTheRunTimesThreads) {
  // Members go in reverse: the handle (and with it the run time) first, then the signal.
  struct Signal {
    std::promise<void> gone;
    ~Signal() { gone.set_value(); }
  };
  struct LastHolder {
    std::shared_ptr<Signal> signal;
    Handle handle;
  };
  // The only Handle that outlives the block lives in the holder captured by the thread body. When
  // the body returns, the last handle goes from one of the runtime's own threads. The 20-second
  // wait fails the test instead of hanging if that teardown never finishes.
  auto signal = std::make_shared<Signal>();
  std::future<void> gone = signal->gone.get_future();
  std::promise<void> open_gate;
  std::shared_future<void> gate = open_gate.get_future().share();
  {
    const Handle handle = testing::headless_handle();
    auto holder = std::make_shared<LastHolder>(LastHolder{std::move(signal), handle});
    ASSERT_TRUE(handle.runtime().thread([holder = std::move(holder), gate] { gate.wait(); }));
  }
  open_gate.set_value();
  EXPECT_EQ(gone.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

// The emit before attach reaches no one and is not queued, so the shell sees one event. An emit
// from another thread still arrives, and restart is counted once.
TEST(Handle, EventsWithoutAWindowGoToTheShellOrNowhere) {
  const Handle handle = testing::headless_handle();
  handle.emit("download", nlohmann::json{{"id", "mapo"}});  // no shell: nobody hears it
  testing::RecordingShell shell;
  handle.attach(shell);
  std::thread([handle]() { handle.emit("download", nlohmann::json{{"id", "vep"}, {"done", 1}}); }).join();
  handle.restart();
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].name, "download");
  EXPECT_EQ(shell.events[0].payload["id"], "vep");
  EXPECT_EQ(shell.restarts, 1);
}

// set_main_aspect succeeds both before and after a recording shell is attached.
TEST(SetMainAspect, SucceedsWithoutAWindow) {
  const Handle handle = testing::headless_handle();
  EXPECT_TRUE(set_main_aspect(handle).has_value());
  testing::RecordingShell shell;
  handle.attach(shell);
  EXPECT_TRUE(set_main_aspect(handle).has_value());
}

// Link threads report here; the test waits for the number it expects.
struct LinkLog {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> urls;
  std::set<std::thread::id> threads;
  // Each thread stays until this many have reported: a thread that has ended may hand its id to the next
  // one, so only threads alive at the same time have ids that tell them apart.
  std::size_t hold_until = 0;
  // This counts the bodies that have finished, so the destructor knows when no thread still uses
  // the log.
  std::size_t gone = 0;

  // Each call records its URL and thread id under the mutex. It then waits, for at most 5 seconds,
  // until hold_until URLs have arrived, and finally counts itself gone.
  LinkThreadBody body() {
    return [this](Handle, std::string url) {
      std::unique_lock lock(mutex);
      urls.push_back(std::move(url));
      threads.insert(std::this_thread::get_id());
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(5), [&]() { return urls.size() >= hold_until; });
      ++gone;
      cv.notify_all();
    };
  }
  // The log outlives every thread that reported to it.
  ~LinkLog() {
    std::unique_lock lock(mutex);
    // The bodies reference this object, so destruction waits, for at most 5 seconds, until every
    // thread that reported has left its body.
    cv.wait_for(lock, std::chrono::seconds(5), [&]() { return gone == urls.size(); });
  }
  // Returns a copy of the URLs once n have arrived, or whatever has arrived after 5 seconds.
  std::vector<std::string> wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(5), [&]() { return urls.size() >= n; });
    return urls;
  }
};

// Builds an Opened event. Texts that parse_opened_url rejects are dropped without notice.
webview::RunEvent opened(std::initializer_list<const char*> texts) {
  webview::RunEvent e{webview::RunEvent::Kind::Opened, {}};
  for (const char* t : texts) {
    auto u = webview::parse_opened_url(t);
    if (u) e.urls.push_back(*u);
  }
  return e;
}

// The scheme is compared case-insensitively and must match exactly. Longer or shorter schemes are
// ignored. The thread receives the text exactly as delivered, with percent escapes still in place.
TEST(Links, OnlyTheZevvandSchemeStartsACompletionThread) {
  struct Case {
    const char* name;
    const char* url;
    std::optional<std::string> handed;  // the text the thread receives
  };
  const Case cases[] = {
      {"a sign-in link", "zevvand://auth?code=abc&state=xyz", "zevvand://auth?code=abc&state=xyz"},
      {"capitals: the scheme test is on the lowered scheme, the text goes on as delivered", "ZEVVAND://auth?code=abc",
       "ZEVVAND://auth?code=abc"},
      {"mixed case", "ZevVand:auth", "ZevVand:auth"},
      // Escapes stay as they came, so the completion sees (and refuses) what was really sent.
      {"an escaped host", "zevvand://%61uth?code=abc", "zevvand://%61uth?code=abc"},
      {"an empty port", "zevvand://au%74h:?code=abc", "zevvand://au%74h:?code=abc"},
      {"an escaped slash in the host", "zevvand://auth%2F?code=abc", "zevvand://auth%2F?code=abc"},
      {"a longer scheme", "zevvandx://auth?code=abc", std::nullopt},
      {"a scheme that only begins with zevvand", "zevvand-beta://auth", std::nullopt},
      {"a web address", "https://zevaudio.example/vand/signed-in", std::nullopt},
      {"a shorter scheme", "zevvan://auth", std::nullopt},
  };
  const Handle handle = testing::headless_handle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkLog log;
    // A fresh log per case. Its destructor waits for that case's thread before the next case
    // starts.
    on_run_event(handle, opened({c.url}), log.body());
    if (c.handed) {
      EXPECT_EQ(log.wait_for(1), std::vector<std::string>{*c.handed});
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::lock_guard lock(log.mutex);
      EXPECT_TRUE(log.urls.empty());
    }
  }
}

// Holding both threads until two have reported keeps them alive together, so their ids differ. The
// https link starts no thread, and neither link runs on the test thread.
TEST(Links, TwoLinksInOneEventStartTwoThreads) {
  const Handle handle = testing::headless_handle();
  LinkLog log;
  log.hold_until = 2;
  on_run_event(handle, opened({"zevvand://auth?n=1", "https://elsewhere.example/", "zevvand://auth?n=2"}), log.body());
  std::vector<std::string> got = log.wait_for(2);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"zevvand://auth?n=1", "zevvand://auth?n=2"}));
  std::lock_guard lock(log.mutex);
  EXPECT_EQ(log.threads.size(), 2u);
  EXPECT_EQ(log.threads.count(std::this_thread::get_id()), 0u);
}

// Only Opened events start link threads. The other kinds ignore any URLs attached to them.
TEST(Links, OtherEventsDoNothing) {
  const Handle handle = testing::headless_handle();
  LinkLog log;
  for (auto kind :
       {webview::RunEvent::Kind::Ready, webview::RunEvent::Kind::ExitRequested, webview::RunEvent::Kind::Exit}) {
    webview::RunEvent e{kind, {}};
    e.urls = opened({"zevvand://auth"}).urls;  // even with links attached
    on_run_event(handle, e, log.body());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard lock(log.mutex);
  EXPECT_TRUE(log.urls.empty());
}

// With no pending sign-in, the production completion leaves the pending-auth and session states
// empty.
TEST(Links, TheProductionCompletionReportsNotOursAndChangesNothing) {
  const Handle handle = testing::headless_handle();
  sign_in_link_thread(handle, "zevvand://auth?code=abc&state=xyz");
  EXPECT_FALSE(handle.state<PendingAuth>().pending.has_value());
  EXPECT_FALSE(handle.state<Session>().token.has_value());
}

}  // namespace
}  // namespace zv::app

// The sign-in against a real Secret Service that stalls (the daemon stopped with SIGSTOP) or is locked:
// what the user is told, what `account_state` reports, and what the keychain holds once the service
// answers again, in the same run and after a restart. Each test process has a keyring of its own.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "account/sign_in_completion.h"
#include "account/sign_in_start.h"
#include "app/app_data_dir.h"
#include "app/commands/commands.h"
#include "app/sign_in_link.h"
#include "app/states.h"
#include "tests/account/support.h"
#include "tests/app/support.h"
#include "tests/keyring/private_keyring.h"

namespace zv::app {
namespace {

using namespace std::chrono_literals;
using keyring_testing::PrivateKeyring;

constexpr auto kLimit = 2s;  // the keychain's bound on a call that gets no answer, short for the tests
const std::string kNobody = R"({"account":null,"message":null})";
const std::string kSignedIn =
    R"({"account":{"name":"Mira Kestrel","email":"mira@example.com","owned":["mapo"]},"message":null})";
const std::string kNotSaved = "VAND could not save your sign-in on this computer. Try again.";

// Stops the daemon just before the next store is sent, so that the store waits on the bus.
class StallBeforeWrite final : public keychain::Keychain {
 public:
  explicit StallBeforeWrite(std::shared_ptr<keychain::Keychain> inner) : inner_(std::move(inner)) {}
  std::expected<std::optional<std::string>, keychain::Failure> read(const keychain::Entry& e) override {
    return inner_->read(e);
  }
  std::expected<void, keychain::Failure> write(const keychain::Entry& e, std::string_view data) override {
    if (armed_.exchange(false)) PrivateKeyring::get().stop();
    return inner_->write(e, data);
  }
  std::expected<void, keychain::Failure> remove(const keychain::Entry& e) override { return inner_->remove(e); }
  void arm() { armed_.store(true); }

 private:
  std::shared_ptr<keychain::Keychain> inner_;
  std::atomic<bool> armed_{false};
};

struct Machine {
  PrivateKeyring& keyring = PrivateKeyring::get();
  devsite::Site site;
  devsite::AccountService service{site};
  std::shared_ptr<keychain::Keychain> raw = keychain::secret_service(kLimit);
  std::shared_ptr<StallBeforeWrite> stalling = std::make_shared<StallBeforeWrite>(raw);
  keychain::Entry entry{"com.zevaudio.vand.test-" + std::to_string(::getpid()), "sign-in"};
  testing::TempDir home{"keyring-repair"};

  Machine() { service.set_person({"Mira Kestrel", "mira@example.com", {"mapo"}}); }
  ~Machine() {
    keyring.resume();
    (void)keychain::secret_service(5s)->remove(entry);
  }

  // What the keychain holds, asked without the application's repair in between.
  std::optional<std::string> held() {
    auto got = keychain::secret_service(5s)->read(entry);
    EXPECT_TRUE(got.has_value());
    return got ? *got : std::nullopt;
  }
  std::filesystem::path marker() const {
    return *app_data_dir(HomeSources{[h = home.path().string()] { return std::optional<std::string>(h); },
                                     [] { return std::optional<std::string>(); }}) /
           keychain_repair_marker;
  }
  // Until the repair is done (its marker gone), at most `wait`.
  bool repaired(std::chrono::milliseconds wait = 20s) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::filesystem::exists(marker())) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  struct Run {
    Handle handle;
    std::shared_ptr<testing::RecordingShell> shell = std::make_shared<testing::RecordingShell>();
    explicit Run(Handle h) : handle(std::move(h)) { handle.attach(*shell); }
    ~Run() { handle.runtime().wait_idle(); }

    // The reply's JSON text; a stalled keyring makes replies slow, so this waits longer than usual.
    template <class Body>
    std::string answer(Body body, const char* name) {
      auto promise = std::make_shared<std::promise<std::string>>();
      auto future = promise->get_future();
      body(webview::Responder(name, [promise](bool, std::string json) { promise->set_value(std::move(json)); }));
      if (future.wait_for(60s) != std::future_status::ready) return "(no answer)";
      return future.get();
    }
    std::string account_state() {
      return answer([&](webview::Responder r) { commands::account_state(handle, std::move(r)); }, "account_state");
    }
    std::string sign_out() {
      return answer([&](webview::Responder r) { commands::sign_out(handle, std::move(r)); }, "sign_out");
    }
  };

  std::unique_ptr<Run> start() {
    auto states = std::make_shared<StateStore>();
    register_states(*states);
    HandleOptions options;
    options.net = site.net();
    const std::string folder = home.path().string();
    options.home = HomeSources{[folder] { return std::optional<std::string>(folder); }, [] { return std::nullopt; }};
    options.runtime_size = Runtime::Size{2, 4};
    options.keychain = stalling;
    options.keychain_entry = entry;
    options.keychain_retry = 200ms;
    return std::make_unique<Run>(Handle(states, options));
  }

  // A whole link sign-in through the completion; the "account" event's message (null when signed in).
  nlohmann::json sign_in(Run& run) {
    account::SignInHost host = sign_in_host(run.handle);
    std::string authorize;
    host.open_browser = [&](const std::string& url) {
      authorize = url;
      return true;
    };
    host.open_listener = [] { return std::optional<loopback::Listener>(); };
    std::vector<nlohmann::json> events;
    host.emit_account = [&](const account::AccountStatus& s) { events.push_back(account::write_account_status(s)); };
    EXPECT_TRUE(account::start_sign_in(host).has_value());
    const std::string link = account::testing::authorize_and_get_callback(site, authorize);
    EXPECT_TRUE(link.starts_with("zevvand://auth?code=")) << link;
    (void)account::complete_sign_in(host, link);
    return events.size() == 1 ? events[0]["message"] : nlohmann::json("(no single event)");
  }
};

// The service stops just as the completion stores the new refresh token. (That the store may still land
// when the service answers again, and is then undone, is shown with a stand-in store in
// tests/account/keychain_repair_test.cpp: here the moment the item's message leaves cannot be hit surely.)
TEST(StalledKeychain, AStoreThatTimesOutLeavesWhatWasThere) {
  Machine m;
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "signed in before" : "nobody signed in before");
    std::optional<std::string> before;
    {
      auto run = m.start();
      if (earlier) {
        EXPECT_EQ(m.sign_in(*run), nlohmann::json(nullptr));
        before = m.held();
        ASSERT_TRUE(before.has_value());
      }
      m.stalling->arm();
      EXPECT_EQ(m.sign_in(*run), nlohmann::json(kNotSaved));
      // While the service is stopped, the application reports what the keychain is to hold.
      EXPECT_EQ(run->account_state(), earlier ? kSignedIn : kNobody);
      m.keyring.resume();
      EXPECT_TRUE(m.repaired());
      EXPECT_EQ(m.held(), before);
      EXPECT_EQ(run->account_state(), earlier ? kSignedIn : kNobody);
    }
    // After a restart (whose first account_state may renew, and so replace, the earlier token).
    EXPECT_EQ(m.held(), before);
    auto restarted = m.start();
    EXPECT_EQ(restarted->account_state(), earlier ? kSignedIn : kNobody);
    (void)m.raw->remove(m.entry);
  }
}

TEST(StalledKeychain, SignOutEndsSignedOutAndTheItemGoesOnceTheServiceAnswers) {
  Machine m;
  {
    auto run = m.start();
    EXPECT_EQ(m.sign_in(*run), nlohmann::json(nullptr));
    EXPECT_EQ(run->account_state(), kSignedIn);
    m.keyring.stop();
    EXPECT_EQ(run->sign_out(), "null");
    EXPECT_EQ(run->account_state(), kNobody);
    EXPECT_TRUE(std::filesystem::exists(m.marker()));
  }
  {
    // A restart while the service still does not answer.
    auto run = m.start();
    EXPECT_EQ(run->account_state(), kNobody);
    m.keyring.resume();
    EXPECT_TRUE(m.repaired());
    EXPECT_EQ(m.held(), std::nullopt);
    EXPECT_EQ(run->account_state(), kNobody);
  }
}

TEST(LockedKeychain, SignOutEndsSignedOutAndTheItemGoesOnceUnlocked) {
  Machine m;
  {
    auto run = m.start();
    EXPECT_EQ(m.sign_in(*run), nlohmann::json(nullptr));
    m.keyring.lock();
    EXPECT_EQ(run->sign_out(), "null");
    EXPECT_EQ(run->account_state(), kNobody);
  }
  {
    auto run = m.start();
    EXPECT_EQ(run->account_state(), kNobody);
    // Still there, locked: the removal waits for the keyring to open.
    EXPECT_TRUE(std::filesystem::exists(m.marker()));
    m.keyring.restart_unlocked();
    EXPECT_TRUE(m.repaired());
    EXPECT_EQ(m.held(), std::nullopt);
    EXPECT_EQ(run->account_state(), kNobody);
  }
}

}  // namespace
}  // namespace zv::app

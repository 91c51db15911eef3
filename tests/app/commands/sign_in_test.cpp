// The whole sign-in as the application runs it: the page's commands through a real application handle,
// the stand-in browser started as the open tool, the local site's account service, and the refresh token in
// the Secret Service of the test command's private session bus.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <thread>

#include "account/sign_in_start.h"
#include "app/commands/commands.h"
#include "app/run_event.h"
#include "app/sign_in_link.h"
#include "app/states.h"
#include "platform/webview/webview.h"
#include "tests/account/support.h"
#include "tests/app/support.h"

namespace zv::app {
namespace {

using namespace std::chrono_literals;

keychain::Entry own_entry() {
  static std::atomic<int> n{0};
  return {"com.zevaudio.vand.test-" + std::to_string(::getpid()) + "-" + std::to_string(n++), "sign-in"};
}

bool have_secret_service() {
  return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr &&
         keychain::secret_service(5s)->read(own_entry()).has_value();
}

struct Machine {
  devsite::Site site;
  devsite::AccountService service{site};
  std::shared_ptr<keychain::Keychain> keychain = keychain::secret_service();
  keychain::Entry entry = own_entry();
  testing::TempDir home{"account-e2e"};

  Machine() {
    ::setenv("ZV_SITE_PORT", std::to_string(site.port()).c_str(), 1);
    service.set_person({"Mira Kestrel", "mira@example.com", {"mapo", "kelvo2"}});
  }
  ~Machine() { (void)keychain->remove(entry); }

  // One run of the application: fresh process states, the same keychain item.
  struct Run {
    Handle handle;
    std::shared_ptr<testing::RecordingShell> shell = std::make_shared<testing::RecordingShell>();
    explicit Run(Handle h) : handle(std::move(h)) { handle.attach(*shell); }
    ~Run() { handle.runtime().wait_idle(); }

    std::optional<nlohmann::json> account_event(std::chrono::milliseconds wait = 15s) {
      const auto until = std::chrono::steady_clock::now() + wait;
      while (std::chrono::steady_clock::now() < until) {
        {
          std::lock_guard lock(shell->mutex);
          for (const auto& e : shell->events) {
            if (e.name == "account") return e.payload;
          }
        }
        std::this_thread::sleep_for(20ms);
      }
      return std::nullopt;
    }
    template <class Body>
    testing::Answer command(Body body, const char* name) {
      testing::AnswerLog log;
      body(log.responder(name));
      auto a = log.wait_first();
      return a.value_or(testing::Answer{false, "(no answer)", {}});
    }
    testing::Answer account_state() {
      return command([&](webview::Responder r) { commands::account_state(handle, std::move(r)); }, "account_state");
    }
    testing::Answer sign_out() {
      return command([&](webview::Responder r) { commands::sign_out(handle, std::move(r)); }, "sign_out");
    }
    testing::Answer sign_in() {
      testing::AnswerLog log;
      commands::sign_in(handle, testing::make_call(log, "sign_in"));
      return log.wait_first().value_or(testing::Answer{false, "(no answer)", {}});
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
    options.keychain = keychain;
    options.keychain_entry = entry;
    options.open_tool = ZV_DEMO_BROWSER;
    return std::make_unique<Run>(Handle(states, options));
  }
};

const std::string kSignedIn =
    R"({"account":{"name":"Mira Kestrel","email":"mira@example.com","owned":["mapo","kelvo2"]},"message":null})";

TEST(SignInEndToEnd, LoopbackRouteRestartAndSignOut) {
  if (!have_secret_service()) GTEST_SKIP() << "no Secret Service on this session bus (scripts/test provides one)";
  Machine m;
  {
    auto run = m.start();
    EXPECT_EQ(run->account_state().json, R"({"account":null,"message":null})");
    const auto answer = run->sign_in();
    EXPECT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, "null");
    auto event = run->account_event();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(*event, nlohmann::json::parse(kSignedIn));
    EXPECT_EQ(run->account_state().json, kSignedIn);
    // The refresh token is in the Secret Service, and it is the service's current one.
    auto stored = m.keychain->read(m.entry);
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    EXPECT_TRUE(m.service.live_refresh_tokens().contains(**stored));
    // No token or code reached the page.
    std::lock_guard lock(run->shell->mutex);
    for (const auto& e : run->shell->events) EXPECT_EQ(e.payload.dump().find(**stored), std::string::npos);
  }
  {
    // A restart keeps the user signed in: the stored refresh token gets a new access token.
    auto run = m.start();
    EXPECT_EQ(run->account_state().json, kSignedIn);
    EXPECT_EQ(m.service.refresh_grants(), 1);
    EXPECT_EQ(run->sign_out().json, "null");
    EXPECT_EQ(m.service.revokes(), 1);
    EXPECT_TRUE(m.service.live_refresh_tokens().empty());
    EXPECT_FALSE(m.keychain->read(m.entry)->has_value());
    EXPECT_FALSE(run->handle.state<Session>().token.has_value());
    EXPECT_EQ(run->account_state().json, R"({"account":null,"message":null})");
  }
}

TEST(SignInEndToEnd, DeclinedInTheBrowserThenSignedIn) {
  if (!have_secret_service()) GTEST_SKIP() << "no Secret Service on this session bus (scripts/test provides one)";
  Machine m;
  m.service.set_approval(devsite::Approval::Declined);
  auto run = m.start();
  EXPECT_TRUE(run->sign_in().ok);
  // The service sends the browser back with access_denied: the user reads why nothing happened, and
  // nothing was granted or stored.
  auto event = run->account_event();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(*event, nlohmann::json::parse(R"({"account":null,"message":"Sign-in was cancelled."})"));
  EXPECT_EQ(m.service.code_grants(), 0);
  EXPECT_TRUE(m.service.live_refresh_tokens().empty());
  EXPECT_FALSE(m.keychain->read(m.entry)->has_value());
  EXPECT_FALSE(run->handle.state<Session>().token.has_value());
  EXPECT_EQ(run->account_state().json, R"({"account":null,"message":null})");

  // The declined sign-in is used up; pressing Sign in again and approving signs the user in.
  m.service.set_approval(devsite::Approval::AtOnce);
  {
    std::lock_guard lock(run->shell->mutex);
    run->shell->events.clear();
  }
  EXPECT_TRUE(run->sign_in().ok);
  event = run->account_event();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(*event, nlohmann::json::parse(kSignedIn));
  EXPECT_EQ(m.service.code_grants(), 1);
}

TEST(SignInEndToEnd, LinkRouteThroughTheRunningApplication) {
  if (!have_secret_service()) GTEST_SKIP() << "no Secret Service on this session bus (scripts/test provides one)";
  Machine m;
  auto run = m.start();
  const std::string links = (m.home.path() / "links.txt").string();
  ::setenv("ZV_BROWSER_LINKS", links.c_str(), 1);
  // No loopback listener: the sign-in goes out with the link target, and the browser comes back with a link.
  account::SignInHost host = sign_in_host(run->handle);
  host.open_listener = [] { return std::optional<loopback::Listener>(); };
  ASSERT_TRUE(account::start_sign_in(host).has_value());
  ::unsetenv("ZV_BROWSER_LINKS");
  // The opener is not waited for: the browser writes its link when it has it.
  std::string link;
  for (int i = 0; i < 750 && link.empty(); ++i) {
    std::this_thread::sleep_for(20ms);
    std::ifstream in(links);
    std::getline(in, link);
  }
  ASSERT_TRUE(link.starts_with("zevvand://auth?code=")) << link;

  // Delivered as the system hands links to a running application, once as a stray forgery first.
  auto forged = webview::parse_opened_url("zevvand://auth?code=x&state=" + std::string(32, 'A'));
  auto real = webview::parse_opened_url(link);
  ASSERT_TRUE(forged && real);
  on_run_event(run->handle, webview::RunEvent{webview::RunEvent::Kind::Opened, {*forged}}, sign_in_link_thread);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(run->account_event(0ms).has_value());
  on_run_event(run->handle, webview::RunEvent{webview::RunEvent::Kind::Opened, {*real}}, sign_in_link_thread);
  auto event = run->account_event();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(*event, nlohmann::json::parse(kSignedIn));
  EXPECT_EQ(run->account_state().json, kSignedIn);
  EXPECT_TRUE(m.keychain->read(m.entry)->has_value());
}

}  // namespace
}  // namespace zv::app

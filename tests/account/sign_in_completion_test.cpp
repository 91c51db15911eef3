/*
 * Tests how a callback URL is matched against a pending sign-in and how it completes it.
 * callback_matches is checked against tables of link-scheme and loopback URLs for a fixed pending
 * sign-in. Completion starts a real sign-in without a listener, so the service answers with a
 * link, and fetches that callback from the site. The link, or an altered form of it, is then
 * passed to complete_sign_in. The tests check the returned outcome, the single event sent, window
 * raises, what the keychain and session keep, and whether the pending sign-in was used up.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "account/callback_url.h"
#include "account/sign_in_completion.h"
#include "account/sign_in_start.h"
#include "tests/account/support.h"

namespace zv::account {
namespace {

using namespace std::chrono_literals;
using testing::App;
using testing::World;

// 32 characters, the same length make_state produces, so only the value differs from a real state.
const std::string kState = "SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS";

// A 64-character verifier, the length make_verifier produces, with the fixed state and the given
// redirect.
PendingSignIn pending_for(const std::string& redirect) { return {std::string(64, 'v'), kState, redirect, Instant{}}; }

// Scheme case, a trailing slash, an empty port, tabs and a trailing & are tolerated. Host case, a
// real port, an extra path, a fragment, user info and missing, shortened or lengthened state are
// refused. The st%61te case shows duplicate keys are found after percent-decoding.
TEST(CallbackMatches, LinkForms) {
  const PendingSignIn p = pending_for("zevvand://auth");
  struct Case {
    std::string url;
    bool want;
  };
  const Case cases[] = {
      {"zevvand://auth?code=abc&state=" + kState, true},
      {"zevvand://auth/?code=abc&state=" + kState, true},
      {"ZEVVAND://auth?code=abc&state=" + kState, true},
      {"zevvand://auth?state=" + kState + "&code=abc&", true},
      {"zevvand://auth?code=a+b&state=" + kState, true},
      {"zevvand://au\tth?code=abc&state=" + kState, true},
      {"zevvand://auth:?code=abc&state=" + kState, true},
      {"zevvand://AUTH?code=abc&state=" + kState, false},
      {"zevvand://auth:1?code=abc&state=" + kState, false},
      {"zevvand://auth/x?code=abc&state=" + kState, false},
      {"zevvand://auth?code=abc&state=" + kState + "#frag", false},
      {"zevvand://user@auth?code=abc&state=" + kState, false},
      {"zevvand://:pw@auth?code=abc&state=" + kState, false},
      {"zevvand://auth?code=abc&state=" + kState + "&state=" + kState, false},
      {"zevvand://auth?code=abc&code=def&state=" + kState, false},
      {"zevvand://auth?code=abc&st%61te=" + kState + "&state=" + kState, false},
      {"zevvand://auth?code=abc", false},
      {"zevvand://auth?code=abc&state=" + kState.substr(1), false},
      {"zevvand://auth?code=abc&state=" + kState + "x", false},
      {"zevvand:auth?code=abc&state=" + kState, false},
      {"zevvandx://auth?code=abc&state=" + kState, false},
      {"http://127.0.0.1:5/auth?code=abc&state=" + kState, false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(callback_matches(c.url, p), c.want);
  }
}

// Ports compare by number, so 054321 equals 54321. Another port, no port, an out-of-range port,
// another host name, https, another path and the link scheme are refused.
TEST(CallbackMatches, LoopbackForms) {
  const PendingSignIn p = pending_for("http://127.0.0.1:54321/auth");
  struct Case {
    std::string url;
    bool want;
  };
  const Case cases[] = {
      {"http://127.0.0.1:54321/auth?code=abc&state=" + kState, true},
      {"HTTP://127.0.0.1:54321/auth?code=abc&state=" + kState, true},
      {"http://127.0.0.1:054321/auth?code=abc&state=" + kState, true},
      {"http://127.0.0.1:54322/auth?code=abc&state=" + kState, false},
      {"http://127.0.0.1/auth?code=abc&state=" + kState, false},
      {"http://localhost:54321/auth?code=abc&state=" + kState, false},
      {"https://127.0.0.1:54321/auth?code=abc&state=" + kState, false},
      {"http://127.0.0.1:54321/auth/?code=abc&state=" + kState, false},
      {"http://127.0.0.1:54321/?code=abc&state=" + kState, false},
      {"http://127.0.0.1:99999/auth?code=abc&state=" + kState, false},
      {"zevvand://auth?code=abc&state=" + kState, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(callback_matches(c.url, p), c.want);
  }
}

struct Completion {
  World world;
  std::shared_ptr<App> app = std::make_shared<App>();
  SignInHost host;
  std::string link;  // the service's callback link for the pending sign-in

  Completion() {
    host = testing::make_host(app, world.services(), /*with_listener=*/false);
    EXPECT_TRUE(start_sign_in(host).has_value());
    link = testing::authorize_and_get_callback(world.site, app->opened.at(0));
  }
  std::string state() { return app->pending_state(); }
};

TEST(CompleteSignIn, LinkSignsInAndTellsThePage) {
  Completion c;
  // The first field is left empty; the JSON below shows the e-mail address used as the name, and
  // the owned list omits the empty entry.
  c.world.service.set_person({"", "ada@example.com", {"abc", "Abc", "", "a-1"}});
  ASSERT_TRUE(c.link.starts_with("zevvand://auth?code=")) << c.link;
  EXPECT_EQ(complete_sign_in(c.host, c.link), SignInOutcome::SignedIn);
  auto event = c.app->wait_event(0, 0ms);
  ASSERT_TRUE(event && event->account);
  EXPECT_EQ(write_account_status(*event).dump(),
            R"({"account":{"name":"ada@example.com","email":"ada@example.com","owned":["abc","a-1"]},"message":null})");
  EXPECT_EQ(c.app->raised, 1);
  EXPECT_FALSE(c.app->has_pending());
  ASSERT_TRUE(c.app->session.token.has_value());
  // The refresh token in the keychain must be one the service still counts as live.
  EXPECT_TRUE(c.world.service.live_refresh_tokens().contains(c.world.stored().value_or("")));
  // The code was exchanged with the verifier and the unencoded redirect target.
  const std::string body = c.world.site.requests().at(1).body;
  ASSERT_EQ(c.world.site.requests().at(1).path, "/api/vand/token");
  EXPECT_NE(body.find(R"("client_id":"zev-vand","code":")"), std::string::npos) << body;
  // The token body carries the redirect unencoded, unlike the percent-encoded one in the
  // authorization URL.
  EXPECT_NE(body.find(R"("grant_type":"authorization_code","redirect_uri":"zevvand://auth"})"), std::string::npos)
      << body;

  // The same link again belongs to nobody now.
  EXPECT_EQ(complete_sign_in(c.host, c.link), SignInOutcome::NotOurs);
  EXPECT_EQ(c.app->event_count(), 1u);
}

// Every case uses the pending sign-in up, sends one event without an account and stores nothing.
// An error parameter wins over a code. A raw code of 513 bytes fails locally, while 511 'c' plus
// %2B decodes to exactly 512 bytes. That code passes the length check and fails later with the
// signed-out text instead.
TEST(CompleteSignIn, EndingsThatUseThePendingSignInUp) {
  struct Case {
    const char* name;
    std::string query;  // after "zevvand://auth?", with {S} for the state
    SignInOutcome want;
    std::string message;
  };
  const std::string code512(512, 'c');
  const Case cases[] = {
      {"declined", "error=access_denied&state={S}", SignInOutcome::Cancelled, "Sign-in was cancelled."},
      {"service error", "error=server_error&state={S}", SignInOutcome::Failed,
       "Sign-in did not finish. Press Sign in to try again."},
      {"error wins over a code", "code=abc&error=access_denied&state={S}", SignInOutcome::Cancelled,
       "Sign-in was cancelled."},
      {"no code", "state={S}", SignInOutcome::Failed, "Sign-in did not finish. Press Sign in to try again."},
      {"empty code", "code=&state={S}", SignInOutcome::Failed, "Sign-in did not finish. Press Sign in to try again."},
      {"code of 513 bytes", "code=" + code512 + "c&state={S}", SignInOutcome::Failed,
       "Sign-in did not finish. Press Sign in to try again."},
      {"code of 512 escaped bytes", "code=" + std::string(511, 'c') + "%2B&state={S}", SignInOutcome::Failed,
       account_error_text(AccountError::signed_out())},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Completion c;
    std::string query = k.query;
    // Each case needs a fresh Completion because every outcome clears the pending sign-in; {S} is
    // replaced with its state.
    query.replace(query.find("{S}"), 3, c.state());
    EXPECT_EQ(complete_sign_in(c.host, "zevvand://auth?" + query), k.want);
    auto event = c.app->wait_event(0, 0ms);
    ASSERT_TRUE(event.has_value());
    EXPECT_FALSE(event->account.has_value());
    EXPECT_EQ(event->message, k.message);
    EXPECT_FALSE(c.app->has_pending());
    EXPECT_FALSE(c.world.stored().has_value());
  }
}

TEST(CompleteSignIn, AgeLimitCountsFromTheStart) {
  // The limit is inclusive: exactly 600 s still signs in, while 601 s fails with the too-long
  // message and no window raise.
  for (auto [age, want] : {std::pair{600s, SignInOutcome::SignedIn}, std::pair{601s, SignInOutcome::Failed}}) {
    Completion c;
    c.world.clock.advance(age);
    EXPECT_EQ(complete_sign_in(c.host, c.link), want);
    if (want == SignInOutcome::Failed) {
      EXPECT_EQ(c.app->wait_event(0, 0ms)->message, "That sign-in took too long. Press Sign in to start again.");
      EXPECT_EQ(c.app->raised, 0);
    }
  }
  Completion c;
  // One nanosecond past 600 s already fails, so the age is compared at full clock precision, not
  // in whole seconds.
  c.world.clock.advance(600s + 1ns);
  EXPECT_EQ(complete_sign_in(c.host, c.link), SignInOutcome::Failed);
}

TEST(CompleteSignIn, FailuresAfterTheCodeKeepWhatTheyMust) {
  {
    // The token request fails: nothing stored, the page told, the window raised.
    Completion c;
    // A 429 with Retry-After 9 must become the busy message carrying those 9 seconds, with the
    // window still raised.
    c.world.service.inject(devsite::AccountEndpoint::Token,
                           devsite::Reply{.status = 429, .headers = {{"Retry-After", "9"}}});
    EXPECT_EQ(complete_sign_in(c.host, c.link), SignInOutcome::Failed);
    EXPECT_EQ(c.app->wait_event(0, 0ms)->message, account_error_text(AccountError::busy(9)));
    EXPECT_EQ(c.app->raised, 1);
    EXPECT_FALSE(c.app->session.token.has_value());
  }
  {
    // The keychain refuses: the tokens are dropped, an older session stays.
    Completion c;
    // Instant::max keeps the older token from expiring while the test runs.
    c.app->session.token = SessionToken{"older", Instant::max()};
    c.world.keychain->fail_writes(true);
    EXPECT_EQ(complete_sign_in(c.host, c.link), SignInOutcome::Failed);
    EXPECT_EQ(c.app->wait_event(0, 0ms)->message, "VAND could not save your sign-in on this computer. Try again.");
    EXPECT_EQ(c.app->session.token->access_token, "older");
  }
  {
    // "me" fails after the tokens arrived: the sentence goes out, yet the user is signed in.
    Completion c;
    // An empty JSON object from the me endpoint counts as unreadable, yet the session and keychain
    // keep the new tokens.
    c.world.service.inject(devsite::AccountEndpoint::Me, devsite::Reply{.status = 200, .body = "{}"});
    EXPECT_EQ(complete_sign_in(c.host, c.link), SignInOutcome::Failed);
    EXPECT_EQ(c.app->wait_event(0, 0ms)->message, account_error_text(AccountError::unreadable()));
    EXPECT_TRUE(c.app->session.token.has_value());
    EXPECT_TRUE(c.world.stored().has_value());
  }
}

// Each URL fails one check: a foreign state, a doubled state, a doubled code, no state, or the
// loopback form while the redirect is a link. None may change, announce or use up the pending
// sign-in, which the real link still completes afterwards.
TEST(CompleteSignIn, CallbacksThatAreNotOursChangeNothing) {
  Completion c;
  const std::string s = c.state();
  const std::string code = c.link.substr(c.link.find("code=") + 5, c.link.find('&') - c.link.find("code=") - 5);
  for (const std::string& url : std::vector<std::string>{
           "zevvand://auth?code=" + code + "&state=" + std::string(32, 'x'),
           "zevvand://auth?code=" + code + "&state=" + s + "&state=" + s,
           "zevvand://auth?code=" + code + "&code=" + code + "&state=" + s,
           "zevvand://auth?error=access_denied",
           "http://127.0.0.1:1/auth?code=" + code + "&state=" + s,
       }) {
    SCOPED_TRACE(url);
    EXPECT_EQ(complete_sign_in(c.host, url), SignInOutcome::NotOurs);
    EXPECT_EQ(c.app->pending_state(), s);
  }
  EXPECT_EQ(c.app->event_count(), 0u);
  EXPECT_EQ(c.app->raised, 0);
  EXPECT_EQ(complete_sign_in(c.host, c.link), SignInOutcome::SignedIn);
}

// The second start draws a new state, so the first link no longer matches and the new sign-in
// stays pending.
TEST(CompleteSignIn, StateOfAnEarlierSignInIsRefused) {
  Completion c;
  const std::string first_link = c.link;
  ASSERT_TRUE(start_sign_in(c.host).has_value());
  EXPECT_EQ(complete_sign_in(c.host, first_link), SignInOutcome::NotOurs);
  EXPECT_TRUE(c.app->has_pending());
}

// Eight threads race with the same link. The pending sign-in must be taken only once: one
// SignedIn, one event and one code grant at the service.
TEST(CompleteSignIn, RacingCallbacksCompleteOnce) {
  Completion c;
  std::vector<std::thread> threads;
  std::atomic<int> signed_in{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (complete_sign_in(c.host, c.link) == SignInOutcome::SignedIn) ++signed_in;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(signed_in.load(), 1);
  EXPECT_EQ(c.app->event_count(), 1u);
  EXPECT_EQ(c.world.service.code_grants(), 1);
}

// With nothing pending the link is refused before any request reaches the site.
TEST(CompleteSignIn, NothingPendingIsNotOurs) {
  World w;
  auto app = std::make_shared<App>();
  SignInHost host = testing::make_host(app, w.services(), false);
  EXPECT_EQ(complete_sign_in(host, "zevvand://auth?code=a&state=" + kState), SignInOutcome::NotOurs);
  EXPECT_EQ(app->event_count(), 0u);
  EXPECT_TRUE(w.site.requests().empty());
}

}  // namespace
}  // namespace zv::account

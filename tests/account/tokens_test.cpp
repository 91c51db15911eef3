/*
 * Checks how a token reply is parsed into tokens and an expiry, and how access_token hands out,
 * refreshes or drops the token held in a Session. Each AccessToken test builds a fresh World and
 * passes its fake account service, clock, keychain and site request log to access_token through
 * w.services(), so each assertion reads back what that one call sent, stored or changed. A session
 * token is handed out only while its expiry is after the clock's now. Otherwise the stored refresh
 * token is spent and replaced. Of the failures shown, only a 400 or 401 from the token endpoint
 * clears both the stored refresh token and the session token.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <zv/build_settings.h>

#include "account/tokens.h"
#include "tests/account/support.h"
#include "tests/support/closed_port.h"

namespace zv::account {
namespace {

using testing::World;
using namespace std::chrono_literals;

// A reply is accepted only when it is a single JSON object, with nothing but white space around
// it, holding string access and refresh tokens and a non-negative integer expires_in that fits in
// 64 bits. A member name used twice anywhere rejects the whole reply, even inside an ignored
// nested object, and so does a control character such as line feed, ESC or DEL inside a token.
TEST(TokenReply, ReadsOnlyTheExactObject) {
  struct Case {
    const char* name;
    std::string text;
    bool readable;
  };
  // A 1 followed by 400 zeros is far beyond any integer type, so the parser must reject it rather
  // than wrap it or read it as a floating-point number.
  const std::string giant_number = "1" + std::string(400, '0');
  // clang-format off
  const Case cases[] = {
      {"plain", R"({"access_token":"a","expires_in":3600,"refresh_token":"r"})", true},
      {"other members ignored", R"({"token_type":"Bearer","access_token":"a","expires_in":0,"refresh_token":"r","x":{"y":[1]}})", true},
      {"white space around", " \n{\"access_token\":\"a\",\"expires_in\":1,\"refresh_token\":\"r\"}\t\r\n", true},
      {"largest 64-bit expiry", R"({"access_token":"a","expires_in":18446744073709551615,"refresh_token":"r"})", true},
      {"no refresh token", R"({"access_token":"a","expires_in":3600})", false},
      {"no access token", R"({"expires_in":3600,"refresh_token":"r"})", false},
      {"no expiry", R"({"access_token":"a","refresh_token":"r"})", false},
      {"negative expiry", R"({"access_token":"a","expires_in":-1,"refresh_token":"r"})", false},
      {"fractional expiry", R"({"access_token":"a","expires_in":3600.5,"refresh_token":"r"})", false},
      {"expiry in exponent form", R"({"access_token":"a","expires_in":3.6e3,"refresh_token":"r"})", false},
      {"expiry past 64 bits", R"({"access_token":"a","expires_in":18446744073709551616,"refresh_token":"r"})", false},
      {"giant expiry", "{\"access_token\":\"a\",\"expires_in\":" + giant_number + ",\"refresh_token\":\"r\"}", false},
      {"expiry as text", R"({"access_token":"a","expires_in":"3600","refresh_token":"r"})", false},
      {"access token twice", R"({"access_token":"a","access_token":"b","expires_in":1,"refresh_token":"r"})", false},
      {"ignored member twice", R"({"x":1,"x":2,"access_token":"a","expires_in":1,"refresh_token":"r"})", false},
      {"nested member twice", R"({"x":{"y":1,"y":1},"access_token":"a","expires_in":1,"refresh_token":"r"})", false},
      {"token not a string", R"({"access_token":5,"expires_in":1,"refresh_token":"r"})", false},
      {"token null", R"({"access_token":null,"expires_in":1,"refresh_token":"r"})", false},
      {"line feed in access token", "{\"access_token\":\"a\\nX-Evil: 1\",\"expires_in\":1,\"refresh_token\":\"r\"}", false},
      {"escape in refresh token", "{\"access_token\":\"a\",\"expires_in\":1,\"refresh_token\":\"r\\u001b\"}", false},
      {"delete in refresh token", "{\"access_token\":\"a\",\"expires_in\":1,\"refresh_token\":\"r\x7f\"}", false},
      {"array", R"([{"access_token":"a","expires_in":1,"refresh_token":"r"}])", false},
      {"text after the object", R"({"access_token":"a","expires_in":1,"refresh_token":"r"} x)", false},
      {"two objects", R"({"access_token":"a","expires_in":1,"refresh_token":"r"}{})", false},
      {"byte-order mark", "\xEF\xBB\xBF{\"access_token\":\"a\",\"expires_in\":1,\"refresh_token\":\"r\"}", false},
      {"not JSON", "<html>busy</html>", false},
      {"empty", "", false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_tokens(c.text).has_value(), c.readable);
  }
}

// token_expiry subtracts a 30-second margin from the lifetime and never returns a time before t0.
// A lifetime of 3600 gives t0 + 3570 s and 31 gives t0 + 1 s, while 30, 20 and 0 all clamp to t0,
// so such a short-lived token is already due for refresh when it arrives.
TEST(TokenReply, ExpiryKeepsThirtySecondsInHand) {
  const Instant t0{std::chrono::seconds(1000)};
  EXPECT_EQ(token_expiry(t0, 3600), t0 + 3570s);
  EXPECT_EQ(token_expiry(t0, 31), t0 + 1s);
  EXPECT_EQ(token_expiry(t0, 30), t0);
  EXPECT_EQ(token_expiry(t0, 20), t0);
  EXPECT_EQ(token_expiry(t0, 0), t0);
  // A lifetime beyond the clock's range is capped, never wraps into the past.
  EXPECT_GT(token_expiry(t0, UINT64_MAX), t0 + std::chrono::hours(24 * 365 * 50));
}

TEST(AccessToken, UnexpiredTokenIsHandedOutWithoutRequests) {
  World w;
  Session session;
  session.token = SessionToken{"access-1", w.clock.now() + 1s};
  auto got = access_token(session, w.services());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "access-1");
  EXPECT_TRUE(w.site.requests().empty());
}

TEST(AccessToken, TokenExpiringNowIsRefreshedAndTheRefreshTokenRotated) {
  World w;
  const std::string old_refresh = w.give_refresh_token();
  Session session;
  session.token = SessionToken{"access-1", w.clock.now()};
  auto got = access_token(session, w.services());
  ASSERT_TRUE(got.has_value());
  EXPECT_NE(*got, "access-1");
  EXPECT_EQ(w.service.refresh_grants(), 1);
  ASSERT_TRUE(w.stored().has_value());
  EXPECT_NE(*w.stored(), old_refresh);
  EXPECT_TRUE(w.service.live_refresh_tokens().contains(*w.stored()));
  ASSERT_TRUE(session.token.has_value());
  EXPECT_EQ(session.token->access_token, *got);
  // 3570 s is the fake service's default expires_in of 3600 less the 30-second margin.
  EXPECT_EQ(session.token->expires, w.clock.now() + 3570s);
  const std::string body = w.site.requests().back().body;
  // The grant body is compared as exact text: compact JSON, members in alphabetical order,
  // carrying the refresh token that was stored before the call.
  EXPECT_EQ(body, R"({"client_id":"zev-vand","grant_type":"refresh_token","refresh_token":")" + old_refresh + "\"}");
}

TEST(AccessToken, ShortLifetimeRefreshesAgainOnTheNextCall) {
  World w;
  w.give_refresh_token();
  // A 20-second lifetime clamps the expiry to now, so the second call finds the token already due
  // and refreshes again without the clock moving.
  w.service.set_expires_in(20);
  Session session;
  ASSERT_TRUE(access_token(session, w.services()).has_value());
  ASSERT_TRUE(access_token(session, w.services()).has_value());
  EXPECT_EQ(w.service.refresh_grants(), 2);
}

TEST(AccessToken, NoStoredRefreshTokenIsSignedOutWithoutTheNetwork) {
  World w;
  Session session;
  session.token = SessionToken{"stale", w.clock.now() - 1s};
  // give_refresh_token was not called, so the keychain is empty and access_token gives up before
  // building any request.
  auto got = access_token(session, w.services());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), AccountError::signed_out());
  EXPECT_TRUE(w.site.requests().empty());
  EXPECT_TRUE(session.token.has_value());  // not touched
}

// Each case injects one reply from the token endpoint for an expired session token. 400 and 401
// sign out. 429 maps to busy(60), 500 to status_problem(500), 503 to not_open, and an unreadable
// 200, or one without a refresh token, maps to unreadable. Every case except 400 and 401 keeps the
// keychain and the old session token.
TEST(AccessToken, RefusedRefreshSignsOutOtherFailuresKeepEverything) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    AccountError want;
    bool signs_out;
  };
  // clang-format off
  const Case cases[] = {
      {"400", 400, R"({"error":"invalid_grant"})", AccountError::signed_out(), true},
      {"401", 401, "", AccountError::signed_out(), true},
      {"429", 429, "", AccountError::busy(60), false},
      {"500", 500, "", AccountError::status_problem(500), false},
      {"503", 503, "", AccountError::not_open(), false},
      {"unreadable 200", 200, "not json", AccountError::unreadable(), false},
      {"200 without a refresh token", 200, R"({"access_token":"a","expires_in":3600})", AccountError::unreadable(), false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    const std::string refresh = w.give_refresh_token();
    Session session;
    // Expired one second ago, so the call must reach the token endpoint and meet the injected
    // reply.
    session.token = SessionToken{"old", w.clock.now() - 1s};
    devsite::Reply fault;
    fault.status = c.status;
    fault.body = c.body;
    w.service.inject(devsite::AccountEndpoint::Token, fault);
    auto got = access_token(session, w.services());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.want);
    if (c.signs_out) {
      EXPECT_FALSE(w.stored().has_value());
      EXPECT_FALSE(session.token.has_value());
    } else {
      EXPECT_EQ(w.stored(), refresh);
      ASSERT_TRUE(session.token.has_value());
      EXPECT_EQ(session.token->access_token, "old");
    }
  }
}

TEST(AccessToken, UnreachableServiceKeepsEverything) {
  World w;
  const std::string refresh = w.give_refresh_token();
  Services services = w.services();
  // Only the network is swapped, for a loopback connection to a port nothing listens on. The
  // request fails before any reply and maps to unreachable.
  services.net = http::loopback_net(test_support::closed_port());
  Session session;
  // An empty session has no token at all and is treated like an expired one, so a refresh is
  // attempted.
  auto got = access_token(session, services);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), AccountError::unreachable());
  EXPECT_EQ(w.stored(), refresh);
}

TEST(AccessToken, KeychainRefusingTheNewTokenDropsTheReply) {
  World w;
  const std::string refresh = w.give_refresh_token();
  // The service answers and rotates the token, but the keychain write fails. The reply is
  // discarded, the session stays without a token and the old refresh token stays stored.
  w.keychain->fail_writes(true);
  Session session;
  auto got = access_token(session, w.services());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), AccountError::not_saved());
  EXPECT_FALSE(session.token.has_value());
  EXPECT_EQ(w.stored(), refresh);
}

TEST(AccessToken, ConcurrentCallersShareOneRefresh) {
  World w;
  w.give_refresh_token();
  // A slow token endpoint keeps the first refresh in flight while the others arrive.
  w.service.slow_down(devsite::AccountEndpoint::Token, 300ms);
  Session session;
  std::vector<std::thread> callers;
  // Each thread writes only its own slot, and the slots are read after join, so the vector needs
  // no lock.
  std::vector<std::string> got(8);
  for (std::size_t i = 0; i < got.size(); ++i) {
    callers.emplace_back([&, i] {
      auto token = access_token(session, w.services());
      if (token) got[i] = *token;
    });
  }
  for (auto& t : callers) t.join();
  // One grant for eight callers shows that callers arriving during a refresh take its result
  // instead of each spending the refresh token.
  EXPECT_EQ(w.service.refresh_grants(), 1);
  for (const auto& token : got) EXPECT_EQ(token, got[0]);
  // Equal strings could also mean every caller failed and left an empty slot, so the shared token
  // must be non-empty.
  EXPECT_FALSE(got[0].empty());
}

}  // namespace
}  // namespace zv::account

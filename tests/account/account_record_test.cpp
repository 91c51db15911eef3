/*
 * Tests the account layer's reading of the "me" reply, the writing of the account status, and the
 * account and revoke jobs. The jobs run against a World that holds a fake site with its account
 * service, a clock and a store for the refresh token. Each job takes a Session and the World's
 * services. The tests then check the returned status, the requests the site recorded, what is left
 * stored, and the token kept in the session. The last test runs a refresh on a second thread to
 * show that a revoke waits for it and then revokes the token the refresh produced.
 */
#include <gtest/gtest.h>

#include <thread>

#include "account/account_record.h"
#include "account/tokens.h"
#include "tests/account/support.h"
#include "tests/support/closed_port.h"

namespace zv::account {
namespace {

using namespace std::chrono_literals;
using testing::World;

// Reduces a reply text to the dumped "account" member of a status with no message, or to
// "(unreadable)" when read_me refuses it, so each case compares a single string.
std::string view_json(std::string_view me_text) {
  auto me = read_me(me_text);
  if (!me) return "(unreadable)";
  return write_account_status({account_view_from_me(*me), std::nullopt})["account"].dump();
}

// The table pins the rules. An empty or missing name takes the e-mail. Owned ids keep their order,
// and ids such as "Abc", "", "a b" and "é" are dropped while "abc" and "a-1" stay. Unknown members
// are ignored. A wrong type, a duplicate key or trailing text makes the whole reply unreadable.
TEST(MeReply, ReadIntoTheAccountView) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // clang-format off
  const Case cases[] = {
      {"plain", R"({"account":{"name":"Ada","email":"a@x"},"owned":[{"id":"mapo"}]})",
       R"({"name":"Ada","email":"a@x","owned":["mapo"]})"},
      {"empty name takes the e-mail", R"({"account":{"name":"","email":"a@x"}})", R"({"name":"a@x","email":"a@x","owned":[]})"},
      {"missing name takes the e-mail", R"({"account":{"email":"a@x"}})", R"({"name":"a@x","email":"a@x","owned":[]})"},
      {"neither", R"({"account":{}})", R"({"name":"","email":"","owned":[]})"},
      {"ids filtered in order", R"({"account":{},"owned":[{"id":"abc"},{"id":"Abc"},{"id":""},{"id":"a-1"},{"id":"a b"},{"id":"é"}]})",
       R"({"name":"","email":"","owned":["abc","a-1"]})"},
      {"other members ignored", R"({"x":[1,{}],"account":{"name":"N","plan":{"a":1}},"owned":[{"id":"a","t":1}]})",
       R"({"name":"N","email":"","owned":["a"]})"},
      {"no account", R"({"owned":[]})", "(unreadable)"},
      {"account null", R"({"account":null})", "(unreadable)"},
      {"name null", R"({"account":{"name":null}})", "(unreadable)"},
      {"email a number", R"({"account":{"email":5}})", "(unreadable)"},
      {"owned not an array", R"({"account":{},"owned":{}})", "(unreadable)"},
      {"owned entry without id", R"({"account":{},"owned":[{}]})", "(unreadable)"},
      {"owned id a number", R"({"account":{},"owned":[{"id":1}]})", "(unreadable)"},
      {"owned entry a string", R"({"account":{},"owned":["abc"]})", "(unreadable)"},
      {"account twice", R"({"account":{},"account":{}})", "(unreadable)"},
      {"name twice", R"({"account":{"name":"a","name":"b"}})", "(unreadable)"},
      {"id twice", R"({"account":{},"owned":[{"id":"a","id":"b"}]})", "(unreadable)"},
      {"text after", R"({"account":{}} {})", "(unreadable)"},
      {"not JSON", "<html>", "(unreadable)"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // All the cases run inside one test, so the trace names the case that failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(view_json(c.text), c.want);
  }
}

// The keys come out as account first, then message, and an absent value is written as null, so a
// default status has both set to null.
TEST(AccountStatus, WrittenWithItsKeysInOrder) {
  EXPECT_EQ(write_account_status({}).dump(), R"({"account":null,"message":null})");
  EXPECT_EQ(write_account_status({std::nullopt, "Sign-in was cancelled."}).dump(),
            R"({"account":null,"message":"Sign-in was cancelled."})");
}

// With no stored refresh token the job returns an empty status and sends nothing to the site.
TEST(AccountJob, NobodySignedInMakesNoRequest) {
  World w;
  Session session;
  const AccountStatus status = account_job(session, w.services());
  EXPECT_FALSE(status.account.has_value());
  EXPECT_FALSE(status.message.has_value());
  EXPECT_TRUE(w.site.requests().empty());
}

TEST(AccountJob, SignedInShowsTheAccount) {
  World w;
  w.service.set_person({"Ada", "a@x", {"mapo"}});
  w.give_refresh_token();
  Session session;
  const AccountStatus status = account_job(session, w.services());
  ASSERT_TRUE(status.account.has_value());
  EXPECT_EQ(status.account->name, "Ada");
  EXPECT_EQ(status.account->owned, std::vector<std::string>{"mapo"});
  EXPECT_FALSE(status.message.has_value());
  // The "me" request carried the access token the refresh gave.
  const auto requests = w.site.requests();
  // Two requests were made: the token refresh first, then "me" at index 1.
  ASSERT_EQ(requests.size(), 2u);
  // Comparing against the session's token shows that the job kept the refreshed access token in
  // the session.
  EXPECT_EQ(requests[1].header("authorization"), "Bearer " + session.token->access_token);
}

// Each block builds its own World, so a reply injected in one block does not reach the others.
TEST(AccountJob, FailuresBecomeTheMessage) {
  {
    // A 401 from "me" reads as signed out, but only the token endpoint's refusal forgets the tokens.
    World w;
    w.give_refresh_token();
    w.service.inject(devsite::AccountEndpoint::Me, devsite::Reply{.status = 401});
    Session session;
    const AccountStatus status = account_job(session, w.services());
    EXPECT_FALSE(status.account.has_value());
    EXPECT_EQ(status.message, "You have been signed out. Sign in again.");
    EXPECT_TRUE(w.stored().has_value());
    EXPECT_TRUE(session.token.has_value());
  }
  {
    World w;
    w.give_refresh_token();
    // A 200 reply without an "account" member gives the unreadable error text rather than a
    // signed-out message.
    w.service.inject(devsite::AccountEndpoint::Me, devsite::Reply{.status = 200, .body = R"({"owned":[]})"});
    Session session;
    EXPECT_EQ(account_job(session, w.services()).message, account_error_text(AccountError::unreadable()));
  }
  {
    World w;
    w.give_refresh_token();
    // A 400 from the token endpoint signs the user out and deletes the stored refresh token.
    w.service.inject(devsite::AccountEndpoint::Token, devsite::Reply{.status = 400});
    Session session;
    EXPECT_EQ(account_job(session, w.services()).message, "You have been signed out. Sign in again.");
    EXPECT_FALSE(w.stored().has_value());
  }
}

TEST(RevokeJob, RevokesAndForgets) {
  World w;
  const std::string refresh = w.give_refresh_token();
  Session session;
  session.token = SessionToken{"a", w.clock.now() + 1h};
  revoke_job(session, w.services());
  EXPECT_EQ(w.service.revokes(), 1);
  EXPECT_FALSE(w.service.live_refresh_tokens().contains(refresh));
  // The revoke body names the client and the stored refresh token, in key order.
  EXPECT_EQ(w.site.requests().at(0).body, R"({"client_id":"zev-vand","refresh_token":")" + refresh + "\"}");
  EXPECT_FALSE(w.stored().has_value());
  EXPECT_FALSE(session.token.has_value());
}

TEST(RevokeJob, ForgetsEvenWhenTheServiceCannotBeReachedOrRefuses) {
  // A status of 0 points the net at a closed port. The other values are injected as the revoke's
  // reply. In every case both the stored token and the session token are forgotten.
  for (int status : {0, 500, 400}) {
    SCOPED_TRACE(status);
    World w;
    w.give_refresh_token();
    Services services = w.services();
    if (status == 0)
      services.net = http::loopback_net(test_support::closed_port());
    else
      w.service.inject(devsite::AccountEndpoint::Revoke, devsite::Reply{.status = status});
    Session session;
    session.token = SessionToken{"a", w.clock.now() + 1h};
    revoke_job(session, services);
    EXPECT_FALSE(w.stored().has_value());
    EXPECT_FALSE(session.token.has_value());
  }
}

TEST(RevokeJob, NobodySignedInSendsNothing) {
  World w;
  Session session;
  revoke_job(session, w.services());
  EXPECT_TRUE(w.site.requests().empty());
}

TEST(RevokeJob, NeverInterleavesWithARefresh) {
  World w;
  w.give_refresh_token();
  // Slowing the token endpoint keeps the refresh in flight while the revoke starts.
  w.service.slow_down(devsite::AccountEndpoint::Token, 300ms);
  Session session;
  std::expected<std::string, AccountError> refreshed;
  std::thread refresh([&] { refreshed = access_token(session, w.services()); });
  // Let the refresh take the lock first; the sign-out then waits for it and deletes its new token.
  while (w.site.requests().empty()) std::this_thread::sleep_for(5ms);
  revoke_job(session, w.services());
  refresh.join();
  ASSERT_TRUE(refreshed.has_value());
  EXPECT_EQ(w.service.refresh_grants(), 1);
  EXPECT_EQ(w.service.revokes(), 1);
  // The revoke named the rotated token, so no refresh token is left live at the service.
  EXPECT_TRUE(w.service.live_refresh_tokens().empty());  // the revoke named the rotated token
  EXPECT_FALSE(w.stored().has_value());
  EXPECT_FALSE(session.token.has_value());
  // A caller that waited for the sign-out finds nobody signed in.
  auto after = access_token(session, w.services());
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), AccountError::signed_out());
}

}  // namespace
}  // namespace zv::account

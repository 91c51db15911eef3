/*
 * Tests account_request against a test site serving the build's site host. The tests cover how
 * each reply status maps to an AccountError, the sentence each error shows, and how Retry-After is
 * read. They also cover the size limit on reply bodies, the cases that count as unreachable, and
 * how the request body is written. A helper serves one canned reply at a probe path and sends a
 * request to it through the account agent on the site's net.
 */
#include <gtest/gtest.h>

#include <zv/build_settings.h>

#include "account/account_request.h"
#include "account/tokens.h"
#include "devsite/site.h"
#include "tests/support/closed_port.h"

namespace zv::account {
namespace {

// The build's site host, used both to serve the replies and in the expected sentences.
const std::string kSite(build::site_host);

// When a body is given the request goes out as a POST carrying it as JSON, and without one as a
// GET, as the last test checks.
std::expected<std::string, AccountError> call(devsite::Site& site, devsite::Reply reply,
                                              std::optional<nlohmann::json> body = std::nullopt) {
  site.serve("/api/vand/probe", std::move(reply), kSite);
  http::Request request;
  request.url = account_url("/api/vand/probe");
  return account_request(account_http_agent(site.net()), request, body);
}

// A body of "{}" means only the status and the headers decide the outcome.
devsite::Reply status(int code, std::vector<std::pair<std::string, std::string>> headers = {}) {
  devsite::Reply r;
  r.status = code;
  r.body = "{}";
  r.headers = std::move(headers);
  return r;
}

TEST(AccountRequest, StatusesMapToTheirErrors) {
  struct Case {
    const char* name;
    devsite::Reply reply;
    AccountError want;
  };
  // 400 and 401 sign out, and 429 is busy, with 60 seconds when no Retry-After is given. 503 is
  // not open yet. Any other status becomes a problem carrying its number, including a 302, which
  // is not followed, and a 204.
  const Case cases[] = {
      {"400 signs out", status(400), AccountError::signed_out()},
      {"401 signs out", status(401), AccountError::signed_out()},
      {"429 without Retry-After waits 60 s", status(429), AccountError::busy(60)},
      {"429 names its seconds", status(429, {{"Retry-After", "120"}}), AccountError::busy(120)},
      {"503 is not open yet", status(503), AccountError::not_open()},
      {"500 is a problem with its number", status(500), AccountError::status_problem(500)},
      {"403 is a problem with its number", status(403), AccountError::status_problem(403)},
      {"404 is a problem with its number", status(404), AccountError::status_problem(404)},
      {"a redirect is not followed", status(302, {{"Location", "https://" + kSite + "/x"}}),
       AccountError::status_problem(302)},
      {"204 is not a reply", status(204), AccountError::status_problem(204)},
  };
  devsite::Site site;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = call(site, c.reply);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.want);
  }
}

TEST(AccountRequest, SentencesNameTheSiteAndNumbers) {
  EXPECT_EQ(account_error_text(AccountError::signed_out()), "You have been signed out. Sign in again.");
  EXPECT_EQ(account_error_text(AccountError::unreachable()),
            "VAND could not reach " + kSite + ". Check your internet connection.");
  EXPECT_EQ(account_error_text(AccountError::busy(120)), kSite + " is busy. Try again in 120 seconds.");
  EXPECT_EQ(account_error_text(AccountError::status_problem(500)),
            kSite + " had a problem (500). Try again in a few minutes.");
  EXPECT_EQ(account_error_text(AccountError::not_open()), "Signing in is not open yet. Try again later.");
  EXPECT_EQ(account_error_text(AccountError::unreadable()),
            kSite + " sent a reply VAND could not read. Try again later.");
  EXPECT_EQ(account_error_text(AccountError::not_saved()),
            "VAND could not save your sign-in on this computer. Try again.");
}

TEST(AccountRequest, RetryAfterSeconds) {
  struct Case {
    std::optional<std::string> header;
    std::uint64_t want;
  };
  // Digits with an optional leading "+" and surrounding whitespace are read as they are.
  // Everything else falls back to 60: a negative number, a date, a fraction, a bare sign, an empty
  // value, a missing header, or 18446744073709551616, which is one more than the largest uint64.
  const Case cases[] = {
      {"120", 120},
      {"+7", 7},
      {"0", 0},
      {" 15\t", 15},
      {"-7", 60},
      {"Wed, 21 Oct 2026 07:28:00 GMT", 60},
      {"", 60},
      {"+", 60},
      {"-", 60},
      {"1.5", 60},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", 60},
      {std::nullopt, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header.value_or("(none)"));
    EXPECT_EQ(retry_after_seconds(c.header), c.want);
  }
}

TEST(AccountRequest, OnlyTheFirstRetryAfterCounts) {
  devsite::Site site;
  // When the header is repeated the first value wins, giving 7 rather than 9.
  auto got = call(site, status(429, {{"Retry-After", "7"}, {"Retry-After", "9"}}));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), AccountError::busy(7));
}

// Reaching the limit is not an error: the request succeeds with the body cut to reply_limit bytes,
// whether or not the reply is chunked.
TEST(AccountRequest, ReplyBodyIsReadUpToItsLimit) {
  devsite::Site site;
  devsite::Reply big;
  // Valid JSON of 70000 bytes: cut at the limit it no longer is.
  const std::string head = R"({"access_token":"a","expires_in":3600,"refresh_token":")";
  // 55 head bytes plus the filler plus the closing quote and brace make exactly 70000 bytes.
  big.body = head + std::string(70000 - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(big.body.size(), 70000u);
  auto got = call(site, big);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), reply_limit);
  // Cut at the limit, the body is no longer valid JSON, so the token reader refuses it.
  EXPECT_FALSE(read_tokens(*got).has_value());

  devsite::Reply chunked = big;
  chunked.chunked = true;
  got = call(site, chunked);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), reply_limit);
}

// A body that is not UTF-8 is reported as unreachable, not as unreadable.
TEST(AccountRequest, BodyThatIsNotUtf8IsUnreachable) {
  devsite::Site site;
  devsite::Reply r;
  r.body = "{\"name\":\"\xC3\x28\"}";
  auto got = call(site, r);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), AccountError::unreachable());
}

TEST(AccountRequest, NoAnswerIsUnreachable) {
  http::Request request;
  request.url = account_url("/api/vand/me");
  auto got =
      account_request(account_http_agent(http::loopback_net(test_support::closed_port())), request, std::nullopt);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), AccountError::unreachable());

  // A site with a certificate the build does not trust is not reached either.
  devsite::Site other(devsite::Options{.other_ca = true});
  got = account_request(account_http_agent(other.net()), request, std::nullopt);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), AccountError::unreachable());
}

// A plain http address is refused before anything reaches the site.
TEST(AccountRequest, NonHttpsAddressIsRefusedAsUnreachable) {
  devsite::Site site;
  http::Request request;
  request.url = "http://" + kSite + "/api/vand/me";
  auto got = account_request(account_http_agent(site.net()), request, std::nullopt);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), AccountError::unreachable());
  EXPECT_TRUE(site.requests().empty());
}

TEST(AccountRequest, BodyIsCompactJsonInKeyOrder) {
  devsite::Site site;
  auto got = call(site, status(200),
                  nlohmann::json{{"refresh_token", "r"}, {"client_id", "zev-vand"}, {"nested", {{"b", 1}, {"a", 2}}}});
  ASSERT_TRUE(got.has_value());
  auto requests = site.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // The body is compact and its keys are sorted at every level, because nlohmann::json keeps
  // object members in key order.
  EXPECT_EQ(requests[0].body, R"({"client_id":"zev-vand","nested":{"a":2,"b":1},"refresh_token":"r"})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("user-agent"), "ZEV-VAND");

  // Clearing the recorded requests makes at(0) the second call's request.
  site.clear_requests();
  got = call(site, status(200));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(site.requests().at(0).method, "GET");
  EXPECT_EQ(site.requests().at(0).body, "");
}

}  // namespace
}  // namespace zv::account

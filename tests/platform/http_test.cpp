/*
 * Drives the HTTP client against in-process fake servers, a devsite::Site whose net() the agent
 * connects through and, for timing by the byte, a PacedServer. http_get_limited is checked for how
 * it sorts replies into a body, not found, another status, too large or a transport error, and for
 * deciding non-200 statuses from the head alone. send and open_stream are checked for refusing
 * header values that would end their line before anything is sent. Other cases cover the exact
 * headers sent, plain http, foreign certificates, ignored proxy variables, total and per-wait
 * time-outs, and reading a stream in pieces.
 */
#include <gtest/gtest.h>

#include "tests/support/closed_port.h"
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>

#include "devsite/paced_server.h"
#include "devsite/site.h"
#include "platform/http/http.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

const std::string kBase = "https://zevaudio.example";

// The 8 s connect and 20 s total time-outs are generous defaults; tests that time things shorten
// or reset them on their own copy.
http::Agent agent_for(const devsite::Site& site) {
  http::Agent a;
  a.options.connect_timeout = 8000ms;
  a.options.total_timeout = 20000ms;
  a.net = site.net();
  return a;
}

using test_support::closed_port;

// Turns each outcome alternative into a short string so a case compares with one EXPECT_EQ; the
// final else covers the one alternative left, reported as "too large".
std::string describe(const http::LimitedOutcome& o) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, http::LimitedBody>)
          return "body:" + v.body;
        else if constexpr (std::is_same_v<T, http::TransportError>)
          return "transport";
        else if constexpr (std::is_same_v<T, http::NotFound>)
          return "not found";
        else if constexpr (std::is_same_v<T, http::OtherStatus>)
          return "status " + std::to_string(v.status);
        else
          return "too large";
      },
      o);
}

// With a limit of 10 bytes, "/exact" (10 bytes) is a body and "/over" (11 bytes) is too large; 204
// and 301 count as other statuses rather than empty bodies.
TEST(HttpGetLimited, OutcomesByStatusAndSize) {
  devsite::Site site;
  auto reply = [](int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    devsite::Reply r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
  };
  site.serve("/exact", reply(200, "0123456789"));
  site.serve("/over", reply(200, "0123456789A"));
  site.serve("/empty", reply(200, ""));
  site.serve("/missing", reply(404, "nope"));
  site.serve("/broken", reply(500, "oops"));
  site.serve("/nothing", reply(204, ""));
  site.serve("/moved", reply(301, "", {{"Location", kBase + "/exact"}}));
  site.serve("/endless", [] {
    devsite::Reply r;
    r.chunked = true;
    // A 1 GiB chunked body generated on demand with no declared length: it can only be judged too
    // large while reading, after the first bytes past 10.
    r.generated_size = 1u << 30;
    r.generate = [](std::uint64_t, char* out, std::size_t len) { std::fill_n(out, len, 'x'); };
    return r;
  }());

  struct Case {
    const char* path;
    std::string want;
  } cases[] = {
      {"/exact", "body:0123456789"}, {"/over", "too large"},     {"/empty", "body:"},      {"/missing", "not found"},
      {"/broken", "status 500"},     {"/nothing", "status 204"}, {"/moved", "status 301"}, {"/endless", "too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(describe(http::http_get_limited(agent_for(site), kBase + c.path, 10)), c.want);
  }
  // The redirect was not followed: only the one request reached the site for it.
  int exact_hits = 0;
  // Counts requests for "/exact"; exactly 1 means it came from its own case and none from
  // following "/moved".
  for (const auto& r : site.requests()) exact_hits += r.path == "/exact";
  EXPECT_EQ(exact_hits, 1);
}

// Only a 200's body is read: an error page whose body is cut or stalls is still its status, decided at once.
TEST(HttpGetLimited, StatusIsDecidedAtTheHead) {
  devsite::Site site;
  // 404 and 500 pages cut after 10 of 5000 bytes still give their status, not a transport error.
  site.serve("/missing-cut", devsite::Reply{.status = 404, .body = std::string(5000, 'n'), .cut_after = 10});
  site.serve("/broken-cut", devsite::Reply{.status = 500, .body = std::string(5000, 'b'), .cut_after = 10});
  site.serve(
      "/broken-stalls",
      devsite::Reply{.status = 500, .body = std::string(5000, 's'), .delay_per_chunk = 1000ms, .chunk_size = 100});
  site.serve("/ok-cut", devsite::Reply{.body = std::string(50, 'o'), .cut_after = 10});
  http::Agent quick = agent_for(site);
  // The total of 900 ms is longer than the 600 ms each case may take, so "/broken-stalls" (50
  // chunks of 100 bytes, 1 s apart) can pass only if its body is never waited for.
  quick.options.total_timeout = 900ms;
  struct Case {
    const char* path;
    std::string want;
  } cases[] = {
      {"/missing-cut", "not found"},
      {"/broken-cut", "status 500"},
      {"/broken-stalls", "status 500"},
      {"/ok-cut", "transport"},  // a broken read of a 200's body stays a transport failure
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(describe(http::http_get_limited(quick, kBase + c.path, 100)), c.want);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 600ms);
  }
}

// A value that ends its line would add header lines of the caller's choosing: refused, nothing is sent.
TEST(HttpSend, HeaderThatWouldEndItsLineIsRefused) {
  devsite::Site site;
  site.serve("/ok", devsite::Reply{.body = "fine"});
  // An 11-byte value with an embedded NUL, built with an explicit length so the bytes after the
  // NUL are kept.
  const std::string nul("a\0X-Evil: 1", 11);
  // CRLF, a bare LF, a trailing CR, a NUL, and a CRLF inside the name itself.
  const http::Headers bad[] = {
      {{"Authorization", "Bearer t\r\nX-Evil: 1"}},
      {{"Authorization", "Bearer t\nX-Evil: 1"}},
      {{"Authorization", "Bearer t\r"}},
      {{"X-Note", nul}},
      {{"X-Evil: 1\r\nX-Name", "v"}},
  };
  for (const http::Headers& headers : bad) {
    SCOPED_TRACE(headers[0].first + "=" + headers[0].second);
    http::Request request{.url = kBase + "/ok", .headers = headers};
    EXPECT_FALSE(http::send(agent_for(site), request, 100).has_value());
    http::Agent a = agent_for(site);
    // open_stream is tried with no total time-out, the way streams are opened later in this file.
    a.options.total_timeout.reset();
    EXPECT_FALSE(http::open_stream(a, request).has_value());
  }
  // None of the refused requests reached the site, through either entry point.
  EXPECT_TRUE(site.requests().empty());
  // A tab or any other byte is a value like any other.
  auto sent =
      http::send(agent_for(site), http::Request{.url = kBase + "/ok", .headers = {{"X-Note", "a\tb \x7f"}}}, 100);
  ASSERT_TRUE(sent.has_value()) << sent.error().text;
  EXPECT_EQ(sent->response.body, "fine");
  ASSERT_EQ(site.requests().size(), 1u);
  // Header lookup on the site's log is by lower-case name; the tab, space and DEL bytes arrive
  // unchanged.
  EXPECT_EQ(site.requests()[0].header("x-note"), "a\tb \x7f");
}

TEST(HttpGetLimited, SendsUserAgentAndReachesEveryTrustedHost) {
  devsite::Site site;
  site.serve("/who", devsite::Reply{.body = "site"});
  // The third argument serves this reply on another host, so the two bodies show each request
  // reached the host its URL names.
  site.serve("/who", devsite::Reply{.body = "storage"}, "dl2.zevaudio.example");
  EXPECT_EQ(describe(http::http_get_limited(agent_for(site), kBase + "/who", 100)), "body:site");
  EXPECT_EQ(describe(http::http_get_limited(agent_for(site), "https://dl2.zevaudio.example/who", 100)), "body:storage");
  auto log = site.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].header("user-agent"), "ZEV-VAND");
  // Nothing but what the request names: Host and User-Agent.
  std::vector<std::string> names;
  for (const auto& [name, value] : log[0].headers) names.push_back(name);
  // Logged header names are lower case; exactly these two, in this order.
  EXPECT_EQ(names, (std::vector<std::string>{"host", "user-agent"}));
  EXPECT_EQ(log[1].host, "dl2.zevaudio.example");
}

TEST(HttpGetLimited, TransportFailures) {
  devsite::Site site;
  site.serve("/ok", devsite::Reply{.body = "fine"});

  http::Agent refused = agent_for(site);
  // Points the agent at a local port nobody listens on, so the connection is refused.
  refused.net = http::loopback_net(closed_port());
  EXPECT_EQ(describe(http::http_get_limited(refused, kBase + "/ok", 100)), "transport");

  // Plain http is never spoken, even to a trusted host.
  EXPECT_EQ(describe(http::http_get_limited(agent_for(site), "http://zevaudio.example/ok", 100)), "transport");

  // The site presents a certificate from another authority, so verification fails as a transport
  // error that carries a message.
  devsite::Site stranger(devsite::Options{.other_ca = true});
  stranger.serve("/ok", devsite::Reply{.body = "fine"});
  auto outcome = http::http_get_limited(agent_for(stranger), kBase + "/ok", 100);
  ASSERT_TRUE(std::holds_alternative<http::TransportError>(outcome));
  EXPECT_FALSE(std::get<http::TransportError>(outcome).text.empty());
}

TEST(HttpGetLimited, ProxyVariablesAreIgnored) {
  devsite::Site site;
  site.serve("/ok", devsite::Reply{.body = "direct"});
  // A proxy at a closed port: honouring any of these variables would turn the request into a
  // transport failure.
  const std::string dead = "http://127.0.0.1:" + std::to_string(closed_port());
  for (const char* var : {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    ::setenv(var, dead.c_str(), 1);
  }
  auto outcome = http::http_get_limited(agent_for(site), kBase + "/ok", 100);
  // Unset before checking, so the following tests run without them whatever the outcome.
  for (const char* var : {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) ::unsetenv(var);
  EXPECT_EQ(describe(outcome), "body:direct");
}

TEST(HttpGetLimited, StalledServerHitsTheDeadline) {
  devsite::Site site;
  // The reply comes after 1.5 s while the total time-out is 300 ms; finishing in under 1.4 s shows
  // the deadline, not the reply, ended the call.
  site.serve("/stall", devsite::Reply{.body = "late", .delay_before = 1500ms});
  http::Agent quick = agent_for(site);
  quick.options.total_timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(describe(http::http_get_limited(quick, kBase + "/stall", 100)), "transport");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
}

TEST(HttpStream, HandsOverHeadersAndBodyInPieces) {
  devsite::Site site;
  // Byte i is i*7 truncated to a char, so a dropped, repeated or shifted piece changes the
  // content.
  std::string body(1'000'000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  // The Content-Range fits neither the 200 status nor the body: the stream hands over headers as
  // served, and the Range request header is sent as given.
  site.serve("/file", devsite::Reply{.body = body, .headers = {{"Content-Range", "bytes 0-1/2"}}},
             "dl1.zevaudio.example");
  http::Agent a = agent_for(site);
  a.options.total_timeout.reset();
  a.options.read_timeout = 30000ms;
  auto stream = http::open_stream(
      a, http::Request{.url = "https://dl1.zevaudio.example/file", .headers = {{"Range", "bytes=5-"}}});
  ASSERT_TRUE(stream.has_value()) << stream.error().text;
  EXPECT_EQ((*stream)->status(), 200);
  EXPECT_EQ((*stream)->header("content-range"), "bytes 0-1/2");
  std::string got;
  // A 256 KiB buffer makes the 1,000,000-byte body take several reads; a read of 0 marks the end.
  std::vector<char> buf(256 * 1024);
  for (;;) {
    auto n = (*stream)->read(buf);
    ASSERT_TRUE(n.has_value()) << n.error().text;
    if (*n == 0) break;
    got.append(buf.data(), *n);
  }
  EXPECT_EQ(got, body);
  EXPECT_EQ(site.requests().at(0).header("range"), "bytes=5-");
}

TEST(HttpStream, CutConnectionAndSilentServerAreReadFailures) {
  devsite::Site site;
  // The first stream is cut after 70,000 of 200,000 bytes; the second sends 1000-byte chunks 1.5 s
  // apart against a read time-out of 300 ms.
  site.serve("/cut", devsite::Reply{.body = std::string(200'000, 'a'), .cut_after = 70'000});
  site.serve("/slow", devsite::Reply{.body = std::string(200'000, 'b'), .delay_per_chunk = 1500ms, .chunk_size = 1000});
  http::Agent a = agent_for(site);
  a.options.total_timeout.reset();
  a.options.read_timeout = 300ms;
  std::vector<char> buf(4096);
  // Returns the bytes read and whether the stream ended cleanly with a read of 0; a stream that
  // fails to open counts as 0 bytes, not clean.
  auto drain = [&](const std::string& path) -> std::pair<std::size_t, bool> {
    auto stream = http::open_stream(a, http::Request{.url = kBase + path});
    if (!stream) return {0, false};
    std::size_t total = 0;
    for (;;) {
      auto n = (*stream)->read(buf);
      if (!n) return {total, false};
      if (*n == 0) return {total, true};
      total += *n;
    }
  };
  auto [cut_bytes, cut_ok] = drain("/cut");
  EXPECT_FALSE(cut_ok);
  EXPECT_EQ(cut_bytes, 70'000u);
  auto [slow_bytes, slow_ok] = drain("/slow");
  EXPECT_FALSE(slow_ok);
  // Exactly one 1000-byte chunk arrives before a wait exceeds the read time-out.
  EXPECT_EQ(slow_bytes, 1000u);
}

// The read time-out bounds each wait once connected: a slow handshake (bounded by the connect time-out) and a
// head that arrives in pieces, none of them late, are fine however long they take together.
TEST(HttpStream, ReadTimeOutCountsEachWait) {
  // The head is 58 bytes, sent in 12-byte pieces (four of 12, one of 10), then "bo" and "dy":
  // seven pieces in all.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-One: 1\r\nX-Two: 2\r\n\r\n";
  auto pieces = [&](std::chrono::milliseconds pause) {
    std::vector<devsite::PacedPiece> out;
    for (std::size_t at = 0; at < head.size(); at += 12) out.push_back({pause, head.substr(at, 12)});
    out.push_back({pause, "bo"});
    out.push_back({pause, "dy"});
    return out;
  };
  http::Agent a;
  a.options.connect_timeout = 8000ms;
  a.options.read_timeout = 300ms;
  {
    // The 500 ms handshake exceeds the 300 ms read time-out but not the connect time-out, and
    // seven 150 ms pauses add about 1.05 s more, each wait under 300 ms.
    devsite::PacedServer slow({.handshake_pause = 500ms, .pieces = pieces(150ms)});
    a.net = slow.net();
    auto stream = http::open_stream(a, http::Request{.url = kBase + "/file"});
    ASSERT_TRUE(stream.has_value()) << stream.error().text;
    EXPECT_EQ((*stream)->status(), 200);
    EXPECT_EQ((*stream)->header("x-two"), "2");
    std::string got;
    std::vector<char> buf(16);
    for (;;) {
      auto n = (*stream)->read(buf);
      ASSERT_TRUE(n.has_value()) << n.error().text;
      if (*n == 0) break;
      got.append(buf.data(), *n);
    }
    EXPECT_EQ(got, "body");
  }
  {
    // One silence longer than the time-out inside the head still ends it.
    auto script = pieces(0ms);
    // The third head piece now comes after 700 ms, past the 300 ms read time-out; ending within
    // 650 ms shows that one wait alone fails the open.
    script[2].pause = 700ms;
    devsite::PacedServer silent({.pieces = script});
    a.net = silent.net();
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(http::open_stream(a, http::Request{.url = kBase + "/file"}).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 650ms);
  }
}

}  // namespace
}  // namespace zv

/*
 * Drives the sign-in's loopback listener end to end over raw sockets, the way a browser would.
 * Each test builds a Listening fixture, which starts a sign-in, reads the listener port back from
 * the pending redirect and fetches the real callback the authorization page produces. It then
 * sends hand-made HTTP requests and checks the exact response bytes, the account events and
 * whether the port still accepts connections. Clearing the pending sign-in under its mutex is how
 * the fixture and several tests stop the listener. A final table checks parse_request_head on its
 * own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <zv/build_settings.h>

#include "account/loopback_server.h"
#include "account/sign_in_start.h"
#include "account/tokens.h"
#include "tests/account/listener_support.h"
#include "tests/account/support.h"

namespace zv::account {
namespace {

using namespace std::chrono_literals;
using testing::App;
using testing::RawClient;
using testing::round_trip;
using testing::status_line;
using testing::World;

// The fixed page every answered callback redirects the browser to; the error callbacks below
// expect an r= query appended to it.
const std::string kSignedIn = "https://" + std::string(build::site_host) + "/vand/signed-in";

// Members are initialised in declaration order, so world and app exist before the constructor body
// passes world.services() and app to make_host.
struct Listening {
  World world;
  std::shared_ptr<App> app = std::make_shared<App>();
  SignInHost host;
  std::uint16_t port = 0;
  std::string callback;  // the service's real callback for this sign-in

  // The default limits shorten only head_time, to 300 ms, so tests of stalled clients finish
  // quickly. A failed start leaves port at 0, which the check after it reports.
  explicit Listening(ListenerLimits limits = fast_limits()) {
    host = testing::make_host(app, world.services());
    host.limits = limits;
    EXPECT_TRUE(start_sign_in(host).has_value());
    // The port is parsed from the pending sign-in's redirect URI; listener_port gives 0 when
    // nothing is pending or the URI carries no port.
    port = app->listener_port();
    EXPECT_NE(port, 0);
    // opened.at(0) is the authorization URL the fake browser recorded, and it throws if
    // start_sign_in opened nothing.
    callback = testing::authorize_and_get_callback(world.site, app->opened.at(0));
  }
  ~Listening() {
    // Ends the listener at its next turn.
    std::lock_guard lock(app->pending.mutex);
    app->pending.pending.reset();
  }
  static ListenerLimits fast_limits() {
    ListenerLimits l;
    l.head_time = 300ms;
    return l;
  }
  std::string target() const { return callback.substr(callback.find("/auth")); }
  // The Host value is inserted as given, so tests can send wrong or odd ones; the blank line after
  // the last header ends the head.
  std::string get(const std::string& target, const std::string& host_header) const {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host_header + "\r\nUser-Agent: t\r\n\r\n";
  }
  // The one Host value the listener accepts here: the numeric loopback address with the listener's
  // own port.
  std::string own_host() const { return "127.0.0.1:" + std::to_string(port); }
};

// Probes every 20 ms until the deadline and returns true at the first refused connection. Each
// successful probe is closed at once, so every probe also opens and drops a connection on the
// listener.
bool port_closes(std::uint16_t port, std::chrono::milliseconds within = 2s) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (!RawClient::connect(port)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The response is compared byte for byte, so any change in header order or wording fails this
// test.
TEST(LoopbackListener, TheCallbackSignsInAndTheBrowserMovesOn) {
  Listening l;
  ASSERT_TRUE(l.callback.starts_with("http://127.0.0.1:" + std::to_string(l.port) + "/auth?code=")) << l.callback;
  const std::string response = round_trip(l.port, l.get(l.target(), l.own_host()));
  EXPECT_EQ(response, "HTTP/1.1 302 Found\r\nLocation: " + kSignedIn +
                          "\r\nContent-Length: 0\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
                          "Connection: close\r\n\r\n");
  // wait_event blocks for up to 10 s, since the listener reports the account from its own thread.
  auto event = l.app->wait_event(0);
  ASSERT_TRUE(event.has_value());
  ASSERT_TRUE(event->account.has_value());
  EXPECT_EQ(event->account->name, "Mira Kestrel");
  EXPECT_FALSE(event->message.has_value());
  EXPECT_FALSE(l.app->has_pending());
  EXPECT_TRUE(l.world.stored().has_value());
  // After the answer the port is closed: a reload of the callback page finds nobody.
  EXPECT_TRUE(port_closes(l.port));
}

// Each case differs from the good callback in one respect. After every one the sign-in must still
// be pending and no event may have been sent, and the final request proves none of them used the
// code up.
TEST(LoopbackListener, AnythingButTheCallbackIsNotFoundAndConsumesNothing) {
  Listening l;
  const std::string t = l.target();
  const std::string h = l.own_host();
  struct Case {
    const char* name;
    std::string request;
  };
  // t.substr(5) drops the leading /auth, so the /authx and /auth/ cases keep the real query behind
  // a different path. The last-Host case expects a later Host line to override the right one. The
  // junk string is built with an explicit length of 11 so its leading zero byte survives.
  const Case cases[] = {
      {"Host localhost", l.get(t, "localhost:" + std::to_string(l.port))},
      {"Host without port", l.get(t, "127.0.0.1")},
      {"Host of another port", l.get(t, "127.0.0.1:" + std::to_string(l.port + 1))},
      {"no Host", "GET " + t + " HTTP/1.1\r\n\r\n"},
      {"HEAD", "HEAD " + t + " HTTP/1.1\r\nHost: " + h + "\r\n\r\n"},
      {"lower-case get", "get " + t + " HTTP/1.1\r\nHost: " + h + "\r\n\r\n"},
      {"POST", "POST " + t + " HTTP/1.1\r\nHost: " + h + "\r\nContent-Length: 0\r\n\r\n"},
      {"/authx", l.get("/authx" + t.substr(5), h)},
      {"/auth/", l.get("/auth/" + t.substr(5), h)},
      {"absolute target", l.get("http://" + h + t, h)},
      {"/auth without a query", l.get("/auth", h)},
      {"wrong state", l.get("/auth?code=abc&state=" + std::string(32, 'A'), h)},
      {"state twice", l.get(t + "&state=" + l.app->pending_state(), h)},
      {"code twice", l.get(t + "&code=other", h)},
      {"fragment", l.get(t + "#x", h)},
      {"last Host header decides", "GET " + t + " HTTP/1.1\r\nHost: " + h + "\r\nHost: localhost\r\n\r\n"},
      {"empty request line", "\r\n\r\n"},
      {"binary junk", std::string("\x00\xff\xfe GET\n\n", 11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(status_line(round_trip(l.port, c.request)), "HTTP/1.1 404 Not Found");
    EXPECT_TRUE(l.app->has_pending());
  }
  EXPECT_EQ(l.app->event_count(), 0u);
  // The listener still serves the real callback after all that.
  EXPECT_EQ(status_line(round_trip(l.port, l.get(t, h))), "HTTP/1.1 302 Found");
}

// Header names match in any case, spaces around the value are trimmed and bare LF line ends are
// accepted. Each name gets its own fixture, because an accepted callback uses the sign-in up.
TEST(LoopbackListener, HostHeaderNameInAnyCaseAndSpacing) {
  for (const char* name : {"HOST", "host", "hOsT"}) {
    SCOPED_TRACE(name);
    Listening l;
    const std::string request = "GET " + l.target() + " HTTP/1.1\n" + name + ":   " + l.own_host() + " \n\n";
    EXPECT_EQ(status_line(round_trip(l.port, request)), "HTTP/1.1 302 Found");
  }
}

// All three clients must see the connection closed with no bytes at all, and none of them may use
// the pending sign-in up.
TEST(LoopbackListener, RequestsThatNeverFinishAreDroppedWithoutAWord) {
  Listening l;
  {
    // Connects and says nothing.
    auto client = RawClient::connect(l.port);
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(client->response(5s), "");
  }
  {
    // 8193 bytes without a blank line.
    auto client = RawClient::connect(l.port);
    ASSERT_TRUE(client.has_value());
    // "GET /auth?" is 10 bytes, so the head totals 8193 bytes without a blank line, which the
    // listener is expected to drop.
    client->send("GET /auth?" + std::string(8193 - 10, 'a'));
    EXPECT_EQ(client->response(5s), "");
  }
  {
    // A head that trickles in a byte at a time runs out of its time.
    auto client = RawClient::connect(l.port);
    ASSERT_TRUE(client.has_value());
    const std::string request = l.get(l.target(), l.own_host());
    const auto start = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    // At one byte per 50 ms, the one-second cap sends about 20 bytes, fewer than the request
    // holds, so the head never completes. The 300 ms head_time should end the connection long
    // before the cap.
    while (sent < request.size() && std::chrono::steady_clock::now() - start < 1s) {
      client->send(request.substr(sent++, 1));
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_LT(sent, request.size());
    EXPECT_EQ(client->response(5s), "");
  }
  EXPECT_TRUE(l.app->has_pending());
  EXPECT_EQ(status_line(round_trip(l.port, l.get(l.target(), l.own_host()))), "HTTP/1.1 302 Found");
}

// Ten connections are held open and idle while twenty threads request another path. Then the real
// callback must still get its 302 and produce exactly one event. Connections refused while the
// listener is busy are simply not kept.
TEST(LoopbackListener, ManyConnectionsAtOnceDoNotKeepTheCallbackOut) {
  Listening l;
  std::vector<RawClient> idle;
  for (int i = 0; i < 10; ++i) {
    if (auto c = RawClient::connect(l.port)) idle.push_back(std::move(*c));
  }
  std::vector<std::thread> noise;
  for (int i = 0; i < 20; ++i) {
    // The threads capture l by reference and are joined before l goes out of scope.
    noise.emplace_back([&l] { (void)round_trip(l.port, l.get("/favicon.ico", l.own_host())); });
  }
  const std::string response = round_trip(l.port, l.get(l.target(), l.own_host()));
  for (auto& t : noise) t.join();
  EXPECT_EQ(status_line(response), "HTTP/1.1 302 Found");
  EXPECT_EQ(l.app->event_count(), 1u);
}

// Ten silent clients and one that trickles a byte a second occupy the listener at its real limits.
// The callback must still be answered in under one second, so a listener that served connections
// one after another would fail here.
TEST(LoopbackListener, SilentAndTricklingClientsDoNotDelayTheCallback) {
  // The real limits: each of these clients may hold its own connection for the full 3 s.
  Listening l{ListenerLimits{}};
  std::vector<RawClient> silent;
  for (int i = 0; i < 10; ++i) {
    auto c = RawClient::connect(l.port);
    ASSERT_TRUE(c.has_value());
    silent.push_back(std::move(*c));
  }
  std::atomic<bool> stop{false};
  // Stop is checked between bytes, so after it is set the thread ends within about a second and
  // join returns.
  std::thread trickle([&] {
    auto c = RawClient::connect(l.port);
    if (!c) return;
    const std::string request = l.get("/favicon.ico", l.own_host());
    for (std::size_t i = 0; i < request.size() && !stop.load(); ++i) {
      c->send(request.substr(i, 1));
      std::this_thread::sleep_for(1s);
    }
  });
  // Let the listener take all of them first.
  std::this_thread::sleep_for(300ms);
  const auto start = std::chrono::steady_clock::now();
  const std::string response = round_trip(l.port, l.get(l.target(), l.own_host()));
  const auto took = std::chrono::steady_clock::now() - start;
  stop.store(true);
  trickle.join();
  EXPECT_EQ(status_line(response), "HTTP/1.1 302 Found");
  // The elapsed milliseconds are printed on failure to show how long the callback waited.
  EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_EQ(l.app->event_count(), 1u);
  // A successful callback closes the port even though the silent clients are still connected.
  EXPECT_TRUE(port_closes(l.port));
}

TEST(LoopbackListener, ErrorCallbacksSendTheBrowserToTheirMarks) {
  {
    Listening l;
    const std::string state = l.app->pending_state();
    // access_denied maps to r=cancelled and the cancel message; every other header matches the
    // success response.
    EXPECT_EQ(round_trip(l.port, l.get("/auth?error=access_denied&state=" + state, l.own_host())),
              "HTTP/1.1 302 Found\r\nLocation: " + kSignedIn +
                  "?r=cancelled\r\nContent-Length: 0\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
                  "Connection: close\r\n\r\n");
    EXPECT_EQ(l.app->wait_event(0)->message, "Sign-in was cancelled.");
  }
  {
    Listening l;
    const std::string response =
        round_trip(l.port, l.get("/auth?error=server_error&state=" + l.app->pending_state(), l.own_host()));
    EXPECT_NE(response.find("Location: " + kSignedIn + "?r=failed\r\n"), std::string::npos) << response;
    // A service error arriving through the listener must not raise the window.
    EXPECT_EQ(l.app->raised, 0);
  }
  {
    Listening l;
    // A 500 from the token endpoint turns a valid code into an r=failed redirect.
    l.world.service.inject(devsite::AccountEndpoint::Token, devsite::Reply{.status = 500});
    const std::string response = round_trip(l.port, l.get(l.target(), l.own_host()));
    EXPECT_NE(response.find("Location: " + kSignedIn + "?r=failed\r\n"), std::string::npos) << response;
  }
}

// A second start on the same host replaces the pending sign-in and opens a new port. The old
// listener may stop before, during or after the request, so a refusal, an empty close and a 404
// are all accepted.
TEST(LoopbackListener, ReplacedSignInClosesTheOlderListener) {
  Listening l;
  const std::uint16_t old_port = l.port;
  const std::string old_request = l.get(l.target(), l.own_host());
  ASSERT_TRUE(start_sign_in(l.host).has_value());
  ASSERT_NE(l.app->listener_port(), old_port);
  // The old listener either is gone or answers 404; the new sign-in is untouched.
  const std::string response = round_trip(old_port, old_request);
  EXPECT_TRUE(response == "(refused)" || response.empty() || status_line(response) == "HTTP/1.1 404 Not Found")
      << response;
  EXPECT_TRUE(port_closes(old_port));
  EXPECT_TRUE(l.app->has_pending());
  EXPECT_EQ(l.app->event_count(), 0u);
}

TEST(LoopbackListener, LifetimeEndClosesThePortButKeepsTheSignIn) {
  Listening l;
  // The fake clock moves 599 s, then 1 s more: the port stays open before 600 s and closes at 600
  // s, yet the pending sign-in remains.
  l.world.clock.advance(599s);
  EXPECT_FALSE(port_closes(l.port, 300ms));
  l.world.clock.advance(1s);
  EXPECT_TRUE(port_closes(l.port));
  EXPECT_TRUE(l.app->has_pending());
}

// Clearing the pending sign-in stands in for the link route completing it; the listener must
// notice this and close its port.
TEST(LoopbackListener, TakenByTheLinkRouteTheListenerStops) {
  Listening l;
  {
    std::lock_guard lock(l.app->pending.mutex);
    l.app->pending.pending.reset();
  }
  EXPECT_TRUE(port_closes(l.port));
}

// Method and target split on any run of white space, and header names are trimmed of spaces. Line
// ends may be CRLF or LF, with extra CRs dropped, and lines after the blank line are still read.
// Invalid UTF-8 becomes the replacement character, and missing parts come back as empty strings.
TEST(RequestHead, ParsedAsTheListenerReadsIt) {
  struct Case {
    const char* name;
    std::string bytes;
    RequestHead want;
  };
  const Case cases[] = {
      {"plain", "GET /auth?x HTTP/1.1\r\nHost: 127.0.0.1:5\r\n\r\n", {"GET", "/auth?x", "127.0.0.1:5"}},
      {"bare line feeds", "GET /a HTTP/1.1\nHost:h\n\n", {"GET", "/a", "h"}},
      {"runs of white space", "  GET \t /a   HTTP/1.1\r\n", {"GET", "/a", ""}},
      {"header after the blank line counts", "GET /a\r\n\r\nHost: late\r\n", {"GET", "/a", "late"}},
      {"carriage returns trimmed", "GET /a\r\r\r\nHost: h\r\r\n", {"GET", "/a", "h"}},
      {"name with spaces", "GET /a\r\n Host : h\r\n", {"GET", "/a", "h"}},
      {"value with a colon", "GET /a\r\nHost: 127.0.0.1:80\r\n", {"GET", "/a", "127.0.0.1:80"}},
      {"invalid UTF-8 replaced", "GET /\xff\r\nHost: \xC3\r\n", {"GET", "/\xEF\xBF\xBD", "\xEF\xBF\xBD"}},
      {"only a method", "GET", {"GET", "", ""}},
      {"empty", "", {"", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RequestHead got = parse_request_head(c.bytes);
    EXPECT_EQ(got.method, c.want.method);
    EXPECT_EQ(got.target, c.want.target);
    EXPECT_EQ(got.host, c.want.host);
  }
}

}  // namespace
}  // namespace zv::account

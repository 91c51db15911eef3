/*
 * Tests the pieces that start a sign-in: the PKCE helpers, base64url and form encoding, and the
 * authorization URL's exact parameter order. It also runs start_sign_in against a Recorder host
 * whose browser only records the URLs it is given. The host holds raw pointers to the Recorder's
 * pending and session members. The recorded URL is parsed back with form_pairs and compared with
 * the pending sign-in that start_sign_in stored.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include <zv/build_settings.h>

#include "account/callback_url.h"
#include "account/pkce.h"
#include "account/sign_in_start.h"
#include "tests/account/support.h"

namespace zv::account {
namespace {

using namespace std::chrono_literals;

TEST(Pkce, ChallengeOfTheRfcExample) {
  // RFC 7636, Appendix B.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Random output is checked 50 times: a 64-character verifier, a 32-character state and a
// 43-character challenge, which is 32 digest bytes in unpadded base64url.
TEST(Pkce, VerifierStateAndChallengeHaveTheirShape) {
  for (int i = 0; i < 50; ++i) {
    const std::string verifier = make_verifier();
    const std::string state = make_state();
    const std::string challenge = code_challenge(verifier);
    EXPECT_EQ(verifier.size(), 64u);
    EXPECT_EQ(state.size(), 32u);
    EXPECT_EQ(challenge.size(), 43u);
    for (const std::string& s : {verifier, state, challenge}) {
      EXPECT_EQ(s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                std::string::npos)
          << s;
    }
  }
  EXPECT_NE(make_state(), make_state());
}

// No padding: one byte gives two characters, two bytes give three. The last input splits into
// 6-bit groups 62, 63, 62, 63, which must map to - and _.
TEST(Pkce, Base64UrlAgreesWithRfc4648) {
  EXPECT_EQ(base64url(""), "");
  EXPECT_EQ(base64url("f"), "Zg");
  EXPECT_EQ(base64url("fo"), "Zm8");
  EXPECT_EQ(base64url("foo"), "Zm9v");
  EXPECT_EQ(base64url("foob"), "Zm9vYg");
  EXPECT_EQ(base64url("\xfb\xff\xbf"), "-_-_");
}

// Letters, digits and * - . _ stay, a space becomes +, and every other byte, ~ and each byte of a
// UTF-8 sequence included, becomes upper-case %XX.
TEST(Pkce, FormEncodingByteByByte) {
  EXPECT_EQ(form_encode("http://127.0.0.1:54321/auth"), "http%3A%2F%2F127.0.0.1%3A54321%2Fauth");
  EXPECT_EQ(form_encode("zevvand://auth"), "zevvand%3A%2F%2Fauth");
  EXPECT_EQ(form_encode("a b*-._~\xC3\xA9"), "a+b*-._%7E%C3%A9");
}

TEST(Pkce, AuthorizationUrlInItsExactOrder) {
  EXPECT_EQ(authorization_url("CH", "ST", "http://127.0.0.1:54321/auth"),
            "https://" + std::string(build::site_host) +
                "/vand/authorize?client_id=zev-vand&response_type=code&code_challenge=CH&code_challenge_method=S256"
                "&state=ST&redirect_uri=http%3A%2F%2F127.0.0.1%3A54321%2Fauth");
}

// A host whose browser only records what it was asked to open.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> opened;
  bool succeed = true;
  PendingAuth pending;
  Session session;
};

// Without a listener, open_listener returns none and forces the link redirect; otherwise it is
// left as SignInHost provides it.
SignInHost recording_host(const std::shared_ptr<Recorder>& rec, bool with_listener) {
  SignInHost host;
  host.owner = rec;
  host.pending_auth = &rec->pending;
  host.session = &rec->session;
  host.services.keychain = std::make_shared<keychain::MemoryKeychain>();
  // The lambda keeps a raw Recorder pointer, so the Recorder must outlive every call of
  // open_browser.
  host.open_browser = [r = rec.get()](const std::string& url) {
    std::lock_guard lock(r->mutex);
    r->opened.push_back(url);
    return r->succeed;
  };
  if (!with_listener) host.open_listener = [] { return std::optional<loopback::Listener>(); };
  host.start_thread = testing::detached_thread;
  return host;
}

// A repeated key keeps its last value. With no ? in the URL, find gives npos, npos + 1 wraps to 0,
// and the whole URL is parsed.
std::map<std::string, std::string> query_of(const std::string& url) {
  std::map<std::string, std::string> out;
  for (auto& [k, v] : form_pairs(url.substr(url.find('?') + 1))) out[k] = v;
  return out;
}

TEST(StartSignIn, WithoutAListenerTheLinkTargetIsUsed) {
  auto rec = std::make_shared<Recorder>();
  PendingAuth& pending = rec->pending;
  ASSERT_TRUE(start_sign_in(recording_host(rec, false)).has_value());
  ASSERT_EQ(rec->opened.size(), 1u);
  const std::string& url = rec->opened[0];
  EXPECT_TRUE(url.ends_with("&redirect_uri=zevvand%3A%2F%2Fauth")) << url;
  ASSERT_TRUE(pending.pending.has_value());
  EXPECT_EQ(pending.pending->redirect_uri, "zevvand://auth");
  auto q = query_of(url);
  EXPECT_EQ(q["state"], pending.pending->state);
  EXPECT_EQ(q["code_challenge"], code_challenge(pending.pending->verifier));
  EXPECT_EQ(q["code_challenge_method"], "S256");
}

// The port is chosen at run time, so only the redirect's form is checked, along with its match in
// the opened URL.
TEST(StartSignIn, WithAListenerTheLoopbackTargetIsUsed) {
  auto rec = std::make_shared<Recorder>();
  PendingAuth& pending = rec->pending;
  ASSERT_TRUE(start_sign_in(recording_host(rec, true)).has_value());
  ASSERT_TRUE(pending.pending.has_value());
  const std::string& redirect = pending.pending->redirect_uri;
  ASSERT_TRUE(redirect.starts_with("http://127.0.0.1:") && redirect.ends_with("/auth")) << redirect;
  EXPECT_EQ(query_of(rec->opened.at(0))["redirect_uri"], redirect);
  // Replacing the sign-in stops its listener; leave nothing running behind the test.
  std::lock_guard lock(pending.mutex);
  pending.pending.reset();
}

// The test expects the pending sign-in to stay set even though the browser refused to open and an
// error string came back.
TEST(StartSignIn, BrowserThatCannotBeOpenedLeavesTheSignInPending) {
  auto rec = std::make_shared<Recorder>();
  PendingAuth& pending = rec->pending;
  rec->succeed = false;
  auto started = start_sign_in(recording_host(rec, false));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "VAND could not open your browser.");
  EXPECT_TRUE(pending.pending.has_value());
}

// Each start draws a new state and verifier, so callback_matches accepts only the latest state.
TEST(StartSignIn, SecondSignInReplacesTheFirst) {
  auto rec = std::make_shared<Recorder>();
  PendingAuth& pending = rec->pending;
  auto host = recording_host(rec, false);
  ASSERT_TRUE(start_sign_in(host).has_value());
  const PendingSignIn first = *pending.pending;
  ASSERT_TRUE(start_sign_in(host).has_value());
  EXPECT_NE(pending.pending->state, first.state);
  EXPECT_NE(pending.pending->verifier, first.verifier);
  EXPECT_FALSE(callback_matches("zevvand://auth?code=c&state=" + first.state, *pending.pending));
  EXPECT_TRUE(callback_matches("zevvand://auth?code=c&state=" + pending.pending->state, *pending.pending));
}

}  // namespace
}  // namespace zv::account

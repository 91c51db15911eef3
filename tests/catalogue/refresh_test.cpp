/*
 * Drives feed_check_job against an in-process test site and checks both what it returns and what
 * it leaves in the data folder. Each Refresh test gets a fresh site, data folder and root folder.
 * run and run_in hand the job a fixed clock, the site's network and that root. seed performs one
 * earlier successful refresh, so a later failure has a cache to fall back on. Success writes three
 * files: the cache, holding the signature line and then the body, plus last_seq and last_checked.
 * Failures must leave all three byte for byte as they were, while the view falls back to the
 * cached list with installs turned off.
 */
#include <gtest/gtest.h>

#include "tests/support/closed_port.h"
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <zv/build_settings.h>

#include "catalog_test_support.h"
#include "catalogue/checked_time.h"
#include "catalogue/refresh.h"
#include "devsite/manifest_builder.h"
#include "devsite/site.h"

namespace zv::catalogue {
namespace {

using catalogue_testing::read_file;
using catalogue_testing::TempDir;
using catalogue_testing::test_now;
using catalogue_testing::write_file;
namespace fs = std::filesystem;

// The job is expected to fetch exactly these two paths on the build's site host; the failure table
// serves its replies here, so a change in the fetched paths breaks most tests at once.
const std::string list_path = "/api/updates/v2.json";
const std::string sig_path = "/api/updates/v2.json.sig";
const std::string site_host(build::site_host);

// Notice texts shared by several cases; tests compare whole strings, so a wording change in the
// job must be mirrored here.
const std::string offline_text = "VAND could not reach zevaudio.example. Check your internet connection.";
const std::string not_genuine = "VAND got product info that did not look genuine, so it ignored it.";
const std::string unconfirmed = "VAND could not confirm its product info came from ZEV AUDIO, so it ignored it.";

using test_support::closed_port;

// A plain reply with a full body; chunking, cutting off and headers stay at their defaults unless
// a caller sets them.
devsite::Reply reply(int status, std::string body) {
  devsite::Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// The far-future default expiry keeps these lists from being refused as expired at the test clock;
// only the sequence number varies between them.
std::string list_json(std::uint64_t seq, std::string_view expires = "2099-12-31T23:59:59Z") {
  devsite::ManifestBuilder m;
  m.manifest.seq = seq;
  m.manifest.expires = std::string(expires);
  return m.to_json();
}

// The cache files as a refresh leaves them, to show what a failure did not touch.
struct Files {
  // Each field is empty when its file is absent, so comparing two Files also tells a missing file
  // from an empty one.
  std::optional<std::string> feed, last_seq, last_checked;
  bool operator==(const Files&) const = default;
};
// Comparing this before and after a run shows whether a failed refresh touched any of the three
// files a success writes.
Files files_in(const fs::path& folder) {
  return {read_file(folder / "feed-v1.cache"), read_file(folder / "last_seq"), read_file(folder / "last_checked")};
}

class Refresh : public ::testing::Test {
 protected:
  devsite::Site site;
  TempDir data;
  TempDir root;

  // Defaults to test_now, which success tests expect to see back as the stored check time.
  FeedCheck run(manifest::Instant now = test_now()) { return run_in(data.path(), now); }
  // A nullopt folder stands for having no data folder at all; the clock lambda returns the same
  // instant however often it is called.
  FeedCheck run_in(const std::optional<fs::path>& folder, manifest::Instant now = test_now()) {
    return feed_check_job(
        folder, site.net(), [now] { return now; }, root.path().string());
  }
  // A first successful refresh, so that failures have a cache to show.
  void seed(std::uint64_t seq) {
    // Running an hour before test_now stores an earlier check time, which failure views then
    // report as checked, apart from the new attempt's time.
    site.serve_signed_list(list_json(seq));
    ASSERT_NE(run(test_now() - std::chrono::hours(1)).list, nullptr);
  }
};

TEST_F(Refresh, SuccessStoresTheListAndShowsItLive) {
  const std::string body = list_json(12);
  site.serve_signed_list(body);
  const FeedCheck r = run();

  ASSERT_NE(r.list, nullptr);
  EXPECT_EQ(r.list->body, body);
  EXPECT_EQ(r.list->sig, devsite::signature_text(body));
  EXPECT_EQ(r.list->manifest.seq, 12u);
  EXPECT_FALSE(r.list->stale);

  // A fresh, verified list is shown as live and is the only case in these tests that allows
  // installing.
  EXPECT_EQ(r.view.source, "live");
  EXPECT_TRUE(r.view.can_install);
  EXPECT_EQ(r.view.checked, "2026-11-20T09:30:00Z");
  EXPECT_EQ(r.view.notice, std::nullopt);
  EXPECT_EQ(r.view.notice_kind, std::nullopt);
  EXPECT_EQ(r.view.seq, 12u);
  ASSERT_EQ(r.view.rows.size(), 1u);
  EXPECT_EQ(r.view.rows[0].id, "zev-comp");

  // The cache holds the signature, a line feed, then the body; last_seq is the sequence number as
  // decimal text and last_checked the run's clock time.
  EXPECT_EQ(files_in(data.path()), (Files{devsite::signature_text(body) + "\n" + body, "12", "2026-11-20T09:30:00Z"}));

  // Exactly two requests to the site host, the list first, from the application's own agent.
  const auto requests = site.requests();
  // Exactly two means no retry and no redirect was followed on success.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].host, site_host);
  EXPECT_EQ(requests[0].path, list_path);
  EXPECT_EQ(requests[1].path, sig_path);
  EXPECT_EQ(requests[0].header("user-agent"), "ZEV-VAND");
}

TEST_F(Refresh, FirstStartWithoutNetwork) {
  // Nothing listens on the closed port, so the connection fails; with no earlier cache the view
  // carries both the Offline notice and the FirstRun refusal, and nothing is written.
  const FeedCheck r = feed_check_job(
      data.path(), http::loopback_net(closed_port()), [] { return test_now(); }, root.path().string());
  EXPECT_EQ(r.list, nullptr);
  EXPECT_EQ(r.view.refused_kind, RefusedKind::FirstRun);
  EXPECT_EQ(r.view.refused, "No product info yet. Connect to the internet so VAND can check.");
  EXPECT_EQ(r.view.notice_kind, NoticeKind::Offline);
  EXPECT_EQ(r.view.notice, offline_text);
  EXPECT_FALSE(r.view.can_install);
  EXPECT_TRUE(fs::is_empty(data.path()));
}

TEST_F(Refresh, FailureTable) {
  const std::string good = list_json(20);
  const std::string good_sig = devsite::signature_text(good);
  // A chunked reply that would generate a gigabyte of blanks; the job has to stop at its size
  // limit, which shows as a refusal, not as a network failure.
  devsite::Reply endless;
  endless.chunked = true;
  endless.generated_size = 1u << 30;
  endless.generate = [](std::uint64_t, char* out, std::size_t len) { std::fill_n(out, len, ' '); };
  // The connection is closed after 100 body bytes, which counts as offline rather than as a
  // damaged list.
  devsite::Reply cut = reply(200, good);
  cut.cut_after = 100;
  // Only 404 counts as not published in the table below; 301 (its Location not followed), 500, 503
  // and even 204 are reported as a server problem with their number.
  devsite::Reply moved = reply(301, "");
  moved.headers = {{"Location", "https://zevaudio.example/api/updates/v3.json"}};

  struct Case {
    const char* name;
    devsite::Reply list;
    devsite::Reply sig;
    NoticeKind kind;
    std::string notice;
  } cases[] = {
      {"list 404", reply(404, ""), reply(200, good_sig), NoticeKind::NotPublished,
       "zevaudio.example has no products for VAND yet."},
      {"signature 404 alone", reply(200, good), reply(404, ""), NoticeKind::NotPublished,
       "zevaudio.example has no products for VAND yet."},
      {"list 301, not followed", moved, reply(200, good_sig), NoticeKind::Server,
       "zevaudio.example had a problem (301). Try again in a few minutes."},
      {"list 500", reply(500, "oops"), reply(200, good_sig), NoticeKind::Server,
       "zevaudio.example had a problem (500). Try again in a few minutes."},
      {"signature 503", reply(200, good), reply(503, ""), NoticeKind::Server,
       "zevaudio.example had a problem (503). Try again in a few minutes."},
      {"list 204", reply(204, ""), reply(200, good_sig), NoticeKind::Server,
       "zevaudio.example had a problem (204). Try again in a few minutes."},
      {"list cut off", cut, reply(200, good_sig), NoticeKind::Offline, offline_text},
      {"endless list", endless, reply(200, good_sig), NoticeKind::Refused, not_genuine},
      {"signature of 1025 bytes", reply(200, good), reply(200, good_sig + std::string(1025 - good_sig.size(), ' ')),
       NoticeKind::Refused, not_genuine},
      {"signature not UTF-8", reply(200, good), reply(200, good_sig + "\xff"), NoticeKind::Refused, unconfirmed},
      {"signature of another body", reply(200, good), reply(200, devsite::signature_text(good + " ")),
       NoticeKind::Refused, unconfirmed},
      {"older than last_seq", reply(200, list_json(3)), reply(200, devsite::signature_text(list_json(3))),
       NoticeKind::Refused, "VAND could not use its product info: it was older than what VAND already has."},
      {"expired list", reply(200, list_json(21, "2026-11-20T09:29:59.5+00:00")),
       reply(200, devsite::signature_text(list_json(21, "2026-11-20T09:29:59.5+00:00"))), NoticeKind::Refused,
       "VAND could not use its product info: it is out of date (it expired on 2026-11-20T09:29:59.5+00:00)."},
      {"not JSON", reply(200, "<html>"), reply(200, devsite::signature_text("<html>")), NoticeKind::Refused,
       "VAND could not use its product info: it was damaged on the way."},
  };
  // Each case gets its own folder seeded at sequence 5 an hour earlier; the older-than-last_seq
  // case then serves 3, below that 5.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    // What an earlier refresh left: the view below shows it, and nothing of it may change.
    site.serve_signed_list(list_json(5));
    ASSERT_NE(run_in(folder.path(), test_now() - std::chrono::hours(1)).list, nullptr);
    const Files before = files_in(folder.path());

    // These replace the seeded signed list at the same paths, so list and signature can fail
    // independently.
    site.serve(list_path, c.list, site_host);
    site.serve(sig_path, c.sig, site_host);
    const FeedCheck r = run_in(folder.path());
    EXPECT_EQ(r.list, nullptr);
    EXPECT_EQ(r.view.notice_kind, c.kind);
    EXPECT_EQ(r.view.notice, c.notice);
    EXPECT_FALSE(r.view.can_install);
    // The view falls back to the seeded list: sequence 5 and the seed's earlier check time, not
    // this run's.
    EXPECT_EQ(r.view.source, "cached");
    EXPECT_EQ(r.view.seq, 5u);
    EXPECT_EQ(r.view.checked, "2026-11-20T08:30:00Z");
    EXPECT_EQ(files_in(folder.path()), before);
  }
}

// Without a cache, a failure's notice and the first-run refusal appear together, and the folder
// stays empty.
TEST_F(Refresh, FailureWithoutCacheCarriesTheFirstRunRefusalToo) {
  site.serve(list_path, reply(404, ""), site_host);
  const FeedCheck r = run();
  EXPECT_EQ(r.view.notice_kind, NoticeKind::NotPublished);
  EXPECT_EQ(r.view.refused_kind, RefusedKind::FirstRun);
  EXPECT_TRUE(fs::is_empty(data.path()));
}

// A site whose certificate comes from another authority fails the TLS handshake, which is reported
// as offline, not as a refusal.
TEST_F(Refresh, UntrustedServerCertificateIsOffline) {
  devsite::Site other(devsite::Options{.other_ca = true});
  other.serve_signed_list(list_json(1));
  const FeedCheck r = feed_check_job(
      data.path(), other.net(), [] { return test_now(); }, root.path().string());
  EXPECT_EQ(r.view.notice_kind, NoticeKind::Offline);
  EXPECT_EQ(r.list, nullptr);
}

TEST_F(Refresh, ListSizeLimitIsInclusive) {
  const std::string base = list_json(1);
  std::string exact = base;
  // Blanks go in before the closing brace so the body stays valid JSON; serve_signed_list signs
  // the padded body, so only its size matters. 262144 bytes is accepted.
  exact.insert(exact.size() - 1, std::string(262144 - base.size(), ' '));
  ASSERT_EQ(exact.size(), 262144u);
  site.serve_signed_list(exact);
  const FeedCheck ok = run();
  ASSERT_NE(ok.list, nullptr);
  EXPECT_EQ(ok.list->body, exact);

  std::string over = base;
  // One byte more is refused as not genuine, and the cache still holds the accepted 262144-byte
  // list.
  over.insert(over.size() - 1, std::string(262145 - base.size(), ' '));
  site.serve_signed_list(over);
  const FeedCheck r = run();
  EXPECT_EQ(r.list, nullptr);
  EXPECT_EQ(r.view.notice_kind, NoticeKind::Refused);
  EXPECT_EQ(r.view.notice, not_genuine);
  EXPECT_EQ(read_file(data / "feed-v1.cache"), devsite::signature_text(exact) + "\n" + exact);
}

TEST_F(Refresh, SameSequenceNumber) {
  seed(9);
  const Files first = files_in(data.path());

  // The same list again is accepted and stored again (its check time moves on).
  const FeedCheck again = run();
  ASSERT_NE(again.list, nullptr);
  EXPECT_EQ(read_file(data / "last_checked"), "2026-11-20T09:30:00Z");
  EXPECT_EQ(read_file(data / "feed-v1.cache"), first.feed);

  // Another body under the number already accepted is refused and changes nothing.
  devsite::ManifestBuilder other;
  other.manifest.seq = 9;
  other.product("zev-comp").name = "ZEV Comp Deluxe";
  site.serve_signed_list(other.to_json());
  const Files before = files_in(data.path());
  // Five minutes later, so any write would change last_checked and the unchanged-files check would
  // catch it.
  const FeedCheck r = run(test_now() + std::chrono::minutes(5));
  EXPECT_EQ(r.list, nullptr);
  EXPECT_EQ(r.view.notice_kind, NoticeKind::Refused);
  EXPECT_EQ(r.view.notice, unconfirmed);
  EXPECT_EQ(files_in(data.path()), before);

  // With the cache gone there is nothing to compare: the list is accepted.
  fs::remove(data / "feed-v1.cache");
  EXPECT_NE(run().list, nullptr);
}

TEST_F(Refresh, SuccessThenFailureKeepsTheFirstListOnDisk) {
  seed(4);
  site.serve(list_path, reply(500, ""), site_host);
  const FeedCheck r = run();
  EXPECT_EQ(r.list, nullptr);
  EXPECT_FALSE(r.view.can_install);
  EXPECT_EQ(r.view.source, "cached");
  EXPECT_EQ(r.view.seq, 4u);
  EXPECT_EQ(r.view.notice_kind, NoticeKind::Server);
}

TEST_F(Refresh, SignatureKeptAsReceivedButTrimmedInTheCache) {
  const std::string body = list_json(2);
  const std::string sig = devsite::signature_text(body);
  site.serve(list_path, reply(200, body), site_host);
  site.serve(sig_path, reply(200, "\t" + sig + " \r\n"), site_host);
  const FeedCheck r = run();
  ASSERT_NE(r.list, nullptr);
  // The list carries the signature exactly as received, including the leading tab and trailing
  // blank and CR LF.
  EXPECT_EQ(r.list->sig, "\t" + sig + " \r\n");
  // In the cache only trailing white space is dropped; the leading tab stays on the signature
  // line.
  EXPECT_EQ(read_file(data / "feed-v1.cache"), "\t" + sig + "\n" + body);

  // A line feed between the two pieces is white space to the verification; on the cache's single line it
  // becomes a blank, so the next start still reads the cache.
  const std::string key_id = sig.substr(0, sig.find(' '));
  // Key id, a line feed, the rest of the signature and a trailing line feed, e.g. "id\nrest\n".
  const std::string split = key_id + "\n" + sig.substr(sig.find(' ') + 1) + "\n";
  site.serve(sig_path, reply(200, split), site_host);
  const FeedCheck s = run();
  ASSERT_NE(s.list, nullptr);
  EXPECT_EQ(s.list->sig, split);
  EXPECT_EQ(s.view.refused, std::nullopt);
  // The inner line feed became a blank and the trailing one was dropped, so the cache line equals
  // the plain signature.
  EXPECT_EQ(read_file(data / "feed-v1.cache"), sig + "\n" + body);
}

TEST_F(Refresh, NoDataFolder) {
  site.serve_signed_list(list_json(1));
  // Having no data folder is reported as offline plus first run, even though the site would serve
  // a valid list.
  const FeedCheck r = run_in(std::nullopt);
  EXPECT_EQ(r.list, nullptr);
  EXPECT_EQ(r.view.notice_kind, NoticeKind::Offline);
  EXPECT_EQ(r.view.notice, offline_text);
  EXPECT_EQ(r.view.refused_kind, RefusedKind::FirstRun);
}

TEST_F(Refresh, DataFolderIsCreatedWithItsParents) {
  site.serve_signed_list(list_json(1));
  // Three missing levels below the data folder; the job creates them all before writing.
  const fs::path deep = data / "Library/Application Support/com.zevaudio.vand";
  EXPECT_NE(run_in(deep).list, nullptr);
  EXPECT_TRUE(fs::exists(deep / "last_seq"));
}

TEST_F(Refresh, WriteFailures) {
  // Writes go through temporary files named after the target plus ".tmp" and the process id; a
  // folder placed at that name makes the write fail.
  const std::string tmp_suffix = ".tmp" + std::to_string(::getpid());
  site.serve_signed_list(list_json(1));

  {
    SCOPED_TRACE("data folder cannot be created");
    // A plain file where a parent folder must go, so the data folder cannot be created.
    write_file(data / "file", "x");
    const FeedCheck r = run_in(data / "file" / "sub");
    EXPECT_EQ(r.list, nullptr);
    EXPECT_EQ(r.view.notice_kind, NoticeKind::Offline);
  }
  {
    SCOPED_TRACE("feed-v1.cache cannot be written");
    TempDir folder;
    fs::create_directory(folder / ("feed-v1" + tmp_suffix));
    const FeedCheck r = run_in(folder.path());
    EXPECT_EQ(r.list, nullptr);
    EXPECT_EQ(r.view.notice_kind, NoticeKind::Offline);
    EXPECT_EQ(r.view.notice, offline_text);
    EXPECT_FALSE(fs::exists(folder / "feed-v1.cache"));
    EXPECT_FALSE(fs::exists(folder / "last_seq"));
  }
  {
    // The cache is written before last_seq: when last_seq fails, the new cache stays and is shown
    // as cached, no list is returned and last_checked is never reached.
    SCOPED_TRACE("last_seq cannot be written: the new cache stays");
    TempDir folder;
    fs::create_directory(folder / ("last_seq" + tmp_suffix));
    const FeedCheck r = run_in(folder.path());
    EXPECT_EQ(r.list, nullptr);
    EXPECT_EQ(r.view.notice_kind, NoticeKind::Offline);
    EXPECT_TRUE(fs::exists(folder / "feed-v1.cache"));
    EXPECT_EQ(r.view.source, "cached");
    EXPECT_FALSE(fs::exists(folder / "last_checked"));
  }
  {
    // A failed last_checked write still counts as success; the view reports the time already
    // stored in the file.
    SCOPED_TRACE("last_checked cannot be written: success with the earlier time");
    TempDir folder;
    write_file(folder / "last_checked", "2026-11-01T00:00:00Z");
    fs::create_directory(folder / ("last_checked" + tmp_suffix));
    const FeedCheck r = run_in(folder.path());
    ASSERT_NE(r.list, nullptr);
    EXPECT_TRUE(r.view.can_install);
    EXPECT_EQ(r.view.checked, "2026-11-01T00:00:00Z");
  }
}

// rfc3339_utc adds a fraction only when it is not zero and trims trailing zeros: 250 ms gives
// ".25", 1 ns gives nine digits, 100 µs gives ".0001".
TEST(CheckedTime, FractionOnlyWhenNotZero) {
  using namespace std::chrono;
  const manifest::Instant base = sys_days{year{2026} / 11 / 20} + hours{9} + minutes{30};
  EXPECT_EQ(rfc3339_utc(base), "2026-11-20T09:30:00Z");
  EXPECT_EQ(rfc3339_utc(base + milliseconds{250}), "2026-11-20T09:30:00.25Z");
  EXPECT_EQ(rfc3339_utc(base + nanoseconds{1}), "2026-11-20T09:30:00.000000001Z");
  EXPECT_EQ(rfc3339_utc(base + seconds{59} + microseconds{100}), "2026-11-20T09:30:59.0001Z");
  EXPECT_EQ(rfc3339_utc(sys_days{year{1999} / 12 / 31} + hours{23} + minutes{59} + seconds{59}),
            "1999-12-31T23:59:59Z");
}

TEST_F(Refresh, CheckedTimeWithFraction) {
  site.serve_signed_list(list_json(1));
  // Half a second past test_now shows up as ".5" in both the view and last_checked.
  const FeedCheck r = run(test_now() + std::chrono::milliseconds(500));
  EXPECT_EQ(r.view.checked, "2026-11-20T09:30:00.5Z");
  EXPECT_EQ(read_file(data / "last_checked"), "2026-11-20T09:30:00.5Z");
}

}  // namespace
}  // namespace zv::catalogue

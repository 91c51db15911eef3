/*
 * Drives the downloaders in install/download against a fake site, a closed port or a paced server,
 * and checks what each returns, which files it leaves and which requests and events it produces.
 * Each case gets a fresh Fixture: a temp folder, a new site, a 500-byte body with its SHA-256, and
 * options whose sleep, clock and free-disk probe are replaced so retries and pacing are seen
 * without waiting. Files are named from the product id and the first 16 hex characters of the
 * digest: ".part" holds an unfinished download that may be resumed with a Range header, ".pkg" the
 * verified result. The table test arranges files and replies, runs one call, then compares a short
 * description of the result and both files' contents.
 */
#include <gtest/gtest.h>

#include "tests/support/closed_port.h"

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include <zv/build_settings.h>

#include "base/sha256.h"
#include "devsite/downloads.h"
#include "devsite/manifest_builder.h"
#include "devsite/paced_server.h"
#include "devsite/site.h"
#include "install/download.h"
#include "install/trusted_hosts.h"
#include "tests/install/support.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using install::DownloadError;
using install::DownloadKind;
using testing::TempDir;

// The site origin, two storage hosts used as redirect targets, and the public path that most cases
// serve.
const std::string kSite = "https://zevaudio.example";
const std::string kDl1 = "https://dl1.zevaudio.example";
const std::string kDl2 = "https://dl2.zevaudio.example";
const std::string kRoute = "/files/zev-comp.pkg";

// Deterministic bytes of length n; a different salt shifts every byte, so the same length can be
// given a different digest.
std::string make_body(std::size_t n, char salt = 0) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7 + salt) % 251);
  return s;
}

// Events as the page would receive them.
struct Events {
  // Events may arrive while the download runs, so entries are appended under this lock; the
  // emitter always reports success.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> list;
  install::EmitFn fn() {
    return [this](std::string_view event, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mutex);
      list.emplace_back(std::string(event), payload.dump());
      return true;
    };
  }
};

// The exact payload text of a download-phase event, in the key order the payload builder uses.
std::string progress(std::uint64_t done, std::uint64_t total, const std::string& id = "zev-comp") {
  return R"({"id":")" + id + R"(","phase":"download","done":)" + std::to_string(done) + R"(,"total":)" +
         std::to_string(total) + "}";
}

devsite::Reply reply(int status, std::string body = "", std::vector<std::pair<std::string, std::string>> headers = {}) {
  devsite::Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

devsite::Reply redirect(const std::string& location, int status = 302) {
  return reply(status, "", {{"Location", location}});
}

// One download into a fresh folder against a fresh site: the product "zev-comp", 500 bytes by default.
struct Fixture {
  devsite::Site site;
  TempDir tmp;
  fs::path folder = tmp / "downloads";
  std::string body = make_body(500);
  std::uint64_t size = 500;
  std::string sha = base::sha256_hex(body);
  std::atomic<bool> cancel{false};
  Events events;
  std::vector<std::chrono::milliseconds> pauses;
  install::DownloadOptions options;

  // Two seconds per read wait; sleep only records pauses, and free_disk reports an unknown amount,
  // which lets the space check pass unless a test replaces it.
  Fixture() {
    options.read_timeout = 2000ms;
    options.sleep = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
    options.free_disk = [](const fs::path&) { return std::optional<std::uint64_t>(); };
  }

  // Product id plus the first 16 hex characters of the digest, shared by the complete and partial
  // names.
  std::string stem() const { return "zev-comp-" + sha.substr(0, 16); }
  fs::path complete() const { return folder / (stem() + ".pkg"); }
  fs::path partial() const { return folder / (stem() + ".part"); }
  // Creates the download folder first, since it does not exist until a download or put makes it.
  void put(const fs::path& p, const std::string& content) {
    fs::create_directories(folder);
    testing::write_file(p, content);
  }
  // Absent files give nullopt, so expectations can tell "missing" from "empty".
  std::optional<std::string> file(const fs::path& p) const {
    if (!fs::exists(p)) return std::nullopt;
    return testing::read_file(p);
  }

  install::DownloadResult download_public(const std::string& route = kRoute) {
    return install::download_public(site.net(), folder, "zev-comp", route, size, sha, cancel, events.fn(), options);
  }
  // Account downloads carry the token "tok-123"; both calls share the fixture's cancel flag and
  // event list.
  install::DownloadResult download_with_account(const std::string& path = "/api/vand/download/zev-comp/mac") {
    return install::download_with_account(site.net(), folder, "zev-comp", path, size, sha, "tok-123", cancel,
                                          events.fn(), options);
  }
  std::vector<devsite::Request> requests() const { return site.requests(); }
};

std::string describe(const install::DownloadResult& r) {
  if (r) return "path " + r->filename().string();
  return "kind " + std::to_string(static_cast<int>(r.error().kind)) +
         (r.error().status ? " status " + std::to_string(r.error().status) : "");
}

std::string ok_path(const Fixture& f) { return "path " + f.complete().filename().string(); }
std::string kind(DownloadKind k, int status = 0) {
  return "kind " + std::to_string(static_cast<int>(k)) + (status ? " status " + std::to_string(status) : "");
}

// Expectations about the two files after the call: a content, or absent.
struct Files {
  // Expected content of the .part and .pkg files after the call; nullopt means the file must not
  // exist.
  std::optional<std::string> partial;
  std::optional<std::string> complete;
};

// One table row: arrange prepares files and replies, act runs the download, want and files give
// the expected result and files, and also holds extra checks, by default none.
struct Case {
  const char* name;
  std::function<void(Fixture&)> arrange;
  std::function<install::DownloadResult(Fixture&)> act;
  std::function<std::string(const Fixture&)> want;
  std::function<Files(const Fixture&)> files;
  std::function<void(const Fixture&)> also = [](const Fixture&) {};
};

auto pub = [](Fixture& f) { return f.download_public(); };
auto acct = [](Fixture& f) { return f.download_with_account(); };
auto want_ok = [](const Fixture& f) { return ok_path(f); };
auto want_kind(DownloadKind k, int status = 0) {
  return [=](const Fixture&) { return kind(k, status); };
}
auto only_complete = [](const Fixture& f) { return Files{std::nullopt, f.body}; };
auto no_files = [](const Fixture&) { return Files{}; };

// Expects the first n bytes of the body left in .part and no .pkg.
auto partial_prefix(std::size_t n) {
  return [n](const Fixture& f) { return Files{f.body.substr(0, n), std::nullopt}; };
}

// The Range header of each request in order, "-" where none was sent.
std::vector<std::string> ranges_sent(const Fixture& f) {
  std::vector<std::string> out;
  for (const auto& r : f.requests()) out.push_back(r.header("range").value_or("-"));
  return out;
}

TEST(Download, FailureTableAndEdgeCases) {
  // clang-format off
  const Case cases[] = {
      {"fresh download", [](Fixture& f) { devsite::serve_download(f.site, kRoute, f.body); }, pub, want_ok, only_complete,
       [](const Fixture& f) {
         // A fresh download makes one request to the site host with the user agent and neither
         // Range nor Authorization.
         ASSERT_EQ(f.requests().size(), 1u);
         EXPECT_EQ(f.requests()[0].host, "zevaudio.example");
         EXPECT_EQ(f.requests()[0].header("user-agent"), "ZEV-VAND");
         EXPECT_EQ(f.requests()[0].header("range"), std::nullopt);
         EXPECT_EQ(f.requests()[0].header("authorization"), std::nullopt);
       }},
      {"complete file present: no request",
       [](Fixture& f) { f.put(f.complete(), f.body); }, pub, want_ok, only_complete,
       [](const Fixture& f) { EXPECT_TRUE(f.requests().empty()); }},
      {"complete file with a wrong digest is replaced",
       [](Fixture& f) {
         // Same length, other salt: the existing .pkg fails the digest check and is fetched again.
         f.put(f.complete(), make_body(500, 1));
         devsite::serve_download(f.site, kRoute, f.body);
       },
       pub, want_ok, only_complete, [](const Fixture& f) { EXPECT_EQ(f.requests().size(), 1u); }},
      {"complete file of another size is replaced",
       [](Fixture& f) {
         f.put(f.complete(), f.body + "x");
         devsite::serve_download(f.site, kRoute, f.body);
       },
       pub, want_ok, only_complete},
      {"partial larger than expected: deleted, no Range",
       [](Fixture& f) {
         // A 600-byte partial is longer than the expected 500, so it is dropped and the request
         // starts without Range.
         f.put(f.partial(), make_body(600));
         devsite::serve_download(f.site, kRoute, f.body);
       },
       pub, want_ok, only_complete,
       [](const Fixture& f) { EXPECT_EQ(ranges_sent(f), std::vector<std::string>{"-"}); }},
      {"partial of exactly the right size and digest: renamed, no request",
       [](Fixture& f) { f.put(f.partial(), f.body); }, pub, want_ok, only_complete,
       [](const Fixture& f) { EXPECT_TRUE(f.requests().empty()); }},
      {"partial of the right size with a wrong digest: fetched again from 0",
       [](Fixture& f) {
         // Right size but wrong digest: the partial is not trusted and the body is fetched from 0.
         f.put(f.partial(), make_body(500, 3));
         devsite::serve_download(f.site, kRoute, f.body);
       },
       pub, want_ok, only_complete,
       [](const Fixture& f) { EXPECT_EQ(ranges_sent(f), std::vector<std::string>{"-"}); }},
      {"resume from 100 of 500",
       [](Fixture& f) {
         // 100 bytes held, so the request asks for "bytes=100-" and the rest is appended.
         f.put(f.partial(), f.body.substr(0, 100));
         devsite::serve_download(f.site, kRoute, f.body);
       },
       pub, want_ok, only_complete,
       [](const Fixture& f) { EXPECT_EQ(ranges_sent(f), std::vector<std::string>{"bytes=100-"}); }},
      {"206 with a Content-Range for another length",
       [](Fixture& f) {
         f.put(f.partial(), f.body.substr(0, 100));
         // Content-Range claims a total of 501 instead of 500, so the 206 is refused and the 100
         // held bytes stay.
         f.site.serve(kRoute, reply(206, f.body.substr(100), {{"Content-Range", "bytes 100-499/501"}}));
       },
       pub, want_kind(DownloadKind::ServerStatus, 206), partial_prefix(100)},
      {"206 with a Content-Range from another offset",
       [](Fixture& f) {
         f.put(f.partial(), f.body.substr(0, 100));
         // The range starts at 99 while 100 bytes are held, so appending would misalign; refused
         // the same way.
         f.site.serve(kRoute, reply(206, f.body.substr(99), {{"Content-Range", "bytes 99-499/500"}}));
       },
       pub, want_kind(DownloadKind::ServerStatus, 206), partial_prefix(100)},
      {"206 without Content-Range",
       [](Fixture& f) {
         f.put(f.partial(), f.body.substr(0, 100));
         f.site.serve(kRoute, reply(206, f.body.substr(100)));
       },
       pub, want_kind(DownloadKind::ServerStatus, 206), partial_prefix(100)},
      {"200 to a range request: truncated, whole body from 0",
       [](Fixture& f) {
         // The server ignores Range and answers 200 with the whole body; the salted partial is
         // truncated and replaced rather than appended to.
         f.put(f.partial(), make_body(100, 9));
         f.site.serve(kRoute, reply(200, f.body));
       },
       pub, want_ok, only_complete,
       [](const Fixture& f) { EXPECT_EQ(ranges_sent(f), std::vector<std::string>{"bytes=100-"}); }},
      {"416 with a partial file: deleted, restarted once without Range",
       [](Fixture& f) {
         f.put(f.partial(), make_body(100, 5));
         // Answers 416 only when a Range header is present, so the one retry without Range
         // succeeds.
         f.site.on(kRoute, [body = f.body](const devsite::Request& r) {
           return r.header("range") ? reply(416) : reply(200, body);
         });
       },
       pub, want_ok, only_complete,
       [](const Fixture& f) { EXPECT_EQ(ranges_sent(f), (std::vector<std::string>{"bytes=100-", "-"})); }},
      {"416 with a partial file, then 416 again",
       [](Fixture& f) {
         f.put(f.partial(), f.body.substr(0, 100));
         // 416 both times: the partial is deleted, the download restarts only once, and no file is
         // left.
         f.site.serve(kRoute, reply(416));
       },
       pub, want_kind(DownloadKind::ServerStatus, 416), no_files,
       [](const Fixture& f) { EXPECT_EQ(ranges_sent(f), (std::vector<std::string>{"bytes=100-", "-"})); }},
      {"416 without a partial file", [](Fixture& f) { f.site.serve(kRoute, reply(416)); }, pub,
       want_kind(DownloadKind::ServerStatus, 416), no_files},
      {"206 without a partial file",
       [](Fixture& f) { f.site.serve(kRoute, reply(206, f.body, {{"Content-Range", "bytes 0-499/500"}})); }, pub,
       want_kind(DownloadKind::SaveFailed), no_files},
      {"other statuses", [](Fixture& f) { f.site.serve(kRoute, reply(503)); }, pub,
       want_kind(DownloadKind::ServerStatus, 503), no_files},
      {"204 is not a body", [](Fixture& f) { f.site.serve(kRoute, reply(204)); }, pub,
       want_kind(DownloadKind::ServerStatus, 204), no_files},
      {"304 is not a body", [](Fixture& f) { f.site.serve(kRoute, reply(304)); }, pub,
       want_kind(DownloadKind::ServerStatus, 304), no_files},
      {"public 401 is a server problem", [](Fixture& f) { f.site.serve(kRoute, reply(401)); }, pub,
       want_kind(DownloadKind::ServerStatus, 401), no_files},
      {"public 403 is a server problem", [](Fixture& f) { f.site.serve(kRoute, reply(403)); }, pub,
       want_kind(DownloadKind::ServerStatus, 403), no_files},
      {"account 401 means sign in",
       [](Fixture& f) { f.site.serve("/api/vand/download/zev-comp/mac", reply(401)); }, acct,
       want_kind(DownloadKind::SignIn), no_files},
      {"account 403 means not owned",
       [](Fixture& f) { f.site.serve("/api/vand/download/zev-comp/mac", reply(403)); }, acct,
       want_kind(DownloadKind::NotOwned), no_files},
      {"account 404 is a server problem",
       [](Fixture& f) { f.site.serve("/api/vand/download/zev-comp/mac", reply(404)); }, acct,
       want_kind(DownloadKind::ServerStatus, 404), no_files},
      {"token on the first request only",
       [](Fixture& f) {
         // The token goes only to the API path; the redirect target on kDl1 gets no Authorization
         // but keeps its query.
         f.site.serve("/api/vand/download/zev-comp/mac", redirect(kDl1 + "/signed/zev-comp.pkg?sig=abc"));
         devsite::serve_download(f.site, "/signed/zev-comp.pkg", f.body);
       },
       acct, want_ok, only_complete,
       [](const Fixture& f) {
         auto r = f.requests();
         ASSERT_EQ(r.size(), 2u);
         EXPECT_EQ(r[0].header("authorization"), "Bearer tok-123");
         EXPECT_EQ(r[1].host, "dl1.zevaudio.example");
         EXPECT_EQ(r[1].query, "sig=abc");
         EXPECT_EQ(r[1].header("authorization"), std::nullopt);
       }},
      {"403 from the storage host after a redirect still means not owned",
       [](Fixture& f) {
         // A 403 is read as NotOwned even when it comes from the storage host after the redirect.
         f.site.serve("/api/vand/download/zev-comp/mac", redirect(kDl1 + "/signed/zev-comp.pkg"));
         f.site.serve("/signed/zev-comp.pkg", reply(403));
       },
       acct, want_kind(DownloadKind::NotOwned), no_files},
      {"Range goes to every request of a redirected resume",
       [](Fixture& f) {
         // On a resume the same Range header is sent again after the redirect to kDl2.
         f.put(f.partial(), f.body.substr(0, 100));
         f.site.serve(kRoute, redirect(kDl2 + "/x"));
         devsite::serve_download(f.site, "/x", f.body);
       },
       pub, want_ok, only_complete,
       [](const Fixture& f) { EXPECT_EQ(ranges_sent(f), (std::vector<std::string>{"bytes=100-", "bytes=100-"})); }},
      {"five redirects followed, relative and absolute, every redirect status",
       [](Fixture& f) {
         // Six requests: relative, absolute, path-relative "r3" on the dl1 host, a switch to dl2,
         // and an explicit :443, one per redirect status.
         f.site.serve(kRoute, redirect("/r1", 301));
         f.site.serve("/r1", redirect(kDl1 + "/r2", 302));
         f.site.serve("/r2", redirect("r3", 303), "dl1.zevaudio.example");
         f.site.serve("/r3", redirect(kDl2 + "/r4", 307), "dl1.zevaudio.example");
         f.site.serve("/r4", redirect("https://dl2.zevaudio.example:443/r5", 308));
         devsite::serve_download(f.site, "/r5", f.body);
       },
       pub, want_ok, only_complete,
       [](const Fixture& f) {
         auto r = f.requests();
         ASSERT_EQ(r.size(), 6u);
         // The relative "r3" resolves against dl1's "/r2" to "/r3" on that host.
         EXPECT_EQ(r[3].host + r[3].path, "dl1.zevaudio.example/r3");
         EXPECT_EQ(r[5].host + r[5].path, "dl2.zevaudio.example/r5");
         for (const auto& q : r) EXPECT_EQ(q.method, "GET");
       }},
      {"the sixth redirect is refused",
       [](Fixture& f) {
         // Redirects /r1 to /r6 make six; the sixth is refused after six requests, so /r6 is never
         // fetched.
         f.site.serve(kRoute, redirect("/r1"));
         for (int i = 1; i <= 5; ++i) f.site.serve("/r" + std::to_string(i), redirect("/r" + std::to_string(i + 1)));
         devsite::serve_download(f.site, "/r6", f.body);
       },
       pub, want_kind(DownloadKind::TooManyRedirects), no_files,
       [](const Fixture& f) { EXPECT_EQ(f.requests().size(), 6u); }},
      {"a redirect loop ends", [](Fixture& f) { f.site.serve(kRoute, redirect(kRoute)); }, pub,
       want_kind(DownloadKind::TooManyRedirects), no_files},
      {"redirect to http", [](Fixture& f) { f.site.serve(kRoute, redirect("http://dl1.zevaudio.example/x")); }, pub,
       want_kind(DownloadKind::NotHttps), no_files, [](const Fixture& f) { EXPECT_EQ(f.requests().size(), 1u); }},
      {"redirect to ftp", [](Fixture& f) { f.site.serve(kRoute, redirect("ftp://dl1.zevaudio.example/x")); }, pub,
       want_kind(DownloadKind::NotHttps), no_files},
      {"redirect to another host",
       [](Fixture& f) {
         // An untrusted target is refused before it is requested, leaving one request.
         f.site.serve(kRoute, redirect("https://elsewhere.example/x"));
         devsite::serve_download(f.site, "/x", f.body);
       },
       pub, want_kind(DownloadKind::UntrustedHost), no_files,
       [](const Fixture& f) { EXPECT_EQ(f.requests().size(), 1u); }},
      {"redirect to a host that only ends like a trusted one",
       [](Fixture& f) { f.site.serve(kRoute, redirect("https://evil-zevaudio.example/x")); }, pub,
       want_kind(DownloadKind::UntrustedHost), no_files},
      {"redirect to port 8443", [](Fixture& f) { f.site.serve(kRoute, redirect(kDl1 + ":8443/x")); }, pub,
       want_kind(DownloadKind::UntrustedHost), no_files},
      {"redirect with a user name", [](Fixture& f) { f.site.serve(kRoute, redirect("https://u@dl1.zevaudio.example/x")); },
       pub, want_kind(DownloadKind::UntrustedHost), no_files},
      {"redirect with a password only",
       [](Fixture& f) { f.site.serve(kRoute, redirect("https://:pw@dl1.zevaudio.example/x")); }, pub,
       want_kind(DownloadKind::UntrustedHost), no_files},
      {"redirect without Location", [](Fixture& f) { f.site.serve(kRoute, reply(307)); }, pub,
       want_kind(DownloadKind::ServerStatus, 307), no_files},
      {"redirect to an address that does not parse",
       [](Fixture& f) { f.site.serve(kRoute, redirect("https://dl1.zevaudio.example:99999/x")); }, pub,
       want_kind(DownloadKind::Stopped), no_files},
      {"request path that does not parse", [](Fixture&) {}, [](Fixture& f) { return f.download_public("/a b\n"); },
       want_kind(DownloadKind::Stopped), no_files},
      {"body ends early, then resumes next time",
       [](Fixture& f) { f.site.serve(kRoute, reply(200, f.body.substr(0, 300))); }, pub,
       want_kind(DownloadKind::EndedEarly), partial_prefix(300)},
      {"connection cut mid-body",
       [](Fixture& f) {
         // 100-byte chunks with the connection cut after 200 bytes: the call reports Stopped and
         // the .part holds at most those 200 bytes.
         devsite::Reply r = reply(200, f.body);
         r.chunk_size = 100;
         r.cut_after = 200;
         f.site.serve(kRoute, r);
       },
       pub, want_kind(DownloadKind::Stopped),
       [](const Fixture& f) {
         // What arrived before the cut stays for the next attempt.
         auto kept = f.file(f.partial());
         return Files{kept ? std::optional(f.body.substr(0, std::min<std::size_t>(kept->size(), 200))) : std::nullopt,
                      std::nullopt};
       },
       [](const Fixture& f) { EXPECT_TRUE(fs::exists(f.partial())); }},
      {"one byte too many", [](Fixture& f) { f.site.serve(kRoute, reply(200, f.body + "x")); }, pub,
       want_kind(DownloadKind::TooLarge), no_files},
      {"one byte too many after a resume",
       [](Fixture& f) {
         // One byte beyond the expected size after resuming gives TooLarge, and both files are
         // removed.
         f.put(f.partial(), f.body.substr(0, 100));
         f.site.serve(kRoute, reply(206, f.body.substr(100) + "x", {{"Content-Range", "bytes 100-499/500"}}));
       },
       pub, want_kind(DownloadKind::TooLarge), no_files},
      {"an endless body",
       [](Fixture& f) {
         // A chunked body of 2^40 'z' bytes with no declared length; the size limit must stop it,
         // and the timing check below shows it stops early.
         devsite::Reply r;
         r.chunked = true;
         r.generated_size = 1ull << 40;
         r.generate = [](std::uint64_t, char* out, std::size_t len) { std::fill_n(out, len, 'z'); };
         f.site.serve(kRoute, r);
       },
       pub, want_kind(DownloadKind::TooLarge), no_files},
      {"wrong digest", [](Fixture& f) { f.site.serve(kRoute, reply(200, make_body(500, 7))); }, pub,
       want_kind(DownloadKind::Damaged), no_files},
      {"cancel before the body: partial untouched",
       [](Fixture& f) {
         // The flag is already set, so the call returns Cancelled before touching the 100 held
         // bytes.
         f.put(f.partial(), f.body.substr(0, 100));
         devsite::serve_download(f.site, kRoute, f.body);
         f.cancel = true;
       },
       pub, want_kind(DownloadKind::Cancelled), partial_prefix(100)},
      {"cancel before a whole-file answer to a range request: partial untouched",
       [](Fixture& f) {
         f.put(f.partial(), f.body.substr(0, 100));
         f.site.serve(kRoute, reply(200, f.body));
         f.cancel = true;
       },
       pub, want_kind(DownloadKind::Cancelled), partial_prefix(100)},
      {"whole-file answer to a range request cut before its first byte: partial untouched",
       [](Fixture& f) {
         f.put(f.partial(), f.body.substr(0, 100));
         devsite::Reply r = reply(200, f.body);
         // A whole-file answer cut before any byte leaves the partial as it was; it is only
         // truncated once body bytes are written.
         r.cut_after = 0;
         f.site.serve(kRoute, r);
       },
       pub, want_kind(DownloadKind::Stopped), partial_prefix(100)},
      {"empty whole-file answer to a range request: the partial file is replaced by it",
       [](Fixture& f) {
         f.put(f.partial(), f.body.substr(0, 100));
         // An empty chunked 200 replaces the partial with an empty file and reports EndedEarly.
         devsite::Reply r = reply(200, "");
         r.chunked = true;
         f.site.serve(kRoute, r);
       },
       pub, want_kind(DownloadKind::EndedEarly), partial_prefix(0)},
      {"stalled before the head", [](Fixture& f) {
         devsite::Reply r = reply(200, f.body);
         // The head arrives after 1000 ms against a 300 ms read time-out, so the call stops with
         // no file.
         r.delay_before = 1000ms;
         f.options.read_timeout = 300ms;
         f.site.serve(kRoute, r);
       },
       pub, want_kind(DownloadKind::Stopped), no_files},
      {"stalled in the body: what came stays", [](Fixture& f) {
         devsite::Reply r = reply(200, f.body);
         // The first 250-byte chunk arrives in time and the second waits 1000 ms, so the call
         // stops with those 250 bytes kept.
         r.chunk_size = 250;
         r.delay_per_chunk = 1000ms;
         f.options.read_timeout = 300ms;
         f.site.serve(kRoute, r);
       },
       pub, want_kind(DownloadKind::Stopped), partial_prefix(250)},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.arrange(f);
    auto started = std::chrono::steady_clock::now();
    auto result = c.act(f);
    // Each case must end within 2.5 s, so stalls, redirect loops and the endless body cannot hang
    // the test.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
    EXPECT_EQ(describe(result), c.want(f));
    Files want = c.files(f);
    EXPECT_EQ(f.file(f.partial()), want.partial);
    EXPECT_EQ(f.file(f.complete()), want.complete);
    c.also(f);
  }
}

using test_support::closed_port;

TEST(Download, TransportFailureKeepsThePartialFile) {
  Fixture f;
  f.put(f.partial(), f.body.substr(0, 100));
  // Nothing listens on the port, so the connection fails: Stopped, the held bytes stay, and no
  // event is sent.
  auto r = install::download_public(http::loopback_net(closed_port()), f.folder, "zev-comp", kRoute, f.size, f.sha,
                                    f.cancel, f.events.fn(), f.options);
  EXPECT_EQ(describe(r), kind(DownloadKind::Stopped));
  EXPECT_EQ(f.file(f.partial()), f.body.substr(0, 100));
  EXPECT_TRUE(f.events.list.empty());
}

// The flag is looked at after every chunk, not only before the first: a cancel during the body stops it at
// the chunk that was being written, and what came stays.
TEST(Download, CancelDuringTheBodyStopsAfterTheChunk) {
  Fixture f;
  // A 2 MiB body so the transfer spans many chunks.
  f.body = make_body(2 << 20);
  f.size = f.body.size();
  f.sha = base::sha256_hex(f.body);
  f.site.serve(kRoute, reply(200, f.body));
  // Every look at the clock moves it 200 ms on, so every chunk is followed by an event.
  auto fake = std::make_shared<std::chrono::steady_clock::time_point>();
  // Each clock read adds 200 ms, so every chunk passes the event throttle.
  f.options.now = [fake] { return *fake += 200ms; };
  install::EmitFn emit = [&f](std::string_view, const nlohmann::ordered_json& p) {
    // The first event with bytes done sets the flag, so the stop happens mid-body.
    if (p["done"].get<std::uint64_t>() > 0) f.cancel = true;
    return true;
  };
  auto r =
      install::download_public(f.site.net(), f.folder, "zev-comp", kRoute, f.size, f.sha, f.cancel, emit, f.options);
  EXPECT_EQ(describe(r), kind(DownloadKind::Cancelled));
  auto held = f.file(f.partial());
  ASSERT_TRUE(held.has_value());
  EXPECT_GT(held->size(), 0u);
  EXPECT_LT(held->size(), f.body.size());
  // What was written is an exact prefix of the body, shorter than the whole.
  EXPECT_EQ(*held, f.body.substr(0, held->size()));
}

// Each wait for data may last the read time-out; a slow handshake and a head that comes in pieces, none of
// them late, do not add up to a failure.
TEST(Download, ReadTimeOutCountsEachWaitNotTheWholeHead) {
  Fixture f;
  // The handshake pause alone is longer than this time-out, and the 60-byte head in 10-byte pieces
  // at 150 ms each takes 900 ms, yet each single wait stays under 300 ms and the download
  // succeeds.
  f.options.read_timeout = 300ms;
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 500\r\nX-One: 1\r\nX-Two: 2\r\n\r\n";
  devsite::PacedScript script{.handshake_pause = 400ms, .pieces = {}};
  for (std::size_t at = 0; at < head.size(); at += 10) script.pieces.push_back({150ms, head.substr(at, 10)});
  script.pieces.push_back({150ms, f.body.substr(0, 250)});
  script.pieces.push_back({150ms, f.body.substr(250)});
  devsite::PacedServer server(script);
  auto r = install::download_public(server.net(), f.folder, "zev-comp", kRoute, f.size, f.sha, f.cancel, f.events.fn(),
                                    f.options);
  EXPECT_EQ(describe(r), ok_path(f));
}

TEST(Download, ATokenThatWouldSplitTheHeaderIsNotSent) {
  Fixture f;
  devsite::serve_download(f.site, "/api/vand/download/zev-comp/mac", f.body);
  // A token holding CR LF is refused before any request and reported as SignIn.
  auto r = install::download_with_account(f.site.net(), f.folder, "zev-comp", "/api/vand/download/zev-comp/mac", f.size,
                                          f.sha, "tok\r\nX-Evil: 1", f.cancel, f.events.fn(), f.options);
  EXPECT_EQ(describe(r), kind(DownloadKind::SignIn));
  EXPECT_TRUE(f.requests().empty());
}

TEST(Download, DiskSpaceFiguresInWholeMiB) {
  Fixture f;
  // 100 MiB needed; the stale .pkg is deleted before the space check. Needed is reported as 164
  // MiB, the bytes still to fetch plus 64 MiB, and 80.5 MiB free shows as 80 MB.
  f.size = 100ull << 20;
  f.put(f.complete(), "stale");  // not the file: deleted before the space test
  f.options.free_disk = [](const fs::path&) { return std::optional<std::uint64_t>(80ull * 1048576 + 524288); };
  auto r = f.download_public();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (DownloadError{DownloadKind::DiskSpace, 164ull << 20, 80ull * 1048576 + 524288}));
  EXPECT_EQ(install::download_error_text(r.error()), "Not enough disk space. It needs 164 MB and 80 MB is free.");
  EXPECT_TRUE(f.requests().empty());
  EXPECT_FALSE(fs::exists(f.complete()));
}

TEST(Download, DiskSpaceCountsWhatThePartialFileHolds) {
  // 500 bytes minus the 100 held leave 400 to fetch, plus 64 MiB; one byte less free fails with
  // the partial untouched, exactly enough succeeds.
  const std::uint64_t needed = 400 + (64ull << 20);
  for (std::uint64_t free : {needed - 1, needed}) {
    SCOPED_TRACE(free);
    Fixture f;
    f.put(f.partial(), f.body.substr(0, 100));
    devsite::serve_download(f.site, kRoute, f.body);
    f.options.free_disk = [free](const fs::path&) { return std::optional<std::uint64_t>(free); };
    auto r = f.download_public();
    if (free < needed) {
      EXPECT_EQ(describe(r), kind(DownloadKind::DiskSpace));
      EXPECT_EQ(r.error().needed, needed);
      EXPECT_EQ(f.file(f.partial()), f.body.substr(0, 100));
    } else {
      EXPECT_EQ(describe(r), ok_path(f));
    }
  }
}

TEST(Download, FreeDiskBytes) {
  TempDir tmp;
  // Positive for an existing folder, nullopt for a missing path and for a path with an embedded
  // NUL.
  EXPECT_GT(install::free_disk_bytes(tmp.path()).value_or(0), 0u);
  EXPECT_EQ(install::free_disk_bytes(tmp / "missing"), std::nullopt);
  EXPECT_EQ(install::free_disk_bytes(std::string("/tmp\0x", 6)), std::nullopt);
}

TEST(Download, FolderThatCannotBeCreated) {
  Fixture f;
  // A file where the folder should be makes creation fail, reported as SaveFailed before any
  // request.
  testing::write_file(f.tmp / "blocker", "a file where a folder should be");
  f.folder = f.tmp / "blocker" / "downloads";
  EXPECT_EQ(describe(f.download_public()), kind(DownloadKind::SaveFailed));
  EXPECT_TRUE(f.requests().empty());
}

TEST(Download, RenameRetriesSixtyOneTimes) {
  Fixture f;
  // The downloaded body is complete, but the final name is taken by a non-empty folder.
  devsite::serve_download(f.site, kRoute, f.body);
  // A non-empty folder under the complete name cannot be replaced by a file.
  fs::create_directories(f.complete() / "busy");
  auto r = f.download_public();
  EXPECT_EQ(describe(r), kind(DownloadKind::SaveFailed));
  // Sixty pauses of 250 ms, one between each of sixty-one attempts; the recorded sleeps cost no
  // time, and the full body stays in .part.
  EXPECT_EQ(f.pauses, std::vector<std::chrono::milliseconds>(60, 250ms));
  EXPECT_EQ(f.file(f.partial()), f.body);
}

TEST(Download, RenameSucceedsOnceTheObstacleIsGone) {
  TempDir tmp;
  testing::write_file(tmp / "a.part", "data");
  fs::create_directories(tmp / "a.pkg" / "busy");
  int pauses = 0;
  // The obstacle is removed at the third pause, so the next attempt succeeds after three pauses.
  auto r = install::rename_with_retries(tmp / "a.part", tmp / "a.pkg", [&](std::chrono::milliseconds) {
    if (++pauses == 3) fs::remove_all(tmp / "a.pkg");
  });
  EXPECT_TRUE(r.has_value());
  EXPECT_EQ(pauses, 3);
  EXPECT_EQ(testing::read_file(tmp / "a.pkg"), "data");
}

TEST(Download, UpdateAndManualVariants) {
  Fixture f;
  // The update path is served only on the dl2 host, so the first call to the site host gets 404;
  // the cancel flag set below is ignored.
  devsite::serve_download(f.site, "/vand/zev-vand-1.0.22.pkg", f.body, "dl2.zevaudio.example");
  f.cancel = true;  // neither variant looks at the flag
  auto update = install::download_app_update(f.site.net(), f.folder, "/vand/zev-vand-1.0.22.pkg", f.size, f.sha,
                                             f.events.fn(), f.options);
  EXPECT_EQ(describe(update), kind(DownloadKind::ServerStatus, 404));
  // After a redirect to kDl2, the update lands as the update name plus 16 hex characters, with
  // events under the update name and no id.
  f.site.serve("/vand/zev-vand-1.0.22.pkg", redirect(kDl2 + "/vand/zev-vand-1.0.22.pkg"), "zevaudio.example");
  update = install::download_app_update(f.site.net(), f.folder, "/vand/zev-vand-1.0.22.pkg", f.size, f.sha,
                                        f.events.fn(), f.options);
  ASSERT_TRUE(update.has_value()) << describe(update);
  EXPECT_EQ(*update, f.folder / ("zev-vand-" + f.sha.substr(0, 16) + ".pkg"));
  EXPECT_EQ(f.events.list, (std::vector<std::pair<std::string, std::string>>{
                               {"vand-download", R"({"phase":"download","done":0,"total":500})"},
                               {"vand-download", R"({"phase":"download","done":500,"total":500})"}}));

  f.events.list.clear();
  fs::path manuals = f.tmp / "manuals";
  testing::write_file(f.tmp / "seed", "");
  fs::create_directories(manuals);
  // A held manual prefix is resumed with "bytes=100-", saved as .pdf, and sends no events.
  testing::write_file(manuals / ("zev-comp-" + f.sha.substr(0, 16) + ".part"), f.body.substr(0, 100));
  devsite::serve_download(f.site, "/manuals/zev-comp.pdf", f.body);
  auto manual =
      install::download_manual(f.site.net(), manuals, "zev-comp", "/manuals/zev-comp.pdf", f.size, f.sha, f.options);
  ASSERT_TRUE(manual.has_value()) << describe(manual);
  EXPECT_EQ(*manual, manuals / ("zev-comp-" + f.sha.substr(0, 16) + ".pdf"));
  EXPECT_EQ(testing::read_file(*manual), f.body);
  EXPECT_EQ(f.site.requests().back().header("range"), "bytes=100-");
  EXPECT_TRUE(f.events.list.empty());
}

using EventList = std::vector<std::pair<std::string, std::string>>;

// The clock never moves, so the throttle only passes the first and final events: fresh sends 0 and
// 500, a resume starts at 100, files already whole send one 500, an early end still reports 300, a
// cancel sends only 0, and a refusal before the body sends nothing.
TEST(DownloadEvents, OrderAndPayloads) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> arrange;
    EventList want;
  } cases[] = {
      {"fresh",
       [](Fixture& f) { devsite::serve_download(f.site, kRoute, f.body); },
       {{"download", progress(0, 500)}, {"download", progress(500, 500)}}},
      {"resumed",
       [](Fixture& f) {
         f.put(f.partial(), f.body.substr(0, 100));
         devsite::serve_download(f.site, kRoute, f.body);
       },
       {{"download", progress(100, 500)}, {"download", progress(500, 500)}}},
      {"complete file already there: exactly one",
       [](Fixture& f) { f.put(f.complete(), f.body); },
       {{"download", progress(500, 500)}}},
      {"whole partial file: exactly one",
       [](Fixture& f) { f.put(f.partial(), f.body); },
       {{"download", progress(500, 500)}}},
      {"ended early: the end is still reported, the failure is not",
       [](Fixture& f) { f.site.serve(kRoute, reply(200, f.body.substr(0, 300))); },
       {{"download", progress(0, 500)}, {"download", progress(300, 500)}}},
      {"cancelled",
       [](Fixture& f) {
         devsite::serve_download(f.site, kRoute, f.body);
         f.cancel = true;
       },
       {{"download", progress(0, 500)}}},
      {"refused before the body", [](Fixture& f) { f.site.serve(kRoute, reply(500)); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.options.now = [] { return std::chrono::steady_clock::time_point{}; };  // no time passes
    c.arrange(f);
    f.download_public();
    EXPECT_EQ(f.events.list, c.want);
  }
}

TEST(DownloadEvents, AtMostOnePer120MsDuringTheTransfer) {
  Fixture f;
  f.body = make_body(4 << 20);
  f.size = f.body.size();
  f.sha = base::sha256_hex(f.body);
  devsite::Reply r = reply(200, f.body);
  r.chunk_size = 16 * 1024;
  f.site.serve(kRoute, r);
  // Every look at the clock moves it 50 ms on.
  auto fake = std::make_shared<std::chrono::steady_clock::time_point>();
  // Each clock read adds 50 ms across a 4 MiB body in 16 KiB chunks, 256 chunks in all.
  f.options.now = [fake] { return *fake += 50ms; };
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> seen;
  install::EmitFn emit = [&](std::string_view, const nlohmann::ordered_json& p) {
    seen.emplace_back(*fake, p["done"].get<std::uint64_t>());
    return true;
  };
  auto result =
      install::download_public(f.site.net(), f.folder, "zev-comp", kRoute, f.size, f.sha, f.cancel, emit, f.options);
  ASSERT_TRUE(result.has_value()) << describe(result);
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen.front().second, 0u);
  EXPECT_EQ(seen.back().second, f.size);
  // Between the first and last events, consecutive ones are more than 120 ms apart and done never
  // decreases.
  for (std::size_t i = 2; i + 1 < seen.size(); ++i) {
    EXPECT_GT(seen[i].first - seen[i - 1].first, 120ms) << i;
    EXPECT_GE(seen[i].second, seen[i - 1].second);
  }
}

TEST(DownloadEvents, AFailingEmitterDoesNotStopTheDownload) {
  for (bool throws : {false, true}) {
    Fixture f;
    devsite::serve_download(f.site, kRoute, f.body);
    // One pass returns false, the other throws; neither should end the download.
    install::EmitFn emit = [throws](std::string_view, const nlohmann::ordered_json&) -> bool {
      if (throws) throw std::runtime_error("window gone");
      return false;
    };
    auto r =
        install::download_public(f.site.net(), f.folder, "zev-comp", kRoute, f.size, f.sha, f.cancel, emit, f.options);
    EXPECT_EQ(describe(r), ok_path(f));
  }
}

// Only https on port 443 to a listed host, with no user or password, is trusted. "0443" still
// counts as 443. Another scheme or a string that does not parse gives NotHttps. Other ports, user
// info, unlisted hosts, a listed name as a prefix, the host in upper case and an IP address give
// UntrustedHost.
TEST(TrustedDownloadUrl, Table) {
  struct Case {
    const char* url;
    std::optional<DownloadKind> want;
  } cases[] = {
      {"https://zevaudio.example/a", std::nullopt},
      {"https://dl1.zevaudio.example/a?x=1", std::nullopt},
      {"https://dl2.zevaudio.example:443/a", std::nullopt},
      {"http://zevaudio.example/a", DownloadKind::NotHttps},
      {"wss://zevaudio.example/a", DownloadKind::NotHttps},
      {"not a url", DownloadKind::NotHttps},
      {"https://zevaudio.example:8443/a", DownloadKind::UntrustedHost},
      {"https://zevaudio.example:0443/a", std::nullopt},  // still port 443
      {"https://user@zevaudio.example/a", DownloadKind::UntrustedHost},
      {"https://user:pw@zevaudio.example/a", DownloadKind::UntrustedHost},
      {"https://:pw@zevaudio.example/a", DownloadKind::UntrustedHost},
      {"https://elsewhere.example/a", DownloadKind::UntrustedHost},
      {"https://zevaudio.example.elsewhere.example/a", DownloadKind::UntrustedHost},
      {"https://ZEVAUDIO.EXAMPLE/a", DownloadKind::UntrustedHost},
      {"https://127.0.0.1/a", DownloadKind::UntrustedHost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = install::is_trusted_download_url(std::string_view(c.url));
    if (c.want) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, *c.want);
    } else {
      EXPECT_TRUE(r.has_value());
    }
  }
}

}  // namespace
}  // namespace zv

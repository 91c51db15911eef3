/*
 * Exercises the command that opens a product's manual: it reads the signed product list cached in
 * the data folder, downloads the manual through a redirect to a download host unless a complete
 * copy is already stored, and hands the file to a viewer tool. ManualFixture serves the files from
 * a test site, writes the signed cache, uses a logging script as the viewer and drives time
 * through a settable clock. The tests fix the four-second window for repeat presses and the
 * sentence each failure shows.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>

#include "base/sha256.h"
#include "install/manuals.h"
#include "devsite/downloads.h"
#include "devsite/manifest_builder.h"
#include "devsite/site.h"
#include "tests/install/support.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using install::OkMessage;
using install::RecentManuals;
using testing::TempDir;

// Both the served bytes and the list's asset are built from this text, so its hash names the
// stored file and its size bounds the download.
const std::string kPdf = "%PDF-1.4 the manual of ZEV Comp\n%%EOF\n";
const std::string kNoList = "VAND has not got your products yet. Check for updates first.";
const std::string kNotOpened = "VAND could not open the manual. Try again.";

// Each test, and each table case, builds its own fixture, so site, temporary folder, cache and
// RecentManuals memory are not carried between them.
struct ManualFixture {
  devsite::Site site;
  TempDir tmp;
  fs::path data = tmp / "data";
  RecentManuals recent;
  install::ManualOptions options;
  // options.now reads this field, so tests move time by adding to it instead of sleeping.
  RecentManuals::Clock::time_point clock{};
  int viewer_status = 0;

  ManualFixture() {
    fs::create_directories(data);
    options.net = site.net();
    options.now = [this] { return clock; };
    options.download.free_disk = [](const fs::path&) { return std::optional<std::uint64_t>(); };
    set_viewer(0);
    devsite::serve_download(site, "/manuals/zev-comp.pdf", kPdf, "dl1.zevaudio.example");
    // The list points at the main host, which answers with a 302 to the download host; only that
    // second host holds the PDF.
    site.serve(
        "/manuals/zev-comp.pdf",
        [] {
          devsite::Reply r;
          r.status = 302;
          r.headers.emplace_back("Location", "https://dl1.zevaudio.example/manuals/zev-comp.pdf");
          return r;
        }(),
        "zevaudio.example");
    cache_list([](devsite::ManifestBuilder&) {});
  }

  // The stand-in viewer notes each file it is handed.
  void set_viewer(int status) {
    options.open_tool = testing::script_tool(
        tmp.path(), "open",
        "echo \"$1\" >> '" + (tmp / "viewer.log").string() + "'\nexit " + std::to_string(status) + "\n");
  }
  // The files handed to the viewer so far, once at least `count` have been (the opener is started, not
  // waited for), or after five seconds.
  std::vector<std::string> viewed(std::size_t count) const {
    std::vector<std::string> out;
    // Polls up to 500 times at 10 ms intervals, five seconds in all; with count 0 it returns after
    // the first read.
    for (int i = 0; i < 500; ++i) {
      out.clear();
      std::istringstream in(testing::read_file(tmp / "viewer.log"));
      for (std::string line; std::getline(in, line);) out.push_back(line);
      if (out.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
  }

  // change edits the manifest before it is serialised and signed, so altered lists still carry a
  // matching signature; zev-gate is added as the product the tests expect to have no manual.
  void cache_list(const std::function<void(devsite::ManifestBuilder&)>& change) {
    devsite::ManifestBuilder b;
    b.product("zev-comp").manual = devsite::asset_for(kPdf, "/manuals/zev-comp.pdf");
    b.manifest.products["zev-gate"] = devsite::default_product("zev-gate", "ZEV Gate");
    change(b);
    std::string body = b.to_json();
    testing::write_file(data / "feed-v1.cache", devsite::signature_text(body) + "\n" + body);
  }

  fs::path manual_file() const {
    // The stored name carries the first 16 hex digits of the PDF's SHA-256, so different manual
    // bytes get a different file.
    return data / "manuals" / ("zev-comp-" + base::sha256_hex(kPdf).substr(0, 16) + ".pdf");
  }

  std::size_t manual_requests() const {
    std::size_t n = 0;
    // Counts only fetches from the download host, so redirects answered by the main host are not
    // counted as downloads.
    for (const auto& r : site.requests()) n += r.path == "/manuals/zev-comp.pdf" && r.host == "dl1.zevaudio.example";
    return n;
  }

  OkMessage press(const std::string& id = "zev-comp", std::optional<fs::path> folder = std::nullopt) {
    // Runs the job at once on the calling thread and returns its result, so press returns only
    // after the download and the viewer start.
    install::BlockingRunner inline_runner = [](std::function<OkMessage()> job) {
      return std::optional<OkMessage>(job());
    };
    return install::open_manual_command(recent, folder ? folder : std::optional(data), id, inline_runner, options);
  }
};

// The second press at 3999 ms is inside the four-second window, so it reports success without a
// second download or viewer.
TEST(Manuals, TwoPressesWithinFourSecondsOpenOneViewer) {
  ManualFixture f;
  EXPECT_EQ(f.press(), (OkMessage{true, ""}));
  EXPECT_EQ(testing::read_file(f.manual_file()), kPdf);
  f.clock += 3999ms;
  EXPECT_EQ(f.press(), (OkMessage{true, ""}));
  EXPECT_EQ(f.manual_requests(), 1u);
  EXPECT_EQ(f.viewed(1), std::vector<std::string>{f.manual_file().string()});
  // No cache file of its own: only the manual and its folder appear.
  EXPECT_FALSE(fs::exists(f.data / "manuals" / ("zev-comp-" + base::sha256_hex(kPdf).substr(0, 16) + ".part")));
}

TEST(Manuals, AfterFourSecondsTheViewerOpensAgainWithoutADownload) {
  ManualFixture f;
  EXPECT_EQ(f.press(), (OkMessage{true, ""}));
  // Exactly four seconds later is outside the window; the viewer opens again from the stored file,
  // so there is still one request.
  f.clock += 4s;
  EXPECT_EQ(f.press(), (OkMessage{true, ""}));
  EXPECT_EQ(f.manual_requests(), 1u);
  EXPECT_EQ(f.viewed(2).size(), 2u);
}

TEST(Manuals, FourSecondsCountFromWhenTheViewerStarted) {
  ManualFixture f;
  // The command marks at 0; the download takes three seconds, so the job marks again at 3.
  std::deque<RecentManuals::Clock::time_point> times = {f.clock, f.clock + 3s};
  f.options.now = [&] {
    auto t = times.front();
    if (times.size() > 1) times.pop_front();
    return t;
  };
  EXPECT_EQ(f.press(), (OkMessage{true, ""}));
  // At 6 s the window counts from 3 s, when the viewer started, so only 3 s have passed and
  // nothing opens.
  times = {f.clock + 6s};
  EXPECT_EQ(f.press(), (OkMessage{true, ""}));
  EXPECT_EQ(f.viewed(1).size(), 1u);
  // At 7 s exactly four seconds have passed since 3 s, so a second viewer starts.
  times = {f.clock + 7s, f.clock + 7s};
  EXPECT_EQ(f.press(), (OkMessage{true, ""}));
  EXPECT_EQ(f.viewed(2).size(), 2u);
}

TEST(Manuals, ARepeatAfterAFailureDoesNothing) {
  ManualFixture f;
  EXPECT_EQ(f.press("zev-gate"), (OkMessage{false, "No manual for this product yet."}));
  f.clock += 1s;
  // A repeat one second after a failure reports success and shows nothing, instead of repeating
  // the error.
  EXPECT_EQ(f.press("zev-gate"), (OkMessage{true, ""}));
  f.clock += 4s;
  EXPECT_EQ(f.press("zev-gate"), (OkMessage{false, "No manual for this product yet."}));
  // Other products are not held back.
  EXPECT_EQ(f.press("zev-comp"), (OkMessage{true, ""}));
}

TEST(Manuals, FailureTable) {
  struct Case {
    const char* name;
    std::function<void(ManualFixture&)> arrange;
    std::function<OkMessage(ManualFixture&)> act;
    OkMessage want;
    std::size_t viewers;
    // clang-format off
  } cases[] = {
      {"viewer gives up with status 3", [](ManualFixture& f) { f.set_viewer(3); },
       [](ManualFixture& f) { return f.press(); }, {false, kNotOpened}, 1},
      {"viewer ended by a signal",
       [](ManualFixture& f) {
         // The script logs its path and then kills itself with SIGKILL, so the viewer starts but
         // is ended by a signal.
         f.options.open_tool = testing::script_tool(f.tmp.path(), "open",
             "echo \"$1\" >> '" + (f.tmp / "viewer.log").string() + "'\nkill -KILL $$\n");
       },
       [](ManualFixture& f) { return f.press(); }, {false, kNotOpened}, 1},
      {"viewer cannot start",
       [](ManualFixture& f) { f.options.open_tool = f.tmp / "no-such-opener"; },
       [](ManualFixture& f) { return f.press(); }, {false, kNotOpened}, 0},
      {"expired cached list still serves manuals",
       [](ManualFixture& f) {
         f.cache_list([](devsite::ManifestBuilder& b) {
           b.manifest.generated = "2020-01-01T00:00:00Z";
           b.manifest.expires = "2020-02-01T00:00:00Z";
         });
       },
       [](ManualFixture& f) { return f.press(); }, {true, ""}, 1},
      {"no cache file", [](ManualFixture& f) { fs::remove(f.data / "feed-v1.cache"); },
       [](ManualFixture& f) { return f.press(); }, {false, kNoList}, 0},
      {"cache file that does not verify",
       [](ManualFixture& f) {
         std::string text = testing::read_file(f.data / "feed-v1.cache");
         // Swaps the last byte between space and tab, so the body always differs by one byte from
         // what was signed.
         text.back() = text.back() == ' ' ? '\t' : ' ';
         testing::write_file(f.data / "feed-v1.cache", text);
       },
       [](ManualFixture& f) { return f.press(); }, {false, kNoList}, 0},
      {"list older than the sequence floor",
       [](ManualFixture& f) { testing::write_file(f.data / "last_seq", "2"); },
       [](ManualFixture& f) { return f.press(); }, {false, kNoList}, 0},
      {"no data folder", [](ManualFixture&) {},
       [](ManualFixture& f) {
         install::BlockingRunner runner = [](std::function<OkMessage()> job) { return std::optional(job()); };
         return install::open_manual_command(f.recent, std::nullopt, "zev-comp", runner, f.options);
       },
       {false, kNoList}, 0},
      {"unknown product", [](ManualFixture&) {}, [](ManualFixture& f) { return f.press("zev-none"); },
       {false, "No manual for this product yet."}, 0},
      {"download fails", [](ManualFixture& f) { f.site.remove("/manuals/zev-comp.pdf", "dl1.zevaudio.example"); },
       [](ManualFixture& f) { return f.press(); },
       {false, "The download server had a problem (404). Try again in a few minutes."}, 0},
      {"a served manual larger than the list says",
       [](ManualFixture& f) { devsite::serve_download(f.site, "/manuals/zev-comp.pdf", kPdf + "x", "dl1.zevaudio.example"); },
       [](ManualFixture& f) { return f.press(); },
       {false, "The download was bigger than expected, so VAND deleted it. Try again."}, 0},
      {"the job could not complete", [](ManualFixture&) {},
       [](ManualFixture& f) {
         // A runner that returns nothing without running the job, the case where the job could not
         // complete.
         install::BlockingRunner dropped = [](std::function<OkMessage()>) { return std::optional<OkMessage>(); };
         return install::open_manual_command(f.recent, f.data, "zev-comp", dropped, f.options);
       },
       {false, "Opening the manual stopped unexpectedly."}, 0},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualFixture f;
    c.arrange(f);
    EXPECT_EQ(c.act(f), c.want);
    // Waits for the expected number of viewer starts, then requires exactly that many logged
    // paths.
    EXPECT_EQ(f.viewed(c.viewers).size(), c.viewers);
  }
}

TEST(Manuals, ManualJobUsesACompleteFileWithoutDownloading) {
  ManualFixture f;
  fs::create_directories(f.manual_file().parent_path());
  testing::write_file(f.manual_file(), kPdf);
  auto asset = devsite::asset_for(kPdf, "/manuals/zev-comp.pdf");
  // manual_job is called directly while the folder already holds a file whose name and bytes match
  // the asset, so it opens that file with no request to either host.
  EXPECT_EQ(install::manual_job(f.data / "manuals", "zev-comp", asset, f.recent, f.options), (OkMessage{true, ""}));
  EXPECT_TRUE(f.site.requests().empty());
  EXPECT_EQ(f.viewed(1), std::vector<std::string>{f.manual_file().string()});
}

}  // namespace
}  // namespace zv

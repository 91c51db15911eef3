// The real application's start-up with a probe attached, for the end-to-end test and the window
// benchmarks. Modes:
//   e2e <folder>   waits for the page's three start commands, reads what the page shows, saves a picture
//                  and a report (report.json, page.png) in <folder>, and quits
//   start          prints the wall-clock time (ns) at which the first answer reached the page, and quits
//   frame          puts a signed list of products with pictures in the data folder's cache first, then
//                  prints the wall-clock time (ns) of the first frame that shows every product's card with
//                  its picture decoded, and quits
//   roundtrip <n>  times <n> page -> application -> page calls of `extras` in the page; prints the median
//   close          closes the window once the page's start commands are answered (the process then ends)
//   quit           presses Ctrl+Q once the page's start commands are answered (the process then ends);
//                  ends with status 3 when the process is still there 20 s later
//   links          prints "ready" once the page is answered, then every link a link thread receives, and
//                  keeps running until closed
//   sign-in-links  like links, with a link sign-in pending (state "forged-links-test-state-00000001",
//                  started 601 s ago, so a matching link ends it at once without the network): every link
//                  goes on to the real completion, and "after: <link> pending=<0|1>" tells what it left
//   restart <folder>  once the window shows its page, adds "shown <pid>" to <folder>/log; then, unless
//                  <folder>/restarted is there, waits for <folder>/go, makes <folder>/restarted and restarts
//                  the application through its handle; the instance started so keeps running until ended
// Any further arguments are handed to the application as its own.
#include <gdk/gdk.h>
#include <sys/auxv.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/config.h"
#include "app/run_app.h"
#include "app/states.h"
#include "devsite/manifest_builder.h"
#include "devsite/site.h"
#include "platform/codesign/codesign.h"
#include "platform/webview/testing/testing.h"

namespace {

namespace wt = zv::webview::testing;

long long wall_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

[[noreturn]] void usage() {
  std::fprintf(
      stderr,
      "usage: zev-vand-e2e e2e <folder> | start | frame | roundtrip <n> | close | quit | links | sign-in-links | "
      "restart <folder> [app arguments]\n");
  std::exit(2);
}

// What the page shows once it has applied its start replies: the version label, the visible text, and
// whether the bridge is there. Polled until the version label is filled or 60 s have passed (a loaded
// machine is slow).
constexpr const char* kReadPage = R"js(
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline) {
    const v = document.getElementById('version');
    if (v && v.textContent.trim() !== '') break;
    await new Promise((r) => setTimeout(r, 50));
  }
  await new Promise((r) => setTimeout(r, 1200));
  const v = document.getElementById('version');
  return {
    location: String(location.href),
    title: document.title,
    version_label: v ? v.textContent : null,
    text: document.body ? document.body.innerText : '',
    bridge: typeof globalThis.__VAND__,
    bridge_frozen: Object.isFrozen(globalThis.__VAND__),
  };
)js";

// Waits for every card of the list and every card picture to be decoded, then for the frame that shows
// them; returns the page's wall clock (ms) after that frame and what it showed.
constexpr const char* kFirstFullFrame = R"js(
  const deadline = Date.now() + 120000;
  const wanted = %d;
  let pictures = [];
  while (Date.now() < deadline) {
    pictures = [...document.querySelectorAll('#grid .card img')];
    if (pictures.length >= wanted && pictures.every((p) => p.complete)) break;
    await new Promise((r) => setTimeout(r, 2));
  }
  const complete = performance.now();
  // The room's own pictures belong to a full frame too.
  await Promise.all([...pictures, document.getElementById('plate'), document.getElementById('wordmark')]
    .map((p) => p.decode().catch(() => {})));
  const decoded = performance.now();
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  await frame();
  await frame();
  // Where the time went, in ms from the page's start (the process started earlier: at_ms is the wall clock).
  const nav = performance.getEntriesByType('navigation')[0] || {};
  const faces = performance.getEntriesByType('resource').filter((e) => e.name.includes('/img/card-'));
  const timeline = {
    origin_ms: performance.timeOrigin,
    dom_ready: nav.domContentLoadedEventStart, load: nav.loadEventStart,
    first_face_asked: Math.min(...faces.map((e) => e.startTime)),
    last_face_in: Math.max(...faces.map((e) => e.responseEnd)),
    complete, decoded, frame: performance.now(),
  };
  return { at_ms: Date.now(), cards: pictures.length, pictures: pictures.filter((p) => p.naturalWidth > 0).length,
           timeline };
)js";

// Products that have pictures in the page, as a signed list in the cache of the data folder of $HOME,
// so that the start draws them from there. Returns how many.
int cache_products_with_pictures() {
  static constexpr const char* kWithPictures[] = {"mapo", "kelvo2", "jorp2",     "pul2", "sarn-ul",   "wembo2",
                                                  "yurk", "vep",    "zev-ganto", "fosk", "zev-tandel"};
  zv::devsite::ManifestBuilder m;
  m.manifest.products.clear();
  for (const char* id : kWithPictures) m.product(id) = zv::devsite::default_product(id, std::string("ZEV ") + id);
  const std::string body = zv::devsite::manifest_json(m.manifest);
  const char* home = std::getenv("HOME");
  if (!home) std::exit(2);
  const std::filesystem::path data =
      std::filesystem::path(home) / "Library/Application Support" / std::string(zv::app::identifier);
  std::filesystem::create_directories(data);
  std::ofstream(data / "feed-v1.cache", std::ios::binary | std::ios::trunc) << zv::devsite::signature_text(body) << "\n"
                                                                            << body;
  std::ofstream(data / "last_seq") << m.manifest.seq;
  return static_cast<int>(std::size(kWithPictures));
}

// The page's clock is coarse (about 1 ms), so calls are timed in batches of 25 and each batch gives one
// per-call figure; the median is taken over the batches.
constexpr const char* kRoundTrip = R"js(
  const batch = 25;
  const per_call = [];
  const start = performance.now();
  for (let b = 0; b < Math.max(1, Math.floor(n / batch)); ++b) {
    const t0 = performance.now();
    for (let i = 0; i < batch; ++i) await globalThis.__VAND__.invoke('extras');
    per_call.push((performance.now() - t0) / batch);
  }
  const total = performance.now() - start;
  per_call.sort((a, b) => a - b);
  const calls = per_call.length * batch;
  return { calls, median_ms: per_call[Math.floor(per_call.length / 2)],
           p90_ms: per_call[Math.floor(per_call.length * 0.9)], mean_ms: total / calls };
)js";

// What the start must have produced; empty when all is well, else the problems found.
std::string check_report(const nlohmann::json& report) {
  std::string problems;
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok) problems += what + "; ";
  };
  const nlohmann::json& a = report["answers"];
  auto reply = [&](const char* command) {
    const nlohmann::json& one = a.contains(command) ? a[command] : nlohmann::json();
    expect(one.is_object() && one["ok"] == true, std::string(command) + " was not answered with a reply");
    return one.is_object() ? nlohmann::json::parse(one.value("json", "null"), nullptr, false) : nlohmann::json();
  };
  expect(a.contains("extras") &&
             a["extras"]["json"] == R"({"store":{},"account":null,"demo":false,"open":null,"platform":"mac"})",
         "extras differs");
  const nlohmann::json vand = reply("vand_state");
  expect(vand.is_object() && vand["version"] == "1.0.21" && vand["update"].is_null() && vand["can_update"] == true &&
             vand["after_update"].is_null(),
         "vand_state differs");
  const nlohmann::json view = reply("catalog");
  expect(view.is_object() && view["refused_kind"] == "first_run", "catalog is not the first-run refusal");
  const nlohmann::json& page = report["page"];
  expect(page.is_object() && page["version_label"] == "1.0.21", "the page does not show the version");
  expect(page.is_object() && page["location"] == "vand://app/index.html", "the page is not the embedded one");
  expect(page.is_object() && page["bridge"] == "object" && page["bridge_frozen"] == true, "the bridge is missing");
  expect(report["snapshot"] == "page.png", "no picture");
  return problems;
}

// Restarts the application once the test has made <folder>/go.
void restart_on_word(zv::webview::App& app, const zv::app::Handle& handle, const std::filesystem::path& folder) {
  if (std::filesystem::exists(folder / "go")) {
    std::ofstream(folder / "restarted").flush();
    handle.restart();
    return;
  }
  zv::webview::App* a = &app;
  wt::after(app, std::chrono::milliseconds(20), [a, handle, folder]() { restart_on_word(*a, handle, folder); });
}

}  // namespace

int main(int argc, char** argv) {
  // A setgid copy runs in secure mode, as the application does, and like it gives the group up before GTK
  // starts (GTK refuses to run set-id).
  if (::getauxval(AT_SECURE) != 0) zv::codesign::harden_process();
  if (argc < 2) usage();
  const std::string mode = argv[1];
  int rest = 2;
  std::filesystem::path folder;
  int rounds = 1000;
  if (mode == "e2e" || mode == "restart") {
    if (argc < 3) usage();
    folder = argv[2];
    rest = 3;
  } else if (mode == "roundtrip") {
    if (argc < 3) usage();
    rounds = std::atoi(argv[2]);
    rest = 3;
  } else if (mode != "start" && mode != "frame" && mode != "links" && mode != "sign-in-links" && mode != "close" &&
             mode != "quit") {
    usage();
  }

  zv::app::standard_process_start();
  zv::app::StartOptions options;
  options.args.push_back(argv[0]);
  // The restart starts the program again with the application's arguments: the instance it starts must
  // find its part in them (the toolkit takes them for files to open, which the application passes over).
  for (int i = mode == "restart" ? 1 : rest; i < argc; ++i) options.args.push_back(argv[i]);
  // The timed starts register as the only instance, as the application does.
  const bool links = mode == "links" || mode == "sign-in-links";
  // The restart gives the name up for the instance it starts.
  if (!links && mode != "start" && mode != "frame" && mode != "restart") options.build.single_instance = false;
  const int products = mode == "frame" ? cache_products_with_pictures() : 0;

  if (mode == "links") {
    options.link_thread = [](zv::app::Handle, std::string url) {
      std::printf("link: %s\n", url.c_str());
      std::fflush(stdout);
    };
  } else if (mode == "sign-in-links") {
    options.link_thread = [](zv::app::Handle handle, std::string url) {
      std::printf("link: %s\n", url.c_str());
      std::fflush(stdout);
      zv::app::sign_in_link_thread(handle, url);
      auto& pending = handle.state<zv::app::PendingAuth>();
      std::lock_guard lock(pending.mutex);
      std::printf("after: %s pending=%d\n", url.c_str(), pending.pending ? 1 : 0);
      std::fflush(stdout);
    };
  }

  options.on_built = [mode, links, folder, rounds, products](zv::webview::App& app, const zv::app::Handle& handle) {
    zv::webview::App* a = &app;
    if (mode == "close" || mode == "quit") {
      auto answered = std::make_shared<std::atomic<int>>(0);
      wt::observe_answers(app, [a, answered, mode](const std::string& command, bool, const std::string&) {
        if (command != "catalog" && command != "extras" && command != "vand_state") return;
        if (++*answered != 3) return;
        if (mode == "close") return wt::close_window(*a, "main");
        wt::key(*a, "main", GDK_KEY_q, GDK_CONTROL_MASK);
        wt::after(*a, std::chrono::seconds(20), []() {
          std::fprintf(stderr, "Ctrl+Q did not end the process\n");
          _exit(3);
        });
      });
    } else if (links) {
      if (mode == "sign-in-links") {
        auto& pending = handle.state<zv::app::PendingAuth>();
        std::lock_guard lock(pending.mutex);
        pending.pending =
            zv::app::PendingSignIn{std::string(64, 'v'), "forged-links-test-state-00000001", "zevvand://auth",
                                   std::chrono::steady_clock::now() - std::chrono::seconds(601)};
      }
      auto first = std::make_shared<std::atomic<bool>>(false);
      wt::observe_answers(app, [first](const std::string&, bool, const std::string&) {
        if (first->exchange(true)) return;
        std::printf("ready\n");
        std::fflush(stdout);
      });
    } else if (mode == "restart") {
      auto first = std::make_shared<std::atomic<bool>>(false);
      wt::observe_answers(app, [a, first, handle, folder](const std::string&, bool, const std::string&) {
        if (first->exchange(true)) return;
        wt::on_uncovered(*a, "main", [a, handle, folder]() {
          std::ofstream(folder / "log", std::ios::app) << "shown " << ::getpid() << "\n";
          if (!std::filesystem::exists(folder / "restarted")) restart_on_word(*a, handle, folder);
        });
      });
    } else if (mode == "start") {
      auto first = std::make_shared<std::atomic<bool>>(false);
      wt::observe_answers(app, [a, first](const std::string&, bool, const std::string&) {
        if (first->exchange(true)) return;
        std::printf("first-answer-ns %lld\n", wall_ns());
        std::fflush(stdout);
        wt::quit(*a);
      });
    } else if (mode == "frame") {
      // Two moments: the page's first frame with every card and picture, and the first time the window shows
      // the page instead of its picture of the room. The process ends once it has both.
      struct Seen {
        std::atomic<bool> started{false};
        std::atomic<int> left{2};
      };
      auto seen = std::make_shared<Seen>();
      auto one_done = [a, seen]() {
        if (--seen->left == 0) wt::quit(*a);
      };
      wt::observe_answers(app, [a, seen, products, one_done](const std::string&, bool, const std::string&) {
        if (seen->started.exchange(true)) return;
        wt::on_uncovered(*a, "main", [one_done]() {
          std::printf("shown-ns %lld\n", wall_ns());
          std::fflush(stdout);
          one_done();
        });
        std::string script = kFirstFullFrame;
        script.replace(script.find("%d"), 2, std::to_string(products));
        wt::run_page_script(*a, "main", script, [products, one_done](std::expected<std::string, std::string> r) {
          const nlohmann::json j = r ? nlohmann::json::parse(*r, nullptr, false) : nlohmann::json();
          // The coming-soon cards have pictures too.
          if (j.is_object() && j.value("cards", 0) >= products && j.value("pictures", 0) == j.value("cards", 0)) {
            std::printf("full-frame-ns %lld\n", j["at_ms"].get<long long>() * 1000000LL);
            std::fprintf(stderr, "timeline %s\n", j["timeline"].dump().c_str());
          } else {
            std::fprintf(stderr, "the cards were not all drawn with their pictures: %s\n",
                         r ? r->c_str() : r.error().c_str());
          }
          std::fflush(stdout);
          one_done();
        });
      });
    } else if (mode == "roundtrip") {
      auto started = std::make_shared<std::atomic<bool>>(false);
      wt::observe_answers(app, [a, started, rounds](const std::string& command, bool, const std::string&) {
        // Once the page's own start calls are answered, the page is ready for the measured calls.
        if (command != "vand_state" || started->exchange(true)) return;
        wt::run_page_script(*a, "main", "const n = " + std::to_string(rounds) + ";\n" + kRoundTrip,
                            [a](std::expected<std::string, std::string> r) {
                              std::printf("%s\n", r ? r->c_str() : ("error: " + r.error()).c_str());
                              std::fflush(stdout);
                              wt::quit(*a);
                            });
      });
    } else if (mode == "e2e") {
      struct Seen {
        std::mutex mutex;
        nlohmann::json answers = nlohmann::json::object();
        bool probing = false;
      };
      auto seen = std::make_shared<Seen>();
      wt::observe_answers(app, [a, seen, folder](const std::string& command, bool ok, const std::string& json) {
        std::lock_guard lock(seen->mutex);
        if (!seen->answers.contains(command)) {
          seen->answers[command] = {{"ok", ok}, {"json", json}, {"at_ns", wall_ns()}};
        }
        const bool all = seen->answers.contains("catalog") && seen->answers.contains("extras") &&
                         seen->answers.contains("vand_state");
        if (!all || seen->probing) return;
        seen->probing = true;
        wt::run_page_script(*a, "main", kReadPage, [a, seen, folder](std::expected<std::string, std::string> page) {
          wt::snapshot_png(
              *a, "main", folder / "page.png", [a, seen, folder, page](std::expected<void, std::string> shot) {
                nlohmann::json report;
                {
                  std::lock_guard lock(seen->mutex);
                  report["answers"] = seen->answers;
                }
                report["page"] = page ? nlohmann::json::parse(*page, nullptr, false) : nlohmann::json(page.error());
                report["snapshot"] = shot ? "page.png" : shot.error();
                std::ofstream(folder / "report.json") << report.dump(2) << "\n";
                const std::string problems = check_report(report);
                std::printf("e2e: %s\n", problems.empty() ? "ok" : problems.c_str());
                std::fflush(stdout);
                wt::quit(*a);
              });
        });
      });
    }
  };
  zv::app::run_app(std::move(options));
}

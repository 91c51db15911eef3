// The whole road in the real window, run from an application bundle so that the privileged helper takes it
// for the signed caller: the real page, the local maker site with real packages over HTTPS, the helper
// started on demand over its socket under a temporary root, the Secret Service of the session bus. The
// page is driven through its own controls (clicks on its elements), and every step is checked, pictured
// (NN-step.png in the output folder) and logged in road.log there.
//
// Run as "<root>/Applications/ZEV VAND.app/Contents/MacOS/ZEV VAND" with ZV_ROAD_OUT (the output folder),
// ZV_ROAD_ROOT, ZV_ROAD_SOCKET (the helper's), ZV_ROAD_SITE_PORT and ZV_ROAD_GATE (the file that lets the
// site answer the first check) set. The first version walks from the welcome view to its own update; the
// update restarts the process into the newer bundle with the same environment, which checks that it
// starts on the list it had and writes OUT/done (its process id). Any failure writes OUT/failed with the
// step and the reason, and ends the process with 1.
#include <gdk/gdk.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <zv/build_settings.h>

#include "app/run_app.h"
#include "catalogue/bundle_version.h"
#include "install/helper_client.h"
#include "install/install_env.h"
#include "platform/codesign/codesign.h"
#include "platform/http/http.h"
#include "platform/registration/registration.h"
#include "platform/webview/testing/testing.h"

namespace {

namespace fs = std::filesystem;
namespace wt = zv::webview::testing;

struct Args {
  fs::path out, root, socket, gate;
  std::uint16_t port = 0;
};

// From the environment, which the restart hands on unchanged (the window's toolkit takes the arguments).
Args from_environment() {
  auto get = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  Args a;
  a.out = get("ZV_ROAD_OUT");
  a.root = get("ZV_ROAD_ROOT");
  a.socket = get("ZV_ROAD_SOCKET");
  a.gate = get("ZV_ROAD_GATE");
  a.port = static_cast<std::uint16_t>(std::atoi(get("ZV_ROAD_SITE_PORT").c_str()));
  if (a.out.empty() || a.root.empty() || a.socket.empty() || a.gate.empty() || a.port == 0) {
    std::fprintf(stderr, "the road needs ZV_ROAD_OUT, ZV_ROAD_ROOT, ZV_ROAD_SOCKET, ZV_ROAD_GATE, ZV_ROAD_SITE_PORT\n");
    std::exit(2);
  }
  return a;
}

// The bundle's own version, as the system reads it: the first process runs the build's bundle, the one
// after the update the newer bundle the update installed.
std::string bundle_version(const fs::path& bundle) {
  return zv::catalogue::read_bundle_version(bundle.string()).value_or("");
}

// Shared by every page script: waiting for what the page shows, and what it shows when a wait fails.
constexpr const char* kPrelude = R"js(
const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const txt = (e) => (e ? e.textContent.trim() : '');
const shown = (e) => !!e && !e.hidden && e.getClientRects().length > 0;
const card = (id) => document.querySelector(`#grid .card[data-id="${id}"]`);
const unit = (id) => document.querySelector(`#rack .unit[data-id="${id}"]`);
const units = () => [...document.querySelectorAll('#rack .unit')].map((u) => u.dataset.id).sort();
async function until(what, fn, ms = 45000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) {
      throw new Error(`timed out waiting for ${what}; the page shows: ` +
                      document.body.innerText.replace(/\s+/g, ' ').slice(0, 700));
    }
    await sleep(40);
  }
}
// Opens a product's sheet from its card and waits for the sheet to show it.
async function open(id) {
  card(id).click();
  await until(`the sheet of ${id}`, () => shown($('info')) && txt($('infoName')) !== '' &&
      card(id) && txt($('infoName')) === txt(card(id).querySelector('.name')));
  await sleep(300);
}
// The action button once nothing runs on it: its text, the quiet line, the pill.
async function settled(what) {
  return until(what, () => {
    const b = $('infoAction');
    if (b.classList.contains('busy') || ['Installing', 'Waiting', 'Cancel'].includes(txt(b))) return null;
    if (!shown(b) || txt(b) === 'Retry' || txt(b) === 'Install') {
      return { action: shown(b) ? txt(b) : '', quiet: txt($('quiet')), pill: txt($('pillText')) };
    }
    return null;
  });
}
async function closeSheet() {
  if (!shown($('info'))) return;
  $('infoClose').click();
  await until('the sheet to close', () => $('info').hidden);
}
)js";

struct Step {
  std::string name;
  std::string script;
  // Checks on the application's side after the page's part; an empty text means it holds.
  std::function<std::string(const nlohmann::json& page)> check;
};

// How many steps the first version takes (the numbering of the pictures goes on after the restart).
constexpr std::size_t kFirstSteps = 23;

class Road {
 public:
  Road(zv::webview::App& app, Args args, std::string version, bool after_update)
      : app_(app), args_(std::move(args)), version_(std::move(version)), after_update_(after_update) {
    log_.open(args_.out / "road.log", std::ios::app);
    log("start: version " + version_ + ", pid " + std::to_string(::getpid()));
    // The steps start once the page has its start replies.
    wt::observe_answers(app_, [this](const std::string& command, bool ok, const std::string& json) {
      bool start = false;
      {
        std::lock_guard lock(mutex_);
        answers_.push_back(command);
        if (command == "catalog" && first_catalog_.empty()) first_catalog_ = json;
        start = command == "vand_state" && !started_;
        if (start) started_ = true;
      }
      if (command == "batch" || command == "helper_register" || command == "helper_state" || command == "update_vand") {
        log("answer " + command + (ok ? " " : " (rejected) ") + json.substr(0, 300));
      }
      if (start) {
        log("the page has its start replies");
        next();
      }
    });
    // A wedged page must not hold the test until ctest's own time-out.
    wt::after(app_, std::chrono::seconds(240), [this] { fail("time", "the road took longer than 240 s"); });
  }

  void add(Step s) { steps_.push_back(std::move(s)); }

  // Opens sheets with the real mouse, `at` from now and 2.6 s apart: the pointer comes in over each box
  // (page pixels), tilting its card, presses and releases at its centre, and the Escape key closes the sheet
  // 1.4 s later (and again before the next card, should a slow machine have shown the sheet after it).
  void open_by_pointer(const nlohmann::json& boxes, std::chrono::milliseconds at) {
    using std::chrono::milliseconds;
    for (const nlohmann::json& box : boxes) {
      const int x = static_cast<int>(box.value("x", 0.0) + box.value("w", 0.0) / 2);
      const int y = static_cast<int>(box.value("y", 0.0) + box.value("h", 0.0) / 2);
      wt::after(app_, at - milliseconds(400), [this] { wt::key(app_, "main", GDK_KEY_Escape, 0); });
      wt::after(app_, at, [this, x, y] { wt::mouse_move(app_, "main", x - 60, y - 30); });
      wt::after(app_, at + milliseconds(60), [this, x, y] { wt::mouse_move(app_, "main", x - 25, y - 10); });
      wt::after(app_, at + milliseconds(120), [this, x, y] { wt::mouse_move(app_, "main", x, y); });
      wt::after(app_, at + milliseconds(200), [this, x, y] { wt::mouse_button(app_, "main", x, y, 1, true); });
      wt::after(app_, at + milliseconds(260), [this, x, y] { wt::mouse_button(app_, "main", x, y, 1, false); });
      wt::after(app_, at + milliseconds(1660), [this] { wt::key(app_, "main", GDK_KEY_Escape, 0); });
      at += milliseconds(2600);
    }
  }

  // A press and release of the left button through the window system, as from a real mouse, at the centre
  // of the box {x, y, w, h} (page pixels) a page script returned.
  void click(const nlohmann::json& box) {
    const int x = static_cast<int>(box.value("x", 0.0) + box.value("w", 0.0) / 2);
    const int y = static_cast<int>(box.value("y", 0.0) + box.value("h", 0.0) / 2);
    wt::mouse_button(app_, "main", x, y, 1, true);
    wt::after(app_, std::chrono::milliseconds(60), [this, x, y] { wt::mouse_button(app_, "main", x, y, 1, false); });
  }
  std::size_t steps() const { return steps_.size(); }

  std::vector<std::string> answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  // The page's first `catalog` reply: what the cache held at start.
  std::string first_catalog() {
    std::lock_guard lock(mutex_);
    return first_catalog_;
  }

  // Each line with the wall-clock time, to set beside the run's own times.
  void log(const std::string& text) {
    const auto now = std::chrono::system_clock::now();
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 86400000;
    char stamp[24];
    std::snprintf(stamp, sizeof stamp, "%02lld:%02lld:%02lld.%03lld ", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  ms % 1000);
    const std::string line = stamp + text;
    log_ << line << std::endl;
    std::fprintf(stderr, "road: %s\n", line.c_str());
  }

  void fail(const std::string& step, const std::string& why) {
    if (failed_.exchange(true)) return;
    log("FAILED at " + step + ": " + why);
    std::ofstream(args_.out / "failed") << step << ": " << why << "\n";
    wt::snapshot_png(app_, "main", args_.out / ("failed-" + step + ".png"),
                     [](std::expected<void, std::string>) { std::_Exit(1); });
    wt::after(app_, std::chrono::seconds(5), [] { std::_Exit(1); });
  }

 private:
  void next() {
    if (failed_) return;
    if (index_ == steps_.size()) {
      // The first version's update restarts the process by itself; the version after it ends the road.
      if (after_update_) wt::quit(app_);
      return;
    }
    const Step& step = steps_[index_];
    const auto started = std::chrono::steady_clock::now();
    wt::run_page_script(
        app_, "main", std::string(kPrelude) + step.script, [this, started](std::expected<std::string, std::string> r) {
          const Step& step = steps_[index_];
          if (!r) return fail(step.name, r.error());
          const nlohmann::json page = nlohmann::json::parse(*r, nullptr, false);
          if (step.check) {
            if (std::string problem = step.check(page); !problem.empty()) {
              return fail(step.name, problem + "; the page: " + page.dump());
            }
          }
          const auto ms =
              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
          char number[8];
          std::snprintf(number, sizeof number, "%02zu", shot_number());
          const std::string picture = std::string(number) + "-" + step.name + ".png";
          log("step " + step.name + " (" + std::to_string(ms.count()) + " ms): " + page.dump());
          wt::snapshot_png(app_, "main", args_.out / picture, [this, picture](std::expected<void, std::string> shot) {
            if (!shot) return fail(steps_[index_].name, "no picture: " + shot.error());
            ++index_;
            next();
          });
        });
  }

  // The pictures of both processes share one numbering.
  std::size_t shot_number() const { return index_ + 1 + (after_update_ ? kFirstSteps : 0); }

  zv::webview::App& app_;
  Args args_;
  std::string version_;
  bool after_update_;
  std::ofstream log_;
  std::mutex mutex_;
  std::vector<std::string> answers_;
  std::string first_catalog_;
  bool started_ = false;
  std::vector<Step> steps_;
  std::size_t index_ = 0;
  std::atomic<bool> failed_{false};
};

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// The bundles a product puts under the root, by the names the local site's list gives it.
fs::path plugin(const fs::path& root, const std::string& format_folder, const std::string& name) {
  return root / fs::path(format_folder).relative_path() / name;
}

constexpr const char* kVst3 = "/Library/Audio/Plug-Ins/VST3";

// The face's flight, pictured at its first frame and at rest: every animation of the page is held at its
// start, then at its last frame, and the flying copy must cover the card's face, then the sheet's picture.
// Then the frames the page gets while faces fly in and back, as the user's window paints them (logged).
void flight(Road& road) {
  constexpr const char* kBoxes = R"js(
const box = (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; };
const flying = () => document.querySelector('#stage > .flight');
// The part of a picture that its image, fitted whole, covers.
function fitted(img) {
  const b = box(img);
  const k = Math.min(b.w / img.naturalWidth, b.h / img.naturalHeight);
  return { x: b.x + (b.w - img.naturalWidth * k) / 2, y: b.y + (b.h - img.naturalHeight * k) / 2,
           w: img.naturalWidth * k, h: img.naturalHeight * k };
}
// The flight's animations and the sheet's own: the cards stay as they were when the face took off.
const held = () => [flying(), $('info')].flatMap((n) => n.getAnimations({ subtree: true }))
    .filter((a) => Number.isFinite(a.effect.getComputedTiming().endTime));
)js";
  auto covers = [](const char* what, const char* over) {
    return [what, over](const nlohmann::json& page) -> std::string {
      for (const char* k : {"x", "y", "w", "h"}) {
        if (std::abs(page["face"].value(k, 0.0) - page[over].value(k, 1e9)) > 2.0) {
          return std::string("the flying face is not on ") + what;
        }
      }
      return {};
    };
  };
  road.add({"flight-start", std::string(kBoxes) + R"js(
    const pic = card('mapo').querySelector('.pic img');
    await until("MAPO's face", () => pic.complete && pic.naturalWidth > 0);
    // Where the face is when it is pressed: the flight starts there, also while the cards still come in.
    const from = fitted(pic);
    card('mapo').click();
    await until('the flight', flying, 5000);
    for (const a of held()) {
      a.pause();
      a.currentTime = 0;
    }
    await sleep(300);
    return { face: box(flying().querySelector('.flight-face')), card: from };
  )js",
            covers("the card's face", "card")});
  road.add({"flight-end", std::string(kBoxes) + R"js(
    for (const a of held()) a.currentTime = a.effect.getComputedTiming().endTime - 1;
    await sleep(300);
    return { face: box(flying().querySelector('.flight-face')), sheet: box($('infoImg')),
             hidden: getComputedStyle($('infoFace')).visibility };
  )js",
            covers("the sheet's picture", "sheet")});
  road.add({"flight-rest", std::string(kBoxes) + R"js(
    for (const a of held()) a.play();
    await until('the flight to end', () => !flying(), 5000);
    await sleep(300);
    return { shown: getComputedStyle($('infoFace')).visibility };
  )js",
            [](const nlohmann::json& page) -> std::string {
              return page.value("shown", "") == "visible" ? "" : "the sheet's picture stays hidden";
            }});
  road.add({"flight-frames", std::string(kBoxes) + R"js(
    await closeSheet();
    await until('no flight', () => !flying(), 5000);
    // The gaps between the frames the page gets while a face flies, in ms.
    async function frames(start) {
      const t = [];
      let on = true;
      const tick = (ts) => {
        if (flying()) t.push(ts);
        if (on) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      start();
      // A face flies back only onto a card in view.
      const end = Date.now() + 1500;
      while (!flying() && Date.now() < end) await sleep(10);
      await until('the flight to end', () => !flying(), 5000);
      on = false;
      return t.slice(1).map((v, i) => v - t[i]);
    }
    const gaps = { in: [], back: [] };
    for (const id of ['mapo', 'kelvo2', 'pul2', 'jorp2', 'vep']) {
      gaps.in.push(...await frames(() => card(id).click()));
      await sleep(400);
      gaps.back.push(...await frames(() => $('infoClose').click()));
      await until('the sheet to close', () => $('info').hidden);
      await sleep(300);
    }
    const stats = (d) => {
      const s = [...d].sort((a, b) => a - b);
      const at = (q) => Math.round(s[Math.min(s.length - 1, Math.floor(q * s.length))] * 10) / 10;
      return { frames: s.length, median: at(0.5), p95: at(0.95), max: at(1),
               over20: s.filter((v) => v > 20).length, over34: s.filter((v) => v > 34).length };
    };
    return { in: stats(gaps.in), back: stats(gaps.back),
             cards: ['mapo', 'kelvo2', 'pul2', 'yurk', 'sarn-ul'].map((id) => box(card(id))) };
  )js",
            [&road](const nlohmann::json& page) -> std::string {
              road.open_by_pointer(page["cards"], std::chrono::milliseconds(600));
              return {};
            }});
  // The same with the real mouse: each card tilts under the pointer as it is pressed, and the flights back
  // start from a key. The page counts the sheets it opened and the frames it got meanwhile.
  road.add({"flight-by-pointer", std::string(kBoxes) + R"js(
    const t = [];
    let opened = 0;
    let was = false;
    let on = true;
    const tick = (ts) => {
      const f = !!flying();
      if (f) t.push(ts);
      else if (t.length && t[t.length - 1] !== null) t.push(null);
      if (!$('info').hidden && !was) opened++;
      was = !$('info').hidden;
      if (on) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    await sleep(600 + 5 * 2600 + 400);
    on = false;
    await closeSheet();
    const d = [];
    for (let i = 1; i < t.length; i++) if (t[i] !== null && t[i - 1] !== null) d.push(t[i] - t[i - 1]);
    d.sort((a, b) => a - b);
    const at = (q) => Math.round(d[Math.min(d.length - 1, Math.floor(q * d.length))] * 10) / 10;
    return { opened, frames: d.length, median: at(0.5), p95: at(0.95), max: at(1),
             over20: d.filter((v) => v > 20).length, over34: d.filter((v) => v > 34).length };
  )js",
            [](const nlohmann::json& page) -> std::string {
              // A loaded machine may take a press for the sheet still open; none opening is a fault.
              return page.value("opened", 0) > 0 ? "" : "the mouse opened no sheet";
            }});
}

// Removing with the real mouse, three times over, after installs made without a restart: the first press
// arms the link, the second (at the same point: arming never moves the link) removes. Between rounds the
// product is installed again from its sheet.
void remove_by_pointer(Road& road, const Args& args) {
  constexpr const char* kBox = R"js(
const box = (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; };
)js";
  constexpr int kRounds = 3;
  for (int round = 1; round <= kRounds; ++round) {
    const std::string n = std::to_string(round);
    road.add({"remove-press-" + n, std::string(kBox) + R"js(
    await closeSheet();
    await open('jorp2');
    await until('the Remove link', () => shown($('remove')) && !$('remove').disabled &&
                                      !/Press again|Removing/.test(txt($('remove'))));
    // Where the link rests: on a loaded machine the sheet can still be rising into place here.
    await until('the sheet to come to rest', () => $('info').getAnimations({ subtree: true }).every(
        (a) => a.playState !== 'running' || a.effect.getComputedTiming().endTime === Infinity), 5000);
    window.roadRemoveBox = box($('remove'));
    return { box: window.roadRemoveBox };
  )js",
              [&road](const nlohmann::json& page) -> std::string {
                road.click(page["box"]);
                return {};
              }});
    road.add({"remove-armed-" + n, std::string(kBox) + R"js(
    await until('Remove armed', () => /Press again/.test(txt($('remove'))), 5000);
    await sleep(200);
    const b = box($('remove'));
    const was = window.roadRemoveBox;
    return { box: b, moved: Math.abs(b.x - was.x) > 1 || Math.abs(b.y - was.y) > 1 };
  )js",
              [&road](const nlohmann::json& page) -> std::string {
                if (page.value("moved", true)) return "arming moved the Remove link";
                road.click(page["box"]);
                return {};
              }});
    road.add({"removed-" + n,
              R"js(
    await until('JORP 2 to leave the rack', () => !unit('jorp2'), 60000);
    await until('JORP 2 not installed', () => txt($('pillText')) === 'Not installed');
    const out = { units: units(), quiet: txt($('quiet')) };
    if (!)js" + std::string(round < kRounds ? "true" : "false") +
                  R"js() {
      await closeSheet();
      await sleep(900);
      return out;
    }
    // Installed again from the same sheet, without a restart.
    for (let n = 0; n < 3 && shown($('infoAction')) && txt($('infoAction')) === 'Install'; n++) {
      $('infoAction').click();
      await sleep(400);
      await settled('JORP 2 again');
    }
    await until('JORP 2 installed again', () => !shown($('infoAction')) && / is installed\.$/.test(txt($('quiet'))),
                60000);
    out.again = { pill: txt($('pillText')), quiet: txt($('quiet')) };
    return out;
  )js",
              [args, round](const nlohmann::json&) -> std::string {
                const bool there = present(plugin(args.root, kVst3, "JORP 2.vst3"));
                if (round == kRounds && there) return "JORP 2.vst3 is still under the root";
                if (round < kRounds && !there) return "JORP 2.vst3 is not installed again";
                if (!present(plugin(args.root, kVst3, "VEP.vst3"))) return "VEP went with JORP 2";
                return {};
              }});
  }
}

// The steps of the version the build made: welcome to the application's own update.
void first_version(Road& road, const Args& args) {
  road.add({"welcome", R"js(
    await until('the welcome view', () => shown($('sheet')) && /Welcome to ZEV VAND/.test(txt($('sheet'))));
    return { sheet: txt($('sheet')), cards: document.querySelectorAll('#grid .card').length };
  )js",
            [args](const nlohmann::json& page) -> std::string {
              if (page.value("cards", -1) != 0) return "cards before any list";
              // The page's first check waits at the site until the welcome view is pictured.
              std::ofstream(args.gate) << "go\n";
              return {};
            }});

  road.add({"cards",
            R"js(
    await until('the cards', () => card('mapo') && card('fosk') && !shown($('sheet')));
    await until('the prices', () => document.querySelectorAll('#grid .chip').length > 0 &&
                                    [...document.querySelectorAll('#grid .chip')].some((c) => /^\$\d/.test(txt(c))));
    await sleep(800);
    const chips = [...document.querySelectorAll('#grid .cell')].map((c) =>
        [txt(c.querySelector('.name')), txt(c.querySelector('.chip'))]);
    return { chips, units: units(), acct: txt($('signIn')) };
  )js",
            {}});

  flight(road);

  road.add({"signed-in",
            R"js(
    $('signIn').click();
    await until('the account name', () => txt($('acctName')) === 'Mira Kestrel');
    await until('the owned chips', () => txt(card('jorp2').parentElement.querySelector('.chip')) === 'Owned');
    await sleep(500);
    return { name: txt($('acctName')), jorp2: txt(card('jorp2').parentElement.querySelector('.chip')) };
  )js",
            {}});

  // An owned product and a public one, downloaded from the storage hosts and checked.
  road.add({"downloaded", R"js(
    const out = {};
    for (const id of ['jorp2', 'vep']) {
      await open(id);
      if (txt($('infoAction')) !== 'Install') throw new Error(`${id} offers "${txt($('infoAction'))}"`);
      $('infoAction').click();
      await until(`${id}'s download to start`, () => $('infoAction').classList.contains('busy') ||
                                                    txt($('quiet')) !== '');
      out[id] = await settled(`${id}'s download`);
      if (out[id].action !== 'Install') throw new Error(`${id} downloaded to ${JSON.stringify(out[id])}`);
    }
    await sleep(1000);
    return out;
  )js",
            [args](const nlohmann::json&) -> std::string {
              if (present(plugin(args.root, kVst3, "JORP 2.vst3"))) return "JORP 2 is installed before its install";
              return {};
            }});

  road.add({"installed", R"js(
    const out = {};
    for (const id of ['jorp2', 'vep']) {
      if (!shown($('info')) || txt($('infoName')) !== txt(card(id).querySelector('.name'))) await open(id);
      $('infoAction').click();
      // The page's read-back comes once the check after the install has ended.
      await until(`${id}'s install`, () => !shown($('infoAction')) &&
                                            / is installed\.$|still sees/.test(txt($('quiet'))), 60000);
      out[id] = { pill: txt($('pillText')), quiet: txt($('quiet')) };
    }
    return out;
  )js",
            [&road, args](const nlohmann::json& page) -> std::string {
              // The helper is registered (and so started) before the first install goes to it.
              const std::vector<std::string> a = road.answers();
              auto at = [&](const std::string& c) { return std::find(a.begin(), a.end(), c) - a.begin(); };
              if (at("helper_register") >= at("batch"))
                return "the first install went out before the helper was registered";
              if (!present(args.root / "etc/systemd/system/sockets.target.wants" / zv::registration::socket_unit)) {
                return "the helper's socket is not enabled under the root";
              }
              for (const char* name : {"JORP 2.vst3", "VEP.vst3"}) {
                if (!present(plugin(args.root, kVst3, name) / "Contents/Info.plist"))
                  return std::string(name) + " is not installed";
              }
              for (const char* id : {"jorp2", "vep"}) {
                if (page[id].value("pill", "") != "Up to date") return std::string(id) + " is not up to date";
              }
              if (page["vep"].value("quiet", "") != "VEP 1.2.0 is installed.") return "VEP's read-back differs";
              return {};
            }});

  // Signed in, the rack holds what the account owns: JORP 2's unit, not the public VEP's, though both are
  // installed.
  road.add({"rack", R"js(
    await closeSheet();
    await until('JORP 2 in the rack', () => unit('jorp2'));
    await sleep(900);
    return { units: units() };
  )js",
            [](const nlohmann::json& page) -> std::string {
              if (page["units"] != nlohmann::json{"jorp2"}) return "the rack holds " + page["units"].dump();
              return {};
            }});

  remove_by_pointer(road, args);

  // Everything the account owns and has not installed: KELVO 2, ZEV GANTO and the JORP 2 just removed.
  road.add({"install-all", R"js(
    await until('Install all (3)', () => txt($('installAllText')) === 'Install all (3)' && !$('installAll').disabled);
    $('installAll').click();
    await until('Install all to end', () => txt($('installAllText')) === 'All up to date', 90000);
    await until('the toast', () => txt($('toast')) !== '');
    await until('the new units', () => units().length === 3);
    await sleep(800);
    return { units: units(), toast: txt($('toast')) };
  )js",
            [args](const nlohmann::json& page) -> std::string {
              if (page.value("toast", "") != "Everything is installed and up to date.") return "the toast differs";
              if (page["units"] != nlohmann::json{"jorp2", "kelvo2", "zev-ganto"}) return "the rack differs";
              for (const fs::path& p :
                   {plugin(args.root, kVst3, "KELVO 2.vst3"), plugin(args.root, kVst3, "JORP 2.vst3"),
                    args.root / "Applications/ZEV GANTO.app"}) {
                if (!present(p / "Contents/Info.plist")) return p.string() + " is not installed";
              }
              return {};
            }});

  road.add({"update-offered",
            R"js(
    $('tabSettings').click();
    await until('the update row', () => /Version 1\.0\.22 is ready\./.test(txt($('sheet'))));
    await sleep(600);
    return { version: txt($('version')), sheet: txt($('sheet')).slice(0, 400) };
  )js",
            {}});

  road.add({"updating", R"js(
    const button = [...document.querySelectorAll('#sheet button')].find((b) => txt(b) === 'Update');
    if (!button) throw new Error('no Update button');
    button.click();
    await until('the update to install', () => [...document.querySelectorAll('#sheet button')]
        .some((b) => txt(b) === 'Restarting'), 60000);
    return { button: 'Restarting' };
  )js",
            [args](const nlohmann::json&) -> std::string {
              // Installed by the helper over the bundle this process runs from; the restart follows by itself.
              const std::string v = bundle_version(args.root / "Applications/ZEV VAND.app");
              if (v != "1.0.22") return "the installed bundle is at " + v;
              return {};
            }});
}

// The steps of the version the update installed: it starts with the list it had, nothing to check first.
void after_update(Road& road, const Args& args) {
  road.add({"restarted", R"js(
    await until('the version label', () => txt($('version')) !== '');
    await until('the cards', () => card('mapo') && card('fosk'));
    await until('the rack', () => units().length === 3);
    await until('the account', () => txt($('acctName')) === 'Mira Kestrel');
    await sleep(800);
    return { version: txt($('version')), units: units(), name: txt($('acctName')) };
  )js",
            [&road, args](const nlohmann::json& page) -> std::string {
              const nlohmann::json cached = nlohmann::json::parse(road.first_catalog(), nullptr, false);
              if (!cached.is_object() || !cached["refused"].is_null() || cached["rows"].size() != 11) {
                return "the restarted version did not start on the cached list: " + road.first_catalog().substr(0, 300);
              }
              if (page.value("version", "") != "1.0.22") return "the page shows version " + page.value("version", "");
              const nlohmann::json want = {"jorp2", "kelvo2", "zev-ganto"};
              if (page["units"] != want) return "the rack holds " + page["units"].dump();
              std::ofstream(args.out / "done") << ::getpid() << "\n";
              return {};
            }});
}

}  // namespace

int main(int argc, char** argv) {
  // The road's own settings stay, and the port that the stand-in browser it starts reaches the site on.
  constexpr std::string_view kept[] = {"ZV_ROAD_OUT",  "ZV_ROAD_ROOT",      "ZV_ROAD_SOCKET",
                                       "ZV_ROAD_GATE", "ZV_ROAD_SITE_PORT", "ZV_SITE_PORT"};
  zv::codesign::harden_process(kept);
  zv::app::standard_process_start();
  const Args args = from_environment();
  const std::optional<fs::path> bundle = zv::registration::running_bundle();
  if (!bundle) {
    std::fprintf(stderr, "the road runs from an application bundle\n");
    return 2;
  }
  const std::string version = bundle_version(*bundle);

  zv::app::StartOptions options;
  options.args.assign(argv, argv + argc);
  options.handle.net = zv::http::loopback_net(args.port);
  options.handle.open_tool = ZV_DEMO_BROWSER;

  auto env = std::make_shared<zv::install::InstallEnv>();
  env->root_prefix = args.root.string();
  env->running_version = version;
  env->helper = [socket = args.socket](const std::vector<zv::install::HelperField>& fields) {
    return zv::install::helper_call(fields, socket);
  };
  // The demo and test builds' registration, with the root, the socket and the helper's root of this run.
  zv::registration::SystemdSetup setup;
  setup.root = args.root;
  setup.bundle = *bundle;
  setup.run = zv::install::run_root_command;
  setup.running_systemd = false;
  const std::vector<std::string> launcher{std::string(zv::build::tool_socket_activate),
                                          "-l",
                                          args.socket.string(),
                                          (*bundle / zv::registration::bundle_helper_executable).string(),
                                          "--root",
                                          args.root.string()};
  setup.when_enabled = [socket = args.socket, launcher] { zv::registration::start_on_demand(socket, launcher); };
  env->registration.product_version = [] { return std::optional<std::string>("13.0"); };
  env->registration.app_service = [setup] { return zv::registration::systemd_service(setup); };
  env->registration.open_login_items = [] {};
  env->registration.authorize_and_bless = [] { return false; };
  env->registration.legacy_helper = args.root / fs::path(zv::registration::legacy_helper_path).relative_path();
  options.handle.installs = env;

  const bool updated = version != zv::build::app_version;
  options.on_built = [args, version, updated](zv::webview::App& app, const zv::app::Handle&) {
    // Lives as long as the process.
    auto* road = new Road(app, args, version, updated);
    if (updated) {
      after_update(*road, args);
    } else {
      first_version(*road, args);
      if (road->steps() != kFirstSteps) road->fail("setup", "the first version's steps and their numbering differ");
    }
  };
  zv::app::run_app(std::move(options));
}

// The shell in a real WebKitGTK window (run under Xvfb): the page's policy, the bridge's rules, what a page
// that is not the application's own can do, the events, and the files served. Each test builds its own
// page from the files it names, with the real configuration, permissions and dispatcher.
#include <brotli/encode.h>
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include "app/config.h"
#include "app/dispatcher.h"
#include "app/embedded_files.h"
#include "app/run_app.h"
#include "platform/webview/testing/testing.h"
#include "../support.h"

namespace zv::app {
namespace {

namespace wt = webview::testing;
using namespace std::chrono_literals;

std::string brotli(const std::string& bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
  std::string out(size, '\0');
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                        reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// A page's script tells the test it has loaded by calling `ready`, which every test page may call.
constexpr const char* kReadyScript = R"js(
window.violations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  window.violations.push(e.violatedDirective + ' ' + e.blockedURI);
});
window.events = [];
addEventListener('load', () => {
  __VAND__.listen('download', (e) => window.events.push(e));
  __VAND__.listen('account', (e) => window.events.push(e)).then((unlisten) => { window.unlistenAccount = unlisten; });
  __VAND__.invoke('ready');
});
)js";

struct Page {
  std::map<std::string, std::string> files;  // path -> content
  // Runs once the page has called `ready`, on the main thread; must end with `done`.
  std::function<void(webview::App&, std::function<void(std::string)> done)> then;
  // Extra commands of the test, tried before the real dispatcher.
  std::function<bool(webview::Call&)> extra;
};

struct Outcome {
  std::string result;  // what `then` handed to `done`
  int dispatched = 0;  // calls that reached the dispatcher, `ready` aside
  bool timed_out = false;
};

Outcome run_page(Page page) {
  std::vector<std::string> packed;
  std::vector<std::string> paths;
  for (auto& [path, content] : page.files) {
    paths.push_back(path);
    packed.push_back(brotli(content));
  }
  std::vector<webview::EmbeddedFile> table;
  std::size_t i = 0;
  for (auto& [path, content] : page.files) {
    table.push_back({paths[i], packed[i], content.size()});
    ++i;
  }
  webview::Config config = generate_config();
  config.files = table;
  config.permissions.push_back({"allow-ready", {"ready"}, {}});
  config.grants[0].permissions.push_back("allow-ready");

  Outcome outcome;
  testing::TempDir home;
  const Handle handle = testing::headless_handle(home.path().string());
  webview::App* running = nullptr;
  std::atomic<bool> finished = false;
  auto done = [&](std::string r) {
    outcome.result = std::move(r);
    finished = true;
    wt::quit(*running);
  };
  webview::Hooks hooks;
  hooks.invoke = [&](webview::Call& call) {
    if (call.name == "ready") {
      call.responder.reply(nlohmann::json(nullptr));
      page.then(*running, done);
      return true;
    }
    ++outcome.dispatched;
    if (page.extra && page.extra(call)) return true;
    return command_dispatcher(handle, call);
  };
  hooks.setup = [&](webview::Shell&) { return set_main_aspect(handle); };
  auto app = webview::build(config, hooks, {"tests_app_window"}, webview::BuildOptions{.single_instance = false});
  if (!app) {
    ADD_FAILURE() << app.error();
    return outcome;
  }
  running = app->get();
  handle.attach((*app)->shell());
  // The timer outlives this run when the page finishes first, and the next test's loop would fire it: it
  // touches nothing of this run once the run is over.
  auto over = std::make_shared<bool>(false);
  wt::after(**app, 60s, [&, over]() {
    if (*over || finished) return;
    outcome.timed_out = true;
    wt::quit(*running);
  });
  (*app)->run();
  *over = true;
  handle.runtime().wait_idle();
  return outcome;
}

std::string page_with(const std::string& body_html) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"ready.js\"></script></head><body>" +
         body_html + "</body></html>";
}

// Runs `script` in the page and hands its JSON result (or "error: ..." ) on.
void script_then_done(webview::App& app, std::string script, std::function<void(std::string)> done) {
  wt::run_page_script(app, "main", std::move(script),
                      [done](std::expected<std::string, std::string> r) { done(r ? *r : "error: " + r.error()); });
}

nlohmann::json parse(const Outcome& o) {
  EXPECT_FALSE(o.timed_out);
  nlohmann::json j = nlohmann::json::parse(o.result, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << o.result;
  return j;
}

bool has_violation(const nlohmann::json& list, std::string_view directive, std::string_view uri_start) {
  for (const auto& v : list) {
    const std::string s = v.get<std::string>();
    if (s.starts_with(directive) && s.find(uri_start) != std::string::npos) return true;
  }
  return false;
}

TEST(Window, OpensAtTheStageSizeWithTheBridgeAndTheRealCommands) {
  Page page;
  page.files["/index.html"] = page_with("<p id=p>x</p>");
  page.files["/ready.js"] = kReadyScript;
  page.then = [](webview::App& app, auto done) {
    script_then_done(app, R"js(
      const r = {};
      r.size = [innerWidth, innerHeight];
      r.extras = await __VAND__.invoke('extras');
      r.vand = await __VAND__.invoke('vand_state');
      try { await __VAND__.invoke('Extras'); } catch (e) { r.unknown = String(e); }
      try { await __VAND__.invoke('download'); } catch (e) { r.noargs = String(e); }
      r.cancel = await __VAND__.invoke('cancel_download', { extra: true });
      r.frozen = Object.isFrozen(__VAND__);
      return r;)js",
                     done);
  };
  const nlohmann::json r = parse(run_page(page));
  EXPECT_EQ(r["size"], nlohmann::json::array({1376, 768}));
  EXPECT_EQ(r["extras"].dump(), R"({"account":null,"demo":false,"open":null,"platform":"mac","store":{}})");
  EXPECT_EQ(r["vand"]["version"], "1.0.21");
  EXPECT_EQ(r["unknown"], "Command Extras not found");
  EXPECT_EQ(r["noargs"], "invalid args `id` for command `download`: command download missing required key id");
  EXPECT_TRUE(r["cancel"].is_null());
  EXPECT_EQ(r["frozen"], true);
}

TEST(Window, ThePolicyBlocksInlineScriptEvalAndTheNetwork) {
  Page page;
  page.files["/index.html"] = page_with(
      "<script>window.inlineRan = true;</script>"
      "<img id=remote src=\"https://elsewhere.example/pixel.png\">");
  page.files["/ready.js"] = kReadyScript;
  page.then = [](webview::App& app, auto done) {
    script_then_done(app, R"js(
      const r = { inline: window.inlineRan === true };
      try { await fetch('https://elsewhere.example/data'); r.fetch = 'reached'; } catch (e) { r.fetch = 'blocked'; }
      try { await fetch('vand://app/ready.js'); r.own_fetch = 'reached'; } catch (e) { r.own_fetch = 'blocked'; }
      try { r.eval = eval('1 + 1'); } catch (e) { r.eval = 'blocked'; }
      const img = document.getElementById('remote');
      r.image = img.complete && img.naturalWidth > 0;
      await new Promise((res) => setTimeout(res, 100));
      r.violations = window.violations;
      return r;)js",
                     done);
  };
  const nlohmann::json r = parse(run_page(page));
  EXPECT_EQ(r["inline"], false);
  EXPECT_EQ(r["fetch"], "blocked");
  EXPECT_EQ(r["own_fetch"], "blocked");
  EXPECT_EQ(r["eval"], "blocked");
  EXPECT_EQ(r["image"], false);
  // Blocked by the policy, not by chance: each block was reported as a violation of its directive.
  const nlohmann::json& v = r["violations"];
  EXPECT_TRUE(has_violation(v, "script-src", "inline")) << v;
  EXPECT_TRUE(has_violation(v, "script-src", "eval")) << v;
  EXPECT_TRUE(has_violation(v, "connect-src", "https://elsewhere.example")) << v;
  EXPECT_TRUE(has_violation(v, "img-src", "https://elsewhere.example")) << v;
}

TEST(Window, APageThatIsNotTheApplicationsOwnCannotCallACommand) {
  Page page;
  page.files["/index.html"] = page_with("");
  page.files["/ready.js"] = kReadyScript;
  const std::string outside = R"html(<!doctype html><html><body><script>
    const post = (m) => window.webkit.messageHandlers.vand.postMessage(m).then((a) => JSON.parse(a));
    window.result = (async () => ({
      bridge: typeof window.__VAND__,
      extras: await post(JSON.stringify({ cmd: 'extras' })),
      unknown: await post(JSON.stringify({ cmd: 'no_such_command' })),
      ready: await post(JSON.stringify({ cmd: 'ready' })),
      drag: await post(JSON.stringify({ shell: 'start_dragging' })),
    }))();
  </script></body></html>)html";
  page.then = [outside](webview::App& app, auto done) {
    wt::load_outside_page(app, "main", outside, "https://elsewhere.example/");
    // Wait for the stranger's page to be in place, then read what its calls got.
    auto poll = std::make_shared<std::function<void(int)>>();
    *poll = [&app, done, poll](int left) {
      wt::run_page_script(app, "main",
                          "return location.href === 'https://elsewhere.example/' ? await window.result : null;",
                          [&app, done, poll, left](std::expected<std::string, std::string> r) {
                            if (r && *r != "null") return done(*r);
                            if (left == 0) return done("error: the outside page never loaded");
                            wt::after(app, 50ms, [poll, left]() { (*poll)(left - 1); });
                          });
    };
    (*poll)(100);
  };
  const Outcome o = run_page(page);
  const nlohmann::json r = parse(o);
  EXPECT_EQ(r["bridge"], "undefined");
  EXPECT_EQ(r["extras"], nlohmann::json({{"ok", false}, {"error", "Command extras not allowed by ACL"}}));
  EXPECT_EQ(r["unknown"], nlohmann::json({{"ok", false}, {"error", "Command no_such_command not allowed by ACL"}}));
  EXPECT_EQ(r["ready"], nlohmann::json({{"ok", false}, {"error", "Command ready not allowed by ACL"}}));
  EXPECT_EQ(r["drag"], nlohmann::json({{"ok", false}, {"error", "Command shell:start_dragging not allowed by ACL"}}));
  EXPECT_EQ(o.dispatched, 0);
}

// The page is the application, not a document: a right click opens no menu, and neither a reload key nor
// a script's reload starts the page over.
TEST(Window, NoBrowserMenuAndNoReload) {
  Page page;
  page.files["/index.html"] = page_with("<p style=\"margin:0;height:400px\">text <a href=\"index.html\">link</a></p>");
  page.files["/ready.js"] = kReadyScript;
  int popups = -1;
  page.then = [&popups](webview::App& app, auto done) {
    wt::mouse_button(app, "main", 60, 60, 3, true);
    wt::mouse_button(app, "main", 60, 60, 3, false);
    wt::after(app, 700ms, [&app, &popups, done]() {
      popups = wt::visible_popups();
      wt::run_page_script(app, "main", "window.marker = 'kept'; return null;", [&app, done](auto) {
        wt::key(app, "main", GDK_KEY_F5, 0);
        wt::key(app, "main", GDK_KEY_r, GDK_CONTROL_MASK);
        script_then_done(app, R"js(
          location.reload();
          await new Promise((res) => setTimeout(res, 700));
          return { marker: window.marker === 'kept', href: location.href };)js",
                         done);
      });
    });
  };
  const nlohmann::json r = parse(run_page(page));
  EXPECT_EQ(popups, 0);
  EXPECT_EQ(r["marker"], true) << r;
  EXPECT_EQ(r["href"], "vand://app/index.html");
}

// Runs `then` once `ready()` holds, looking every 20 ms; after 30 s it runs `then` anyway.
void when(webview::App& app, std::function<bool()> ready, std::function<void()> then, int tries = 1500) {
  if (tries == 0 || ready()) return then();
  wt::after(app, 20ms, [&app, ready = std::move(ready), then = std::move(then), tries]() mutable {
    when(app, std::move(ready), std::move(then), tries - 1);
  });
}

// With no window manager (Xvfb) GTK moves the window itself until the button goes up: a move begun after a
// tap's release would carry the window along with the pointer, as the glued title strip did.
TEST(Window, ATapOnADragRegionStartsNoMoveAndADragMovesTheWindow) {
  Page page;
  page.files["/index.html"] = page_with(
      "<link rel=\"stylesheet\" href=\"strip.css\"><div id=\"strip\" data-window-drag></div>"
      "<p>text</p><script src=\"ups.js\"></script>");
  page.files["/strip.css"] = "#strip { height: 80px; }";  // the policy allows no inline style
  page.files["/ups.js"] = "window.ups = 0; addEventListener('mouseup', () => { window.ups += 1; });";
  page.files["/ready.js"] = kReadyScript;
  struct Seen {
    int drags = 0;
    int drags_after_tap = -1;
    std::optional<std::pair<int, int>> start, after_tap, end;
  } seen;
  page.then = [&seen](webview::App& app, auto done) {
    wt::observe_answers(app, [&seen](const std::string& command, bool, const std::string&) {
      if (command == "shell:start_dragging") ++seen.drags;
    });
    seen.start = wt::window_position(app, "main");
    // A tap: press and release within one turn of the loop, then the pointer moves on with no button.
    wt::mouse_button(app, "main", 100, 30, 1, true);
    wt::mouse_button(app, "main", 100, 30, 1, false);
    const char* released = "while (window.ups < 1) await new Promise((r) => setTimeout(r, 10)); return null;";
    wt::run_page_script(app, "main", released, [&app, &seen, done](auto) {
      wt::mouse_move(app, "main", 300, 200);
      wt::after(app, 300ms, [&app, &seen, done]() {
        seen.after_tap = wt::window_position(app, "main");
        seen.drags_after_tap = seen.drags;
        // A drag: press (away from the tap, so that it is no double click), move with the button held,
        // and once the move has begun, move on and let go.
        wt::mouse_button(app, "main", 400, 30, 1, true);
        wt::after(app, 50ms, [&app, &seen, done]() {
          wt::mouse_move(app, "main", 410, 40);
          when(
              app, [&seen] { return seen.drags > seen.drags_after_tap; },
              [&app, &seen, done]() {
                wt::after(app, 100ms, [&app, &seen, done]() {
                  wt::mouse_move(app, "main", 460, 80);
                  wt::after(app, 100ms, [&app, &seen, done]() {
                    // The move holds the pointer until the release, which therefore never reaches the page.
                    wt::mouse_button(app, "main", 460, 80, 1, false);
                    when(
                        app, [&app, &seen] { return wt::window_position(app, "main") != seen.start; },
                        [&app, &seen, done]() {
                          seen.end = wt::window_position(app, "main");
                          done("null");
                        },
                        250);
                  });
                });
              });
        });
      });
    });
  };
  const Outcome outcome = run_page(page);
  EXPECT_FALSE(outcome.timed_out);
  ASSERT_TRUE(seen.start && seen.after_tap && seen.end);
  EXPECT_EQ(seen.drags_after_tap, 0);
  EXPECT_EQ(*seen.after_tap, *seen.start) << "the tap carried the window along";
  EXPECT_EQ(seen.drags, 1);
  EXPECT_NE(*seen.end, *seen.start) << "the drag did not move the window";
}

// Runs the steps one after the other; each calls its `next` when it is done.
using Step = std::function<void(std::function<void()> next)>;
void run_steps(std::shared_ptr<std::vector<Step>> steps, std::size_t i = 0) {
  if (i < steps->size()) (*steps)[i]([steps, i]() { run_steps(steps, i + 1); });
}

// The window draws its own title bar over the page, under a window manager as on a desktop: the manager
// frames it with nothing (the window is exactly the page), the window buttons sit at the configured inset
// and answer a real pointer, the edges still resize the window, and the page's title strip still moves it.
TEST(Window, TheTitleBarLiesOverThePageWithItsButtonsAtTheInset) {
  Page page;
  page.files["/index.html"] = page_with(
      "<link rel=\"stylesheet\" href=\"strip.css\"><div id=\"strip\" data-window-drag></div>"
      "<script src=\"downs.js\"></script>");
  page.files["/strip.css"] = "body { margin: 0; } #strip { height: 18px; }";
  page.files["/downs.js"] = "window.downs = 0; addEventListener('mousedown', () => { window.downs += 1; });";
  page.files["/ready.js"] = kReadyScript;
  const webview::Point inset = *generate_config().windows[0].buttons_inset;
  // The buttons' centres: 12-point circles, 8 points apart, from the inset on.
  const int y = static_cast<int>(inset.y) + 6;
  const int close_x = static_cast<int>(inset.x) + 6, minimize_x = close_x + 20;
  struct Seen {
    std::string wm;
    std::optional<wt::ScreenBox> outer, inner, after_resize;
    std::optional<std::pair<int, int>> start, moved;
    int drags = 0;
    bool minimized = false, shown_again = false;
    std::string page_downs;
  } seen;
  page.then = [&](webview::App& app, auto done) {
    webview::App* a = &app;
    wt::observe_answers(app, [&seen](const std::string& command, bool, const std::string&) {
      if (command == "shell:start_dragging") ++seen.drags;
    });
    auto state = [a](unsigned bit) { return (wt::window_state(*a, "main") & bit) != 0; };
    auto click = [a](int x, int y) {
      wt::mouse_button(*a, "main", x, y, 1, true);
      wt::mouse_button(*a, "main", x, y, 1, false);
    };
    auto wait = [a](std::function<bool()> ready) -> Step {
      return [a, ready](std::function<void()> next) { when(*a, ready, next, 250); };
    };
    auto pause = [a](std::chrono::milliseconds t) -> Step {
      return [a, t](std::function<void()> next) { wt::after(*a, t, next); };
    };
    auto steps = std::make_shared<std::vector<Step>>(std::vector<Step>{
        wait([] { return !wt::window_manager().empty(); }),
        pause(300ms),
        [&seen, a](auto next) {
          seen.wm = wt::window_manager();
          seen.outer = wt::outer_box(*a, "main");
          seen.inner = wt::page_box(*a, "main");
          // The right edge, pulled 100 points in (first, while the whole window is on the screen).
          const int w = seen.inner ? seen.inner->width : 0;
          wt::mouse_button(*a, "main", w - 2, 300, 1, true);
          wt::after(*a, 50ms, [a, w, next]() {
            wt::mouse_move(*a, "main", w - 50, 300);
            wt::after(*a, 100ms, [a, w, next]() {
              wt::mouse_move(*a, "main", w - 102, 300);
              wt::after(*a, 100ms, [a, w, next]() {
                wt::mouse_button(*a, "main", w - 102, 300, 1, false);
                next();
              });
            });
          });
        },
        wait([a, &seen] { return wt::page_box(*a, "main") != seen.inner; }),
        pause(200ms),
        [&seen, a](auto next) {
          seen.after_resize = wt::page_box(*a, "main");
          seen.start = wt::window_position(*a, "main");
          // A drag on the title strip.
          wt::mouse_button(*a, "main", 300, 8, 1, true);
          wt::after(*a, 50ms, [a, next]() {
            wt::mouse_move(*a, "main", 310, 12);
            next();
          });
        },
        wait([&seen] { return seen.drags > 0; }),
        pause(100ms),
        [a](auto next) {
          wt::mouse_move(*a, "main", 380, 60);
          wt::after(*a, 100ms, [a, next]() {
            wt::mouse_button(*a, "main", 380, 60, 1, false);
            next();
          });
        },
        wait([a, &seen] { return wt::window_position(*a, "main") != seen.start; }),
        pause(200ms),
        [&seen, a, click, minimize_x, y](auto next) {
          seen.moved = wt::window_position(*a, "main");
          click(minimize_x, y);
          next();
        },
        wait([state] { return state(GDK_WINDOW_STATE_ICONIFIED); }),
        [&seen, a, state](auto next) {
          seen.minimized = state(GDK_WINDOW_STATE_ICONIFIED);
          a->shell().window("main")->unminimize();
          a->shell().window("main")->focus();
          next();
        },
        wait([state] { return !state(GDK_WINDOW_STATE_ICONIFIED); }),
        pause(300ms),
        [&seen, a, state](auto next) {
          seen.shown_again = !state(GDK_WINDOW_STATE_ICONIFIED);
          wt::run_page_script(*a, "main", "return window.downs;", [&seen, next](auto r) {
            seen.page_downs = r ? *r : r.error();
            next();
          });
        },
        // The last button closes the window, which ends the run.
        [click, close_x, y](auto) { click(close_x, y); },
    });
    run_steps(steps);
    (void)done;
  };
  const Outcome outcome = run_page(page);
  EXPECT_FALSE(outcome.timed_out) << "the close button did not close the window";
  EXPECT_FALSE(seen.wm.empty()) << "no window manager runs";
  ASSERT_TRUE(seen.outer && seen.inner);
  EXPECT_EQ(*seen.outer, *seen.inner) << "the window manager draws a frame around the page";
  EXPECT_EQ(seen.inner->width, 1376);
  EXPECT_EQ(seen.inner->height, 768);
  EXPECT_GT(seen.drags, 0);
  EXPECT_NE(seen.moved, seen.start) << "the title strip did not move the window";
  ASSERT_TRUE(seen.after_resize);
  EXPECT_LT(seen.after_resize->width, seen.inner->width) << "the right edge did not resize the window";
  EXPECT_TRUE(seen.minimized);
  EXPECT_TRUE(seen.shown_again);
  // Only the strip's press reached the page; the buttons and the edge took theirs.
  EXPECT_EQ(seen.page_downs, "1");
}

// The application's own page, its joined script and pictures, with the test's ready script added to its
// head. The first run's check, which would reach for the network, is answered as offline.
Page own_page() {
  Page page;
  for (const webview::EmbeddedFile& f : embedded_files()) {
    page.files[std::string(f.path)] = *webview::embedded_file(embedded_files(), f.path);
  }
  std::string& index = page.files["/index.html"];
  index.insert(index.find("</head>"), "<script src=\"ready.js\"></script>");
  page.files["/ready.js"] = kReadyScript;
  page.extra = [](webview::Call& call) {
    if (call.name != "refresh") return false;
    call.responder.reply(nlohmann::json{{"refused", "No product info yet."},
                                        {"refused_kind", "first_run"},
                                        {"notice", "VAND could not reach the site."},
                                        {"notice_kind", "offline"},
                                        {"rows", nlohmann::json::array()}});
    return true;
  };
  return page;
}

// How many pixels of each window button's middle (7 x 7 pixels) are drawn darker than the button's own
// colour, as its symbol is: the close, minimise and zoom button in turn. `buttons` is the row of the three
// on the screen.
std::vector<int> symbol_pixels(const wt::ScreenBox& buttons) {
  const std::vector<std::uint8_t> px = wt::screen_pixels(buttons);
  std::vector<int> counts;
  if (px.size() != static_cast<std::size_t>(buttons.width * buttons.height * 3)) return counts;
  auto at = [&](int x, int y) { return px.data() + (y * buttons.width + x) * 3; };
  for (int b = 0; b < 3; ++b) {
    const int cx = 6 + 20 * b, cy = 6;
    // The button's colour, near its rim, where no symbol reaches.
    const std::uint8_t* rim = at(cx, cy - 5);
    const int own = rim[0] + rim[1] + rim[2];
    int dark = 0;
    for (int y = cy - 3; y <= cy + 3; ++y)
      for (int x = cx - 3; x <= cx + 3; ++x) {
        const std::uint8_t* p = at(x, y);
        if ((p[0] + p[1] + p[2]) * 4 < own * 3) ++dark;
      }
    counts.push_back(dark);
  }
  return counts;
}

// The zoom button, pressed with the real pointer under a window manager, takes the largest size of the
// stage's ratio that fits the work area (which it fills across or down) so that the page shows no band,
// and a second press puts the window back where and as large as it was. On a screen of the stage's shape
// and, through the test's own entries, on a tall and on a very wide one. Under the pointer the buttons
// show their symbols.
TEST(Window, TheZoomButtonKeepsTheStagesRatioAndASecondPressRestores) {
  Page page = own_page();
  const webview::Point inset = *generate_config().windows[0].buttons_inset;
  // Static: the steps below use them without capturing them.
  static const int y = static_cast<int>(inset.y) + 6, zoom_x = static_cast<int>(inset.x) + 46;
  struct Seen {
    std::optional<wt::ScreenBox> area, before, zoomed, restored;
    std::vector<int> hovered, away;
    std::string stage;
  } seen;
  page.then = [&](webview::App& app, auto) {
    webview::App* a = &app;
    auto click = [a](int x, int y) {
      wt::mouse_button(*a, "main", x, y, 1, true);
      wt::mouse_button(*a, "main", x, y, 1, false);
    };
    auto row = [a, inset]() {
      const wt::ScreenBox p = wt::page_box(*a, "main").value_or(wt::ScreenBox{});
      return wt::ScreenBox{p.x + static_cast<int>(inset.x), p.y + static_cast<int>(inset.y), 52, 12};
    };
    auto wait = [a](std::function<bool()> ready) -> Step {
      return [a, ready](std::function<void()> next) { when(*a, ready, next, 250); };
    };
    auto pause = [a](std::chrono::milliseconds t) -> Step {
      return [a, t](std::function<void()> next) { wt::after(*a, t, next); };
    };
    // Waits until the page's box has held still for a moment after it changed from `from`.
    auto settled = [a](std::optional<wt::ScreenBox>* from) -> Step {
      return [a, from](std::function<void()> next) {
        when(
            *a, [a, from] { return wt::page_box(*a, "main") != *from; },
            [a, next]() {
              auto last = std::make_shared<std::optional<wt::ScreenBox>>(wt::page_box(*a, "main"));
              auto still = std::make_shared<int>(0);
              when(
                  *a,
                  [a, last, still] {
                    const auto now = wt::page_box(*a, "main");
                    *still = now == *last ? *still + 1 : 0;
                    *last = now;
                    return *still >= 10;
                  },
                  next, 250);
            },
            250);
      };
    };
    auto steps = std::make_shared<std::vector<Step>>(std::vector<Step>{
        wait([] { return !wt::window_manager().empty(); }),
        pause(500ms),
        [&seen, a](auto next) {
          seen.area = wt::work_area(*a, "main");
          seen.before = wt::page_box(*a, "main");
          wt::mouse_move(*a, "main", zoom_x, y);
          next();
        },
        pause(400ms),
        [&seen, a, row](auto next) {
          seen.hovered = symbol_pixels(row());
          wt::mouse_move(*a, "main", 600, 400);
          next();
        },
        pause(400ms),
        [&seen, click, row](auto next) {
          seen.away = symbol_pixels(row());
          click(zoom_x, y);
          next();
        },
        settled(&seen.before),
        pause(300ms),
        [&seen, a](auto next) {
          seen.zoomed = wt::page_box(*a, "main");
          // The page lays the stage out again after the window has settled, later on a busy machine: a band
          // counts when it is still there after a few seconds of frames.
          wt::run_page_script(*a, "main", R"js(
            const bands = () => {
              const r = document.getElementById('stage').getBoundingClientRect();
              return [r.left, r.top, innerWidth - r.right, innerHeight - r.bottom].map((v) => Math.round(v * 10) / 10);
            };
            const until = performance.now() + 5000;
            let seen = bands();
            while (seen.some((v) => Math.abs(v) > 1) && performance.now() < until) {
              await new Promise((resolve) => requestAnimationFrame(resolve));
              seen = bands();
            }
            return seen;)js",
                              [&seen, next](auto r) {
                                seen.stage = r ? *r : r.error();
                                next();
                              });
        },
        [click](auto next) {
          click(zoom_x, y);
          next();
        },
        settled(&seen.zoomed),
        pause(300ms),
        [&seen, a](auto) {
          seen.restored = wt::page_box(*a, "main");
          wt::close_window(*a, "main");
        },
    });
    run_steps(steps);
  };
  const Outcome outcome = run_page(page);
  EXPECT_FALSE(outcome.timed_out);
  ASSERT_TRUE(seen.area && seen.before && seen.zoomed && seen.restored);
  const wt::ScreenBox& area = *seen.area;
  const wt::ScreenBox& z = *seen.zoomed;
  const std::string shown = std::to_string(z.x) + "," + std::to_string(z.y) + " " + std::to_string(z.width) + "x" +
                            std::to_string(z.height) + " in the work area " + std::to_string(area.x) + "," +
                            std::to_string(area.y) + " " + std::to_string(area.width) + "x" +
                            std::to_string(area.height);
  // The stage's ratio within a pixel, whichever side was fitted.
  EXPECT_LE(std::abs(z.width * 768.0 / 1376.0 - z.height), 1.0) << shown;
  const bool across = z.x == area.x && z.width == area.width;
  const bool down = z.y == area.y && z.height == area.height;
  EXPECT_TRUE(across || down) << "the zoomed window fills neither the work area's width nor its height: " << shown;
  EXPECT_TRUE(z.x >= area.x && z.y >= area.y && z.x + z.width <= area.x + area.width &&
              z.y + z.height <= area.y + area.height)
      << shown;
  // The stage reaches every edge of the page: no band.
  const nlohmann::json bands = nlohmann::json::parse(seen.stage, nullptr, false);
  ASSERT_TRUE(bands.is_array()) << seen.stage;
  for (const auto& b : bands) EXPECT_LE(std::abs(b.get<double>()), 1.0) << "a band around the stage: " << seen.stage;
  EXPECT_EQ(*seen.restored, *seen.before) << "the second press did not put the window back";
  // Each button shows its symbol under the pointer, and none without it.
  ASSERT_EQ(seen.hovered.size(), 3u);
  ASSERT_EQ(seen.away.size(), 3u);
  for (int b = 0; b < 3; ++b) {
    EXPECT_GE(seen.hovered[b], 4) << "button " << b << " shows no symbol under the pointer";
    EXPECT_EQ(seen.away[b], 0) << "button " << b << " shows a symbol without the pointer";
  }
}

TEST(Window, NavigationAwayAndNewWindowsAreRefused) {
  Page page;
  page.files["/index.html"] = page_with(
      "<a id=out href=\"https://elsewhere.example/\">out</a>"
      "<a id=blank href=\"https://elsewhere.example/\" target=\"_blank\">new</a>");
  page.files["/ready.js"] = kReadyScript;
  std::string uri_after;
  page.then = [&uri_after](webview::App& app, auto done) {
    script_then_done(app, R"js(
      const r = {};
      r.opened = window.open('https://elsewhere.example/') === null;
      document.getElementById('blank').click();
      document.getElementById('out').click();
      location.href = 'https://elsewhere.example/';
      await new Promise((res) => setTimeout(res, 600));
      r.href = location.href;
      return r;)js",
                     [&app, done, &uri_after](std::string r) {
                       uri_after = wt::current_uri(app, "main");
                       done(r);
                     });
  };
  const nlohmann::json r = parse(run_page(page));
  EXPECT_EQ(r["opened"], true);
  EXPECT_EQ(r["href"], "vand://app/index.html");
  EXPECT_EQ(uri_after, "vand://app/index.html");
}

TEST(Window, MessagesNotOfTheBridgesShapeAreRejectedWithAText) {
  Page page;
  page.files["/index.html"] = page_with("");
  page.files["/ready.js"] = kReadyScript;
  page.then = [](webview::App& app, auto done) {
    script_then_done(app, R"js(
      const post = (m) => window.webkit.messageHandlers.vand.postMessage(m).then((a) => JSON.parse(a).error);
      const r = {};
      r.number = await post(42);
      r.object = await post({ cmd: 'extras' });
      r.text = await post('not json');
      r.list = await post('[1, 2]');
      r.no_cmd = await post('{}');
      r.cmd_number = await post('{"cmd": 5}');
      r.surrogate = await post('{"cmd": "extras", "args": {"x": "\\ud800"}}');
      r.bytes = await post('{"cmd": "download", "raw": [1, 300]}');
      r.shell_number = await post('{"shell": 7}');
      r.shell_unknown = await post('{"shell": "explode"}');
      r.after = await __VAND__.invoke('extras');
      return r;)js",
                     done);
  };
  const nlohmann::json r = parse(run_page(page));
  const std::string not_json = "The page message is not a bridge call: it is not JSON text.";
  EXPECT_EQ(r["number"], not_json);
  EXPECT_EQ(r["object"], not_json);
  EXPECT_EQ(r["text"], not_json);
  EXPECT_EQ(r["surrogate"], not_json);
  EXPECT_EQ(r["list"], "The page message is not a bridge call: it is not a JSON object.");
  EXPECT_EQ(r["no_cmd"], "The page message is not a bridge call: it names no command.");
  EXPECT_EQ(r["cmd_number"], "The page message is not a bridge call: it names no command.");
  EXPECT_EQ(r["bytes"], "The page message is not a bridge call: its byte payload is not a list of bytes.");
  EXPECT_EQ(r["shell_number"], "The page message is not a bridge call: its shell operation is not a text.");
  EXPECT_EQ(r["shell_unknown"], "Command shell:explode not found");
  EXPECT_EQ(r["after"]["platform"], "mac");
}

TEST(Window, RepliesKeepTheirTextAndAnUnwritableReplyIsARejection) {
  Page page;
  page.files["/index.html"] = page_with("");
  page.files["/ready.js"] = kReadyScript;
  page.extra = [](webview::Call& call) {
    if (call.name == "unwritable")
      call.responder.reply(nlohmann::json{{"name", std::string("\xff")}});
    else if (call.name == "wide")
      call.responder.reply(nlohmann::json("caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x8e\xb8 </script>"));
    else if (call.name == "refuse")
      call.responder.reject("VAND could not do it.");
    else if (call.name == "bytes")
      call.responder.reply(nlohmann::json(std::get<webview::Bytes>(call.args).data));
    else
      return false;
    return true;
  };
  page.then = [](webview::App& app, auto done) {
    script_then_done(app, R"js(
      const r = {};
      try { await __VAND__.invoke('unwritable'); } catch (e) { r.unwritable = e; }
      r.wide = await __VAND__.invoke('wide');
      try { await __VAND__.invoke('refuse'); } catch (e) { r.refuse = String(e); r.refuse_type = typeof e; }
      r.bytes = await __VAND__.invoke('bytes', new Uint8Array([0, 7, 255]));
      return r;)js",
                     done);
  };
  const nlohmann::json r = parse(run_page(page));
  EXPECT_EQ(r["unwritable"], "[json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF");
  EXPECT_EQ(r["wide"], "caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x8e\xb8 </script>");
  EXPECT_EQ(r["refuse"], "VAND could not do it.");
  EXPECT_EQ(r["refuse_type"], "string");
  EXPECT_EQ(r["bytes"], nlohmann::json::array({0, 7, 255}));
}

TEST(Window, EventsFromAnyThreadReachTheListeners) {
  Page page;
  page.files["/index.html"] = page_with("");
  page.files["/ready.js"] = kReadyScript;
  page.then = [](webview::App& app, auto done) {
    webview::Shell* s = &app.shell();
    std::thread([s]() {
      s->emit("download", nlohmann::json{{"id", "mapo"}, {"phase", "download"}, {"done", 10}, {"total", 20}});
      s->emit("account", nlohmann::json{{"account", nullptr}, {"message", "Signed out \xe2\x80\x94 bye \xe2\x80\xa9"}});
      s->emit("vand-download", nlohmann::json{{"phase", "check"}});
    }).join();
    script_then_done(app, R"js(
      for (let i = 0; i < 100 && window.events.length < 2; ++i) await new Promise((res) => setTimeout(res, 20));
      window.unlistenAccount();
      return window.events;)js",
                     done);
  };
  const nlohmann::json r = parse(run_page(page));
  ASSERT_EQ(r.size(), 2u) << r;
  EXPECT_EQ(r[0]["event"], "download");
  EXPECT_EQ(r[0]["payload"]["done"], 10);
  EXPECT_EQ(r[1]["event"], "account");
  EXPECT_EQ(r[1]["payload"]["message"], "Signed out \xe2\x80\x94 bye \xe2\x80\xa9");
}

TEST(Window, TheApplicationsOwnPageRunsItsJoinedScriptUnderThePolicy) {
  // The welcome view and the version label are drawn only once the script has run, in the head, as a
  // classic script.
  Page page = own_page();
  page.then = [](webview::App& app, auto done) {
    script_then_done(app, R"js(
      for (let i = 0; i < 200 && !document.querySelector('#sheet .welcome button'); i++) {
        await new Promise((res) => setTimeout(res, 25));
      }
      return {
        head: document.querySelector('#sheet .sheet-head')?.textContent ?? null,
        version: document.getElementById('version').textContent,
        type: document.querySelector('script[src="app.js"]').type,
        in_head: document.head.contains(document.querySelector('script[src="app.js"]')),
        violations: window.violations,
      };)js",
                     done);
  };
  const nlohmann::json r = parse(run_page(page));
  EXPECT_EQ(r["head"], "Welcome to ZEV VAND");
  EXPECT_EQ(r["version"], "1.0.21");
  EXPECT_EQ(r["type"], "");
  EXPECT_EQ(r["in_head"], true);
  EXPECT_EQ(r["violations"], nlohmann::json::array());
}

TEST(Window, ServesTheTablesFilesWithTheirTypesAndNothingElse) {
  // A 1 x 1 PNG.
  const std::string png(
      "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
      "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae"
      "B`\x82",
      70);
  Page page;
  page.files["/index.html"] = page_with(
      "<link rel=stylesheet href=\"style.css\"><img id=good src=\"img/dot.png\">"
      "<img id=bad src=\"img/none.png\"><p id=p>x</p>");
  page.files["/style.css"] = "#p { color: rgb(1, 2, 3); }";
  page.files["/img/dot.png"] = png;
  page.files["/ready.js"] = kReadyScript;
  page.then = [](webview::App& app, auto done) {
    script_then_done(app, R"js(
      const loaded = (img) => new Promise((res) => {
        if (img.complete) return res(img.naturalWidth > 0);
        img.onload = () => res(true);
        img.onerror = () => res(false);
      });
      return {
        type: document.contentType,
        colour: getComputedStyle(document.getElementById('p')).color,
        good: await loaded(document.getElementById('good')),
        bad: await loaded(document.getElementById('bad')),
      };)js",
                     done);
  };
  const nlohmann::json r = parse(run_page(page));
  EXPECT_EQ(r["type"], "text/html");
  EXPECT_EQ(r["colour"], "rgb(1, 2, 3)");
  EXPECT_EQ(r["good"], true);
  EXPECT_EQ(r["bad"], false);
}

// How many of `px` (three bytes a pixel) are not of the tooltip test page's colour.
int off_page(const std::vector<std::uint8_t>& px) {
  int count = 0;
  for (std::size_t i = 0; i + 2 < px.size(); i += 3)
    if (std::abs(px[i] - 232) > 6 || std::abs(px[i + 1] - 228) > 6 || std::abs(px[i + 2] - 220) > 6) ++count;
  return count;
}

// Without a compositing window manager the page under a tooltip must be drawn again once the tooltip goes:
// the web view, asked to draw that place alone, painted nothing there, and the window's background
// stayed in the tooltip's shape until the page next changed that place.
TEST(Window, ThePageIsDrawnAgainWhereATooltipWas) {
  Page page;
  page.files["/index.html"] =
      page_with("<link rel=\"stylesheet\" href=\"tip.css\"><div id=\"tab\" title=\"ZEV VAND update ready\"></div>");
  page.files["/tip.css"] =
      "html, body { margin: 0; height: 100%; background: rgb(232, 228, 220); }"
      "#tab { position: absolute; left: 200px; top: 100px; width: 120px; height: 30px; background: rgb(200, 50, "
      "50); }";
  page.files["/ready.js"] = kReadyScript;
  struct Seen {
    bool shown = false, hidden = false;
    std::optional<wt::ScreenBox> under;
    std::vector<std::uint8_t> before, after;
  } seen;
  page.then = [&seen](webview::App& app, auto done) {
    webview::App* a = &app;
    const std::optional<wt::ScreenBox> box = wt::page_box(app, "main");
    if (!box) return done("null");
    // Below the element, where the tooltip shows, down to well past its height.
    seen.under = wt::ScreenBox{box->x + 100, box->y + 131, 400, 170};
    auto steps = std::make_shared<std::vector<Step>>(std::vector<Step>{
        [a, &seen](auto next) {
          when(
              *a, [&seen] { return off_page(wt::screen_pixels(*seen.under)) == 0; }, next, 500);
        },
        [&seen](auto next) {
          seen.before = wt::screen_pixels(*seen.under);
          next();
        },
        [a](auto next) {
          wt::mouse_move(*a, "main", 258, 113);
          wt::after(*a, 100ms, [a, next]() {
            wt::mouse_move(*a, "main", 260, 115);
            next();
          });
        },
        [a](auto next) {
          when(
              *a, [] { return wt::visible_popups() > 0; }, next, 400);
        },
        [a, &seen](auto next) {
          seen.shown = wt::visible_popups() > 0;
          wt::after(*a, 300ms, [a, next]() {
            wt::mouse_move(*a, "main", 800, 600);
            next();
          });
        },
        [a](auto next) {
          when(
              *a, [] { return wt::visible_popups() == 0; }, next, 400);
        },
        [a, &seen](auto next) {
          seen.hidden = wt::visible_popups() == 0;
          wt::after(*a, 1000ms, next);
        },
        [&seen, done](auto) {
          seen.after = wt::screen_pixels(*seen.under);
          done("null");
        },
    });
    run_steps(steps);
  };
  const Outcome outcome = run_page(page);
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_TRUE(seen.shown) << "no tooltip showed";
  EXPECT_TRUE(seen.hidden) << "the tooltip did not go";
  ASSERT_FALSE(seen.after.empty());
  EXPECT_EQ(off_page(seen.before), 0) << "the page was not drawn before the tooltip";
  EXPECT_EQ(off_page(seen.after), 0) << "pixels not of the page where the tooltip was";
}

}  // namespace
}  // namespace zv::app

// What tests may do with a running application beyond what the application itself asks: read the page,
// take its picture, put a stranger's page in a window, and watch the answers that reach the page. Every
// callback runs on the main thread.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <cstdint>

#include "platform/webview/webview.h"

namespace zv::webview::testing {

// Called each time an answer is handed to a page: the command, whether it is a reply, and its JSON text.
using AnswerObserver = std::function<void(const std::string& command, bool ok, const std::string& json)>;
void observe_answers(App& app, AnswerObserver observer);

// Runs `body` as the body of an async function in the page of the window `label`; `done` receives the JSON
// text of what it returned, or the text of what it threw.
using ScriptDone = std::function<void(std::expected<std::string, std::string>)>;
void run_page_script(App& app, std::string_view label, std::string body, ScriptDone done);

// Calls `done` once the window's web view has been drawn without the cover over it (on the next draw when
// it has none).
void on_uncovered(App& app, std::string_view label, std::function<void()> done);

// Writes a PNG picture of the page's visible area.
void snapshot_png(App& app, std::string_view label, std::filesystem::path file,
                  std::function<void(std::expected<void, std::string>)> done);

// Replaces the window's page with `html` as if it came from `base_uri`, past the navigation rule.
void load_outside_page(App& app, std::string_view label, std::string html, std::string base_uri);

// The address the window's web view shows now.
std::string current_uri(App& app, std::string_view label);

// Closes the window as its close button would. From any thread.
void close_window(App& app, std::string_view label);

// Runs `fn` on the main thread after `delay`. From any thread.
void after(App& app, std::chrono::milliseconds delay, std::function<void()> fn);

// Ends the event loop; `run` returns. From any thread.
void quit(App& app);

// Input as from a real device (XTest; X11 only), at a point of the window's page. Main thread.
// `press` false releases. A button event at another point than the last one moves the pointer there first.
void mouse_button(App& app, std::string_view label, int x, int y, unsigned button, bool press);
// Moves the pointer to a point of the window's page; buttons stay as they are. Main thread.
void mouse_move(App& app, std::string_view label, int x, int y);
// Where the window is on the screen now. Main thread.
std::optional<std::pair<int, int>> window_position(App& app, std::string_view label);
// A box on the screen, in pixels.
struct ScreenBox {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenBox&) const = default;
};
// The window with what the window manager draws around it, and the part of it that the page fills. Main
// thread.
std::optional<ScreenBox> outer_box(App& app, std::string_view label);
std::optional<ScreenBox> page_box(App& app, std::string_view label);
// The work area (the screen less the desktop's panels) of the monitor that shows the window. Main thread.
std::optional<ScreenBox> work_area(App& app, std::string_view label);
// The screen's pixels in `box` as they are shown now, row by row, three bytes (red, green, blue) each; empty
// when they cannot be read. Main thread.
std::vector<std::uint8_t> screen_pixels(const ScreenBox& box);
// The window's state bits as the window system reports them (GdkWindowState: maximised, minimised ...).
unsigned window_state(App& app, std::string_view label);
// The name of the window manager that runs on the display, or empty when none does.
std::string window_manager();

// A key (a GDK key value; of the modifiers only Control is pressed with it), pressed and released.
void key(App& app, std::string_view label, unsigned keyval, unsigned modifiers);

// How many pop-up windows (menus, tips) the application shows now. Main thread.
int visible_popups();

}  // namespace zv::webview::testing

// The shell on GTK 3 and WebKitGTK 4.1: the application object, which starts the toolkit, builds the
// configured windows and runs the loop. Everything that touches GTK or WebKit runs on the main thread; work
// from other threads reaches it through the default main context.
#include <gtk/gtk.h>
#include <limits.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/webview/gtk/bridge.h"
#include "platform/webview/gtk/gobject.h"
#include "platform/webview/gtk/instance_name.h"
#include "platform/webview/gtk/native.h"
#include "platform/webview/gtk/painting.h"
#include "platform/webview/gtk/restart.h"
#include "platform/webview/gtk/runtime_folder.h"
#include "platform/webview/gtk/scheme.h"
#include "platform/webview/gtk/settings_files.h"
#include "platform/webview/gtk/window.h"
#include "platform/webview/page_message.h"
#include "platform/webview/webview.h"

namespace zv::webview {

void gtk::on_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

namespace {

using gtk::Bridge;
using gtk::GErrorPtr;
using gtk::GRef;
using gtk::GText;
using gtk::on_main;
using gtk::WindowState;

class GtkShellApp final : public App, public Shell {
 public:
  GtkShellApp(Config config, Hooks hooks, std::vector<std::string> args, BuildOptions options)
      : config_(std::move(config)),
        hooks_(std::move(hooks)),
        args_(std::move(args)),
        options_(options),
        page_{config_.files, csp_header(config_)},
        bridge_(config_, hooks_.invoke) {
    // Resolved now: once an update has replaced the bundle, /proc/self/exe names the old, deleted file.
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n > 0) executable_.assign(path, static_cast<std::size_t>(n));
  }

  ~GtkShellApp() override {
    // The tests build one application after another in one main loop.
    for (auto& [label, state] : windows_) {
      state->stop_uncover_timer();
      // The windows and their pages may outlive this application in a loop that runs on, and a page may
      // still post a message: nothing of theirs may reach it any more.
      if (state->view) {
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(state->view), state.get());
        g_signal_handlers_disconnect_by_data(state->view, state.get());
      }
      if (state->window) g_signal_handlers_disconnect_by_data(state->window, state.get());
    }
  }

  std::expected<void, std::string> init() {
    gtk::use_own_runtime_folder();
    gtk::keep_user_settings_out();
    earlier_place_ = gtk::take_earlier_place();
    gtk::choose_painting();
    // The window's class, which a dock matches against the desktop entry's StartupWMClass, comes from the
    // program's name: the product's, whatever name the executable was started by (the entry's link, say).
    g_set_prgname(config_.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
      const char* display = g_getenv("DISPLAY");
      return std::unexpected(std::string("cannot open the display") + (display ? std::string(" ") + display : ""));
    }
    // GApplication never asks for the name itself: it would look for the bus only where GLib does in secure
    // mode. The single instance is the InstanceName's, taken in `run`.
    const auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN | G_APPLICATION_NON_UNIQUE);
    app_.reset(gtk_application_new(config_.identifier.c_str(), flags));
    if (!app_) return std::unexpected("the application identifier " + config_.identifier + " is not valid");
    g_signal_connect(app_.get(), "activate",
                     G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkShellApp*>(self)->activated(); }),
                     this);
    g_signal_connect(app_.get(), "open", G_CALLBACK(+[](GApplication*, GFile** files, gint n, gchar*, gpointer self) {
                       static_cast<GtkShellApp*>(self)->opened(files, n);
                     }),
                     this);
    // The standard application menu: Quit (Ctrl+Q) ends the process as closing the last window does.
    g_signal_connect(app_.get(), "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<GtkShellApp*>(self)->add_application_menu();
                     }),
                     this);
    g_signal_connect(app_.get(), "window-removed", G_CALLBACK(+[](GtkApplication* app, GtkWindow*, gpointer self) {
                       if (!gtk_application_get_windows(app)) static_cast<GtkShellApp*>(self)->exit_requested();
                     }),
                     this);

    context_.reset(webkit_web_context_new_ephemeral());
    webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
    // With no memory cache (the document viewer's model) every file the page names was fetched once per
    // mention: the style sheet and the pictures twice at every start (once by the parser's look-ahead, once
    // when reached), the room's picture three times, each picture decoded again.
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    gtk::register_page_scheme(context_.get(), page_);
    return {};
  }

  // ---- Shell ----

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::optional<std::string> written = event_script(event, payload);
    if (!written) return;
    on_main([this, script = std::move(*written)]() {
      std::lock_guard lock(windows_mutex_);
      for (auto& [label, state] : windows_) {
        // Only the application's own page hears events.
        if (state->window && gtk::is_own_uri(webkit_web_view_get_uri(state->view))) {
          webkit_web_view_evaluate_javascript(state->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                              nullptr, nullptr, nullptr, nullptr);
        }
      }
    });
  }

  std::shared_ptr<Window> window(std::string_view label) override {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(std::string(label));
    if (it == windows_.end() || !it->second->open) return nullptr;
    return gtk::window_handle(it->second);
  }

  void restart() override {
    restart_ = true;
    on_main([this]() {
      place_ = first_window_place();
      g_application_quit(G_APPLICATION(app_.get()));
    });
  }

  const Config& config() const override { return config_; }

  // ---- App ----

  Shell& shell() override { return *this; }

  int run() override {
    if (options_.single_instance) {
      instance_ = std::make_unique<gtk::InstanceName>(G_APPLICATION(app_.get()));
      if (auto role = instance_->claim(); !role) {
        // Without a session bus there is nobody to hand links to: run as the only instance.
        std::fprintf(stderr, "ZEV VAND runs without the single-instance link hand-over: %s\n", role.error().c_str());
      } else {
        // A second start still goes through the loop below, so that GApplication reads its command line as
        // it always does; what it would open or activate goes to the first instance instead.
        handing_over_ = *role == gtk::InstanceRole::Secondary;
      }
    }
    std::vector<char*> argv;
    for (std::string& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(app_.get()), static_cast<int>(argv.size() - 1), argv.data());
    if (hooks_.on_event) hooks_.on_event(*this, RunEvent{RunEvent::Kind::Exit, {}});
    if (restart_) {
      close_windows();
      start_new_instance();
    }
    return status;
  }

  // ---- for native.h ----

  void observe_answers(gtk::AnswerObserver observer) { bridge_.answer_observer = std::move(observer); }

  WindowState* find_state(std::string_view label) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() || !it->second->window ? nullptr : it->second.get();
  }

  void quit() { g_application_quit(G_APPLICATION(app_.get())); }

 private:
  void ensure_ready() {
    if (ready_) return;
    ready_ = true;
    for (const WindowConfig& wc : config_.windows) {
      if (!wc.create_at_start) continue;
      if (auto made = create_window(wc); !made) fatal_setup(made.error());
    }
    if (hooks_.setup) {
      if (auto r = hooks_.setup(*this); !r) fatal_setup(r.error());
    }
    if (hooks_.on_event) hooks_.on_event(*this, RunEvent{RunEvent::Kind::Ready, {}});
  }

  [[noreturn]] static void fatal_setup(const std::string& why) {
    std::fprintf(stderr, "Failed to setup app: %s\n", why.c_str());
    std::abort();
  }

  // A start while this instance runs (the second start hands over an activation) brings its windows to the
  // front, as reopening a running application does.
  void activated() {
    if (handing_over_) return hand_over({});
    if (ready_) return present_windows();
    ensure_ready();
  }

  void present_windows() {
    std::lock_guard lock(windows_mutex_);
    for (auto& [label, state] : windows_) {
      if (state->window && state->open) gtk_window_present(state->window);
    }
  }

  void opened(GFile** files, gint n) {
    if (handing_over_) {
      std::vector<std::string> uris;
      for (gint i = 0; i < n; ++i) {
        if (GText uri(g_file_get_uri(files[i])); uri) uris.emplace_back(uri.get());
      }
      return hand_over(uris);
    }
    ensure_ready();
    RunEvent event{RunEvent::Kind::Opened, {}};
    for (gint i = 0; i < n; ++i) {
      GText uri(g_file_get_uri(files[i]));
      if (!uri) continue;
      if (auto parsed = parse_opened_url(uri.get())) event.urls.push_back(std::move(*parsed));
    }
    if (hooks_.on_event) hooks_.on_event(*this, event);
  }

  // Nothing shows in this instance: once the first has answered, the loop finds nothing held and ends.
  void hand_over(const std::vector<std::string>& uris) {
    if (auto done = instance_->hand_over(uris); !done) {
      std::fprintf(stderr, "ZEV VAND could not hand over to the instance that runs: %s\n", done.error().c_str());
    }
  }

  void exit_requested() {
    if (hooks_.on_event) hooks_.on_event(*this, RunEvent{RunEvent::Kind::ExitRequested, {}});
  }

  // The standard application menu: Quit (Ctrl+Q) ends the process as closing the last window does.
  void add_application_menu() {
    GRef<GSimpleAction> quit(g_simple_action_new("quit", nullptr));
    g_signal_connect(quit.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
                       static_cast<GtkShellApp*>(self)->quit_chosen();
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(quit.get()));
    const char* keys[] = {"<Primary>q", nullptr};
    gtk_application_set_accels_for_action(app_.get(), "app.quit", keys);
    GRef<GMenu> menu(g_menu_new());
    g_menu_append(menu.get(), "Quit", "app.quit");
    gtk_application_set_app_menu(app_.get(), G_MENU_MODEL(menu.get()));
  }

  void quit_chosen() {
    exit_requested();
    quit();
  }

  std::expected<void, std::string> create_window(const WindowConfig& wc) {
    if (windows_.contains(wc.label)) return std::unexpected("a window labelled " + wc.label + " already exists");
    auto state = gtk::build_window(app_.get(), context_.get(), config_, wc, bridge_);
    if (!state) return std::unexpected(state.error());
    {
      std::lock_guard lock(windows_mutex_);
      windows_.emplace(wc.label, *state);
    }
    // Before the window is shown: the window manager places a window as it maps it.
    if (const std::optional<gtk::WindowPlace> place = std::exchange(earlier_place_, std::nullopt)) {
      gtk::place_window(**state, *place);
    }
    if (wc.visible) {
      gtk_widget_show_all(GTK_WIDGET((*state)->window));
      if (wc.focus) gtk_window_present((*state)->window);
    }
    return {};
  }

  // Where the first configured window that is still open is now. Main thread.
  std::optional<gtk::WindowPlace> first_window_place() {
    for (const WindowConfig& wc : config_.windows) {
      auto it = windows_.find(wc.label);
      if (it != windows_.end() && it->second->window) return gtk::window_place(*it->second);
    }
    return std::nullopt;
  }

  // The windows go before the new instance starts, so that the screen never shows two of them (nor one
  // that no longer answers). Nothing of this instance acts on their going: its loop has ended.
  void close_windows() {
    g_signal_handlers_disconnect_by_data(app_.get(), this);
    std::vector<GtkWindow*> open;
    {
      std::lock_guard lock(windows_mutex_);
      for (auto& [label, state] : windows_) {
        if (state->window) open.push_back(state->window);
      }
    }
    for (GtkWindow* window : open) gtk_widget_destroy(GTK_WIDGET(window));
    // Returns once the display has carried the windows away.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
  }

  void start_new_instance() {
    // Started from the executable's path, with the same arguments; this process returns from its loop and
    // ends.
    std::vector<std::string> args = args_;
    if (args.empty()) args.emplace_back("zev-vand");
    gtk::start_new_instance(instance_.get(), executable_.empty() ? "/proc/self/exe" : executable_, args, place_);
  }

  Config config_;
  Hooks hooks_;
  std::vector<std::string> args_;
  BuildOptions options_;
  gtk::PageSource page_;
  Bridge bridge_;
  GRef<GtkApplication> app_;
  GRef<WebKitWebContext> context_;
  // Written on the main thread, looked up from any; an entry stays after its window closes.
  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<WindowState>> windows_;
  bool ready_ = false;
  std::atomic<bool> restart_ = false;
  std::string executable_;
  // The single-instance name, when this instance runs under that rule; a second start hands over through it.
  std::unique_ptr<gtk::InstanceName> instance_;
  bool handing_over_ = false;
  // Where the first window is to open, handed over by the instance that started this one.
  std::optional<gtk::WindowPlace> earlier_place_;
  // Where the first window was when a restart was asked for; handed to the new instance.
  std::optional<gtk::WindowPlace> place_;
};

GtkShellApp& native(App& app) { return static_cast<GtkShellApp&>(app); }

}  // namespace

std::expected<std::unique_ptr<App>, std::string> build(Config config, Hooks hooks, std::vector<std::string> args,
                                                       BuildOptions options) {
  auto app = std::make_unique<GtkShellApp>(std::move(config), std::move(hooks), std::move(args), options);
  if (auto r = app->init(); !r) {
    // A start that fails ends at once, without exit handlers.
    gtk::remove_own_runtime_folder();
    return std::unexpected(r.error());
  }
  return app;
}

WebKitWebView* gtk::web_view(App& app, std::string_view label) {
  WindowState* state = native(app).find_state(label);
  return state ? state->view : nullptr;
}

GtkWindow* gtk::window_widget(App& app, std::string_view label) {
  WindowState* state = native(app).find_state(label);
  return state ? state->window : nullptr;
}

void gtk::observe_answers(App& app, AnswerObserver observer) { native(app).observe_answers(std::move(observer)); }

void gtk::quit(App& app) { native(app).quit(); }

}  // namespace zv::webview

// The shell on GTK 3 and WebKitGTK 4.1. Everything that touches GTK or WebKit runs on the main thread; work
// from other threads reaches it through the default main context.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <limits.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/webview/bridge_script.h"
#include "platform/webview/gtk/frame.h"
#include "platform/webview/gtk/native.h"
#include "platform/webview/gtk/painting.h"
#include "platform/webview/gtk/restart.h"
#include "platform/webview/webview.h"

namespace zv::webview {

namespace {

// The page's own origin. 'self' in the policy matches exactly this scheme and host.
constexpr const char* kScheme = "vand";
constexpr const char* kHost = "app";
constexpr const char* kBridgeAllowList[] = {"vand://app/*", nullptr};

template <class T>
struct GObjectUnref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref<T>>;

struct GFreeText {
  void operator()(gchar* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFreeText>;

struct GUriUnref {
  void operator()(GUri* p) const { g_uri_unref(p); }
};

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace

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

using gtk::on_main;

bool is_own_uri(const char* uri) {
  if (!uri) return false;
  std::unique_ptr<GUri, GUriUnref> parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed.get());
  const char* host = g_uri_get_host(parsed.get());
  return scheme && host && std::strcmp(scheme, kScheme) == 0 && std::strcmp(host, kHost) == 0 &&
         g_uri_get_port(parsed.get()) == -1 && !g_uri_get_userinfo(parsed.get());
}

std::string hex_colour(const Rgba& c) {
  char out[8];
  std::snprintf(out, sizeof out, "#%02x%02x%02x", c.r, c.g, c.b);
  return out;
}

class GtkShellApp;

struct WindowState {
  GtkShellApp* app = nullptr;
  std::string label;
  std::atomic<bool> open{true};  // read from any thread; the pointers below only on the main thread
  GtkWindow* window = nullptr;   // null once destroyed
  WebKitWebView* view = nullptr;
  gtk::Frame frame;
  guint uncover_timer = 0;  // a source of the default main context while it runs
  GdkGeometry geometry{};
  GdkWindowHints hints{};

  void stop_uncover_timer() {
    if (uncover_timer) g_source_remove(uncover_timer);
    uncover_timer = 0;
  }
};

class WindowRef final : public Window {
 public:
  explicit WindowRef(std::shared_ptr<WindowState> state) : label_(state->label), state_(std::move(state)) {}

  const std::string& label() const override { return label_; }
  bool shows_web_view() const override { return true; }
  void* native() const override { return state_->window; }

  void set_content_aspect(double width, double height) override {
    with_window([width, height](WindowState& s) {
      // A hair of slack: the window system keeps the ratio as a fraction of whole numbers, and the rounding
      // would otherwise take a pixel off the exact size.
      s.geometry.min_aspect = width / height * (1 - 1e-4);
      s.geometry.max_aspect = width / height * (1 + 1e-4);
      s.hints = static_cast<GdkWindowHints>(s.hints | GDK_HINT_ASPECT);
      gtk_window_set_geometry_hints(s.window, nullptr, &s.geometry, s.hints);
    });
  }
  void unminimize() override {
    with_window([](WindowState& s) { gtk_window_deiconify(s.window); });
  }
  void show() override {
    with_window([](WindowState& s) { gtk_widget_show(GTK_WIDGET(s.window)); });
  }
  void focus() override {
    with_window([](WindowState& s) { gtk_window_present(s.window); });
  }

 private:
  template <class F>
  void with_window(F f) {
    on_main([state = state_, f]() {
      if (state->window) f(*state);
    });
  }

  std::string label_;
  std::shared_ptr<WindowState> state_;
};

// A message the page posted, waiting for its answer. Owned by the answer: freed on the main thread once the
// answer is handed over, so the WebKit objects are only ever released there.
struct PendingAnswer {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  GtkShellApp* app;
  std::string command;
};

class GtkShellApp final : public App, public Shell {
 public:
  GtkShellApp(Config config, Hooks hooks, std::vector<std::string> args, BuildOptions options)
      : config_(std::move(config)), hooks_(std::move(hooks)), args_(std::move(args)), options_(options) {
    csp_ = csp_header(config_);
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
    gtk::take_starter_channel();
    gtk::choose_painting();
    if (!gtk_init_check(nullptr, nullptr)) {
      const char* display = g_getenv("DISPLAY");
      return std::unexpected(std::string("cannot open the display") + (display ? std::string(" ") + display : ""));
    }
    const auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN |
                                                      (options_.single_instance ? 0 : G_APPLICATION_NON_UNIQUE));
    app_.reset(gtk_application_new(config_.identifier.c_str(), flags));
    if (!app_) return std::unexpected("the application identifier " + config_.identifier + " is not valid");
    g_signal_connect(app_.get(), "activate",
                     G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkShellApp*>(self)->ensure_ready(); }),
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
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(
        context_.get(), kScheme,
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShellApp*>(self)->serve(request); }, this,
        nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    return {};
  }

  // ---- Shell ----

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::string script;
    try {
      script = "window.__VAND__&&window.__VAND__._event(" +
               nlohmann::json(std::string(event)).dump(-1, ' ', true, nlohmann::json::error_handler_t::strict) + "," +
               payload.dump(-1, ' ', true, nlohmann::json::error_handler_t::strict) + ")";
    } catch (const nlohmann::json::exception&) {
      return;
    }
    on_main([this, script = std::move(script)]() {
      std::lock_guard lock(windows_mutex_);
      for (auto& [label, state] : windows_) {
        // Only the application's own page hears events.
        if (state->window && is_own_uri(webkit_web_view_get_uri(state->view))) {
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
    return std::make_shared<WindowRef>(it->second);
  }

  void restart() override {
    restart_ = true;
    on_main([this]() { g_application_quit(G_APPLICATION(app_.get())); });
  }

  const Config& config() const override { return config_; }

  // ---- App ----

  Shell& shell() override { return *this; }

  int run() override {
    if (options_.single_instance) {
      GError* raw = nullptr;
      if (!g_application_register(G_APPLICATION(app_.get()), nullptr, &raw)) {
        // Without a session bus there is nobody to hand links to: run as the only instance.
        GErrorPtr error(raw);
        std::fprintf(stderr, "ZEV VAND runs without the single-instance link hand-over: %s\n", error->message);
        g_application_set_flags(G_APPLICATION(app_.get()),
                                static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN | G_APPLICATION_NON_UNIQUE));
      }
    }
    std::vector<char*> argv;
    for (std::string& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(app_.get()), static_cast<int>(argv.size() - 1), argv.data());
    if (hooks_.on_event) hooks_.on_event(*this, RunEvent{RunEvent::Kind::Exit, {}});
    if (restart_) start_new_instance();
    return status;
  }

  // ---- for native.h ----

  gtk::AnswerObserver answer_observer;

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

  void opened(GFile** files, gint n) {
    ensure_ready();
    RunEvent event{RunEvent::Kind::Opened, {}};
    for (gint i = 0; i < n; ++i) {
      GText uri(g_file_get_uri(files[i]));
      if (!uri) continue;
      if (auto parsed = parse_opened_url(uri.get())) event.urls.push_back(std::move(*parsed));
    }
    if (hooks_.on_event) hooks_.on_event(*this, event);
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
    auto state = std::make_shared<WindowState>();
    state->app = this;
    state->label = wc.label;

    GtkWidget* widget = gtk_application_window_new(GTK_APPLICATION(app_.get()));
    if (!widget) return std::unexpected("the window " + wc.label + " could not be created");
    GtkWindow* window = GTK_WINDOW(widget);
    state->window = window;
    // Where the desktop shows no application menu of its own, GTK would put it in a menu bar over the page.
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(widget), FALSE);
    gtk_window_set_title(window, wc.title.c_str());
    if (GList* icons = icon_list()) {
      gtk_window_set_icon_list(window, icons);
      g_list_free_full(icons, g_object_unref);
    }
    gtk_window_set_default_size(window, static_cast<int>(wc.width), static_cast<int>(wc.height));
    gtk_window_set_resizable(window, wc.resizable);
    gtk_window_set_decorated(window, wc.decorations);
    gtk_window_set_deletable(window, wc.closable);
    gtk_window_set_keep_above(window, wc.always_on_top);
    if (wc.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (wc.min_width > 0 || wc.min_height > 0) {
      state->geometry.min_width = static_cast<int>(wc.min_width);
      state->geometry.min_height = static_cast<int>(wc.min_height);
      state->hints = static_cast<GdkWindowHints>(state->hints | GDK_HINT_MIN_SIZE);
    }
    if (wc.max_width || wc.max_height) {
      state->geometry.max_width = wc.max_width ? static_cast<int>(*wc.max_width) : G_MAXINT;
      state->geometry.max_height = wc.max_height ? static_cast<int>(*wc.max_height) : G_MAXINT;
      state->hints = static_cast<GdkWindowHints>(state->hints | GDK_HINT_MAX_SIZE);
    }
    if (state->hints) gtk_window_set_geometry_hints(window, nullptr, &state->geometry, state->hints);

    GRef<GtkCssProvider> css(gtk_css_provider_new());
    const std::string rule = "window { background-color: " + hex_colour(wc.background) + "; }";
    gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    state->view = create_view(*state, wc);
    // The web process starts while the rest of the window is built.
    const std::string address = std::string(kScheme) + "://" + kHost + "/" + wc.url;
    webkit_web_view_load_uri(state->view, address.c_str());
    GRef<GdkPixbuf> cover(cover_picture(wc, gtk_widget_get_scale_factor(widget)));
    state->frame = gtk::frame_window(window, GTK_WIDGET(state->view), wc, cover.get());
    gtk_container_add(GTK_CONTAINER(window), state->frame.root);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                       auto* s = static_cast<WindowState*>(p);
                       s->open = false;
                       s->window = nullptr;
                       s->view = nullptr;
                       s->frame = {};
                       s->stop_uncover_timer();
                     }),
                     state.get());

    if (wc.maximized) gtk_window_maximize(window);
    if (wc.fullscreen) gtk_window_fullscreen(window);
    {
      std::lock_guard lock(windows_mutex_);
      windows_.emplace(wc.label, state);
    }

    if (wc.visible) {
      gtk_widget_show_all(widget);
      if (wc.focus) gtk_window_present(window);
    }
    return {};
  }

  // The cover of the window's page, decoded at the size the window first shows it, or null.
  GdkPixbuf* cover_picture(const WindowConfig& wc, int scale) const {
    if (wc.cover.empty()) return nullptr;
    const std::optional<std::string> bytes = embedded_file(config_.files, "/" + wc.cover);
    if (!bytes) return nullptr;
    return gtk::decode_picture(*bytes, static_cast<int>(wc.width) * scale, static_cast<int>(wc.height) * scale);
  }

  // The configured icon pictures that load, as pixbufs (the caller frees the list).
  GList* icon_list() const {
    GList* list = nullptr;
    for (std::string_view png : config_.icons) {
      GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
      if (!loader) continue;
      const bool ok =
          gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
          gdk_pixbuf_loader_close(loader.get(), nullptr);
      GdkPixbuf* picture = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
      if (picture) list = g_list_append(list, g_object_ref(picture));
    }
    return list;
  }

  WebKitWebView* create_view(WindowState& state, const WindowConfig& wc) {
    GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
    const std::string signal = "script-message-with-reply-received::" + std::string(bridge_channel);
    g_signal_connect(content.get(), signal.c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer p) -> gboolean {
                       auto* s = static_cast<WindowState*>(p);
                       s->app->message(*s, value, reply);
                       return TRUE;
                     }),
                     &state);
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), bridge_channel.data(),
                                                                           nullptr);
    const std::string script(bridge_script());
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeAllowList, nullptr);
    webkit_user_content_manager_add_script(content.get(), user_script);
    webkit_user_script_unref(user_script);

    GRef<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);

    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                     content.get(), "settings", settings.get(), nullptr));
    GdkRGBA background{wc.background.r / 255.0, wc.background.g / 255.0, wc.background.b / 255.0,
                       wc.background.a / 255.0};
    webkit_web_view_set_background_color(view, &background);
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer p) -> gboolean {
                       return static_cast<WindowState*>(p)->app->decide(*static_cast<WindowState*>(p), decision, type);
                     }),
                     &state);
    // A page that never says it has painted (it failed, or it is not the application's own) is shown anyway
    // soon after it has loaded, and at once when its process is gone.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                       auto* s = static_cast<WindowState*>(p);
                       if (event != WEBKIT_LOAD_FINISHED || s->uncover_timer) return;
                       s->uncover_timer = g_timeout_add_seconds(
                           3,
                           +[](gpointer p) -> gboolean {
                             auto* s = static_cast<WindowState*>(p);
                             s->uncover_timer = 0;
                             gtk::uncover(s->frame);
                             gtk::tell_starter_shown();
                             return G_SOURCE_REMOVE;
                           },
                           p);
                     }),
                     &state);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer p) {
                       gtk::uncover(static_cast<WindowState*>(p)->frame);
                       gtk::tell_starter_shown();
                     }),
                     &state);
    // The page is the application, not a document: no browser menu (Back, Reload, Save Image As ...).
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    // The page never opens another window: a request for one gets none.
    g_signal_connect(
        view, "create",
        G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }), nullptr);
    return view;
  }

  gboolean decide(WindowState&, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
    if (kind == WEBKIT_NAVIGATION_TYPE_RELOAD || kind == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD) {
      // The page is loaded once: a reload (a key, a script) or a step through the history would start the
      // application's page over while its commands still run.
      webkit_policy_decision_ignore(decision);
    } else if (is_own_uri(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      // No page but the application's own ever reaches the bridge.
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  void serve(WebKitURISchemeRequest* request) {
    std::optional<std::string> body;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::unique_ptr<GUri, GUriUnref> parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
    std::string path;
    if (parsed && is_own_uri(uri)) {
      path = g_uri_get_path(parsed.get());
      body = embedded_file(config_.files, path);
    }
    const int status = body ? 200 : 404;
    if (!body) body = "Not found";
    GBytes* bytes = g_bytes_new(body->data(), body->size());
    GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GRef<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body->size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status),
                                          status == 200 ? "OK" : "Not Found");
    const std::string type(status == 200 ? content_type_for(path) : std::string_view("text/plain"));
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    // The header set replaces the response's own, so it carries the content type as well.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", csp_.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  // One message from a page: a bridge call, a shell operation, or something else, which is refused.
  void message(WindowState& state, JSCValue* value, WebKitScriptMessageReply* reply) {
    auto* pending = new PendingAnswer{
        webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), this, {}};
    const bool own_page = state.view && is_own_uri(webkit_web_view_get_uri(state.view));

    auto refuse = [&](std::string_view why) {
      Responder r(std::string(), deliver_to(pending));
      r.reject(why);
    };
    if (!jsc_value_is_string(value)) return refuse("The page message is not a bridge call: it is not JSON text.");
    GText text(jsc_value_to_string(value));
    nlohmann::json message = nlohmann::json::parse(text.get(), nullptr, false);
    if (message.is_discarded()) return refuse("The page message is not a bridge call: it is not JSON text.");
    if (!message.is_object()) return refuse("The page message is not a bridge call: it is not a JSON object.");

    if (auto op = message.find("shell"); op != message.end()) {
      if (!op->is_string()) return refuse("The page message is not a bridge call: its shell operation is not a text.");
      const std::string name = "shell:" + op->get<std::string>();
      pending->command = name;
      Responder r(name, deliver_to(pending));
      if (auto refusal = permission_refusal(config_, state.label, own_page, name)) return r.reject(*refusal);
      if (name == "shell:start_dragging") {
        start_dragging(state);
      } else if (name == "shell:painted") {
        state.stop_uncover_timer();
        gtk::uncover(state.frame);
        gtk::tell_starter_shown();
      } else if (name == "shell:toggle_maximize") {
        if (gtk_window_is_maximized(state.window))
          gtk_window_unmaximize(state.window);
        else
          gtk_window_maximize(state.window);
      } else {
        return r.reject("Command " + name + " not found");
      }
      return r.reply(nlohmann::json(nullptr));
    }

    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) {
      return refuse("The page message is not a bridge call: it names no command.");
    }
    Call call;
    call.name = cmd->get<std::string>();
    call.window = state.label;
    pending->command = call.name;
    if (auto raw = message.find("raw"); raw != message.end()) {
      Bytes bytes;
      bool ok = raw->is_array();
      for (const auto& b : ok ? *raw : nlohmann::json::array()) {
        ok = ok && b.is_number_unsigned() && b.get<std::uint64_t>() <= 255;
        if (ok) bytes.data.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
      }
      if (!ok) return refuse("The page message is not a bridge call: its byte payload is not a list of bytes.");
      call.args = std::move(bytes);
    } else if (auto args = message.find("args"); args != message.end()) {
      call.args = std::move(*args);
    } else {
      call.args = nlohmann::json(nullptr);
    }
    call.responder = Responder(call.name, deliver_to(pending));
    route_call(config_, hooks_.invoke, std::move(call), own_page);
  }

  static Responder::Deliver deliver_to(PendingAnswer* pending) {
    return [pending](bool ok, std::string json) {
      on_main([pending, ok, json = std::move(json)]() {
        const std::string envelope =
            ok ? "{\"ok\":true,\"value\":" + json + "}" : "{\"ok\":false,\"error\":" + json + "}";
        JSCValue* v = jsc_value_new_string(pending->context, envelope.c_str());
        webkit_script_message_reply_return_value(pending->reply, v);
        g_object_unref(v);
        if (pending->app->answer_observer) pending->app->answer_observer(pending->command, ok, json);
        webkit_script_message_reply_unref(pending->reply);
        g_object_unref(pending->context);
        delete pending;
      });
    };
  }

  static void start_dragging(WindowState& state) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(state.window));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    // A move begun after the button went up would follow the pointer until the next click.
    GdkModifierType buttons{};
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(state.window));
    if (!surface) return;
    gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &buttons);
    if (!(buttons & GDK_BUTTON1_MASK)) return;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(state.window, 1, x, y, GDK_CURRENT_TIME);
  }

  void start_new_instance() {
    // Started from the executable's path, with the same arguments; this process returns from its loop and
    // ends once the new window shows its page.
    std::vector<std::string> args = args_;
    if (args.empty()) args.emplace_back("zev-vand");
    gtk::start_new_instance(G_APPLICATION(app_.get()), executable_.empty() ? "/proc/self/exe" : executable_, args);
  }

  Config config_;
  Hooks hooks_;
  std::vector<std::string> args_;
  BuildOptions options_;
  std::string csp_;
  GRef<GtkApplication> app_;
  GRef<WebKitWebContext> context_;
  // Written on the main thread, looked up from any; an entry stays after its window closes.
  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<WindowState>> windows_;
  bool ready_ = false;
  std::atomic<bool> restart_ = false;
  std::string executable_;
};

GtkShellApp& native(App& app) { return static_cast<GtkShellApp&>(app); }

}  // namespace

std::optional<OpenedUrl> parse_opened_url(std::string_view text) {
  const std::string copy(text);
  GError* raw = nullptr;
  std::unique_ptr<GUri, GUriUnref> parsed(g_uri_parse(copy.c_str(), G_URI_FLAGS_ENCODED, &raw));
  GErrorPtr error(raw);
  if (!parsed) return std::nullopt;
  // The parser holds the scheme in lower case and writes it so.
  GText full(g_uri_to_string(parsed.get()));
  return OpenedUrl{g_uri_get_scheme(parsed.get()), full.get()};
}

std::expected<std::unique_ptr<App>, std::string> build(Config config, Hooks hooks, std::vector<std::string> args,
                                                       BuildOptions options) {
  auto app = std::make_unique<GtkShellApp>(std::move(config), std::move(hooks), std::move(args), options);
  if (auto r = app->init(); !r) return std::unexpected(r.error());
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

void gtk::observe_answers(App& app, AnswerObserver observer) { native(app).answer_observer = std::move(observer); }

void gtk::quit(App& app) { native(app).quit(); }

}  // namespace zv::webview

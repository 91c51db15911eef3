// The window and its embedded page: what the application may ask of the web view shell. One window per
// configured label, a page served from memory under the shell's own scheme, a bridge through which the page
// calls named commands and receives events, and the run events (ready, links opened). GTK and WebKit stay
// behind this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv::webview {

// ---------------------------------------------------------------------------------------------------------
// Configuration
// ---------------------------------------------------------------------------------------------------------

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct Point {
  double x = 0, y = 0;
};

enum class TitleBar : std::uint8_t { Visible, Overlay };

struct WindowConfig {
  std::string label;
  bool create_at_start = true;
  std::string url;  // a path of the embedded page, without the leading "/"
  std::string title;
  bool title_hidden = false;
  double width = 800, height = 600;
  double min_width = 0, min_height = 0;
  std::optional<double> max_width, max_height;
  bool centered = false;
  TitleBar title_bar = TitleBar::Visible;
  std::optional<Point> buttons_inset;  // where the frame's buttons sit when the title bar is laid over the page
  Rgba background;
  std::string cover;  // a picture of the embedded page shown over it until the page has painted itself
  bool resizable = true, minimizable = true, maximizable = true, closable = true;
  bool visible = true, focus = true, decorations = true;
  bool transparent = false, fullscreen = false, maximized = false, always_on_top = false;
};

// Directive -> sources. A map, so the header lists the directives in alphabetical order.
using ContentSecurityPolicy = std::map<std::string, std::vector<std::string>>;

// One identifier of the permission set, covering exactly the commands it names.
struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// Permissions given to the page the application serves in the named windows. Besides the application's own
// identifiers a grant may name the shell's own sets (`shell_default_permissions`, `shell_start_dragging`).
struct Grant {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;
};

inline constexpr std::string_view shell_default_permissions = "core:default";
inline constexpr std::string_view shell_start_dragging = "core:window:allow-start-dragging";

// One file of the page, Brotli-compressed.
struct EmbeddedFile {
  std::string_view path;  // begins with "/"
  std::string_view brotli;
  std::size_t size = 0;  // decompressed
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  ContentSecurityPolicy csp;
  // Hashes ("'sha256-...'") of the scripts the shell injects; added to script-src when the policy is sent.
  std::vector<std::string> injected_script_hashes;
  std::vector<Permission> permissions;
  std::vector<Grant> grants;
  std::span<const EmbeddedFile> files;
  // The application's icon as PNG pictures, one per size; the window shows the best fit.
  std::span<const std::string_view> icons;
};

// The hashes of the bridge script that the shell places in every page it serves (for a window with a cover
// and for one without), as they appear in a policy.
std::vector<std::string> bridge_script_hashes();

// The Content-Security-Policy header: directives in alphabetical order, each followed by its sources,
// separated by "; ", with the injected scripts' hashes appended to script-src.
std::string csp_header(const Config& config);

// Content type of an embedded file, from its name.
std::string_view content_type_for(std::string_view path);

// The decompressed bytes of an embedded file, or none when the path is not in the table or its bytes do
// not decompress to the recorded size.
std::optional<std::string> embedded_file(std::span<const EmbeddedFile> files, std::string_view path);

// ---------------------------------------------------------------------------------------------------------
// Calls from the page
// ---------------------------------------------------------------------------------------------------------

// The page's answer channel. `Deliver` receives the JSON text of a reply (ok) or of a rejection (not ok);
// it may be called on any thread and must hand the answer to the page.
class Responder {
 public:
  using Deliver = std::function<void(bool ok, std::string json)>;

  Responder() = default;
  Responder(std::string command, Deliver deliver);
  Responder(Responder&&) noexcept;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  // A call whose body ended without answering still gets an answer rather than a promise that never settles.
  ~Responder();

  // Writes `value` as JSON; a value the writer refuses (text that is not UTF-8) rejects with the writer's text.
  void reply(const nlohmann::json& value);
  void reply(const nlohmann::ordered_json& value);
  // A reply already written as JSON text.
  void reply_json_text(std::string json);
  // Rejects with `text` as a JSON string.
  void reject(std::string_view text);

  bool answered() const { return !deliver_; }
  const std::string& command() const { return command_; }

 private:
  void finish(bool ok, std::string json);

  std::string command_;
  Deliver deliver_;
};

// A raw byte payload instead of a JSON argument object.
struct Bytes {
  std::vector<std::uint8_t> data;
};
using Arguments = std::variant<nlohmann::json, Bytes>;

struct Call {
  std::string name;
  Arguments args;  // a JSON object, or null when the page sent none
  std::string window;
  Responder responder;
};

// Receives every call that passed the permission check; says whether it handled the call's name. When it
// returns false it must have left the responder in the call.
using InvokeHandler = std::function<bool(Call&)>;

// What the shell's permission check decides for a call: reject with a text, or pass to the invoke handler.
// `own_page` says whether the call comes from the page the application serves.
std::optional<std::string> permission_refusal(const Config& config, std::string_view window, bool own_page,
                                              std::string_view command);

// The shell's routing of one call: the permission check, then the handler, then "Command {} not found".
void route_call(const Config& config, const InvokeHandler& handler, Call call, bool own_page);

// ---------------------------------------------------------------------------------------------------------
// The running application
// ---------------------------------------------------------------------------------------------------------

// A window of the running application. Every operation may be called from any thread; the shell carries
// it out on the main thread. Operations on a window that has closed do nothing.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual bool shows_web_view() const = 0;
  // The native window (a GtkWindow*), main thread only; null once the window has closed.
  virtual void* native() const = 0;
  // Resizing keeps the content area in this proportion.
  virtual void set_content_aspect(double width, double height) = 0;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void focus() = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // A named event with a JSON payload to the page in every window; from any thread. A payload that cannot
  // be written is dropped (a failed emission is never the sender's problem).
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // Ends the event loop and starts the application again in a new process.
  virtual void restart() = 0;
  virtual const Config& config() const = 0;
};

// A URL that the system handed to the application, parsed: its scheme as the parser holds it (lower case)
// and its full text exactly as delivered.
struct OpenedUrl {
  std::string scheme;
  std::string text;
};

struct RunEvent {
  enum class Kind : std::uint8_t { Ready, Opened, ExitRequested, Exit };
  Kind kind = Kind::Ready;
  std::vector<OpenedUrl> urls;  // Opened only
};

using SetupHook = std::function<std::expected<void, std::string>(Shell&)>;
using RunEventHandler = std::function<void(Shell&, const RunEvent&)>;

struct Hooks {
  InvokeHandler invoke;
  SetupHook setup;
  RunEventHandler on_event;
};

class App {
 public:
  virtual ~App() = default;
  virtual Shell& shell() = 0;
  // Runs the event loop on the calling (main) thread until the last window closes; returns the loop's exit
  // code. After `Shell::restart` it closes the windows and starts the new instance, whose window takes the
  // place and size of the first one, before returning.
  virtual int run() = 0;
};

struct BuildOptions {
  // One instance per user session: a second start hands its links to the first and ends. Tests that run
  // side by side turn this off.
  bool single_instance = true;
};

// Starts the window system and prepares the application; nothing is shown before `run`. `args` are the
// process arguments, the program's name first (links among them are opened, or handed to an instance that
// already runs).
std::expected<std::unique_ptr<App>, std::string> build(Config config, Hooks hooks, std::vector<std::string> args,
                                                       BuildOptions options = {});

// Parses a URL as the system would hand it over; none when it does not parse. The text is kept as it came.
std::optional<OpenedUrl> parse_opened_url(std::string_view text);

}  // namespace zv::webview

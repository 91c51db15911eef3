#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "platform/codesign/codesign.h"

extern char** environ;

namespace zv::codesign {
namespace {

// The programs the application starts (the browser, the system's tools) are found in the system's own
// folders only.
constexpr std::string_view kSearchPath = "/usr/local/bin:/usr/bin:/bin";

enum class Form : std::uint8_t {
  AbsolutePath,  // "/...", printable, no longer than a path may be
  Display,       // X display: [host]:N[.M]
  WaylandName,   // a socket name in the runtime folder, or an absolute path
  Locale,        // a locale name: letters, digits and "_.@-", never a path
  LocaleList,    // locale names joined by ":"
  BusAddress,    // printable, bounded; what it may name is for whoever connects to decide
  Number,        // decimal digits
  Switch,        // "0", "1", "true" or "false"
  Word,          // lower-case letters, digits, "_" and "-"
  Empty,         // set, with no value
};

struct Allowed {
  std::string_view name;
  Form form;
};

// Everything the application takes from its user's environment, and the form each value must have. The
// display, its authority and the locale it shows in; the home, the runtime folder (where a desktop's session
// bus listens) and the data, configuration and cache folders (the user's fonts and font settings, the web
// view's cache); the session bus the keychain connects to. Then the switches the application itself sets
// for its web processes (the CPU rendering, the restart's channel), and those that tests and headless
// desktops set for them: accessibility off, settings kept in memory, no shader cache, the web process's
// sandbox off where the system has no user namespaces. Nothing else, so that a variable some library reads
// to find code (Mesa's driver folders, GStreamer's plug-in paths, GTK's modules, the dynamic loader's own)
// never reaches it, whether or not anyone here has heard of it.
constexpr Allowed kAllowed[] = {
    {"DISPLAY", Form::Display},
    {"WAYLAND_DISPLAY", Form::WaylandName},
    {"XAUTHORITY", Form::AbsolutePath},
    {"LANG", Form::Locale},
    {"LANGUAGE", Form::LocaleList},
    {"LC_ALL", Form::Locale},
    {"LC_CTYPE", Form::Locale},
    {"LC_NUMERIC", Form::Locale},
    {"LC_TIME", Form::Locale},
    {"LC_COLLATE", Form::Locale},
    {"LC_MONETARY", Form::Locale},
    {"LC_MESSAGES", Form::Locale},
    {"LC_PAPER", Form::Locale},
    {"LC_NAME", Form::Locale},
    {"LC_ADDRESS", Form::Locale},
    {"LC_TELEPHONE", Form::Locale},
    {"LC_MEASUREMENT", Form::Locale},
    {"LC_IDENTIFICATION", Form::Locale},
    {"HOME", Form::AbsolutePath},
    {"XDG_RUNTIME_DIR", Form::AbsolutePath},
    {"XDG_DATA_HOME", Form::AbsolutePath},
    {"XDG_CONFIG_HOME", Form::AbsolutePath},
    {"XDG_CACHE_HOME", Form::AbsolutePath},
    {"DBUS_SESSION_BUS_ADDRESS", Form::BusAddress},
    {"ZV_PLACE_FD", Form::Number},
    {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", Form::Switch},
    {"NO_AT_BRIDGE", Form::Switch},
    {"GTK_A11Y", Form::Word},
    {"WEBKIT_A11Y_BUS_ADDRESS", Form::Empty},
    {"GSETTINGS_BACKEND", Form::Word},
    {"MESA_SHADER_CACHE_DISABLE", Form::Switch},
    {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", Form::Switch},
};

bool printable(std::string_view v) {
  return std::ranges::all_of(v, [](char c) { return c >= 0x20 && c < 0x7f; });
}

bool made_of(std::string_view v, std::string_view extra) {
  return std::ranges::all_of(v, [extra](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           extra.find(c) != std::string_view::npos;
  });
}

bool digits(std::string_view v) {
  return !v.empty() && v.size() <= 9 && std::ranges::all_of(v, [](char c) { return c >= '0' && c <= '9'; });
}

bool absolute_path(std::string_view v) { return v.starts_with('/') && v.size() < PATH_MAX && printable(v); }

bool locale_name(std::string_view v) { return v.size() <= 128 && !v.starts_with('.') && made_of(v, "_.@-"); }

bool display(std::string_view v) {
  const std::size_t colon = v.rfind(':');
  if (colon == std::string_view::npos || colon > 255) return false;
  const std::string_view host = v.substr(0, colon);
  const std::string_view rest = v.substr(colon + 1);
  const std::size_t dot = rest.find('.');
  return made_of(host, ".-_") && digits(rest.substr(0, dot)) &&
         (dot == std::string_view::npos || digits(rest.substr(dot + 1)));
}

bool has_form(std::string_view v, Form form) {
  switch (form) {
    case Form::AbsolutePath: return absolute_path(v);
    case Form::Display: return display(v);
    case Form::WaylandName:
      return absolute_path(v) || (!v.empty() && v.size() <= 255 && !v.starts_with('.') && made_of(v, "_.-"));
    case Form::Locale: return locale_name(v);
    case Form::LocaleList: {
      for (std::size_t start = 0;;) {
        const std::size_t colon = v.find(':', start);
        if (!locale_name(v.substr(start, colon - start))) return false;
        if (colon == std::string_view::npos) return true;
        start = colon + 1;
      }
    }
    case Form::BusAddress: return !v.empty() && v.size() <= 1024 && printable(v);
    case Form::Number: return digits(v);
    case Form::Switch: return v == "0" || v == "1" || v == "true" || v == "false";
    case Form::Word:
      return !v.empty() && v.size() <= 64 && std::ranges::all_of(v, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      });
    case Form::Empty: return v.empty();
  }
  return false;
}

// The value of the first entry named `name`, as getenv would find it.
std::optional<std::string_view> value_of(std::span<const char* const> environment, std::string_view name) {
  for (const char* entry : environment) {
    if (entry == nullptr) break;
    const std::string_view e = entry;
    if (e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=') return e.substr(name.size() + 1);
  }
  return std::nullopt;
}

std::vector<std::string> read_arguments() {
  std::vector<std::string> args;
  const base::UniqueFd fd(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
  if (!fd) return args;
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\0', start);
    args.emplace_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

// Starts this program again from its own running executable with exactly `environment`: the kernel builds the
// new process from nothing, so no library has read the old environment there. Returns only when it failed.
void start_again(const std::vector<std::string>& environment) {
  const base::UniqueFd self(::open("/proc/self/exe", O_PATH | O_CLOEXEC));
  if (!self) return;
  std::vector<std::string> args = read_arguments();
  if (args.empty()) args.emplace_back("");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = environment;
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  ::execveat(self.get(), "", argv.data(), envp.data(), AT_EMPTY_PATH);
}

// A start from a descriptor (the kernel names the file "/dev/fd/N"), as this program starts itself again.
bool started_from_descriptor() {
  const auto* name = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  return name != nullptr && std::strncmp(name, "/dev/fd/", 8) == 0;
}

// The kernel names a process started from a descriptor after the descriptor's number; it gets its file's
// name back, as tools that list processes show it.
void name_after_executable() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return;
  path[n] = '\0';
  const char* slash = std::strrchr(path, '/');
  ::prctl(PR_SET_NAME, slash != nullptr ? slash + 1 : path, 0, 0, 0);
}

bool set_in_place(const std::vector<std::string>& environment) {
  bool ok = ::clearenv() == 0;
  for (const std::string& entry : environment) {
    const std::size_t eq = entry.find('=');
    if (::setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1) != 0) ok = false;
  }
  return ok;
}

}  // namespace

std::vector<std::string> allowed_environment(std::span<const char* const> environment,
                                             std::span<const std::string_view> also_kept) {
  std::vector<std::string> out;
  for (const Allowed& a : kAllowed) {
    const auto v = value_of(environment, a.name);
    if (v && has_form(*v, a.form)) out.push_back(std::string(a.name) + "=" + std::string(*v));
  }
  out.push_back("PATH=" + std::string(kSearchPath));
  for (const std::string_view name : also_kept) {
    const auto v = value_of(environment, name);
    if (v && v->size() < PATH_MAX && printable(*v)) out.push_back(std::string(name) + "=" + std::string(*v));
  }
  return out;
}

bool harden_process(std::span<const std::string_view> also_kept) {
  bool ok = true;
  std::vector<const char*> current;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) current.push_back(*e);
  const std::vector<std::string> wanted = allowed_environment(current, also_kept);
  if (!std::ranges::equal(current, wanted, [](const char* a, const std::string& b) { return b == a; })) {
    // Started again at most once: a process that this program started from its descriptor and that still
    // finds something else sets its environment in place instead of starting over and over.
    if (!started_from_descriptor()) start_again(wanted);
    set_in_place(wanted);
    ok = false;
  }
  if (started_from_descriptor()) name_after_executable();

  // The proof of the group: started from the setgid executable, the process may open it for reading, which
  // others may not. Kept for the process's life, above the standard descriptors and away from children.
  const int exe = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (exe >= 0) {
    if (exe < 3) {
      const base::UniqueFd low(exe);  // only its copy above the standard descriptors stays
      ::fcntl(exe, F_DUPFD_CLOEXEC, 3);
    }
  } else if (::getegid() != ::getgid()) {
    ok = false;
  }
  // GTK runs only with equal real, effective and saved groups. The process stays undumpable and the
  // kernel's record of its secure start stays.
  gid_t real = 0, effective = 0, saved = 0;
  if (::getresgid(&real, &effective, &saved) != 0 ||
      ((effective != real || saved != real) && ::setresgid(real, real, real) != 0)) {
    ok = false;
  }
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) ok = false;
  return ok;
}

}  // namespace zv::codesign

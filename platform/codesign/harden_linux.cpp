#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "platform/codesign/codesign.h"

extern char** environ;

namespace zv::codesign {
namespace {

// What GTK, GIO, GDK-Pixbuf, WebKit, GStreamer, the graphics stack and the dynamic loader read to find code
// to load (module lists, module folders, plug-in paths and registries, driver folders). The process starts
// with its user's environment; anything here would run the user's code inside the process the helper trusts.
constexpr std::string_view variables[] = {
    "LD_*",
    "GCONV_PATH",
    "GTK_MODULES",
    "GTK3_MODULES",
    "GTK_PATH",
    "GTK_EXE_PREFIX",
    "GTK_DATA_PREFIX",
    "GTK_IM_MODULE_FILE",
    "GIO_EXTRA_MODULES",
    "GIO_MODULE_DIR",
    "GDK_PIXBUF_MODULE_FILE",
    "GDK_PIXBUF_MODULEDIR",
    "GST_PLUGIN_*",
    "GST_REGISTRY*",
    "WEBKIT_INJECTED_BUNDLE_PATH",
    "WEBKIT_EXEC_PATH",
    "LIBGL_DRIVERS_PATH",
    "__EGL_VENDOR_LIBRARY_*",
    "__GLX_VENDOR_LIBRARY_NAME",
    "GBM_BACKENDS_PATH",
    "VK_*",
    "LIBVA_DRIVERS_PATH",
    "VDPAU_DRIVER_PATH",
    "ALSA_CONFIG_PATH",
    "ALSA_PLUGIN_DIR",
};

bool matches(std::string_view name, std::string_view pattern) {
  if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
  return name == pattern;
}

}  // namespace

std::span<const std::string_view> code_loading_variables() { return variables; }

bool harden_process() {
  bool ok = true;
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

  std::vector<std::string> remove;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry = *e;
    const std::string_view name = entry.substr(0, entry.find('='));
    for (const std::string_view pattern : variables) {
      if (matches(name, pattern)) {
        remove.emplace_back(name);
        break;
      }
    }
  }
  for (const std::string& name : remove) {
    if (::unsetenv(name.c_str()) != 0) ok = false;
  }
  return ok;
}

}  // namespace zv::codesign

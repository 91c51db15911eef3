/*
 * Decides, before WebKit starts its web processes, whether they paint with the CPU.
 * device_extensions asks EGL for each device's extension string, paint_with_cpu says yes only when
 * there is at least one device and every string names Mesa's software device, and choose_painting
 * then sets WEBKIT_SKIA_ENABLE_CPU_RENDERING to 1, leaving any value already in the environment as
 * it is.
 */
#include "platform/webview/gtk/painting.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace zv::webview::gtk {

namespace {

constexpr const char* kCpuRendering = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Splits on whitespace, so only a whole word matches: a longer name that merely begins with the
// word does not count.
bool has_word(const std::string& list, std::string_view word) {
  std::istringstream in(list);
  std::string w;
  while (in >> w) {
    if (w == word) return true;
  }
  return false;
}

// The extension lists of the EGL devices, or none when EGL cannot list its devices.
std::optional<std::vector<std::string>> device_extensions() {
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (!query_devices || !query_string) return std::nullopt;
  EGLDeviceEXT devices[32];
  EGLint count = 0;
  // Only the first 32 devices are listed; count tells how many entries were filled.
  if (!query_devices(static_cast<EGLint>(std::size(devices)), devices, &count)) return std::nullopt;
  std::vector<std::string> out;
  for (EGLint i = 0; i < count; ++i) {
    const char* extensions = query_string(devices[i], EGL_EXTENSIONS);
    // A device with no extension string cannot contain the software word, so it keeps painting on
    // the GPU.
    out.emplace_back(extensions ? extensions : "");
  }
  return out;
}

}  // namespace

bool paint_with_cpu(std::span<const std::string> device_extensions) {
  return !device_extensions.empty() && std::ranges::all_of(device_extensions, [](const std::string& e) {
    return has_word(e, "EGL_MESA_device_software");
  });
}

void choose_painting() {
  if (std::getenv(kCpuRendering)) return;
  const std::optional<std::vector<std::string>> devices = device_extensions();
  // No devices, or EGL failing, leaves the environment untouched.
  if (devices && paint_with_cpu(*devices)) setenv(kCpuRendering, "1", 0);
}

}  // namespace zv::webview::gtk

// How the web processes paint: on the GPU, WebKit's default, or with the CPU where the machine has no GPU.
// WebKit then draws through Mesa's software GL, which is several times slower than its own CPU painting:
// measured here, about 450 ms a frame for the page's first frames against 40 ms.
#pragma once

#include <span>
#include <string>

namespace zv::webview::gtk {

// Whether to paint with the CPU, from the extension lists of the machine's EGL devices: yes when every one
// is Mesa's software device. Mesa always lists that one, so an empty list says nothing and is a no.
bool paint_with_cpu(std::span<const std::string> device_extensions);

// Asks the web processes started from now on to paint with the CPU when `paint_with_cpu` says so, unless
// the environment already says how (WEBKIT_SKIA_ENABLE_CPU_RENDERING) or EGL cannot list its devices.
// Changes the environment: call it before the toolkit starts any thread.
void choose_painting();

}  // namespace zv::webview::gtk

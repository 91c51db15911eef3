// Asks the system's EGL for the display, as GTK does when it makes a GL context: Mesa's loader then opens its
// driver with dlopen itself, not through GLib. Linked like the application, so that the loader meets the
// application's check; prints "initialised" or "not initialised".
#include <EGL/egl.h>

#include <cstdio>

int main() {
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  EGLint major = 0, minor = 0;
  const bool ok = display != EGL_NO_DISPLAY && eglInitialize(display, &major, &minor) == EGL_TRUE;
  std::printf("%s\n", ok ? "initialised" : "not initialised");
  if (ok) eglTerminate(display);
  return 0;
}

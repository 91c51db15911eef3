// GTK's settings can make it load code: "gtk-modules" lists libraries, by absolute path too, that GTK loads
// when it starts and whenever the setting changes. GTK reads it from settings.ini in the user's configuration
// folder and in the folders the environment names, and from the X settings ("Gtk/Modules") that whoever
// runs the display publishes: all of them the user's to write. The application, which the privileged helper
// trusts, runs none of its user's code.
#pragma once

namespace zv::webview::gtk {

// Pins GLib's configuration folders for this process (it keeps the first answer) to ones no user can write,
// before GTK asks for them; the environment that child processes get stays as it was. Call it before the
// toolkit starts and before anything asks GLib for these folders.
void keep_user_settings_out();

// Whether `path` names a file of code that no user can have written or swapped: once its links are
// resolved, the file and every folder above it belong to root (or to the build's code owner) and nobody else
// may write them. Every library that GLib's module loader opens by path in this process must pass this
// test (the application's executable takes GLib's `g_module_open` over); names without a folder are left
// to the loader, which in a program started in secure mode searches only the system's folders.
bool trusted_code_file(const char* path);

}  // namespace zv::webview::gtk

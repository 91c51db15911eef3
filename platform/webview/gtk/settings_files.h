// GTK's settings can make it load code: "gtk-modules" lists libraries, by absolute path too, that GTK loads
// when it starts and whenever the setting changes. GTK reads it from settings.ini in the user's configuration
// folder and in the folders the environment names, and from the X settings ("Gtk/Modules") that whoever
// runs the display publishes: all of them the user's to write. The application, which the privileged helper
// trusts, runs none of its user's code: its folders are pinned here, and a library the settings name by path
// is refused by the check on every library the program loads (platform/codesign).
#pragma once

namespace zv::webview::gtk {

// Pins GLib's configuration folders for this process (it keeps the first answer) to ones no user can write,
// before GTK asks for them; the environment that child processes get stays as it was. Call it before the
// toolkit starts and before anything asks GLib for these folders.
void keep_user_settings_out();

}  // namespace zv::webview::gtk

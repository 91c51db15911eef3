// GTK's settings files can make it load code: "gtk-modules" in a settings.ini lists libraries, by absolute
// path too, that GTK loads when it starts. GTK reads settings.ini from the user's configuration folder and
// from the configuration folders the environment names, all of them the user's to write; the application,
// which the privileged helper trusts, runs none of its user's code.
#pragma once

namespace zv::webview::gtk {

// Pins GLib's configuration folders for this process (it keeps the first answer) to ones no user can write,
// before GTK asks for them; the environment that child processes get stays as it was. Call it before the
// toolkit starts and before anything asks GLib for these folders.
void keep_user_settings_out();

}  // namespace zv::webview::gtk

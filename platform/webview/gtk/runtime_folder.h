// A runtime folder of the process's own where the session gives none (root, `su -`, ssh, a service). GLib
// then takes the cache folder in the home instead, and the web process sandbox leaves a folder there for
// every sandboxed process it starts (.flatpak/webkit-PID-N) and a socket for its session bus proxy
// (webkitgtk/bus-proxy-XXXXXX), and removes neither: the home would grow at every start.
#pragma once

namespace zv::webview::gtk {

// Where XDG_RUNTIME_DIR is unset or empty, makes a folder only this user may enter under /tmp and pins it
// as GLib's runtime folder for this process (GLib keeps the first answer). The environment stays as it was:
// the session bus is looked for exactly as before, and nothing this process starts (a new instance after
// an update, the opener, the browser) is handed a folder that goes away with this process. The folder and
// what is in it are removed when the process exits, and on SIGINT, SIGTERM and SIGHUP where those would
// end it; a process killed otherwise leaves it in /tmp. Only the first call does anything. Call it before
// the toolkit starts and before anything asks GLib for the runtime folder.
void use_own_runtime_folder();

// Removes the folder now, for a start that ends without exit handlers. Nothing when there is none.
void remove_own_runtime_folder();

}  // namespace zv::webview::gtk

// Which session bus the application talks to, as one rule for every connection it makes (the keychain's,
// the single-instance name's). The application runs in secure mode, where GLib ignores
// DBUS_SESSION_BUS_ADDRESS and looks only in the runtime folder, because an address may name a transport
// that starts a program; a desktop that names its bus only in the variable still has a bus here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv::base {

// Where the user's session bus is, as an address that runs nothing when connected to: the address named in
// `named` (DBUS_SESSION_BUS_ADDRESS) when every transport in it is a plain local socket, else the bus socket
// in `runtime_dir` (XDG_RUNTIME_DIR) when there is one.
[[nodiscard]] std::optional<std::string> session_bus_address(const char* named, const char* runtime_dir);

// Whether every transport of the address is a plain local socket ("unix:path=" or "unix:abstract=", with
// an optional guid).
[[nodiscard]] bool plain_local_address(std::string_view address);

}  // namespace zv::base

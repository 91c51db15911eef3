// One instance per user session: the application's identifier as a well-known name on the session bus,
// held on a connection of the application's own. GApplication's own registration finds the bus only where
// GLib looks in secure mode (the runtime folder), so a desktop that names its bus only in
// DBUS_SESSION_BUS_ADDRESS ran a second instance beside the first, and a sign-in's returning link reached an
// instance that knew no pending sign-in. This connection reaches the bus the keychain reaches, by the same
// rule, and never one whose address would run a program.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/webview/gtk/gobject.h"

namespace zv::webview::gtk {

enum class InstanceRole : std::uint8_t { Primary, Secondary };

class InstanceName {
 public:
  // `app` outlives this object; its identifier is the name.
  explicit InstanceName(GApplication* app);
  ~InstanceName();
  InstanceName(const InstanceName&) = delete;
  InstanceName& operator=(const InstanceName&) = delete;

  // Connects to the session bus and asks for the name. As the primary instance this one now answers the
  // standard org.freedesktop.Application calls (Activate, Open, ActivateAction) for `app` from the default
  // main context, as GApplication would; as a secondary one another instance holds the name. The error
  // says why there is no name to have (no bus, a bus that does not answer). Main thread, once.
  [[nodiscard]] std::expected<InstanceRole, std::string> claim();

  // Secondary only: hands `uris` to the instance that holds the name (none: asks it to activate) and waits
  // for its answer.
  [[nodiscard]] std::expected<void, std::string> hand_over(const std::vector<std::string>& uris);

  // Primary only: gives up the name, so that a new instance becomes the primary at once; false when this
  // instance did not hold it or could not give it up.
  bool release();

 private:
  static void on_method_call(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* interface,
                             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer self);
  void answer(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation);

  GApplication* app_;
  std::string id_;
  std::string path_;
  GRef<GDBusConnection> bus_;
  guint object_ = 0;
  bool owner_ = false;
};

}  // namespace zv::webview::gtk

/*
 * Claims the application's identifier as a well-known name on the session bus over a connection of
 * its own, and serves the org.freedesktop.Application calls for the GApplication while it holds
 * the name. claim must come first: it connects, registers the object at the path made from the
 * identifier, then asks for the name. Its answer decides the next step: a primary later calls
 * release, and a secondary calls hand_over to pass its URIs to the holder. bus_, object_ and
 * owner_ record how far claim got; the destructor and release undo only what they find set.
 */
#include "platform/webview/gtk/instance_name.h"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "base/session_bus.h"

namespace zv::webview::gtk {

namespace {

// The bus's own calls answer at once; a bus that takes the connection and never speaks must not hold the
// start for good.
constexpr guint kConnectMs = 5000;
constexpr int kBusCallMs = 5000;
// The running instance answers a hand-over from its main loop, which a busy page may hold for a moment.
constexpr int kHandOverMs = 10000;

// The same interface name as in the XML below; hand_over calls it on the primary instance.
constexpr const char* kInterface = "org.freedesktop.Application";

const GDBusInterfaceInfo* interface_info() {
  // Parsed on the first call and kept for the life of the process; interfaces[0] is the one
  // interface the XML declares, and the registered vtable answers its three methods.
  static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(
      "<node><interface name='org.freedesktop.Application'>"
      "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
      "<method name='Open'><arg type='as' name='uris' direction='in'/>"
      "<arg type='a{sv}' name='platform_data' direction='in'/></method>"
      "<method name='ActivateAction'><arg type='s' name='action_name' direction='in'/>"
      "<arg type='av' name='parameter' direction='in'/><arg type='a{sv}' name='platform_data' direction='in'/></method>"
      "</interface></node>",
      nullptr);
  return node->interfaces[0];
}

// The object path GApplication gives an identifier, so that a caller that knows the convention finds it.
std::string object_path(std::string_view id) {
  // An identifier "org.example.My-App" becomes "/org/example/My_App": dots turn into slashes,
  // dashes into underscores, and every other character is kept.
  std::string path = "/";
  for (const char c : id) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

// Connects within kConnectMs, on a main context of its own so that nothing else runs meanwhile.
std::expected<GRef<GDBusConnection>, std::string> connect(const std::string& address) {
  // Pushed as the thread default, the private context receives the connect's completion, so
  // iterating it runs only that callback and the timer.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GRef<GCancellable> cancel(g_cancellable_new());
  GAsyncResult* result = nullptr;
  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel.get(),
      +[](GObject*, GAsyncResult* r, gpointer out) {
        *static_cast<GAsyncResult**>(out) = G_ASYNC_RESULT(g_object_ref(r));
      },
      &result);
  GSource* timer = g_timeout_source_new(kConnectMs);
  g_source_set_callback(
      timer,
      +[](gpointer c) -> gboolean {
        // Cancelling makes the connect complete with an error, so `result` is set and the loop
        // below ends whether or not the bus ever answers.
        g_cancellable_cancel(G_CANCELLABLE(c));
        return G_SOURCE_REMOVE;
      },
      cancel.get(), nullptr);
  g_source_attach(timer, context);
  while (result == nullptr) g_main_context_iteration(context, TRUE);
  // The timer is removed before `cancel` is freed at return, so it cannot fire on a released
  // cancellable.
  g_source_destroy(timer);
  g_source_unref(timer);
  GError* raw = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &raw);
  // Drops the reference the completion callback took.
  g_object_unref(result);
  // The pop must pair with the push above and come before the context is unreferenced.
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (bus == nullptr) return std::unexpected(GErrorPtr(raw)->message);
  return GRef<GDBusConnection>(bus);
}

// A call to the bus itself about the name; the bus's answer code, or none.
std::optional<guint32> name_call(GDBusConnection* bus, const char* method, GVariant* parameters, std::string* why) {
  GError* raw = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                  parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kBusCallMs, nullptr, &raw);
  // `why` may be null, as release passes it; the error is freed either way.
  if (reply == nullptr) {
    GErrorPtr error(raw);
    if (why) *why = error->message;
    return std::nullopt;
  }
  guint32 code = 0;
  g_variant_get(reply, "(u)", &code);
  g_variant_unref(reply);
  return code;
}

}  // namespace

InstanceName::InstanceName(GApplication* app)
    : app_(app), id_(g_application_get_application_id(app)), path_(object_path(id_)) {}

// When claim never connected there is nothing to undo; the object is unregistered before the
// connection is closed, and closing the connection also gives up any name it held.
InstanceName::~InstanceName() {
  if (!bus_) return;
  if (object_ != 0) g_dbus_connection_unregister_object(bus_.get(), object_);
  g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
}

std::expected<InstanceRole, std::string> InstanceName::claim() {
  const auto address =
      base::session_bus_address(std::getenv("DBUS_SESSION_BUS_ADDRESS"), std::getenv("XDG_RUNTIME_DIR"));
  // No address is accepted that would run a program to reach the bus.
  if (!address) return std::unexpected("no session bus whose address runs nothing");
  auto connected = connect(*address);
  if (!connected) return std::unexpected(connected.error());
  bus_ = std::move(*connected);

  // Served before the name is asked for: a second start that sees the name calls at once. The calls are
  // answered on the main thread, from the loop of g_application_run.
  static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
  GError* raw = nullptr;
  object_ = g_dbus_connection_register_object(
      bus_.get(), path_.c_str(), const_cast<GDBusInterfaceInfo*>(interface_info()), &vtable, this, nullptr, &raw);
  if (object_ == 0) return std::unexpected(GErrorPtr(raw)->message);

  // With this flag a refused request is answered 3 (the name exists) rather than leaving this
  // connection waiting in the owner queue.
  constexpr guint32 do_not_queue = 4;
  std::string why;
  const auto code = name_call(bus_.get(), "RequestName", g_variant_new("(su)", id_.c_str(), do_not_queue), &why);
  if (!code) return std::unexpected(why);
  if (*code == 1 || *code == 4) {  // the primary owner now, or already
    owner_ = true;
    return InstanceRole::Primary;
  }
  // A non-owner stops serving the path, so no call is taken in on behalf of another instance's
  // name.
  g_dbus_connection_unregister_object(bus_.get(), object_);
  object_ = 0;
  if (*code == 3) return InstanceRole::Secondary;  // another instance holds it
  // Any other answer, such as 2 (queued), is reported as an error.
  return std::unexpected("the bus answered " + std::to_string(*code) + " when asked for the name");
}

std::expected<void, std::string> InstanceName::hand_over(const std::vector<std::string>& uris) {
  if (!bus_) return std::unexpected("no session bus");
  GVariantBuilder platform_data;
  g_variant_builder_init(&platform_data, G_VARIANT_TYPE_VARDICT);
  GVariant* parameters = nullptr;
  // No URIs sends Activate with an empty platform-data dictionary; otherwise Open with the URI
  // list before it.
  if (uris.empty()) {
    parameters = g_variant_new("(a{sv})", &platform_data);
  } else {
    std::vector<const char*> list;
    for (const std::string& uri : uris) list.push_back(uri.c_str());
    // The "^as" format reads a null-terminated array of C strings.
    list.push_back(nullptr);
    parameters = g_variant_new("(^asa{sv})", list.data(), &platform_data);
  }
  GError* raw = nullptr;
  // NO_AUTO_START keeps the bus from starting a new instance to answer the call; the floating
  // `parameters` is consumed here.
  GVariant* reply = g_dbus_connection_call_sync(bus_.get(), id_.c_str(), path_.c_str(), kInterface,
                                                uris.empty() ? "Activate" : "Open", parameters, G_VARIANT_TYPE_UNIT,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kHandOverMs, nullptr, &raw);
  if (reply == nullptr) return std::unexpected(GErrorPtr(raw)->message);
  g_variant_unref(reply);
  return {};
}

bool InstanceName::release() {
  if (!owner_ || !bus_) return false;
  if (object_ != 0) {
    // Whatever is sent to the name from now on is for the new instance; this one's loop has ended.
    g_dbus_connection_unregister_object(bus_.get(), object_);
    object_ = 0;
  }
  const auto code = name_call(bus_.get(), "ReleaseName", g_variant_new("(s)", id_.c_str()), nullptr);
  // On failure owner_ stays true, so a later release can try again.
  if (code != 1) return false;  // 1: released
  owner_ = false;
  return true;
}

void InstanceName::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  // `self` is the pointer registered with the object in claim.
  static_cast<InstanceName*>(self)->answer(method, parameters, invocation);
}

void InstanceName::answer(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
  // Between the end of the loop and the release of the name nothing may reach the application.
  if (!g_application_get_is_registered(app_)) {
    g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                                  "the application is ending");
    return;
  }
  const std::string_view name(method);
  if (name == "Open") {
    // Child 0 is the URI array; the platform data is not read.
    GVariant* list = g_variant_get_child_value(parameters, 0);
    gsize count = 0;
    const gchar** uris = g_variant_get_strv(list, &count);
    // `owned` holds the GFile references until g_application_open has returned; `files` is the
    // plain array it takes.
    std::vector<GRef<GFile>> owned;
    std::vector<GFile*> files;
    for (gsize i = 0; i < count; ++i) {
      owned.emplace_back(g_file_new_for_uri(uris[i]));
      files.push_back(owned.back().get());
    }
    g_free(uris);
    g_variant_unref(list);
    // An Open with an empty list is answered as an Activate.
    if (files.empty()) {
      g_application_activate(app_);
    } else {
      g_application_open(app_, files.data(), static_cast<gint>(files.size()), "");
    }
  } else if (name == "Activate") {
    g_application_activate(app_);
  } else if (name == "ActivateAction") {
    const gchar* action = nullptr;
    GVariant* list = nullptr;
    // Only the first element of the "av" list is used as the action's parameter, and the platform
    // data is skipped.
    g_variant_get(parameters, "(&s@av@a{sv})", &action, &list, nullptr);
    GVariant* parameter = nullptr;
    if (g_variant_n_children(list) > 0) g_variant_get_child(list, 0, "v", &parameter);
    g_variant_unref(list);
    GActionGroup* group = G_ACTION_GROUP(app_);
    gboolean enabled = FALSE;
    const GVariantType* wanted = nullptr;
    // An action fits only when it exists, is enabled, and takes a parameter exactly when one is
    // given, of the type it expects. For example, an action expecting "s" that receives no
    // parameter fails the test and is answered INVALID_ARGS.
    const bool fits = g_action_group_query_action(group, action, &enabled, &wanted, nullptr, nullptr, nullptr) &&
                      enabled && (wanted == nullptr) == (parameter == nullptr) &&
                      (parameter == nullptr || g_variant_is_of_type(parameter, wanted));
    if (fits) g_action_group_activate_action(group, action, parameter);
    if (parameter != nullptr) g_variant_unref(parameter);
    if (!fits) {
      g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                    "no such action, or not with this parameter");
      return;
    }
  }
  // Open, Activate and a fitting ActivateAction all get an empty reply.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace zv::webview::gtk

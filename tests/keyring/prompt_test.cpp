// A keychain call that waits for the user's answer in the Secret Service's own prompt is not cut off by the
// time limit, while a service that does not answer at all still is. The service here is a small stand-in
// on this process's own bus: its item is locked, so a read must unlock it, and the unlock prompt completes
// only when the "user" answers, well after the time limit.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/keychain/keychain.h"
#include "tests/keyring/private_keyring.h"

namespace zv::keychain {
namespace {

using namespace std::chrono_literals;

constexpr const char* kItem = "/org/freedesktop/secrets/collection/login/1";
constexpr const char* kPrompt = "/org/freedesktop/secrets/prompt/p1";
constexpr const char* kSession = "/org/freedesktop/secrets/session/s1";

// Introspection data limited to the calls the keychain under test makes. serve() registers the
// interfaces by index (0 Service, 1 Prompt, 2 Session), so reordering them here would attach the
// wrong interface to a path.
constexpr const char* kInterfaces = R"(<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession"><arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="v" direction="out"/><arg type="o" direction="out"/></method>
    <method name="SearchItems"><arg type="a{ss}" direction="in"/><arg type="ao" direction="out"/>
      <arg type="ao" direction="out"/></method>
    <method name="Unlock"><arg type="ao" direction="in"/><arg type="ao" direction="out"/>
      <arg type="o" direction="out"/></method>
    <method name="GetSecrets"><arg type="ao" direction="in"/><arg type="o" direction="in"/>
      <arg type="a{o(oayays)}" direction="out"/></method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Prompt">
    <method name="Prompt"><arg type="s" direction="in"/></method>
    <method name="Dismiss"/>
    <signal name="Completed"><arg type="b"/><arg type="v"/></signal>
  </interface>
  <interface name="org.freedesktop.Secret.Session"><method name="Close"/></interface>
</node>)";

// The stand-in service, served from a thread of its own.
class StandInService {
 public:
  // `answer_after`: how long the "user" takes in the prompt. `silent`: the service never answers a search.
  StandInService(std::chrono::milliseconds answer_after, bool silent) : answer_after_(answer_after), silent_(silent) {
    // The service runs its own main context on its own thread. The constructor polls for at most
    // 200 × 10ms = 2s for the bus name; if it isn't owned by then, ready() stays false and the
    // tests stop at their ASSERT.
    thread_ = std::thread([this] { serve(); });
    for (int i = 0; i < 200 && !ready_.load(); ++i) std::this_thread::sleep_for(10ms);
  }
  // Quitting the loop lets serve() release the held invocations and close its connection before
  // the join returns.
  ~StandInService() {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool ready() const { return ready_.load(); }
  int prompts() const { return prompts_.load(); }

 private:
  // One handler for all three registered objects. It dispatches on the method name alone and
  // ignores the path.
  static void on_call(GDBusConnection* connection, const gchar*, const gchar* path, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StandInService*>(data);
    const std::string m = method;
    // Only the "plain" algorithm is accepted, so no key exchange is needed and GetSecrets can send
    // the value as bare bytes; the output is an empty string variant and the session path.
    if (m == "OpenSession") {
      const gchar* algorithm = nullptr;
      g_variant_get(parameters, "(&sv)", &algorithm, nullptr);
      if (std::string(algorithm) != "plain") {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported", "plain only");
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(vo)", g_variant_new_string(""), kSession));
    } else if (m == "SearchItems") {
      // A silent service takes a reference on the invocation and never replies, so the caller
      // waits until its own time limit. The references are dropped in serve() after the loop ends.
      if (self->silent_) {
        self->held_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
        return;
      }
      const gchar* item[] = {kItem, nullptr};
      const gchar* none[] = {nullptr};
      // The reply is (unlocked, locked). Until the prompt is answered, the item is in the locked
      // list, which forces the caller through Unlock and Prompt; after on_answer it is in the
      // unlocked list.
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(^ao^ao)", self->unlocked_ ? item : none, self->unlocked_ ? none : item));
    } else if (m == "Unlock") {
      const gchar* none[] = {nullptr};
      // Unlocks nothing at once and returns a prompt path instead, so the caller has to run the
      // prompt and wait for its Completed signal.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^aoo)", none, kPrompt));
    } else if (m == "Prompt") {
      // The Prompt call itself returns at once; only the Completed signal is delayed by
      // answer_after_, e.g. 3500ms in the first test.
      self->prompts_.fetch_add(1);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      // The user answers after a while: the item is unlocked.
      GSource* answer = g_timeout_source_new(static_cast<guint>(self->answer_after_.count()));
      g_source_set_callback(answer, &StandInService::on_answer, self, nullptr);
      // This handler runs on the serve() thread, where the context was pushed as thread default,
      // so the timeout fires on the service's own loop.
      g_source_attach(answer, g_main_context_get_thread_default());
      g_source_unref(answer);
      (void)connection;
    } else if (m == "GetSecrets") {
      // Returns the same secret for kItem whatever items were asked for. Each struct is (session,
      // parameters, value, content type); the parameters are empty because the session is plain.
      GVariantBuilder secrets;
      g_variant_builder_init(&secrets, G_VARIANT_TYPE("a{o(oayays)}"));
      const char value[] = "prompted-token";
      g_variant_builder_add(&secrets, "{o(o@ay@ays)}", kItem, kSession,
                            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, value, sizeof value - 1, 1), "text/plain");
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{o(oayays)})", &secrets));
    } else {
      // Dismiss, Close and anything else get an empty reply.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    (void)path;
  }

  // Marks the item unlocked before signalling, so a SearchItems that follows the signal finds it
  // in the unlocked list. G_SOURCE_REMOVE makes the answer fire once.
  static gboolean on_answer(gpointer data) {
    auto* self = static_cast<StandInService*>(data);
    self->unlocked_ = true;
    const gchar* unlocked[] = {kItem, nullptr};
    // Completed carries dismissed = FALSE and the unlocked objects; a null destination sends it to
    // any listener.
    g_dbus_connection_emit_signal(self->connection_, nullptr, kPrompt, "org.freedesktop.Secret.Prompt", "Completed",
                                  g_variant_new("(bv)", FALSE, g_variant_new_objv(unlocked, -1)), nullptr);
    return G_SOURCE_REMOVE;
  }

  // Whatever property is asked for, the answer is the one login collection.
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                               gpointer) {
    const gchar* collections[] = {"/org/freedesktop/secrets/collection/login", nullptr};
    return g_variant_new_objv(collections, -1);
  }

  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GError* error = nullptr;
    // A connection of its own, so that the service and the keychain under test talk through the bus.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // A message-bus connection registers with the bus and so gets a name of its own, which
    // RequestName below needs.
    connection_ = address ? g_dbus_connection_new_for_address_sync(
                                address,
                                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                nullptr, nullptr, &error)
                          : nullptr;
    g_free(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
    if (connection_ != nullptr && node != nullptr) {
      // One static vtable serves all three objects; on_call tells them apart by method name.
      static const GDBusInterfaceVTable vtable = {&StandInService::on_call, &StandInService::on_property, nullptr, {}};
      g_dbus_connection_register_object(connection_, "/org/freedesktop/secrets", node->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      g_dbus_connection_register_object(connection_, kPrompt, node->interfaces[1], &vtable, this, nullptr, nullptr);
      g_dbus_connection_register_object(connection_, kSession, node->interfaces[2], &vtable, this, nullptr, nullptr);
      GVariant* owned = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.secrets", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      // ready_ is set as soon as RequestName returns a reply; if the connection or node failed, it
      // stays false and the loop never runs.
      if (owned != nullptr) {
        g_variant_unref(owned);
        ready_.store(true);
      }
      g_main_loop_run(loop_);
    }
    if (error != nullptr) g_error_free(error);
    // Releases the searches a silent service never answered.
    for (GDBusMethodInvocation* held : held_) g_object_unref(held);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::chrono::milliseconds answer_after_;
  bool silent_;
  // Touched only on the service thread, by on_call and on_answer.
  bool unlocked_ = false;
  std::vector<GDBusMethodInvocation*> held_;
  // Atomic because the test thread reads it while the service thread writes it; prompts_ likewise.
  std::atomic<bool> ready_{false};
  std::atomic<int> prompts_{0};
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
};

const Entry kEntry{"com.zevaudio.vand.test", "sign-in"};

TEST(KeychainPrompt, ACallWaitingForTheUsersAnswerIsNotCutOff) {
  if (!keyring_testing::PrivateKeyring::bus_only()) GTEST_SKIP() << "this process's bus has a keyring; run alone";
  StandInService service(3500ms, false);
  ASSERT_TRUE(service.ready());
  const auto start = std::chrono::steady_clock::now();
  // The read runs on another thread so that a read which never returns can be caught by the 20s
  // wait below.
  auto reading = std::async(std::launch::async, [] { return secret_service(1s)->read(kEntry); });
  if (reading.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "the read still waits after the prompt was answered";
    // _Exit rather than returning, because destroying a std::async future joins its thread and
    // would block on the hung read.
    std::_Exit(1);
  }
  auto got = reading.get();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(got.has_value()) << got.error().detail;
  EXPECT_EQ(got->value_or("(none)"), "prompted-token");
  EXPECT_EQ(service.prompts(), 1);
  // With a 1s limit and a 3500ms answer, a read that took at least 3500ms and still got the token
  // waited through the prompt without being cut off.
  EXPECT_GE(took, 3500ms);
}

TEST(KeychainPrompt, AServiceThatDoesNotAnswerIsStillCutOff) {
  if (!keyring_testing::PrivateKeyring::bus_only()) GTEST_SKIP() << "this process's bus has a keyring; run alone";
  StandInService service(0ms, true);
  ASSERT_TRUE(service.ready());
  const auto start = std::chrono::steady_clock::now();
  // No prompt here: the search is held unanswered, so only the 1s limit can end the read.
  auto got = secret_service(1s)->read(kEntry);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, FailureKind::TimedOut);
  // The time limit and the grace for the cancellation, with room for a loaded machine.
  EXPECT_LT(took, 3500ms);
}

}  // namespace
}  // namespace zv::keychain

// libsecret's asynchronous calls, each driven on a main context of its own with a cancellable and a
// deadline. The synchronous calls cannot be bounded: with a locked collection and a display they show an
// unlock prompt and wait for it without end.
//
// The deadline is for a service that does not answer. While the service shows its own prompt (an unlock
// dialog, "Choose password for new keyring") the call waits for the user instead: the prompt is the
// service answering, and cutting it off would fail the very step the user is completing. To see prompts
// the calls go through a service object of our own type, whose prompt method marks the wait.
#include <libsecret/secret.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "base/session_bus.h"
#include "platform/keychain/keychain.h"

namespace zv::keychain {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"com.zevaudio.vand.Password",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &s;
}

// Prompts showing now for one call. Shared with the service object, which may outlive an abandoned call.
using PromptCount = std::shared_ptr<std::atomic<int>>;
constexpr const char* kPromptKey = "zv-prompts";

struct PromptWait {
  PromptCount prompts;
  GAsyncReadyCallback callback;
  gpointer data;
};

void on_prompt_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PromptWait> wait(static_cast<PromptWait*>(data));
  wait->prompts->fetch_sub(1);
  wait->callback(source, result, wait->data);
}

}  // namespace

}  // namespace zv::keychain

// The service type: libsecret's own, except that a prompt is counted while it shows.
typedef SecretService ZvService;
typedef SecretServiceClass ZvServiceClass;
G_DEFINE_TYPE(ZvService, zv_service, SECRET_TYPE_SERVICE)

static void zv_service_prompt_async(SecretService* self, SecretPrompt* prompt, const GVariantType* return_type,
                                    GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  auto* counted = static_cast<zv::keychain::PromptCount*>(g_object_get_data(G_OBJECT(self), zv::keychain::kPromptKey));
  if (counted == nullptr) {
    SECRET_SERVICE_CLASS(zv_service_parent_class)->prompt_async(self, prompt, return_type, cancellable, callback, data);
    return;
  }
  (*counted)->fetch_add(1);
  SECRET_SERVICE_CLASS(zv_service_parent_class)
      ->prompt_async(self, prompt, return_type, cancellable, zv::keychain::on_prompt_done,
                     new zv::keychain::PromptWait{*counted, callback, data});
}

// libsecret's constructor names the shared session bus, which GLib looks for only in the runtime folder in
// secure mode; the service object is made on a connection of the call's own instead.
static GObject* zv_service_constructor(GType type, guint count, GObjectConstructParam* params) {
  GObject* object = G_OBJECT_CLASS(zv_service_parent_class)->constructor(type, count, params);
  g_object_set(object, "g-bus-type", G_BUS_TYPE_NONE, nullptr);
  return object;
}

static void zv_service_init(ZvService*) {}

static void zv_service_class_init(ZvServiceClass* klass) {
  G_OBJECT_CLASS(klass)->constructor = zv_service_constructor;
  klass->prompt_async = zv_service_prompt_async;
}

namespace zv::keychain {

namespace {

// Shared between the waiting caller and the completion callback. When a call is abandoned after its grace
// period, the callback may still arrive later; it then finds only this block, which it releases.
struct Pending {
  std::atomic<int> refs{2};
  std::atomic<bool> done{false};
  GAsyncResult* result = nullptr;

  void release() {
    if (refs.fetch_sub(1) == 1) {
      if (result != nullptr) g_object_unref(result);
      delete this;
    }
  }
};

void on_complete(GObject*, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  pending->result = G_ASYNC_RESULT(g_object_ref(result));
  pending->done.store(true);
  pending->release();
}

// How long a cancelled call may take to report its cancellation before it is given up for good.
constexpr gint64 kGraceUs = 1000 * 1000;

using Start = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;
using Finish = std::function<void(GAsyncResult*, GError**)>;

// One keychain call: its steps share a main context, a cancellable and a deadline.
class Call {
 public:
  explicit Call(std::chrono::milliseconds limit)
      : limit_us_(std::max<gint64>(limit.count(), 1) * 1000),
        deadline_(g_get_monotonic_time() + limit_us_),
        context_(g_main_context_new()),
        cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_);
  }
  ~Call() {
    if (service_ != nullptr) g_object_unref(service_);
    if (bus_ != nullptr) {
      g_dbus_connection_close(bus_, nullptr, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_object_unref(cancellable_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // The service object of our type, opened on the first call on a connection of the call's own: GLib's
  // shared session bus connection looks for the bus only in the runtime folder in secure mode.
  std::expected<SecretService*, Failure> service() {
    if (service_ != nullptr) return service_;
    const auto address =
        base::session_bus_address(std::getenv("DBUS_SESSION_BUS_ADDRESS"), std::getenv("XDG_RUNTIME_DIR"));
    if (!address) return std::unexpected(Failure{FailureKind::Unavailable, "no session bus that runs nothing"});
    auto connected = step(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
          g_dbus_connection_new_for_address(
              address->c_str(),
              static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
              nullptr, c, cb, d);
        },
        [&](GAsyncResult* r, GError** e) { bus_ = g_dbus_connection_new_for_address_finish(r, e); });
    if (!connected) return std::unexpected(connected.error());
    if (bus_ == nullptr) return std::unexpected(Failure{FailureKind::Unavailable, "no session bus"});
    SecretService* opened = nullptr;
    auto outcome = step(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
          g_async_initable_new_async(zv_service_get_type(), G_PRIORITY_DEFAULT, c, cb, d, "g-connection", bus_, "flags",
                                     SECRET_SERVICE_NONE, nullptr);
        },
        [&](GAsyncResult* r, GError** e) {
          GObject* source = g_async_result_get_source_object(r);
          GObject* made = g_async_initable_new_finish(G_ASYNC_INITABLE(source), r, e);
          g_object_unref(source);
          opened = made != nullptr ? SECRET_SERVICE(made) : nullptr;
        });
    if (!outcome) return std::unexpected(outcome.error());
    if (opened == nullptr) return std::unexpected(Failure{FailureKind::Unavailable, "no Secret Service"});
    service_ = opened;
    g_object_set_data_full(G_OBJECT(service_), kPromptKey, new PromptCount(prompts_),
                           [](gpointer p) { delete static_cast<PromptCount*>(p); });
    return service_;
  }

  // Runs one asynchronous step until it completes, or until the deadline has passed while no prompt of the
  // service was showing; then cancels it and waits a short grace for the cancellation.
  std::expected<void, Failure> step(const Start& start, const Finish& finish) {
    auto* pending = new Pending;
    start(cancellable_, on_complete, pending);
    gint64 give_up = 0;
    while (!pending->done.load()) {
      const gint64 now = g_get_monotonic_time();
      if (prompts_->load() > 0) deadline_ = now + limit_us_;  // the user is answering the service's prompt
      if (give_up == 0 && now >= deadline_) {
        g_cancellable_cancel(cancellable_);
        give_up = now + kGraceUs;
      }
      if (give_up != 0 && now >= give_up) break;
      // Wakes at least every 50 ms to look at the clock: a call that ignores its cancellation must not hold
      // the loop past the grace period.
      GSource* tick = g_timeout_source_new(50);
      g_source_set_callback(
          tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(tick, context_);
      g_main_context_iteration(context_, TRUE);
      g_source_destroy(tick);
      g_source_unref(tick);
    }
    std::expected<void, Failure> outcome;
    if (!pending->done.load()) {
      outcome = std::unexpected(Failure{FailureKind::TimedOut, "the Secret Service did not answer in time"});
    } else {
      GError* error = nullptr;
      finish(pending->result, &error);
      if (error != nullptr) {
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        outcome = std::unexpected(Failure{cancelled ? FailureKind::TimedOut : FailureKind::Unavailable,
                                          error->message != nullptr ? error->message : ""});
        g_error_free(error);
      }
    }
    pending->release();
    return outcome;
  }

 private:
  gint64 limit_us_;
  gint64 deadline_;
  GMainContext* context_;
  GCancellable* cancellable_;
  PromptCount prompts_ = std::make_shared<std::atomic<int>>(0);
  GDBusConnection* bus_ = nullptr;
  SecretService* service_ = nullptr;
};

struct AttributesUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Attributes = std::unique_ptr<GHashTable, AttributesUnref>;

Attributes attributes(const Entry& entry) {
  return Attributes(
      secret_attributes_build(schema(), "service", entry.service.c_str(), "account", entry.account.c_str(), nullptr));
}

class SecretServiceKeychain final : public Keychain {
 public:
  explicit SecretServiceKeychain(std::chrono::milliseconds limit) : limit_(limit) {}

  std::expected<std::optional<std::string>, Failure> read(const Entry& entry) override {
    Call call(limit_);
    auto service = call.service();
    if (!service) return std::unexpected(service.error());
    const Attributes attrs = attributes(entry);
    std::optional<std::string> data;
    auto outcome = call.step([&](GCancellable* c, GAsyncReadyCallback cb,
                                 gpointer d) { secret_service_lookup(*service, schema(), attrs.get(), c, cb, d); },
                             [&](GAsyncResult* r, GError** e) {
                               SecretValue* value = secret_service_lookup_finish(*service, r, e);
                               if (value != nullptr) {
                                 gsize length = 0;
                                 const gchar* bytes = secret_value_get(value, &length);
                                 data = std::string(bytes, length);
                                 secret_value_unref(value);
                               }
                             });
    if (!outcome) return std::unexpected(outcome.error());
    return data;
  }

  std::expected<void, Failure> write(const Entry& entry, std::string_view data) override {
    // The item holds text: a NUL would silently cut it short.
    if (data.find('\0') != std::string_view::npos) {
      return std::unexpected(Failure{FailureKind::Refused, "the data holds a NUL byte"});
    }
    Call call(limit_);
    auto service = call.service();
    if (!service) return std::unexpected(service.error());
    const Attributes attrs = attributes(entry);
    const std::string label = entry.service + " (" + entry.account + ")";
    SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
    gboolean stored = FALSE;
    auto outcome = call.step(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
          secret_service_store(*service, schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, c, cb,
                               d);
        },
        [&](GAsyncResult* r, GError** e) { stored = secret_service_store_finish(*service, r, e); });
    secret_value_unref(value);
    if (!outcome) return outcome;
    if (!stored) return std::unexpected(Failure{FailureKind::Refused, "the Secret Service did not store the item"});
    return {};
  }

  std::expected<void, Failure> remove(const Entry& entry) override {
    Call call(limit_);
    auto service = call.service();
    if (!service) return std::unexpected(service.error());
    const Attributes attrs = attributes(entry);
    auto cleared = call.step([&](GCancellable* c, GAsyncReadyCallback cb,
                                 gpointer d) { secret_service_clear(*service, schema(), attrs.get(), c, cb, d); },
                             [&](GAsyncResult* r, GError** e) { (void)secret_service_clear_finish(*service, r, e); });
    if (!cleared) return cleared;
    // Clearing skips items of a locked collection without a word: only a search that finds nothing, locked
    // items included, shows that the item is gone.
    bool left = false;
    auto searched = call.step(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
          secret_service_search(*service, schema(), attrs.get(), SECRET_SEARCH_ALL, c, cb, d);
        },
        [&](GAsyncResult* r, GError** e) {
          GList* items = secret_service_search_finish(*service, r, e);
          left = items != nullptr;
          g_list_free_full(items, g_object_unref);
        });
    if (!searched) return searched;
    if (left) return std::unexpected(Failure{FailureKind::Refused, "the item is in a locked collection"});
    return {};
  }

 private:
  std::chrono::milliseconds limit_;
};

}  // namespace

std::shared_ptr<Keychain> secret_service(std::chrono::milliseconds time_limit) {
  return std::make_shared<SecretServiceKeychain>(time_limit);
}

}  // namespace zv::keychain

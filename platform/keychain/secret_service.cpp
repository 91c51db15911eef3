// libsecret's asynchronous calls, each driven on a main context of its own with a cancellable and a timer.
// The synchronous calls cannot be bounded: with a locked collection and a display they show an unlock
// prompt and wait for it without end.
#include <libsecret/secret.h>

#include <atomic>
#include <cstring>
#include <functional>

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

gboolean on_time_limit(gpointer cancellable) {
  g_cancellable_cancel(G_CANCELLABLE(cancellable));
  return G_SOURCE_REMOVE;
}

// How long a cancelled call may take to report its cancellation before it is given up for good.
constexpr guint kGraceMs = 1000;

using Start = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;
using Finish = std::function<void(GAsyncResult*, GError**)>;

std::expected<void, Failure> run_bounded(std::chrono::milliseconds limit, const Start& start, const Finish& finish) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  auto* pending = new Pending;

  start(cancellable, on_complete, pending);

  const auto limit_ms = static_cast<guint>(std::max<std::int64_t>(limit.count(), 1));
  GSource* timer = g_timeout_source_new(limit_ms);
  g_source_set_callback(timer, on_time_limit, cancellable, nullptr);
  g_source_attach(timer, context);
  const gint64 give_up = g_get_monotonic_time() + static_cast<gint64>(limit_ms + kGraceMs) * 1000;
  while (!pending->done.load() && g_get_monotonic_time() < give_up) {
    // Wakes at least every 50 ms to look at the clock: a call that ignores its cancellation must not hold
    // the loop past the grace period.
    GSource* tick = g_timeout_source_new(50);
    g_source_set_callback(
        tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  g_source_destroy(timer);
  g_source_unref(timer);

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
  g_object_unref(cancellable);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return outcome;
}

class SecretServiceKeychain final : public Keychain {
 public:
  explicit SecretServiceKeychain(std::chrono::milliseconds limit) : limit_(limit) {}

  std::expected<std::optional<std::string>, Failure> read(const Entry& entry) override {
    std::optional<std::string> data;
    auto outcome = run_bounded(
        limit_,
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
          secret_password_lookup(schema(), c, cb, d, "service", entry.service.c_str(), "account", entry.account.c_str(),
                                 nullptr);
        },
        [&](GAsyncResult* r, GError** e) {
          gchar* text = secret_password_lookup_finish(r, e);
          if (text != nullptr) {
            data = std::string(text);
            secret_password_free(text);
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
    const std::string text(data);
    const std::string label = entry.service + " (" + entry.account + ")";
    gboolean stored = FALSE;
    auto outcome = run_bounded(
        limit_,
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
          secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), c, cb, d, "service",
                                entry.service.c_str(), "account", entry.account.c_str(), nullptr);
        },
        [&](GAsyncResult* r, GError** e) { stored = secret_password_store_finish(r, e); });
    if (!outcome) return outcome;
    if (!stored) return std::unexpected(Failure{FailureKind::Refused, "the Secret Service did not store the item"});
    return {};
  }

  std::expected<void, Failure> remove(const Entry& entry) override {
    return run_bounded(
        limit_,
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
          secret_password_clear(schema(), c, cb, d, "service", entry.service.c_str(), "account", entry.account.c_str(),
                                nullptr);
        },
        [&](GAsyncResult* r, GError** e) { (void)secret_password_clear_finish(r, e); });
  }

 private:
  std::chrono::milliseconds limit_;
};

}  // namespace

std::shared_ptr<Keychain> secret_service(std::chrono::milliseconds time_limit) {
  return std::make_shared<SecretServiceKeychain>(time_limit);
}

}  // namespace zv::keychain

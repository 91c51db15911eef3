// The account's tests run against the local maker site with its account service, and keep the refresh
// token in an in-memory keychain unless a test is about the Secret Service itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account/callback_url.h"
#include "account/sign_in_host.h"
#include "account/services.h"
#include "devsite/account_service.h"
#include "devsite/site.h"
#include "platform/keychain/keychain.h"

namespace zv::account::testing {

// A clock the test moves by hand.
struct ManualClock {
  std::shared_ptr<std::atomic<Instant::rep>> ticks =
      std::make_shared<std::atomic<Instant::rep>>(std::chrono::steady_clock::now().time_since_epoch().count());
  Instant now() const { return Instant(Instant::duration(ticks->load())); }
  void advance(std::chrono::nanoseconds by) {
    ticks->fetch_add(std::chrono::duration_cast<Instant::duration>(by).count());
  }
  Clock clock() const {
    return [t = ticks] { return Instant(Instant::duration(t->load())); };
  }
};

struct World {
  devsite::Site site;
  devsite::AccountService service{site};
  std::shared_ptr<keychain::MemoryKeychain> keychain = std::make_shared<keychain::MemoryKeychain>();
  ManualClock clock;

  Services services() const {
    Services s;
    s.net = site.net();
    s.keychain = keychain;
    s.now = clock.clock();
    return s;
  }
  std::optional<std::string> stored() const { return keychain->peek(refresh_token_entry()); }
  // A refresh token of the service in the keychain, as a completed sign-in leaves it.
  std::string give_refresh_token() {
    std::string token = service.grant_refresh_token();
    (void)keychain->write(refresh_token_entry(), token);
    return token;
  }
};

// The application as the sign-in sees it: the two states, the events sent and the window raises, and a
// browser that records what it was asked to open.
struct App {
  PendingAuth pending;
  Session session;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<AccountStatus> events;
  int raised = 0;
  std::vector<std::string> opened;

  std::optional<AccountStatus> wait_event(std::size_t index,
                                          std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, wait, [&] { return events.size() > index; });
    if (events.size() <= index) return std::nullopt;
    return events[index];
  }
  std::size_t event_count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  bool has_pending() {
    std::lock_guard lock(pending.mutex);
    return pending.pending.has_value();
  }
  std::string pending_state() {
    std::lock_guard lock(pending.mutex);
    return pending.pending ? pending.pending->state : std::string();
  }
  // The loopback port of the pending sign-in (0 without one).
  std::uint16_t listener_port() {
    std::lock_guard lock(pending.mutex);
    if (!pending.pending) return 0;
    auto url = parse_callback_url(pending.pending->redirect_uri);
    return url && url->port ? static_cast<std::uint16_t>(*url->port) : 0;
  }
};

// The run time's thread, as far as these tests need it: one that nobody waits for.
inline bool detached_thread(std::move_only_function<void()> body) {
  std::thread(std::move(body)).detach();
  return true;
}

inline SignInHost make_host(const std::shared_ptr<App>& app, Services services, bool with_listener = true) {
  SignInHost host;
  host.owner = app;
  host.pending_auth = &app->pending;
  host.session = &app->session;
  host.services = std::move(services);
  App* a = app.get();
  host.emit_account = [a](const AccountStatus& status) {
    std::lock_guard lock(a->mutex);
    a->events.push_back(status);
    a->changed.notify_all();
  };
  host.raise_main_window = [a] {
    std::lock_guard lock(a->mutex);
    ++a->raised;
  };
  host.open_browser = [a](const std::string& url) {
    std::lock_guard lock(a->mutex);
    a->opened.push_back(url);
    return true;
  };
  if (!with_listener) host.open_listener = [] { return std::optional<loopback::Listener>(); };
  host.start_thread = detached_thread;
  return host;
}

// The callback the service's authorization page would send the browser to for the pending sign-in.
inline std::string authorize_and_get_callback(devsite::Site& site, const std::string& authorization_url) {
  http::Request request;
  request.url = authorization_url;
  http::Agent agent;
  agent.net = site.net();
  auto sent = http::send(agent, request, 65536);
  if (!sent) return {};
  return sent->response.header("Location").value_or("");
}

}  // namespace zv::account::testing

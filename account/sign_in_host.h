// What the browser sign-in needs of the running application. A copy travels into the loopback listener's
// thread and into every link thread; `owner` holds what the two state pointers point into, so they stay
// valid as long as any copy lives.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/account_record.h"
#include "account/services.h"
#include "account/states.h"
#include "platform/loopback/loopback.h"

namespace zv::account {

struct ListenerLimits {
  std::chrono::milliseconds lifetime{600000};
  std::chrono::milliseconds pause{120};       // after a failed or empty accept
  std::chrono::milliseconds head_time{3000};  // for the whole request head
  std::chrono::milliseconds write_timeout{3000};
};

struct SignInHost {
  std::shared_ptr<const void> owner;
  PendingAuth* pending_auth = nullptr;
  Session* session = nullptr;
  Services services;
  // The "account" event to the page; a failure to send is not reported.
  std::function<void(const AccountStatus&)> emit_account;
  // Unminimises, shows and focuses the window "main" when it exists.
  std::function<void()> raise_main_window;
  // Opens `url` in the user's browser; false when the opener could not be started or gave up (see
  // process::start_opener).
  std::function<bool(const std::string& url)> open_browser;
  std::function<std::optional<loopback::Listener>()> open_listener = [] { return loopback::Listener::open(); };
  // Starts `body` on a thread of the application's run time, which waits for it (the listener, and each
  // connection it serves); false when no thread could be had. Required when a listener opens.
  std::function<bool(std::move_only_function<void()> body)> start_thread;
  ListenerLimits limits;
};

}  // namespace zv::account

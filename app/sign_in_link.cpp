/*
 * Builds the account's sign-in host from a handle. Its callbacks each capture a copy of the
 * handle, so they reach the main window, the page's events and the run time for as long as the
 * sign-in runs.
 */
#include "app/sign_in_link.h"

#include "account/account_record.h"
#include "account/sign_in_completion.h"
#include "app/config.h"
#include "app/states.h"
#include "platform/process/process.h"

namespace zv::app {

account::SignInHost sign_in_host(const Handle& handle) {
  account::SignInHost host;
  host.owner = std::make_shared<const Handle>(handle);
  // pending_auth and session point into the state store, which stays alive through the handle copy
  // held in owner.
  host.pending_auth = &handle.state<PendingAuth>();
  host.session = &handle.state<Session>();
  host.services = handle.account_services();
  host.emit_account = [handle](const account::AccountStatus& status) {
    handle.emit(account::kAccountEvent, account::write_account_status(status));
  };
  host.raise_main_window = [handle] {
    if (auto window = handle.window(main_window)) {
      window->unminimize();
      window->show();
      window->focus();
    }
  };
  host.open_browser = [tool = handle.open_tool()](const std::string& url) {
    return process::start_opener(tool, url).has_value();
  };
  host.limits = handle.listener_limits();
  // Threads for the sign-in come from the run time, so the run time's stop waits for them.
  host.start_thread = [handle](std::move_only_function<void()> body) {
    return handle.runtime().thread(std::move(body));
  };
  return host;
}

void sign_in_link_thread(Handle handle, std::string url) {
  account::sign_in_link_thread(sign_in_host(handle), std::move(url));
}

}  // namespace zv::app

// Start-up: the process states, the dispatcher and the setup hook, the configuration, the window system,
// and then the event loop until the process ends.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/handle.h"
#include "app/run_event.h"
#include "app/sign_in_link.h"
#include "platform/webview/webview.h"

namespace zv::app {

// What the standard process start-up does before `run_app`: descriptors 0 to 2 opened on /dev/null when
// closed, SIGPIPE ignored (a write to a closed socket fails instead of ending the process), the main
// thread named "main".
void standard_process_start();

struct StartOptions {
  std::vector<std::string> args;  // the process arguments, the program first
  HandleOptions handle;
  webview::BuildOptions build;
  LinkThreadBody link_thread = sign_in_link_thread;
  // Tests: the built application, before its loop runs.
  std::function<void(webview::App&, const Handle&)> on_built;
};

// The six process states, registered empty in their order.
void register_states(StateStore& store);

// Builds the configuration on a thread of its own with an 8 MiB stack and waits for it.
webview::Config build_config_on_own_thread();

// Removes the update packages in the downloads folder that are not of a release newer than the running one
// (an update whose application was ended while the helper installed it). Blocking: it reads each package.
void remove_update_leftovers(const Handle& handle);

[[noreturn]] void run_app(StartOptions options = {});

}  // namespace zv::app

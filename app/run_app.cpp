/*
 * Runs start-up in a fixed order. The states are registered and the shared handle is built. The
 * leftover-update cleanup is queued on a run-time thread. The hooks are wired. The configuration
 * is built on a big-stack thread. Then the webview app is built, its shell is attached to the
 * handle, and its loop runs until std::exit.
 */
#include "app/run_app.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/config.h"
#include "app/dispatcher.h"
#include "app/states.h"
#include "install/leftover_updates.h"

namespace zv::app {

namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

}  // namespace

void standard_process_start() {
  // Descriptors are checked from 0 upward, so when one is closed every lower one is already open
  // and open() must return exactly that number; any other result aborts.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open() takes the lowest free descriptor, which is this one.
      if (open("/dev/null", O_RDWR) != fd) std::abort();
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  pthread_setname_np(pthread_self(), "main");
}

void register_states(StateStore& store) {
  store.manage<Fresh>();
  store.manage<Cancel>();
  store.manage<Ready>();
  store.manage<PendingAuth>();
  store.manage<Session>();
  store.manage<AfterUpdate>();
}

webview::Config build_config_on_own_thread() {
  webview::Config config;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t thread;
  // The thread is created only if the stack size was accepted. It writes config, which is read
  // only after pthread_join has ordered that write before the return.
  const bool made = pthread_attr_setstacksize(&attr, kConfigStack) == 0 &&
                    pthread_create(
                        &thread, &attr,
                        +[](void* out) -> void* {
                          pthread_setname_np(pthread_self(), "config");
                          *static_cast<webview::Config*>(out) = generate_config();
                          return nullptr;
                        },
                        &config) == 0;
  pthread_attr_destroy(&attr);
  if (!made) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return config;
}

void remove_update_leftovers(const Handle& handle) {
  const std::optional<std::filesystem::path> data_dir = handle.app_data_dir();
  if (!data_dir) return;
  const install::InstallEnv& installs = handle.installs();
  install::remove_stale_update_packages(*data_dir / "downloads", installs.running_version, installs.tools);
}

void run_app(StartOptions options) {
  auto states = std::make_shared<StateStore>();
  register_states(*states);
  const Handle handle(states, std::move(options.handle));
  // Off the main thread: it runs a tool for each package it finds. A start without the thread only leaves
  // the packages for the next one.
  (void)handle.runtime().thread([handle] { remove_update_leftovers(handle); });

  webview::Hooks hooks;
  // Each hook holds its own copy of the handle, and the copies keep the shared core alive for as
  // long as the shell keeps the hooks.
  hooks.invoke = [handle](webview::Call& call) { return command_dispatcher(handle, call); };
  hooks.setup = [handle](webview::Shell&) { return set_main_aspect(handle); };
  hooks.on_event = [handle, body = std::move(options.link_thread)](webview::Shell&, const webview::RunEvent& event) {
    on_run_event(handle, event, body);
  };

  webview::Config config = build_config_on_own_thread();

  auto app = webview::build(std::move(config), std::move(hooks), std::move(options.args), options.build);
  if (!app) {
    // Ends at once, like every start-up failure: no exit handlers or static destructors run.
    std::fprintf(stderr, "ZEV VAND failed to start: %s\n", app.error().c_str());
    std::_Exit(1);
  }
  // Attached before on_built and the loop, so the test callback and every hook already reach the
  // window and can emit.
  handle.attach((*app)->shell());
  if (options.on_built) options.on_built(**app, handle);
  // Unlike the failed start above, std::exit runs exit handlers and static destructors with the
  // loop's status.
  std::exit((*app)->run());
}

}  // namespace zv::app

#include "helper/helper_main.h"

#include <linux/close_range.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <zv/build_settings.h>

#include "helper/accept.h"
#include "helper/activity.h"
#include "helper/operations.h"
#include "helper/request.h"
#include "helper/staging.h"
#include "install/sigcheck/installer_staging.h"
#include "platform/ipc/server.h"

namespace zv::helper {
namespace {

struct Options {
  std::string socket;  // bind this path instead of taking the socket from the launcher
  std::string root;
  std::string installer;
  std::string tools;  // a folder with pkgutil, spctl and installer stand-ins
  long idle_period = 10;
  long idle_limit = 61;
  bool ok = true;
};

// Only demo and test builds take options: a production helper is started by systemd with none, and no
// one can point it at another root, tool or socket.
Options parse(int argc, char** argv) {
  Options o;
  if (build::profile == build::Profile::Production) {
    o.ok = argc == 1;
    return o;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--socket" && has_value) {
      o.socket = argv[++i];
    } else if (a == "--root" && has_value) {
      o.root = argv[++i];
    } else if (a == "--installer" && has_value) {
      o.installer = argv[++i];
    } else if (a == "--tools" && has_value) {
      o.tools = argv[++i];
    } else if (a == "--idle-period" && has_value) {
      o.idle_period = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--idle-limit" && has_value) {
      o.idle_limit = std::strtol(argv[++i], nullptr, 10);
    } else {
      o.ok = false;
    }
  }
  o.ok = o.ok && o.idle_period > 0 && o.idle_limit > 0;
  return o;
}

}  // namespace

int helper_main(int argc, char** argv) {
  // Whatever descriptors whoever started us left open are not ours to pass on to the tools we run: keep the
  // three standard ones and the socket the launcher hands over as descriptor 3.
  const char* listen_pid = std::getenv("LISTEN_PID");
  const bool activated = listen_pid != nullptr && std::string_view(listen_pid) == std::to_string(::getpid());
  ::close_range(activated ? 4 : 3, ~0U, 0);

  const Options options = parse(argc, argv);
  if (!options.ok) {
    std::fputs("com.zevaudio.vand.helper: started by the system only\n", stderr);
    return 64;
  }
  World world = system_world();
  if (!options.root.empty()) {
    world.root = options.root;
    world.installer_root_args = {"--root", options.root};
  }
  if (!options.tools.empty()) {
    world.check_tools.pkgutil = options.tools + "/pkgutil";
    world.check_tools.spctl = options.tools + "/spctl";
    world.installer = options.tools + "/installer";
  }
  if (!options.installer.empty()) world.installer = options.installer;
  // One helper runs at a time, and none of its requests has started yet: a copy in its folder now is the
  // leftover of a helper that was ended in the middle of an install.
  remove_stale_staged_copies(world.helper_dir());
  sigcheck::remove_stale_installer_staging(world.root);

  // The helper's one shared state: the request threads write it, the watchdog reads it until the process
  // ends, so the watchdog holds its own share.
  const auto activity = std::make_shared<Activity>();
  activity->last_activity_secs.store(now_unix_secs());
  WatchdogClock clock;
  clock.period = std::chrono::seconds(options.idle_period);
  clock.idle_limit_secs = static_cast<std::uint64_t>(options.idle_limit);
  try {
    std::thread([activity, clock] {
      idle_watchdog(*activity, clock);
      std::exit(0);
    }).detach();
  } catch (...) {
    std::fputs("com.zevaudio.vand.helper: cannot start the watchdog\n", stderr);
    std::abort();
  }

  auto listener = options.socket.empty() ? ipc::Listener::from_activation() : ipc::Listener::bind(options.socket, 0666);
  if (!listener) {
    std::fprintf(stderr, "com.zevaudio.vand.helper: no socket: %s\n", listener.error().message().c_str());
    return 1;
  }
  const codesign::Policy policy = codesign::build_policy();
  ipc::ServerHooks hooks;
  // A caller that is then refused counts as activity too.
  hooks.connected = [activity] { activity->last_activity_secs.store(now_unix_secs()); };
  hooks.check = [policy](const ipc::PeerProcess& peer) {
    return accept_connection(peer, build::helper_client_requirement, policy);
  };
  hooks.handle = [world, activity](const std::string& caller_version, ipc::Incoming& incoming) {
    handle_request(world, *activity, caller_version, incoming);
  };
  ipc::Server server(std::move(*listener), std::move(hooks));
  server.run();
  return 0;
}

}  // namespace zv::helper

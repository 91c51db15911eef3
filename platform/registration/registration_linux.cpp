#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <span>
#include <sstream>
#include <thread>

#include <zv/app_group.h>

#include "platform/process/process.h"
#include "platform/registration/registration.h"

namespace zv::registration {

namespace fs = std::filesystem;

namespace {

// The root prefix put in front of an absolute system path.
fs::path under(const fs::path& root, std::string_view absolute) {
  return fs::path(root.string() + std::string(absolute));
}

bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool regular_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The administrator's part of a registration as one fixed script: nothing from outside becomes part of
// the command text, the paths arrive as its arguments.
constexpr std::string_view kRegisterScript =
    "set -e\n"
    "\"$6\" -d -m 0755 \"$1\"\n"
    "\"$6\" -m 0644 \"$2\" \"$3\" \"$1\"/\n"
    "if [ -n \"$7\" ]; then \"$5\" \"--root=$7\" enable \"$4\"\n"
    "else \"$5\" daemon-reload; \"$5\" enable --now \"$4\"; fi\n"
    // The application's group, which the helper recognises the application by, and the running executable
    // (root's, and no link) given to it: the system's installer keeps mode and group from then on.
    "if [ -n \"$8\" ]; then\n"
    "  getent group \"$8\" >/dev/null || groupadd --system \"$8\"\n"
    "  if [ ! -L \"$9\" ] && [ \"$(stat -c %u \"$9\")\" = 0 ]; then chgrp \"$8\" \"$9\"; chmod 2751 \"$9\"; fi\n"
    "fi\n";

bool run_elevated(const RunCommand& run, const std::vector<std::string>& elevate, std::vector<std::string> command) {
  std::vector<std::string> argv = elevate;
  argv.insert(argv.end(), std::make_move_iterator(command.begin()), std::make_move_iterator(command.end()));
  return run && run(argv);
}

class SystemdService final : public DaemonService {
 public:
  explicit SystemdService(SystemdSetup setup) : setup_(std::move(setup)) {}

  std::uint32_t status() override {
    const fs::path units = under(setup_.root, system_unit_folder);
    if (!exists_no_follow(units / socket_unit) || !exists_no_follow(units / service_unit)) return 0;
    // What `systemctl enable` writes for a socket wanted by sockets.target: a link, read without following
    // it (under a test root it points at the real system's path).
    if (!exists_no_follow(under(setup_.root, enabled_link_folder) / socket_unit)) return 2;
    if (setup_.when_enabled) setup_.when_enabled();
    return 1;
  }

  void register_daemon() override {
    const fs::path source = setup_.bundle / bundle_daemon_folder;
    run_elevated(setup_.run, setup_.elevate,
                 {setup_.shell, "-c", std::string(kRegisterScript), "zev-vand-register",
                  under(setup_.root, system_unit_folder).string(), (source / socket_unit).string(),
                  (source / service_unit).string(), std::string(socket_unit), setup_.systemctl, setup_.install,
                  setup_.running_systemd ? std::string() : setup_.root.string(),
                  setup_.running_systemd ? std::string(build::app_group) : std::string(),
                  (setup_.bundle / "Contents/MacOS/ZEV VAND").string()});
  }

 private:
  SystemdSetup setup_;
};

// The kernel's table of Unix-domain sockets: a listening one carries the accept flag (0x10000).
bool listed_as_listening(const std::string& path) {
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, inode;
    if (!(fields >> num >> refs >> protocol >> flags >> type >> state >> inode)) continue;
    std::string rest;
    std::getline(fields, rest);
    if (rest.size() < 2 || rest.substr(1) != path) continue;
    if (std::stoul(flags, nullptr, 16) & 0x10000) return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<DaemonService> systemd_service(const SystemdSetup& setup) {
  const fs::path units = setup.bundle / bundle_daemon_folder;
  if (setup.bundle.empty() || !regular_file(units / socket_unit) || !regular_file(units / service_unit)) return nullptr;
  return std::make_unique<SystemdService>(setup);
}

bool bless_helper(const RunCommand& run, const std::vector<std::string>& elevate, const fs::path& bundle,
                  const fs::path& legacy_helper, const std::string& install) {
  return run_elevated(
      run, elevate,
      {install, "-D", "-m", "0755", (bundle / bundle_helper_executable).string(), legacy_helper.string()});
}

bool listening(const fs::path& socket_path) { return listed_as_listening(socket_path.string()); }

void start_on_demand(const fs::path& socket_path, const std::vector<std::string>& launcher) {
  if (launcher.empty() || listening(socket_path)) return;
  std::error_code ec;
  fs::create_directories(socket_path.parent_path(), ec);
  // A socket file that nobody listens on is what an ended launcher leaves; binding needs the name free.
  struct stat st {};
  if (::lstat(socket_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(socket_path.c_str());

  // Its own session: the launcher outlives this process, as the system's service manager would.
  if (!process::start_service(launcher.front(), std::span(launcher).subspan(1))) return;
  // The caller's next step is a connection: give the launcher a moment to bind.
  for (int i = 0; i < 200 && !listening(socket_path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::optional<fs::path> running_bundle() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  const fs::path macos = exe.parent_path();
  const fs::path contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  return contents.parent_path();
}

System system_registration(const RunCommand& run) {
  const bool production = build::profile == build::Profile::Production;
  const fs::path root(build::root_prefix);
  const fs::path bundle = running_bundle().value_or(fs::path());
  std::vector<std::string> elevate;
  if (production) elevate.push_back(std::string(build::tool_pkexec));

  SystemdSetup setup;
  setup.root = root;
  setup.bundle = bundle;
  setup.elevate = elevate;
  setup.run = run;
  setup.running_systemd = production;
  if (!production) {
    const fs::path socket(build::helper_socket_path);
    const std::vector<std::string> launcher{std::string(build::tool_socket_activate), "-l", socket.string(),
                                            (bundle / bundle_helper_executable).string()};
    setup.when_enabled = [socket, launcher] { start_on_demand(socket, launcher); };
  }

  System system;
  // The systemd units stand in for the interface the original platform has from version 13 on.
  system.product_version = [] { return std::optional<std::string>("13.0"); };
  system.app_service = [setup] { return systemd_service(setup); };
  system.open_login_items = [] {};
  system.authorize_and_bless = [run, elevate, bundle, legacy = under(root, legacy_helper_path)] {
    return bless_helper(run, elevate, bundle, legacy);
  };
  system.legacy_helper = under(root, legacy_helper_path);
  return system;
}

}  // namespace zv::registration

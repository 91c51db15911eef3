// The system's registration of the privileged helper: what stands in here for the two service-management
// interfaces of the original platform. The modern path is a systemd socket unit and its service unit, shipped
// in the application bundle, installed and enabled as root; the legacy path copies the helper's executable to
// the legacy location. The application keeps no state: every question reads the system again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zv/build_settings.h>

namespace zv::registration {

inline constexpr std::string_view helper_label = "com.zevaudio.vand.helper";
inline constexpr std::string_view helper_plist_name = "com.zevaudio.vand.helper.plist";
inline constexpr std::string_view legacy_helper_path = "/Library/PrivilegedHelperTools/com.zevaudio.vand.helper";
inline constexpr std::string_view socket_unit = "com.zevaudio.vand.helper.socket";
inline constexpr std::string_view service_unit = "com.zevaudio.vand.helper.service";
// Where systemd looks for units the administrator installed, and where enabling the socket links it.
inline constexpr std::string_view system_unit_folder = "/etc/systemd/system";
inline constexpr std::string_view enabled_link_folder = "/etc/systemd/system/sockets.target.wants";

// Inside "ZEV VAND.app": the daemon's description and its two units, and the helper's executable.
inline constexpr std::string_view bundle_daemon_folder = "Contents/Library/LaunchDaemons";
inline constexpr std::string_view bundle_helper_executable = "Contents/Library/LaunchServices/com.zevaudio.vand.helper";

// The registered daemon as the modern interface reports it.
class DaemonService {
 public:
  virtual ~DaemonService() = default;
  // The system's value: 0 not registered, 1 enabled, 2 requires approval, 3 not found.
  virtual std::uint32_t status() = 0;
  // Registers the daemon again; how it went is read back through status().
  virtual void register_daemon() = 0;
};

// The system interfaces the registration uses. Production takes `system_registration()`; tests hand in
// their own pieces (a version text before the modern interface reaches the legacy path).
struct System {
  // The system's product version text; none when it cannot be read.
  std::function<std::optional<std::string>()> product_version;
  // The daemon for the helper's description in the application bundle; null when that is missing.
  std::function<std::unique_ptr<DaemonService>()> app_service;
  // Shows the user where the daemon is switched on. There is no such place here: it opens nothing.
  std::function<void()> open_login_items;
  // The legacy path: asks for the administrator, then places the helper. False when the authorization
  // could not be had (refused or cancelled); what the placing did is read back from the file.
  std::function<bool()> authorize_and_bless;
  // Where the legacy path puts the helper, with the root prefix in front.
  std::filesystem::path legacy_helper;
};

// Runs one command (the program first) and says whether it ended with status 0.
using RunCommand = std::function<bool(const std::vector<std::string>& argv)>;

// The systemd back-end of the modern path.
struct SystemdSetup {
  std::filesystem::path root;        // root prefix; empty on a real system
  std::filesystem::path bundle;      // the application bundle that ships the units
  std::vector<std::string> elevate;  // run before the root commands: pkexec in production, nothing under a test root
  RunCommand run;
  bool running_systemd = true;  // reload and start the socket; otherwise edit the files under `root` only
  std::string shell{build::tool_sh};
  std::string systemctl{build::tool_systemctl};
  std::string install{build::tool_install};
  // Called after every status read that finds the helper enabled (demo and tests: start it on demand).
  std::function<void()> when_enabled;
};

// Null when the bundle does not carry both units.
std::unique_ptr<DaemonService> systemd_service(const SystemdSetup& setup);

// Copies the helper from `bundle` to `legacy_helper` through `elevate`; false when that could not run.
[[nodiscard]] bool bless_helper(const RunCommand& run, const std::vector<std::string>& elevate,
                                const std::filesystem::path& bundle, const std::filesystem::path& legacy_helper,
                                const std::string& install = std::string(build::tool_install));

// Starts the helper on demand the way systemd's socket activation does, when nothing listens on
// `socket_path` yet: a launcher started in its own session, with no standard streams, waits for the first
// connection. Returns at once.
void start_on_demand(const std::filesystem::path& socket_path, const std::vector<std::string>& launcher);
// Whether a socket listens at that path (read from the kernel's table; nothing connects).
[[nodiscard]] bool listening(const std::filesystem::path& socket_path);

// The bundle around the running executable ("…/ZEV VAND.app/Contents/MacOS/<exe>"), or none.
[[nodiscard]] std::optional<std::filesystem::path> running_bundle();

// The build's registration: production asks the administrator through pkexec and uses the running
// systemd; demo and test builds work under the root prefix without asking, and start the helper on demand.
System system_registration(const RunCommand& run);

}  // namespace zv::registration

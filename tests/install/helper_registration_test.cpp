// The helper's four states, the two registration paths chosen by the system's version, and the systemd
// back-end working for real on the unit files under a temporary root.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <thread>

#include "base/unique_fd.h"
#include "install/helper_registration.h"
#include "install/install_env.h"
#include "platform/registration/registration.h"
#include "tests/install/support.h"
#include "tests/support/socket_dir.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using install::HelperStatus;
using testing::TempDir;

// Digits before the first dot are read, optionally after one leading plus; leading zeros are
// allowed. An empty number, any other character, a leading space or a value above 4294967295 gives
// 0: "4294967295.1" reads as 4294967295, while "4294967296" overflows and gives 0.
TEST(MacosMajorVersion, ReadsTheTextUpToTheFirstDot) {
  const struct {
    const char* text;
    std::uint32_t want;
  } cases[] = {
      {"26.1", 26},
      {"12.7", 12},
      {"13.0.1", 13},
      {"14", 14},
      {"+15.2", 15},
      {"", 0},
      {".1", 0},
      {"+", 0},
      {"+.3", 0},
      {"-13.0", 0},
      {"13a.0", 0},
      {" 13.0", 0},
      {"4294967295.1", 4294967295u},
      {"4294967296", 0},
      {"99999999999999999999", 0},
      {"0013.2", 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(install::macos_major_version(c.text), c.want);
  }
}

// Only the values 1 to 3 have their own word; 0 and every value above 3 read as not_registered.
TEST(HelperStatusWords, FixedWordsAndSentences) {
  EXPECT_EQ(install::helper_status_word(0), "not_registered");
  EXPECT_EQ(install::helper_status_word(1), "enabled");
  EXPECT_EQ(install::helper_status_word(2), "needs_approval");
  EXPECT_EQ(install::helper_status_word(3), "missing");
  EXPECT_EQ(install::helper_status_word(4), "not_registered");
  EXPECT_EQ(install::helper_status_word(255), "not_registered");

  EXPECT_EQ(install::helper_state_message("needs_approval"),
            "Turn on ZEV VAND in System Settings > General > Login Items, then press Install again. macOS calls this "
            "switch Allow in the Background. ZEV VAND's installer tool only runs while it installs or removes "
            "plug-ins, then it stops.");
  // Sentences are chosen by exact word; an empty, unknown or differently cased word gets the
  // missing sentence.
  EXPECT_EQ(install::helper_state_message("not_registered"),
            "VAND needs your permission to install. Press Install to give it.");
  const std::string missing = "Part of ZEV VAND is missing. Reinstall ZEV VAND.";
  EXPECT_EQ(install::helper_state_message("missing"), missing);
  EXPECT_EQ(install::helper_state_message(""), missing);
  EXPECT_EQ(install::helper_state_message("Needs_approval"), missing);
}

// A daemon service whose system value the test sets; registering moves it to `after_register`.
struct FakeService : registration::DaemonService {
  // These point into the owning FakeSystem, so a registration shows up in the next status read and
  // in the test's counters.
  std::uint32_t* value;
  std::uint32_t after_register;
  int* registrations;
  std::uint32_t status() override { return *value; }
  // Counts the call and moves the shared value, so status afterwards reports the state
  // registration produced.
  void register_daemon() override {
    ++*registrations;
    *value = after_register;
  }
};

struct FakeSystem {
  // A version of 13 or more selects the modern path; the legacy tests below set an older or
  // unreadable one.
  std::optional<std::string> version = "14.2";
  bool service_present = true;
  std::uint32_t value = 0;
  std::uint32_t after_register = 1;
  int registrations = 0;
  int login_items_opened = 0;
  bool authorize = true;
  int blessings = 0;
  TempDir tmp;

  // Every lambda captures this, so the FakeSystem must outlive each System it returns.
  registration::System system() {
    registration::System s;
    s.product_version = [this] { return version; };
    s.app_service = [this]() -> std::unique_ptr<registration::DaemonService> {
      // No service object at all, which the status reads as missing.
      if (!service_present) return nullptr;
      auto service = std::make_unique<FakeService>();
      service->value = &value;
      service->after_register = after_register;
      service->registrations = &registrations;
      return service;
    };
    s.open_login_items = [this] { ++login_items_opened; };
    // The legacy path counts the helper as enabled only once this file exists, so the status turns
    // enabled after a successful blessing.
    s.legacy_helper = tmp / "PrivilegedHelperTools/com.zevaudio.vand.helper";
    // A refused authorization returns false before the counter moves or any file is written.
    s.authorize_and_bless = [this, path = s.legacy_helper] {
      if (!authorize) return false;
      ++blessings;
      fs::create_directories(path.parent_path());
      testing::write_file(path, "helper");
      return true;
    };
    return s;
  }
};

TEST(HelperStatus, ModernPathReportsTheSystemsValue) {
  const struct {
    std::uint32_t value;
    const char* word;
  } cases[] = {{0, "not_registered"}, {1, "enabled"},        {2, "needs_approval"},
               {3, "missing"},        {4, "not_registered"}, {0xFFFFFFFF, "not_registered"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    FakeSystem f;
    f.value = c.value;
    EXPECT_EQ(install::helper_status_text(f.system()), c.word);
  }
  FakeSystem gone;
  gone.service_present = false;
  // A missing service object reads as missing, whatever the value would have been.
  EXPECT_EQ(install::helper_status_text(gone.system()), "missing");
}

// A version below 13, one that does not parse, or none at all takes the legacy path.
TEST(HelperStatus, BeforeVersion13OnlyTheLegacyFileCounts) {
  for (std::optional<std::string> version :
       {std::optional<std::string>("12.7"), std::optional<std::string>("garbage"), std::optional<std::string>()}) {
    SCOPED_TRACE(version.value_or("(unreadable)"));
    FakeSystem f;
    f.version = version;
    // On the modern path 1 would read as enabled, so not_registered here shows the service value
    // is never consulted.
    f.value = 1;  // the modern interface is not asked
    EXPECT_EQ(install::helper_status_text(f.system()), "not_registered");
    // Registering on the legacy path blesses once and never calls register_daemon.
    EXPECT_EQ(install::helper_register_job(f.system()), "enabled");
    EXPECT_EQ(f.blessings, 1);
    EXPECT_EQ(f.registrations, 0);
    EXPECT_EQ(install::helper_status_text(f.system()), "enabled");
  }
}

TEST(HelperRegister, LegacyAuthorizationRefusedChangesNothing) {
  FakeSystem f;
  f.version = "10.15";
  f.authorize = false;
  EXPECT_EQ(install::helper_register_job(f.system()), "not_registered");
  EXPECT_EQ(f.blessings, 0);
}

// After register_daemon the value is still 2, so approval is still needed and Login Items are
// opened once.
TEST(HelperRegister, ModernPathRegistersAgainAndOpensLoginItemsWhileApprovalIsNeeded) {
  FakeSystem f;
  f.value = 2;
  f.after_register = 2;
  EXPECT_EQ(install::helper_status_text(f.system()), "needs_approval");
  EXPECT_EQ(install::helper_register_job(f.system()), "needs_approval");
  EXPECT_EQ(f.registrations, 1);
  EXPECT_EQ(f.login_items_opened, 1);

  FakeSystem fresh;
  // From 0, registering moves the value to 1, so no Login Items are opened.
  EXPECT_EQ(install::helper_register_job(fresh.system()), "enabled");
  EXPECT_EQ(fresh.login_items_opened, 0);

  FakeSystem gone;
  gone.service_present = false;
  // Without a service object nothing is registered and the result is missing.
  EXPECT_EQ(install::helper_register_job(gone.system()), "missing");
  EXPECT_EQ(gone.registrations, 0);
}

// ---------------------------------------------------------------------------------------------------------
// The systemd back-end on a temporary root, with the real systemctl editing the unit files there.
// ---------------------------------------------------------------------------------------------------------

struct SystemdRoot {
  TempDir tmp;
  fs::path root = tmp / "root";
  fs::path bundle = tmp / "Applications/ZEV VAND.app";
  int started = 0;

  // with_units false leaves the bundle without its unit files, so registration has nothing to
  // install.
  SystemdRoot(bool with_units = true) {
    fs::create_directories(root);
    if (!with_units) return;
    const fs::path units = bundle / registration::bundle_daemon_folder;
    fs::create_directories(units);
    // The WantedBy line is what makes enabling the socket unit create a link under
    // sockets.target.wants.
    testing::write_file(units / registration::socket_unit,
                        "[Socket]\nListenStream=/run/com.zevaudio.vand.helper.sock\nSocketMode=0666\n\n"
                        "[Install]\nWantedBy=sockets.target\n");
    testing::write_file(units / registration::service_unit, "[Service]\nExecStart=/bin/true\n");
  }

  // elevate holds words put before each root command; an empty list runs the commands directly.
  registration::SystemdSetup setup(std::vector<std::string> elevate = {}) {
    registration::SystemdSetup s;
    s.root = root;
    s.bundle = bundle;
    s.elevate = std::move(elevate);
    s.run = install::run_root_command;
    s.running_systemd = false;
    // Counts each time the back-end calls when_enabled.
    s.when_enabled = [this] { ++started; };
    return s;
  }

  registration::System system(std::vector<std::string> elevate = {}) {
    registration::System s;
    // 13.0 keeps these tests on the modern path, so the systemd service object is built for each
    // call.
    s.product_version = [] { return std::optional<std::string>("13.0"); };
    s.app_service = [this, elevate] { return registration::systemd_service(setup(elevate)); };
    s.open_login_items = [] {};
    return s;
  }

  // --root makes systemctl edit only the unit files under the temporary root; any non-zero exit
  // fails the test and prints the command.
  void systemctl(const std::string& verb) {
    const std::string command = std::string(build::tool_systemctl) + " --root='" + root.string() + "' " + verb + " " +
                                std::string(registration::socket_unit) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
};

TEST(SystemdRegistration, InstallsAndEnablesTheUnitsUnderTheRoot) {
  SystemdRoot r;
  // With no units installed under the root, the status is not_registered.
  EXPECT_EQ(install::helper_status_text(r.system()), "not_registered");
  EXPECT_EQ(install::helper_register_job(r.system()), "enabled");
  const fs::path units = r.root / "etc/systemd/system";
  EXPECT_EQ(testing::read_file(units / registration::service_unit), "[Service]\nExecStart=/bin/true\n");
  // The link in sockets.target.wants is what enabling produced, following the socket unit's
  // WantedBy line.
  EXPECT_TRUE(fs::is_symlink(units / "sockets.target.wants" / registration::socket_unit));
  EXPECT_GE(r.started, 1);  // enabled: the helper is there to be started on demand

  // Switched off by the administrator: installed but not enabled.
  r.systemctl("disable");
  // Units that are installed but not enabled read as needs_approval.
  EXPECT_EQ(install::helper_status_text(r.system()), "needs_approval");
  // Registering again turns it back on.
  EXPECT_EQ(install::helper_register_job(r.system()), "enabled");
}

// Without units in the bundle both status and registration read missing, and nothing is written
// under the root.
TEST(SystemdRegistration, UnitsMissingFromTheBundleReadMissing) {
  SystemdRoot r(false);
  EXPECT_EQ(install::helper_status_text(r.system()), "missing");
  EXPECT_EQ(install::helper_register_job(r.system()), "missing");
  EXPECT_FALSE(fs::exists(r.root / "etc"));
}

TEST(SystemdRegistration, RootCommandsRunThroughTheElevationTool) {
  SystemdRoot r;
  // A stand-in for pkexec: records that it was asked, then runs what it was given.
  const std::string log = (r.tmp / "pkexec.log").string();
  // The script named pkexec appends one line to the log, then runs the command it was handed, so
  // registration still finishes.
  const std::string agree = testing::script_tool(r.tmp.path(), "pkexec", "echo asked >> '" + log + "'\nexec \"$@\"\n");
  EXPECT_EQ(install::helper_register_job(r.system({agree})), "enabled");
  // A single line shows the elevation tool was asked exactly once during registration.
  EXPECT_EQ(testing::read_file(log), "asked\n");

  // The user cancels the administrator's prompt: nothing is installed, and the state says so.
  SystemdRoot refused;
  // Exiting 126 without running the command is how a cancelled administrator prompt looks to the
  // back-end.
  const std::string cancel = testing::script_tool(refused.tmp.path(), "pkexec", "exit 126\n");
  EXPECT_EQ(install::helper_register_job(refused.system({cancel})), "not_registered");
  EXPECT_FALSE(fs::exists(refused.root / "etc/systemd/system" / registration::socket_unit));
}

TEST(SystemdRegistration, LegacyBlessingCopiesTheHelperOutOfTheBundle) {
  SystemdRoot r;
  const fs::path helper = r.bundle / registration::bundle_helper_executable;
  fs::create_directories(helper.parent_path());
  testing::write_file(helper, "#!/bin/sh\n");
  const fs::path legacy = r.root / "Library/PrivilegedHelperTools/com.zevaudio.vand.helper";
  // bless_helper gets no elevation words here and copies the bundle's helper executable to the
  // legacy path under the root.
  ASSERT_TRUE(registration::bless_helper(install::run_root_command, {}, r.bundle, legacy));
  EXPECT_EQ(testing::read_file(legacy), "#!/bin/sh\n");
  // The copy must keep the owner's execute bit so it can be run.
  EXPECT_EQ(fs::status(legacy).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

// start_on_demand runs the given command only when nothing listens at the socket.
TEST(StartOnDemand, LaunchesOnlyWhenNothingListens) {
  test_support::SocketDir tmp;
  const fs::path socket = tmp / "run/helper.sock";
  EXPECT_FALSE(registration::listening(socket));
  // systemd's socket activation holds the socket and starts the program on the first connection.
  registration::start_on_demand(socket, {std::string(build::tool_socket_activate), "-l", socket.string(), "/bin/true"});
  EXPECT_TRUE(registration::listening(socket));

  // A second call while it listens starts nothing more (a launcher that would fail is never run).
  registration::start_on_demand(socket, {"/nonexistent/launcher"});
  EXPECT_TRUE(registration::listening(socket));

  // A connection makes the launcher hand the socket to the program; when that ends nobody listens.
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // strncpy leaves the last byte of sun_path as the zero from addr{}, so the path stays
  // terminated.
  std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  fd.reset();
  // Waits up to 300 tries of 10 ms, about 3 seconds, for /bin/true to exit and the socket to stop
  // listening.
  for (int i = 0; i < 300 && registration::listening(socket); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(registration::listening(socket));
}

}  // namespace
}  // namespace zv

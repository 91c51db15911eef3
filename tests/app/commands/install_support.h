// The install commands as the dispatcher runs them, against the local maker site, with a fake helper, a
// registration whose word the test sets, scripted package checks and a shell that records events and
// restarts.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/handle.h"
#include "app/run_app.h"
#include "app/states.h"
#include "devsite/downloads.h"
#include "devsite/manifest_builder.h"
#include "devsite/site.h"
#include "install/install_env.h"
#include "tests/install/support.h"
#include "tests/app/commands/support.h"

namespace zv::app::install_testing {

namespace fs = std::filesystem;

// A package body with a stapled ticket at its end, as the package checks want to see.
inline std::string stapled_package(std::size_t body_size, char fill = 'x') {
  // The result is the body, then a ticket of exactly ticket_size bytes, then a 16-byte trailer, so
  // stapled_package(4000) is 4316 bytes long.
  const std::uint32_t ticket_size = 300;
  std::string p(body_size, fill);
  // The ticket is a four-character marker followed by ticket_size - 4 filler bytes, which keeps
  // its length equal to the size written into the trailer.
  std::string ticket = "s8ch" + std::string(ticket_size - 4, 't');
  std::string trailer = "t8lr";
  trailer += std::string("\x01\x00\x00\x00", 4);
  // Writes ticket_size as four bytes, lowest first: 300 gives 0x2C, 0x01, 0x00, 0x00.
  for (int i = 0; i < 4; ++i) trailer += static_cast<char>((ticket_size >> (8 * i)) & 0xFF);
  // Four zero bytes close the trailer. With the marker, the fixed four bytes and the size, the
  // trailer is 16 bytes.
  trailer += std::string(4, '\0');
  return p + ticket + trailer;
}

// Events and restarts the page's shell would see.
class RecordingShell : public webview::Shell {
 public:
  // Commands may emit from other threads while the test reads, so each event is stored under the
  // mutex. Its payload is kept as dumped text, so tests can compare plain strings.
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload.dump());
  }
  // No windows exist here, so any caller gets nullptr.
  std::shared_ptr<webview::Window> window(std::string_view) override { return nullptr; }
  void restart() override { ++restarts; }
  const webview::Config& config() const override { return config_; }

  // Returns a copy taken under the lock, so the test can inspect it while later events keep
  // arriving.
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Atomic because restart may run on a thread other than the test's.
  std::atomic<int> restarts{0};

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
  webview::Config config_;
};

// The world of one test: a home with the data folder, a root prefix, the site, the scripted tools.
struct World {
  testing::TempDir tmp;
  fs::path home = tmp / "home";
  fs::path root = tmp / "root";
  // The data folder lies inside home, so a handle given this home keeps its downloads and caches
  // under tmp.
  fs::path data = home / "Library/Application Support/com.zevaudio.vand";
  fs::path downloads = data / "downloads";
  devsite::Site site;
  RecordingShell shell;

  // The helper: what it was sent, and its answer.
  std::mutex mutex;
  // Holds one entry per helper call, in call order, each with the fields that call was sent.
  std::vector<std::vector<install::HelperField>> sent;
  // Tests replace this to script the helper's reply. By default every call succeeds with "Done.".
  std::function<install::HelperResult(const std::vector<install::HelperField>&)> answer =
      [](const std::vector<install::HelperField>&) {
        return install::HelperResult(install::HelperReply{true, "Done."});
      };
  // Read each time the registration asks for its service. "missing" gives no service, "enabled"
  // gives status 1, "needs_approval" gives status 2, and any other word gives 0.
  std::string helper_word = "enabled";
  // Written to a file when env() runs and read by the pkgutil script at each call. Changing it
  // after the handle is made has no effect unless env() runs again.
  std::string pkgutil_status = "Status: signed by a developer certificate issued by Apple for distribution";
  // Like pkgutil_status, it is copied to the version file only when env() runs. The tar script
  // reads that file at each extraction.
  std::string update_version = "1.0.22";
  // While empty, the environment reports no executable.
  fs::path executable;

  World() {
    fs::create_directories(home);
    fs::create_directories(root);
  }

  std::string tool(const std::string& name, const std::string& body) {
    return testing::script_tool(tmp.path(), name, body);
  }

  std::shared_ptr<install::InstallEnv> env() {
    auto env = std::make_shared<install::InstallEnv>();
    env->helper = [this](const std::vector<install::HelperField>& fields) {
      {
        std::lock_guard lock(mutex);
        sent.push_back(fields);
      }
      return answer(fields);
    };
    env->registration.product_version = [] { return std::optional<std::string>("14.0"); };
    // Builds a new service on every call. A test can change helper_word between steps, and the
    // next status check sees the new word.
    env->registration.app_service = [this]() -> std::unique_ptr<registration::DaemonService> {
      struct Word : registration::DaemonService {
        std::uint32_t value;
        std::uint32_t status() override { return value; }
        void register_daemon() override {}
      };
      if (helper_word == "missing") return nullptr;
      auto s = std::make_unique<Word>();
      s->value = helper_word == "enabled" ? 1 : helper_word == "needs_approval" ? 2 : 0;
      return s;
    };
    env->registration.open_login_items = [] {};
    const std::string team(build::maker_team_id);
    testing::write_file(tmp / "pkgutil.status", pkgutil_status);
    testing::write_file(tmp / "payload",
                        ".\n./Applications\n./Applications/ZEV VAND.app\n"
                        "./Applications/ZEV VAND.app/Contents\n./Applications/ZEV VAND.app/Contents/Info.plist\n");
    // The pkgutil script answers only two subcommands, and any other argument prints nothing.
    // --check-signature prints the status line from the file and a certificate chain naming the
    // maker's team. --payload-files prints the payload list.
    env->tools.pkgutil = tool("pkgutil",
                              "case \"$1\" in\n"
                              "  --check-signature) printf 'Package \"x.pkg\":\\n   %s\\n   Certificate Chain:\\n    "
                              "1. Developer ID Installer: ZEV Audio (" +
                                  team + ")\\n' \"$(cat '" + (tmp / "pkgutil.status").string() +
                                  "')\";;\n"
                                  "  --payload-files) cat '" +
                                  (tmp / "payload").string() +
                                  "';;\n"
                                  "esac\n");
    // The spctl script writes its whole verdict to standard error. It names its fifth argument as
    // accepted and gives a notarized source and the maker's team as origin.
    env->tools.spctl = tool("spctl",
                            "echo \"$5: accepted\" >&2\necho 'source=Notarized Developer ID' >&2\n"
                            "echo 'origin=Developer ID Installer: ZEV Audio (" +
                                team + ")' >&2\n");
    testing::write_file(tmp / "version", update_version);
    // The tar script lists three package parts for -tf. For -xOf it prints a package info in which
    // the package version and the bundle's short version both come from the version file.
    env->tools.tar =
        tool("tar",
             "case \"$1\" in\n"
             "  -tf) printf 'PackageInfo\\nBom\\nPayload\\n';;\n"
             "  -xOf) v=$(cat '" +
                 (tmp / "version").string() +
                 "')\n"
                 "    printf '<pkg-info identifier=\"com.zevaudio.vand.pkg\" version=\"%s\" install-location=\"/\">\\n"
                 "<bundle path=\"./Applications/ZEV VAND.app\" id=\"com.zevaudio.vand\" "
                 "CFBundleShortVersionString=\"%s\"/>\\n"
                 "</pkg-info>\\n' \"$v\" \"$v\";;\n"
                 "esac\n");
    env->root_prefix = root.string();
    env->executable = [this]() -> std::optional<fs::path> {
      if (executable.empty()) return std::nullopt;
      return executable;
    };
    env->restart_delay = std::chrono::milliseconds(50);
    return env;
  }

  // Each handle gets a fresh state store and the site's network. Its first home source always
  // names home and its second gives nothing. Attaching the recording shell makes emitted events
  // and restarts land in shell.
  Handle make_handle() {
    auto states = std::make_shared<StateStore>();
    register_states(*states);
    HandleOptions options;
    options.net = site.net();
    const std::string folder = home.string();
    options.home = HomeSources{[folder] { return std::optional<std::string>(folder); }, [] { return std::nullopt; }};
    options.installs = env();
    Handle handle(states, options);
    handle.attach(shell);
    return handle;
  }

  // Collects the values of every field with this key across all recorded calls, in call order.
  // Duplicates are kept, and a key that was never sent gives an empty vector.
  std::vector<std::string> sent_values(const std::string& key) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& fields : sent) {
      for (const auto& f : fields) {
        if (f.key == key) out.push_back(f.value);
      }
    }
    return out;
  }
};

// A refresh through the command, so `Fresh` holds the list as a real run would.
inline void refresh(const Handle& handle) {
  command_testing::call([&](webview::Responder r) { commands::refresh(handle, std::move(r)); });
}

// The answer expected when an install is asked for without a fresh check. It names the site host
// taken from the build.
inline const std::string kCheckFirst =
    "Check for updates first. VAND only installs what it has just checked with " + std::string(build::site_host) + ".";

// A list with a public product "mapo" and an owned one "kelvo", their packages served by the storage host.
struct Products {
  std::string mapo = stapled_package(4000);
  std::string kelvo = stapled_package(3000, 'k');
  std::string vand = stapled_package(5000, 'v');
  devsite::ManifestBuilder m;

  // The default products are cleared first, so the list holds only mapo and kelvo. Kelvo is marked
  // owner-only and is also served at its download route under the api path.
  explicit Products(devsite::Site& site, const std::string& vand_version = "1.0.22") {
    m.manifest.products.clear();
    m.manifest.products["mapo"] = devsite::default_product("mapo", "MAPO");
    m.manifest.products["mapo"].mac = devsite::package_for(mapo, "/files/mapo-1.0.0.pkg");
    m.manifest.products["mapo"].mac.files = {{"au", "MAPO.component"}};
    m.manifest.products["kelvo"] = devsite::default_product("kelvo", "KELVO 2");
    m.manifest.products["kelvo"].access = "owner";
    m.manifest.products["kelvo"].mac = devsite::package_for(kelvo, "/files/kelvo.pkg");
    m.manifest.vand->version = vand_version;
    m.manifest.vand->mac = devsite::asset_for(vand, "/files/zev-vand-" + vand_version + ".pkg");
    devsite::serve_download(site, "/files/mapo-1.0.0.pkg", mapo);
    devsite::serve_download(site, "/files/kelvo.pkg", kelvo);
    devsite::serve_download(site, "/api/vand/download/kelvo/mac", kelvo);
    devsite::serve_download(site, m.manifest.vand->mac.route, vand);
    site.serve_signed_list(m.to_json());
  }
  // The expected stored name of mapo's package: "mapo-", the first 16 characters of its sha256,
  // then ".pkg".
  std::string mapo_file() const { return "mapo-" + m.manifest.products.at("mapo").mac.sha256.substr(0, 16) + ".pkg"; }
};

// A run of the application after a successful refresh (unless asked not to refresh).
struct Refreshed {
  // Members are built in declaration order. p needs w.site and h needs w.make_handle, so w must be
  // declared first.
  World w;
  Products p;
  Handle h;
  explicit Refreshed(const std::string& vand_version = "1.0.22", bool refreshed = true)
      : p(w.site, vand_version), h(w.make_handle()) {
    // With refreshed set to false, Fresh stays empty, as on a run that has not checked yet.
    if (refreshed) refresh(h);
  }
};

inline nlohmann::json download(const Handle& h, const std::string& id) {
  return nlohmann::json::parse(
      command_testing::call([&](webview::Responder r) { commands::download(h, id, std::move(r)); }).json);
}
// The reply as the page receives it, members in their order.
inline std::string batch(const Handle& h, const std::string& op, std::vector<std::string> ids) {
  // Left unparsed because nlohmann::json stores object keys sorted, which would lose the order the
  // page receives.
  return command_testing::call([&](webview::Responder r) { commands::batch(h, op, std::move(ids), std::move(r)); })
      .json;
}
inline nlohmann::json update(const Handle& h) {
  return nlohmann::json::parse(
      command_testing::call([&](webview::Responder r) { commands::update_vand(h, std::move(r)); }).json);
}
inline nlohmann::json ok_message(bool ok, const std::string& message) { return {{"ok", ok}, {"message", message}}; }

// Copies the installers map under Ready's mutex, so the test reads a stable snapshot.
inline std::map<std::string, fs::path> ready(const Handle& h) {
  Ready& r = h.state<Ready>();
  std::lock_guard lock(r.mutex);
  return r.installers;
}

}  // namespace zv::app::install_testing

// The application's commands as a program of their own, laid out and signed like the application, so that
// the road runs the real commands in a process the real helper accepts: no window, the page's calls given
// on the command line, each answer printed on a line of its own.
//
//   zv-road-client --home DIR --root DIR --socket PATH --port N [--refresh-token TOKEN] [--helper-word WORD]
//                  [--restart-delay-ms N] [--keychain-locked 1] COMMAND [ARG...] [; COMMAND [ARG...]]...
// Commands: refresh, catalog, download ID, batch OP ID..., update, cancel, helper_state, and wait-until
// UNIX-SECONDS (the wall clock passes that second) and wait-for PATH (a file appears there; a test's cue).
// Prints "version=V" first (its bundle's CFBundleVersion), then "COMMAND JSON" per command, and "event JSON"
// for every event to the page when ZV_ROAD_EVENTS is set. After an update that asks for a restart it starts
// its own executable path again with the same options and only "catalog", as the shell's restart does.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <plist/plist.h>

#include "app/commands/commands.h"
#include "app/handle.h"
#include "app/run_app.h"
#include "app/states.h"
#include "install/install_env.h"
#include "platform/codesign/codesign.h"
#include "platform/http/http.h"
#include "platform/keychain/keychain.h"

namespace {

namespace fs = std::filesystem;
using namespace zv;

std::mutex out_mutex;
void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string bundle_version(const fs::path& exe) {
  std::ifstream in(exe.parent_path().parent_path() / "Info.plist", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string xml = text.str();
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &root);
  std::string version = "?";
  if (root != nullptr) {
    if (plist_t v = plist_dict_get_item(root, "CFBundleVersion");
        v != nullptr && plist_get_node_type(v) == PLIST_STRING) {
      char* s = nullptr;
      plist_get_string_val(v, &s);
      version = s;
      std::free(s);
    }
    plist_free(root);
  }
  return version;
}

class PrintingShell : public webview::Shell {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    if (std::getenv("ZV_ROAD_EVENTS") != nullptr) say("event " + std::string(event) + " " + payload.dump());
  }
  std::shared_ptr<webview::Window> window(std::string_view) override { return nullptr; }
  void restart() override {
    std::lock_guard lock(mutex_);
    restart_ = true;
    changed_.notify_all();
  }
  const webview::Config& config() const override { return config_; }

  bool wait_for_restart(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return restart_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool restart_ = false;
  webview::Config config_;
};

struct Answer {
  std::string json;
};

template <class Body>
std::string call(Body body) {
  auto promise = std::make_shared<std::promise<std::string>>();
  auto answer = promise->get_future();
  body(webview::Responder("road", [promise](bool, std::string json) { promise->set_value(std::move(json)); }));
  return answer.get();
}

// Registration as the helper's state word says it: the road starts the helper itself, on demand.
struct Word : registration::DaemonService {
  std::uint32_t value = 1;
  std::uint32_t status() override { return value; }
  void register_daemon() override {}
};

}  // namespace

int main(int argc, char** argv) {
  // As the application built hardened does first; the road's switch for its event lines stays.
  constexpr std::string_view kept[] = {"ZV_ROAD_EVENTS"};
  codesign::harden_process(kept);
  const fs::path self = fs::read_symlink("/proc/self/exe");
  std::string home, root, socket, refresh_token, helper_word = "enabled";
  int port = 0;
  long restart_delay_ms = 50;
  bool keychain_locked = false;
  std::vector<std::string> options(argv, argv + 1);
  int i = 1;
  for (; i + 1 < argc; i += 2) {
    const std::string_view a = argv[i];
    const std::string v = argv[i + 1];
    if (a == "--home")
      home = v;
    else if (a == "--root")
      root = v;
    else if (a == "--socket")
      socket = v;
    else if (a == "--port")
      port = std::atoi(v.c_str());
    else if (a == "--refresh-token")
      refresh_token = v;
    else if (a == "--helper-word")
      helper_word = v;
    else if (a == "--restart-delay-ms")
      restart_delay_ms = std::atol(v.c_str());
    else if (a == "--keychain-locked")
      keychain_locked = v == "1";
    else
      break;
    options.push_back(argv[i]);
    options.push_back(v);
  }
  if (home.empty() || root.empty() || socket.empty() || port == 0) {
    std::fputs("usage: zv-road-client --home DIR --root DIR --socket PATH --port N [options] COMMAND...\n", stderr);
    return 64;
  }
  std::vector<std::vector<std::string>> commands(1);
  for (; i < argc; ++i) {
    if (std::string_view(argv[i]) == ";")
      commands.emplace_back();
    else
      commands.back().emplace_back(argv[i]);
  }
  const std::string version = bundle_version(self);
  say("version=" + version);

  auto env = std::make_shared<install::InstallEnv>();
  env->helper = [socket](const std::vector<install::HelperField>& fields) {
    return install::helper_call(fields, socket);
  };
  env->registration.product_version = [] { return std::optional<std::string>("14.0"); };
  env->registration.app_service = [helper_word]() -> std::unique_ptr<registration::DaemonService> {
    if (helper_word == "missing") return nullptr;
    auto s = std::make_unique<Word>();
    s->value = helper_word == "enabled" ? 1 : helper_word == "needs_approval" ? 2 : 0;
    return s;
  };
  env->registration.open_login_items = [] {};
  env->root_prefix = root;
  // The same build runs as either version: the bundle it was started from says which.
  env->running_version = version;
  env->executable = [self]() -> std::optional<fs::path> { return self; };
  env->restart_delay = std::chrono::milliseconds(restart_delay_ms);

  auto states = std::make_shared<app::StateStore>();
  app::register_states(*states);
  app::HandleOptions handle_options;
  handle_options.net = http::loopback_net(static_cast<std::uint16_t>(port));
  handle_options.home =
      app::HomeSources{[home] { return std::optional<std::string>(home); }, [] { return std::nullopt; }};
  auto keychain = std::make_shared<keychain::MemoryKeychain>();
  handle_options.keychain = keychain;
  if (!refresh_token.empty()) (void)keychain->write(handle_options.keychain_entry, refresh_token);
  // A locked keyring answers every read with a failure, as the Secret Service does when it cannot ask.
  keychain->fail_reads(keychain_locked);
  handle_options.installs = env;
  PrintingShell shell;
  app::Handle handle(states, handle_options);
  handle.attach(shell);
  // As the application's start does (there on a thread of its own).
  app::remove_update_leftovers(handle);

  bool restarting = false;
  for (const auto& command : commands) {
    if (command.empty()) continue;
    const std::string& name = command[0];
    std::string answer;
    if (name == "refresh") {
      answer = call([&](webview::Responder r) { app::commands::refresh(handle, std::move(r)); });
    } else if (name == "catalog") {
      answer = call([&](webview::Responder r) { app::commands::catalog(handle, std::move(r)); });
    } else if (name == "download" && command.size() == 2) {
      answer = call([&](webview::Responder r) { app::commands::download(handle, command[1], std::move(r)); });
    } else if (name == "batch" && command.size() >= 2) {
      std::vector<std::string> ids(command.begin() + 2, command.end());
      answer =
          call([&](webview::Responder r) { app::commands::batch(handle, command[1], std::move(ids), std::move(r)); });
    } else if (name == "update") {
      answer = call([&](webview::Responder r) { app::commands::update_vand(handle, std::move(r)); });
      restarting = answer.find("\"ok\":true") != std::string::npos;
    } else if (name == "cancel") {
      answer = call([&](webview::Responder r) { app::commands::cancel_download(handle, std::move(r)); });
    } else if (name == "wait-until" && command.size() == 2) {
      const std::chrono::system_clock::time_point until{std::chrono::seconds(std::atoll(command[1].c_str()))};
      while (std::chrono::system_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      answer = "null";
    } else if (name == "wait-for" && command.size() == 2) {
      for (int tries = 0; tries < 3000 && !fs::exists(command[1]); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      answer = fs::exists(command[1]) ? "true" : "false";
    } else if (name == "helper_state") {
      answer = call([&](webview::Responder r) { app::commands::helper_state(handle, std::move(r)); });
    } else {
      std::fprintf(stderr, "zv-road-client: unknown command %s\n", name.c_str());
      return 64;
    }
    say(name + " " + answer);
  }
  if (restarting) {
    if (!shell.wait_for_restart(std::chrono::seconds(30))) return 1;
    // The path resolved at start: the helper has put the new bundle there.
    options.push_back("catalog");
    std::vector<char*> args;
    for (auto& o : options) args.push_back(o.data());
    args.push_back(nullptr);
    ::execv(self.c_str(), args.data());
    return 1;
  }
  return 0;
}

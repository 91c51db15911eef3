// The application handle: a freely copied, thread-safe way into the running application for command
// bodies, the setup hook, the run-event callback and every thread that needs it. Through it a holder
// reaches the process states, the window `main`, event emission to the page, the data folder, the network
// settings, the run time for tasks and blocking jobs, and restart.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>
#include <zv/build_settings.h>

#include "account/keychain_repair.h"
#include "account/services.h"
#include "account/sign_in_host.h"
#include "app/app_data_dir.h"
#include "app/runtime.h"
#include "app/state_store.h"
#include "app/states.h"
#include "install/install_env.h"
#include "platform/http/http.h"
#include "platform/keychain/keychain.h"
#include "platform/webview/webview.h"

namespace zv::app {

struct HandleOptions {
  http::NetConfig net = http::built_in_net();
  HomeSources home = system_home_sources();
  Runtime::Size runtime_size = Runtime::default_size();
  // Where the refresh token is kept, and the clock its access tokens expire by. The item's repairs (see
  // account/keychain_repair.h) are retried at this interval and noted in the data folder.
  std::shared_ptr<keychain::Keychain> keychain = keychain::secret_service();
  keychain::Entry keychain_entry = account::refresh_token_entry();
  std::chrono::milliseconds keychain_retry = account::keychain_repair_interval;
  account::Clock clock = [] { return std::chrono::steady_clock::now(); };
  account::ListenerLimits listener_limits;
  // The program that opens addresses in the user's browser.
  std::string open_tool = std::string(build::tool_open);
  std::shared_ptr<const install::InstallEnv> installs = std::make_shared<install::InstallEnv>();
};

// The data folder's file that carries an unfinished repair of the refresh token's item to the next start.
inline constexpr const char* keychain_repair_marker = "keychain-repair";

class Handle {
 public:
  // `states` must hold all six process states.
  Handle(std::shared_ptr<const StateStore> states, HandleOptions options = {});

  template <class T>
  T& state() const {
    return core_->states->get<T>();
  }

  // The window with that label, or none (before the windows exist, after it closed, or without a shell).
  std::shared_ptr<webview::Window> window(std::string_view label) const;
  // A named event to the page, from any thread, its members in the order given. Without a shell (or a
  // page) nobody hears it.
  void emit(std::string_view event, const nlohmann::ordered_json& payload) const;
  void restart() const;

  std::optional<std::filesystem::path> app_data_dir() const;
  const http::NetConfig& net() const { return core_->options.net; }
  // What the account's requests and its keychain item need (`access_token`, `account_job`...).
  account::Services account_services() const;
  const account::ListenerLimits& listener_limits() const { return core_->options.listener_limits; }
  const std::string& open_tool() const { return core_->options.open_tool; }
  // What the install commands reach outside the process: the helper, its registration, tools, folders.
  const install::InstallEnv& installs() const { return *core_->options.installs; }
  // Created when first needed.
  Runtime& runtime() const;
  CommandsKept& commands_kept() const { return core_->commands_kept; }

  // The shell that carries the window and the page; set once, before the event loop runs.
  void attach(webview::Shell& shell) const;

 private:
  struct Core {
    std::shared_ptr<const StateStore> states;
    HandleOptions options;
    // `options.keychain` behind the repair of the refresh token's item, for the whole run.
    std::shared_ptr<keychain::Keychain> keychain;
    std::atomic<webview::Shell*> shell{nullptr};
    CommandsKept commands_kept;
    std::once_flag runtime_once;
    std::unique_ptr<Runtime> runtime;
  };
  std::shared_ptr<Core> core_;
};

}  // namespace zv::app

/*
 * Every copy of a handle shares one Core, so all holders see the same shell pointer, lazily built
 * run time and repairing keychain. The shell pointer is atomic and loaded on each call, so window,
 * emit and restart do nothing until attach has stored it.
 */
#include "app/handle.h"

namespace zv::app {

Handle::Handle(std::shared_ptr<const StateStore> states, HandleOptions options) : core_(std::make_shared<Core>()) {
  core_->states = std::move(states);
  core_->options = std::move(options);
  const HandleOptions& o = core_->options;
  std::optional<std::filesystem::path> marker;
  // With no data folder the marker stays empty, and the repairing keychain has no file in which to
  // carry an unfinished repair to the next start.
  if (auto data = app::app_data_dir(o.home)) marker = *data / keychain_repair_marker;
  if (o.keychain) {
    core_->keychain =
        std::make_shared<account::RepairingKeychain>(o.keychain, o.keychain_entry, std::move(marker), o.keychain_retry);
  }
}

std::shared_ptr<webview::Window> Handle::window(std::string_view label) const {
  webview::Shell* shell = core_->shell.load();
  return shell ? shell->window(label) : nullptr;
}

void Handle::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
  if (webview::Shell* shell = core_->shell.load()) shell->emit(event, payload);
}

void Handle::restart() const {
  if (webview::Shell* shell = core_->shell.load()) shell->restart();
}

std::optional<std::filesystem::path> Handle::app_data_dir() const { return app::app_data_dir(core_->options.home); }

Runtime& Handle::runtime() const {
  // call_once lets the first caller, on whichever thread, build the run time; every later caller
  // gets that same one.
  std::call_once(core_->runtime_once,
                 [this]() { core_->runtime = std::make_unique<Runtime>(core_->options.runtime_size); });
  return *core_->runtime;
}

account::Services Handle::account_services() const {
  const HandleOptions& o = core_->options;
  return account::Services{o.net, core_->keychain, o.keychain_entry, o.clock};
}

void Handle::attach(webview::Shell& shell) const { core_->shell.store(&shell); }

}  // namespace zv::app

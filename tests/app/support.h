// Shared pieces of the shell's tests: calls with a recording responder, a handle without a window whose
// events go to a recording shell, and a temporary folder.
#pragma once

#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/handle.h"
#include "app/run_app.h"
#include "platform/webview/webview.h"

namespace zv::app::testing {

struct Answer {
  bool ok = false;
  std::string json;
  std::thread::id thread;
};

// Every answer given through its responders, in order.
class AnswerLog {
 public:
  webview::Responder responder(const std::string& command) {
    return webview::Responder(command, [this](bool ok, std::string json) {
      std::lock_guard lock(mutex_);
      answers_.push_back({ok, std::move(json), std::this_thread::get_id()});
      changed_.notify_all();
    });
  }

  std::vector<Answer> all() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }

  // The first answer, waiting for it up to five seconds.
  std::optional<Answer> wait_first() const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [this]() { return !answers_.empty(); });
    if (answers_.empty()) return std::nullopt;
    return answers_.front();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Answer> answers_;
};

inline webview::Call make_call(AnswerLog& log, const std::string& name,
                               webview::Arguments args = nlohmann::json(nullptr), const std::string& window = "main") {
  return webview::Call{name, std::move(args), window, log.responder(name)};
}

// A shell with no window: events are recorded, restart is counted.
class RecordingShell final : public webview::Shell {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
  };
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex);
    events.push_back({std::string(event), payload});
  }
  std::shared_ptr<webview::Window> window(std::string_view) override { return nullptr; }
  void restart() override { ++restarts; }
  const webview::Config& config() const override { return config_; }

  std::mutex mutex;
  std::vector<Event> events;
  int restarts = 0;

 private:
  webview::Config config_;
};

// A handle over six fresh states, without a window, with the given user folder.
inline Handle headless_handle(std::optional<std::string> home = std::nullopt) {
  auto states = std::make_shared<StateStore>();
  register_states(*states);
  HandleOptions options;
  options.home = HomeSources{[home]() { return home; }, []() { return std::optional<std::string>(); }};
  options.runtime_size = Runtime::Size{4, 4};
  return Handle(states, options);
}

using TempDir = test_support::TempDir;

}  // namespace zv::app::testing

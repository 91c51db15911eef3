// Running a command body as the dispatcher does, through a real application handle whose user folder is
// a test's own, and waiting for its one answer.
#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app/handle.h"
#include "app/run_app.h"
#include "app/states.h"
#include "platform/http/http.h"

namespace zv::app::command_testing {

struct Answer {
  bool ok = false;
  std::string json;
  bool operator==(const Answer&) const = default;
};

template <class Body>
Answer call(Body body) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  body(webview::Responder("test", [promise](bool ok, std::string json) { promise->set_value({ok, std::move(json)}); }));
  return answer.get();
}

inline Handle handle_for_home(const std::filesystem::path& home, http::NetConfig net = http::built_in_net()) {
  auto states = std::make_shared<StateStore>();
  register_states(*states);
  HandleOptions options;
  options.net = std::move(net);
  const std::string folder = home.string();
  options.home = HomeSources{[folder] { return std::optional<std::string>(folder); }, [] { return std::nullopt; }};
  return Handle(states, options);
}

}  // namespace zv::app::command_testing

#include "app/commands/commands.h"
#include "app/config.h"
#include "app/states.h"

namespace zv::app::commands {

namespace {

// The newer application release offered by the list held in `Fresh`, as the page's `UpdateOffer`; none
// until the newer-release check exists.
std::optional<nlohmann::ordered_json> update_offer(const Handle&) { return std::nullopt; }

}  // namespace

void vand_state(const Handle& handle, webview::Responder responder) {
  std::optional<nlohmann::ordered_json> offer = update_offer(handle);
  std::optional<std::string> after;
  {
    AfterUpdate& state = handle.state<AfterUpdate>();
    std::lock_guard lock(state.mutex);
    after = std::exchange(state.text, std::nullopt);
  }
  nlohmann::ordered_json reply = {
      {"version", std::string(version)},
      {"update", offer ? std::move(*offer) : nlohmann::ordered_json(nullptr)},
      {"can_update", true},
      {"after_update", after ? nlohmann::ordered_json(*after) : nlohmann::ordered_json(nullptr)},
  };
  responder.reply(reply);
}

}  // namespace zv::app::commands

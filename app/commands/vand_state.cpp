/*
 * Answers vand_state with the running version, the update offer from the list held in Fresh (or
 * null), can_update set to true, and the text left behind by an update (or null).
 */
#include "app/commands/commands.h"
#include "app/states.h"
#include "catalogue/self_update_offer.h"

namespace zv::app::commands {

namespace {

// The newer application release offered by the list held in `Fresh`, as the page's `UpdateOffer`.
std::optional<nlohmann::ordered_json> update_offer(const Handle& handle) {
  const std::optional<manifest::VandEntry> entry =
      catalogue::available_self_update(handle.state<Fresh>().current(), handle.installs().running_version);
  if (!entry) return std::nullopt;
  return catalogue::update_offer_json(catalogue::update_offer(*entry));
}

}  // namespace

void vand_state(const Handle& handle, webview::Responder responder) {
  std::optional<nlohmann::ordered_json> offer = update_offer(handle);
  std::optional<std::string> after;
  {
    AfterUpdate& state = handle.state<AfterUpdate>();
    std::lock_guard lock(state.mutex);
    // The text is taken out and cleared under the lock, so only the first call after an update
    // receives it; later calls get null.
    after = std::exchange(state.text, std::nullopt);
  }
  nlohmann::ordered_json reply = {
      {"version", handle.installs().running_version},
      {"update", offer ? std::move(*offer) : nlohmann::ordered_json(nullptr)},
      {"can_update", true},
      {"after_update", after ? nlohmann::ordered_json(*after) : nlohmann::ordered_json(nullptr)},
  };
  responder.reply(reply);
}

}  // namespace zv::app::commands

#include <future>
#include <optional>

#include "app/commands/commands.h"
#include "catalogue/store_catalog.h"
#include "catalogue/store_commands.h"

namespace zv::app::commands {

void store_prices(const Handle& handle, webview::Responder responder) {
  const std::optional<std::filesystem::path> folder = handle.app_data_dir();
  std::optional<catalogue::StoreMap> map;
  try {
    map = handle.runtime().blocking([folder, net = handle.net()]() -> std::optional<catalogue::StoreMap> {
      try {
        return catalogue::fetch_store_catalog(folder, net);
      } catch (...) {
        return std::nullopt;
      }
    });
  } catch (const std::future_error&) {
    // The run time dropped the job while shutting down.
  }
  // Prices are a nicety: without them the page simply shows none.
  responder.reply(catalogue::store_prices_json(map.value_or(catalogue::StoreMap{})));
}

}  // namespace zv::app::commands

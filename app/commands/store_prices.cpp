#include <optional>

#include "app/commands/commands.h"
#include "app/commands/job_result.h"
#include "catalogue/store_catalog.h"
#include "catalogue/store_commands.h"

namespace zv::app::commands {

void store_prices(const Handle& handle, webview::Responder responder) {
  const std::optional<std::filesystem::path> folder = handle.app_data_dir();
  auto map =
      handle.runtime().blocking([folder, net = handle.net()] { return catalogue::fetch_store_catalog(folder, net); });
  // Prices are a nicety: without them the page simply shows none.
  responder.reply(catalogue::store_prices_json(completed_or(std::move(map), catalogue::StoreMap{}, "store_prices")));
}

}  // namespace zv::app::commands

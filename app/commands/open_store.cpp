#include <optional>

#include "app/commands/commands.h"
#include "app/commands/job_result.h"
#include "catalogue/store_catalog.h"
#include "catalogue/store_commands.h"

namespace zv::app::commands {

void open_store(const Handle& handle, std::string id, std::string kind, webview::Responder responder) {
  // Only a listening page needs the catalogue; the read also refreshes its cached copy.
  const catalogue::StoreReader read_store = [&handle]() -> std::optional<catalogue::StoreMap> {
    auto map = handle.runtime().blocking([folder = handle.app_data_dir(), net = handle.net()] {
      return std::optional(catalogue::fetch_store_catalog(folder, net));
    });
    return completed_or(std::move(map), std::optional<catalogue::StoreMap>(), "open_store");
  };
  // The opener is waited for only until it has either given up or started the browser: the reply comes
  // while the browser runs.
  auto opened = catalogue::open_store(id, kind, read_store, handle.open_tool());
  if (opened) {
    responder.reply(nlohmann::json(nullptr));
  } else {
    responder.reject(catalogue::store_rejection_text(opened.error()));
  }
}

}  // namespace zv::app::commands

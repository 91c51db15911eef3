#include "app/commands/commands.h"
#include "catalogue/catalog_view.h"

namespace zv::app::commands {

// Answered at once from the cache files alone: the page asks for it on start, before any network.
void catalog(const Handle& handle, webview::Responder responder) {
  const catalogue::CatalogView view = catalogue::load_cached_feed(handle.app_data_dir());
  auto json = catalogue::catalog_view_json(view);
  if (json) {
    responder.reply_json_text(std::move(*json));
  } else {
    responder.reject(json.error());
  }
}

}  // namespace zv::app::commands

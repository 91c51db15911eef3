#include <chrono>

#include "app/commands/commands.h"
#include "app/commands/view_reply.h"
#include "catalogue/catalog_view.h"

namespace zv::app::commands {

// Answered at once from the cache files alone: the page asks for it on start, before any network.
void catalog(const Handle& handle, webview::Responder responder) {
  reply_view(responder, catalogue::load_cached_feed(handle.app_data_dir(), std::chrono::system_clock::now(),
                                                    handle.installs().root_prefix));
}

}  // namespace zv::app::commands

#include <future>
#include <mutex>
#include <optional>

#include "app/commands/commands.h"
#include "app/commands/view_reply.h"
#include "app/states.h"
#include "catalogue/refresh.h"

namespace zv::app::commands {

void refresh(const Handle& handle, webview::Responder responder) {
  const std::optional<std::filesystem::path> folder = handle.app_data_dir();
  std::optional<catalogue::FeedCheck> checked;
  try {
    checked = handle.runtime().blocking([folder, net = handle.net()] { return catalogue::feed_check_job(folder, net); });
  } catch (const std::future_error&) {
    // The run time dropped the job while shutting down: answer with the first-run view, `Fresh` untouched.
  }
  catalogue::CatalogView view = checked ? std::move(checked->view) : catalogue::load_cached_feed(std::nullopt);

  // Only a list this refresh verified replaces the one installs use; a failure keeps the earlier one.
  if (checked && checked->list) {
    Fresh& fresh = handle.state<Fresh>();
    std::lock_guard lock(fresh.mutex);
    fresh.list = std::move(checked->list);
  }

  reply_view(responder, view);
}

}  // namespace zv::app::commands

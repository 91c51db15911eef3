#include <mutex>
#include <optional>

#include "app/commands/commands.h"
#include "app/commands/job_result.h"
#include "app/commands/view_reply.h"
#include "app/states.h"
#include "catalogue/refresh.h"

namespace zv::app::commands {

void refresh(const Handle& handle, webview::Responder responder) {
  const std::optional<std::filesystem::path> folder = handle.app_data_dir();
  // The installed state is read where the helper installs.
  auto job = handle.runtime().blocking([folder, net = handle.net(), root = handle.installs().root_prefix] {
    return std::optional(catalogue::feed_check_job(folder, net, catalogue::system_now, root));
  });
  // A job that could not be completed answers with the first-run view, `Fresh` untouched.
  std::optional<catalogue::FeedCheck> checked =
      completed_or(std::move(job), std::optional<catalogue::FeedCheck>(), "refresh");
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

/*
 * Answers the batch command: it fills an install::BatchWorld with hooks into the application's
 * shared state and hands that world, the operation and the ids to install::batch_command, then
 * replies with its results as JSON. The hooks read state when they are called, not when the world
 * is built. They read the verified list from Fresh, the ready installers from Ready under its
 * mutex, and the helper's status from the system.
 */
#include <mutex>

#include "app/commands/commands.h"
#include "app/commands/job_result.h"
#include "app/states.h"
#include "catalogue/scan.h"
#include "install/batch.h"
#include "install/helper_registration.h"

namespace zv::app::commands {

void batch(const Handle& handle, std::string op, std::vector<std::string> ids, webview::Responder responder) {
  const install::InstallEnv& env = handle.installs();
  install::BatchWorld world;
  world.fresh = [handle] { return handle.state<Fresh>().current(); };
  world.data_dir = handle.app_data_dir();
  world.ready = [handle] {
    Ready& ready = handle.state<Ready>();
    std::lock_guard lock(ready.mutex);
    return install::ReadySnapshot(ready.installers);
  };
  world.helper_state = [handle] { return install::helper_status_text(handle.installs().registration); };
  // The job is captured by reference, which holds because blocking hands back the finished result
  // before this returns. An empty optional means the job was not completed.
  world.run_blocking = [handle](std::function<std::vector<install::BatchItemResult>()> job)
      -> std::optional<std::vector<install::BatchItemResult>> {
    return completed_or(handle.runtime().blocking([&job] { return std::optional(job()); }),
                        std::optional<std::vector<install::BatchItemResult>>(), "batch");
  };
  world.helper = env.helper;
  world.installed = [handle](const std::string& id, const std::filesystem::path& file) {
    Ready& ready = handle.state<Ready>();
    std::lock_guard lock(ready.mutex);
    // Only the package just installed is forgotten: a download that finished meanwhile keeps its entry.
    auto entry = ready.installers.find(id);
    if (entry != ready.installers.end() && entry->second == file) ready.installers.erase(entry);
  };
  world.utc_now = env.utc_now;
  world.installed_newer = [root = env.root_prefix](const manifest::Product& product) {
    return catalogue::scan_installed(product, root).overall == catalogue::Overall::Newer;
  };
  responder.reply(install::batch_results_json(install::batch_command(op, std::move(ids), world)));
}

}  // namespace zv::app::commands

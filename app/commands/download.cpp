/*
 * Answers the download command. It checks that a verified list exists, that the list names the
 * product and that a data folder is known, then runs install::download_job on the blocking pool
 * and replies with an ok flag and a message. The job reports progress to the page through
 * handle.emit and records each finished installer in Ready under its mutex.
 */
#include <chrono>
#include <mutex>

#include "account/tokens.h"
#include "app/commands/commands.h"
#include "app/commands/job_result.h"
#include "app/states.h"
#include "install/download_job.h"

namespace zv::app::commands {

namespace {

install::OkMessage failed(std::string message) { return {false, std::move(message)}; }

// The signed-in user's access token, refreshed when it has run out. Signed out is the download's own
// failure; every other account failure keeps its sentence.
install::TokenSource session_token(const Handle& handle) {
  return [handle]() -> std::expected<std::string, install::TokenFailure> {
    auto token = account::access_token(handle.state<Session>(), handle.account_services());
    if (token) return std::move(*token);
    if (token.error().kind == account::AccountErrorKind::SignedOut)
      return std::unexpected(install::TokenFailure{true, ""});
    return std::unexpected(install::TokenFailure{false, account::account_error_text(token.error())});
  };
}

install::OkMessage download_command(const Handle& handle, const std::string& id) {
  const std::shared_ptr<const manifest::VerifiedList> list = handle.state<Fresh>().current();
  if (!list) {
    return failed(install::check_first_sentence());
  }
  auto product = list->manifest.products.find(id);
  if (product == list->manifest.products.end()) {
    return failed("VAND could not find that product. Check for updates, then try again.");
  }
  const std::optional<std::filesystem::path> data_dir = handle.app_data_dir();
  // Installers are saved in the data folder's downloads directory, so without a data folder
  // nothing can be downloaded.
  if (!data_dir) return failed(std::string(install::no_download_folder_sentence));

  install::DownloadJobInputs inputs{id,
                                    product->second.name,
                                    product->second.version,
                                    product->second.access,
                                    product->second.mac,
                                    *data_dir / "downloads"};
  const install::InstallEnv& env = handle.installs();
  install::DownloadJobWorld world;
  world.net = handle.net();
  world.download = env.download;
  world.tools = env.tools;
  world.token = session_token(handle);
  world.cancel = &handle.state<Cancel>().flag;
  world.emit = [handle](std::string_view event, const nlohmann::ordered_json& payload) {
    handle.emit(event, payload);
    return true;
  };
  world.ready = [handle](const std::string& product_id, const std::filesystem::path& file) {
    Ready& ready = handle.state<Ready>();
    std::lock_guard lock(ready.mutex);
    ready.installers[product_id] = file;
  };

  // The flag is cleared before the job is queued, so a cancel pressed earlier does not stop this
  // download, while a cancel pressed after this point still reaches it.
  handle.state<Cancel>().flag.store(false);
  auto reply = handle.runtime().blocking([handle, inputs = std::move(inputs), world = std::move(world)] {
    // Downloads of the same id wait for each other on that id's lane. The lane is held until the
    // job returns, and it is taken on the worker rather than on the calling task.
    std::unique_lock lane = handle.commands_kept().download_lanes.enter(inputs.id);
    return install::download_job(inputs, world);
  });
  // A job that was not completed replies with this sentence; one that failed is also written to
  // standard error.
  return completed_or(std::move(reply), failed("The download stopped unexpectedly. Try again."), "download");
}

}  // namespace

void download(const Handle& handle, std::string id, webview::Responder responder) {
  responder.reply(install::ok_message_json(download_command(handle, id)));
}

}  // namespace zv::app::commands

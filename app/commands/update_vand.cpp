/*
 * Answers the update_vand command by replacing the running application with the newer release the
 * verified list offers. It checks, in order, that an offer and a list exist, that the executable
 * runs from inside the resolved bundle, that the helper reports enabled and that a data folder is
 * known. Each failed check replies with a sentence and changes nothing. It then runs
 * install::update_job on the blocking pool and, on success, starts a thread that restarts the
 * application after env.restart_delay, so the reply is sent before the restart.
 */
#include <cstdio>
#include <cstdlib>

#include "app/commands/commands.h"
#include "app/commands/job_result.h"
#include "app/states.h"
#include "catalogue/self_update_offer.h"
#include "install/helper_registration.h"
#include "install/ok_message.h"
#include "install/self_update.h"

namespace zv::app::commands {

namespace {

install::OkMessage failed(std::string message) { return {false, std::move(message)}; }

install::OkMessage update_vand_command(const Handle& handle) {
  const install::InstallEnv& env = handle.installs();
  const std::optional<manifest::VandEntry> offer =
      catalogue::available_self_update(handle.state<Fresh>().current(), env.running_version);
  if (!offer) {
    return failed(install::check_first_sentence());
  }
  const std::shared_ptr<const manifest::VerifiedList> list = handle.state<Fresh>().current();
  if (!list) return failed("Check for updates first.");

  // The helper replaces the bundle in the Applications folder; a copy run from anywhere else would restart
  // into the old version it was started from.
  std::error_code ec;
  // weakly_canonical resolves whatever part of the path exists. Any error it reports stops the
  // update in the same way as a copy run from the wrong place.
  const std::filesystem::path bundle = std::filesystem::weakly_canonical(env.bundle(), ec);
  const std::optional<std::filesystem::path> executable = env.executable();
  if (ec || !executable || !install::lies_inside(*executable, bundle)) {
    return failed("Move ZEV VAND into your Applications folder, open it from there, then press Update again.");
  }

  const std::string word = install::helper_status_text(env.registration);
  // Any status word other than enabled gets its own sentence from update_helper_message.
  if (word != "enabled") return failed(install::update_helper_message(word));

  const std::optional<std::filesystem::path> data_dir = handle.app_data_dir();
  if (!data_dir) return failed(std::string(install::no_download_folder_sentence));

  install::UpdateJobInputs inputs{*data_dir / "downloads", offer->version, offer->mac, list->body, list->sig};
  install::UpdateJobWorld world;
  world.net = handle.net();
  world.download = env.download;
  world.tools = env.tools;
  world.emit = [handle](std::string_view event, const nlohmann::ordered_json& payload) {
    handle.emit(event, payload);
    return true;
  };
  world.helper = env.helper;

  using Outcome = std::expected<std::string, std::string>;
  auto job = handle.runtime().blocking([inputs = std::move(inputs), world = std::move(world)] {
    return std::optional<Outcome>(install::update_job(inputs, world));
  });
  // A job that was stopped or failed leaves this empty, and the reply says that nothing was
  // changed.
  const std::optional<Outcome> installed = completed_or(std::move(job), std::optional<Outcome>(), "update_vand");
  if (!installed) {
    return failed("The update did not start. Nothing was changed. Open Settings and press Update to try again.");
  }
  // A job that ran but did not succeed replies with its own error text. On success its value is
  // the installed version, which appears in the reply below.
  if (!*installed) return failed(installed->error());

  // Its own thread, not a worker's: it sleeps out the delay, then ends the process.
  if (!handle.runtime().thread([handle, delay = env.restart_delay] {
        install::restart_after_update([handle] { handle.restart(); }, delay);
      })) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
  return {true, "ZEV VAND " + **installed + " is installed. Restarting."};
}

}  // namespace

void update_vand(const Handle& handle, webview::Responder responder) {
  responder.reply(install::ok_message_json(update_vand_command(handle)));
}

}  // namespace zv::app::commands

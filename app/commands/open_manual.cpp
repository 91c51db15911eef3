/*
 * Answers the open_manual command by passing install::open_manual_command the recent manuals kept
 * across commands, the data folder, the id and a runner that moves its long work onto the blocking
 * pool. The result is replied as an ok message.
 */
#include <optional>

#include "app/commands/commands.h"
#include "app/commands/job_result.h"
#include "app/states.h"
#include "install/manuals.h"

namespace zv::app::commands {

void open_manual(const Handle& handle, std::string id, webview::Responder responder) {
  install::ManualOptions options;
  options.net = handle.net();
  options.open_tool = handle.open_tool();
  install::BlockingRunner run_blocking = [&handle](std::function<install::OkMessage()> job) {
    return completed_or(handle.runtime().blocking([&job] { return std::optional(job()); }),
                        std::optional<install::OkMessage>(), "open_manual");
  };
  responder.reply(install::ok_message_json(install::open_manual_command(
      handle.commands_kept().recent_manuals, handle.app_data_dir(), id, run_blocking, options)));
}

}  // namespace zv::app::commands

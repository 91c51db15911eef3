#include "app/commands/commands.h"

namespace zv::app::commands {

// The page falls back on its own sentences.
void helper_problem(const Handle&, webview::Responder responder) { responder.reply(nlohmann::json(nullptr)); }

}  // namespace zv::app::commands

#include "app/commands/commands.h"

namespace zv::app::commands {

namespace {
// A constant of the build, written exactly so: an empty store, no account, no demo, nothing to open.
constexpr std::string_view kExtrasReply = R"({"store":{},"account":null,"demo":false,"open":null,"platform":"mac"})";
}  // namespace

void extras(const Handle&, webview::Responder responder) { responder.reply_json_text(std::string(kExtrasReply)); }

}  // namespace zv::app::commands

// The command dispatcher: the shell's invoke handler. It matches a call's name against the page's
// commands, answers the short ones at once on the delivering (main) thread, hands `sign_in` to its body and
// starts every other command as a task on the run time. A call is answered exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_table.h"
#include "app/handle.h"
#include "platform/webview/webview.h"

namespace zv::app {

enum class Command : std::uint8_t {
#define ZV_COMMAND_ENUM(name, Name, ...) Name,
  ZV_PAGE_COMMANDS(ZV_COMMAND_ENUM)
#undef ZV_COMMAND_ENUM
};

// Exact match: the same length and the same bytes, no change of case, no trimming. Allocates nothing.
std::optional<Command> match_command(std::string_view name);

// How a call reaches its body (the table's third column), and the body each needs.
namespace handing {
struct AtOnce {
  using Body = std::function<void(const Handle&, webview::Responder)>;
};
struct WholeCall {
  using Body = std::function<void(const Handle&, webview::Call)>;
};
struct Task {
  using Body = std::function<void(const Handle&, webview::Responder)>;
};
struct TaskText {
  using Body = std::function<void(const Handle&, std::string, webview::Responder)>;
};
struct TaskTwoTexts {
  using Body = std::function<void(const Handle&, std::string, std::string, webview::Responder)>;
};
struct TaskTextAndList {
  using Body = std::function<void(const Handle&, std::string, std::vector<std::string>, webview::Responder)>;
};
}  // namespace handing

// The body each command's arm runs.
struct CommandBodies {
#define ZV_COMMAND_BODY(name, Name, how, ...) handing::how::Body name;
  ZV_PAGE_COMMANDS(ZV_COMMAND_BODY)
#undef ZV_COMMAND_BODY
};

// The bodies of app/commands.
const CommandBodies& command_bodies();

// True when the name is one of the commands (the call is then answered or on its way); false leaves the call
// untouched for the shell's "not found".
bool command_dispatcher(const Handle& handle, webview::Call& call, const CommandBodies& bodies = command_bodies());

}  // namespace zv::app

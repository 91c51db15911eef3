// The bridge's wire between the shell and its page, without the toolkit: what a page posts (a call of a
// named command or one of the shell's own operations), the envelope every answer travels in, and the
// script that hands an event to the page's listeners.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/webview/webview.h"

namespace zv::webview {

// A call of a command the application's invoke handler may know.
struct CommandMessage {
  std::string name;
  Arguments args;  // the JSON arguments, null when the page sent none, or the bytes of a raw payload
};

// One of the shell's own operations; its name as the permissions know it ("shell:" and the operation).
struct ShellMessage {
  std::string name;
};

using PageMessage = std::variant<CommandMessage, ShellMessage>;

// Reads what a page posted: its JSON text, or none when it posted something other than a text. Anything
// not of the bridge's shape is refused with the sentence the page receives.
std::expected<PageMessage, std::string> read_page_message(std::optional<std::string_view> text);

// The operations the shell carries out itself.
enum class ShellOperation : std::uint8_t { StartDragging, Painted, ToggleMaximize };
std::optional<ShellOperation> shell_operation(std::string_view name);

// What the shell does with the shell message `name` from the page in `window`: the operation to carry out,
// or the rejection's text. The permission check comes first, so a page that may not reach the shell learns
// nothing of which operations exist.
std::expected<ShellOperation, std::string> permitted_shell_operation(const Config& config, std::string_view window,
                                                                     bool own_page, std::string_view name);

// The envelope the bridge script unwraps: `json` is the JSON text of the value (ok) or of the rejection.
std::string answer_envelope(bool ok, std::string_view json);

// The script that hands `event` with `payload` to the page's listeners; none when the name or the payload
// cannot be written (text that is not UTF-8).
std::optional<std::string> event_script(std::string_view event, const nlohmann::ordered_json& payload);

}  // namespace zv::webview

/*
 * Turns what a page posts into a command call or a shell operation, and writes what goes back to
 * the page. read_page_message refuses any other shape with a sentence the page receives.
 * permitted_shell_operation passes a shell name through permission_refusal before mapping it with
 * shell_operation.
 */
#include "platform/webview/page_message.h"

#include <utility>

namespace zv::webview {

namespace {

constexpr std::string_view kShellPrefix = "shell:";

std::unexpected<std::string> refusal(std::string_view why) {
  return std::unexpected("The page message is not a bridge call: " + std::string(why));
}

}  // namespace

std::expected<PageMessage, std::string> read_page_message(std::optional<std::string_view> text) {
  if (!text) return refusal("it is not JSON text.");
  // Parsing without exceptions: malformed text yields a discarded value instead of a throw.
  nlohmann::json message = nlohmann::json::parse(*text, nullptr, false);
  if (message.is_discarded()) return refusal("it is not JSON text.");
  if (!message.is_object()) return refusal("it is not a JSON object.");

  // A message naming a shell operation is one, whatever else it holds.
  if (auto op = message.find("shell"); op != message.end()) {
    if (!op->is_string()) return refusal("its shell operation is not a text.");
    // The prefix makes {"shell":"painted"} arrive as "shell:painted", the name the permissions and
    // shell_operation use.
    return ShellMessage{std::string(kShellPrefix) + op->get<std::string>()};
  }

  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return refusal("it names no command.");
  CommandMessage call{cmd->get<std::string>(), nlohmann::json(nullptr)};
  // "raw" wins over "args" when both are present; with neither, the arguments stay JSON null.
  if (auto raw = message.find("raw"); raw != message.end()) {
    if (!raw->is_array()) return refusal("its byte payload is not a list of bytes.");
    Bytes bytes;
    bytes.data.reserve(raw->size());
    for (const auto& b : *raw) {
      // Each element must be an unsigned integer up to 255: [0, 255] gives two bytes, while 256,
      // -1 or 1.5 refuse the whole message.
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
        return refusal("its byte payload is not a list of bytes.");
      }
      bytes.data.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    call.args = std::move(bytes);
  } else if (auto args = message.find("args"); args != message.end()) {
    call.args = std::move(*args);
  }
  return call;
}

std::optional<ShellOperation> shell_operation(std::string_view name) {
  if (name == "shell:start_dragging") return ShellOperation::StartDragging;
  if (name == "shell:painted") return ShellOperation::Painted;
  if (name == "shell:toggle_maximize") return ShellOperation::ToggleMaximize;
  return std::nullopt;
}

std::expected<ShellOperation, std::string> permitted_shell_operation(const Config& config, std::string_view window,
                                                                     bool own_page, std::string_view name) {
  // A granted window asking for a name no permission mentions passes this check, so such a name
  // ends in the "not found" text below.
  if (auto refusal = permission_refusal(config, window, own_page, name)) return std::unexpected(std::move(*refusal));
  if (auto operation = shell_operation(name)) return *operation;
  return std::unexpected("Command " + std::string(name) + " not found");
}

std::string answer_envelope(bool ok, std::string_view json) {
  // `json` is inserted unchecked and must already be JSON text: ok with "3" gives
  // {"ok":true,"value":3}.
  std::string out = ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":";
  out += json;
  out += '}';
  return out;
}

std::optional<std::string> event_script(std::string_view event, const nlohmann::ordered_json& payload) {
  // Written with every non-ASCII character escaped, as the answers are.
  try {
    // The strict handler throws on text that is not UTF-8, which becomes the empty result. Event
    // "ready" with payload {} gives window.__VAND__&&window.__VAND__._event("ready",{}).
    return "window.__VAND__&&window.__VAND__._event(" +
           nlohmann::json(std::string(event)).dump(-1, ' ', true, nlohmann::json::error_handler_t::strict) + "," +
           payload.dump(-1, ' ', true, nlohmann::json::error_handler_t::strict) + ")";
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace zv::webview

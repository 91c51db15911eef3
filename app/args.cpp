#include "app/args.h"

#include <variant>

namespace zv::app {

namespace {

std::string invalid(const webview::Call& call, std::string_view key, std::string_view description) {
  return "invalid args `" + std::string(key) + "` for command `" + call.name + "`: " + std::string(description);
}

// The JSON reader's own words for a value of the wrong type.
std::string wrong_type(std::string_view wanted, const nlohmann::json& value) {
  return "type must be " + std::string(wanted) + ", but is " + value.type_name();
}

// The member `key` of the arguments, or the rejection text.
std::expected<const nlohmann::json*, std::string> member(const webview::Call& call, std::string_view key) {
  if (std::holds_alternative<webview::Bytes>(call.args)) {
    return std::unexpected(invalid(call, key,
                                   "command " + call.name + " expected a value for key " + std::string(key) +
                                       " but the IPC call used a bytes payload"));
  }
  // Arguments that are not an object (none, or a list, a number...) hold no key at all.
  const nlohmann::json& args = std::get<nlohmann::json>(call.args);
  auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end()) {
    return std::unexpected(invalid(call, key, "command " + call.name + " missing required key " + std::string(key)));
  }
  return &*it;
}

}  // namespace

std::expected<std::string, std::string> read_text(const webview::Call& call, std::string_view key) {
  auto value = member(call, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return std::unexpected(invalid(call, key, wrong_type("string", **value)));
  return (*value)->get<std::string>();
}

std::expected<std::vector<std::string>, std::string> read_text_list(const webview::Call& call, std::string_view key) {
  auto value = member(call, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_array()) return std::unexpected(invalid(call, key, wrong_type("array", **value)));
  std::vector<std::string> out;
  for (const nlohmann::json& item : **value) {
    if (!item.is_string()) return std::unexpected(invalid(call, key, wrong_type("string", item)));
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace zv::app

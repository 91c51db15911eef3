#include <algorithm>
#include <utility>

#include "platform/webview/webview.h"

namespace zv::webview {

namespace {

// The shell's own operations that a page may reach, and the sets of the shell's own that cover them.
struct ShellSet {
  std::string_view identifier;
  std::string_view command;
};
constexpr ShellSet kShellSets[] = {
    {shell_default_permissions, "shell:toggle_maximize"},
    {shell_default_permissions, "shell:painted"},
    {shell_start_dragging, "shell:start_dragging"},
};

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::string acl_refusal(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }

}  // namespace

std::optional<std::string> permission_refusal(const Config& config, std::string_view window, bool own_page,
                                              std::string_view command) {
  // A page the application does not serve reaches no command at all, known or not.
  if (!own_page) return acl_refusal(command);

  bool known = false;
  for (const ShellSet& set : kShellSets) known = known || set.command == command;
  for (const Permission& p : config.permissions)
    known = known || contains(p.allow, command) || contains(p.deny, command);

  bool window_granted = false, allowed = false, denied = false;
  for (const Grant& grant : config.grants) {
    if (!contains(grant.windows, window)) continue;
    window_granted = true;
    for (const std::string& id : grant.permissions) {
      for (const ShellSet& set : kShellSets) allowed = allowed || (set.identifier == id && set.command == command);
      for (const Permission& p : config.permissions) {
        if (p.identifier != id) continue;
        allowed = allowed || contains(p.allow, command);
        denied = denied || contains(p.deny, command);
      }
    }
  }
  if (!window_granted) return acl_refusal(command);
  // A name no permission mentions is left to the invoke handler, which does not know it either.
  if (!known) return std::nullopt;
  if (!allowed || denied) return acl_refusal(command);
  return std::nullopt;
}

void route_call(const Config& config, const InvokeHandler& handler, Call call, bool own_page) {
  if (auto refusal = permission_refusal(config, call.window, own_page, call.name)) {
    call.responder.reject(*refusal);
    return;
  }
  if (handler && handler(call)) return;
  call.responder.reject("Command " + call.name + " not found");
}

}  // namespace zv::webview

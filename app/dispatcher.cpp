#include "app/dispatcher.h"

#include <array>
#include <utility>

#include "app/args.h"
#include "app/commands/commands.h"

namespace zv::app {

std::optional<Command> match_command(std::string_view n) {
  // The enumerators follow the table's order, so a name's place in the list is its command.
  for (std::size_t i = 0; i < command_names.size(); ++i) {
    if (command_names[i] == n) return static_cast<Command>(i);
  }
  return std::nullopt;
}

const CommandBodies& command_bodies() {
#define ZV_COMMAND_BODY(name, ...) .name = commands::name,
  static const CommandBodies bodies{ZV_PAGE_COMMANDS(ZV_COMMAND_BODY)};
#undef ZV_COMMAND_BODY
  return bodies;
}

namespace {

// Moves the call into a task on the run time; the task reads the arguments with `read` and runs the body,
// which answers through the responder. `read` rejects and returns false when an argument is wrong.
template <class Run>
void start_task(const Handle& handle, webview::Call& call, Run run) {
  handle.runtime().spawn(
      [handle = Handle(handle), call = std::move(call), run = std::move(run)]() mutable { run(handle, call); });
}

// Reads text arguments by key, in order; on the first failure the call is rejected and none is returned.
template <std::size_t N>
std::optional<std::array<std::string, N>> texts(webview::Call& call, const std::array<std::string_view, N>& keys) {
  std::array<std::string, N> out;
  for (std::size_t i = 0; i < N; ++i) {
    auto value = read_text(call, keys[i]);
    if (!value) {
      call.responder.reject(value.error());
      return std::nullopt;
    }
    out[i] = std::move(*value);
  }
  return out;
}

// One overload per way of handing a call over.
void hand_over(handing::AtOnce, const Handle& handle, webview::Call& call, const handing::AtOnce::Body& body) {
  body(handle, std::move(call.responder));
}

void hand_over(handing::WholeCall, const Handle& handle, webview::Call& call, const handing::WholeCall::Body& body) {
  body(handle, std::move(call));
}

void hand_over(handing::Task, const Handle& handle, webview::Call& call, const handing::Task::Body& body) {
  start_task(handle, call, [body](const Handle& h, webview::Call& c) { body(h, std::move(c.responder)); });
}

void hand_over(handing::TaskText, const Handle& handle, webview::Call& call, const handing::TaskText::Body& body,
               std::string_view key) {
  start_task(handle, call, [body, key](const Handle& h, webview::Call& c) {
    if (auto a = texts<1>(c, {key})) body(h, std::move((*a)[0]), std::move(c.responder));
  });
}

void hand_over(handing::TaskTwoTexts, const Handle& handle, webview::Call& call,
               const handing::TaskTwoTexts::Body& body, std::string_view first, std::string_view second) {
  start_task(handle, call, [body, first, second](const Handle& h, webview::Call& c) {
    if (auto a = texts<2>(c, {first, second})) body(h, std::move((*a)[0]), std::move((*a)[1]), std::move(c.responder));
  });
}

void hand_over(handing::TaskTextAndList, const Handle& handle, webview::Call& call,
               const handing::TaskTextAndList::Body& body, std::string_view text_key, std::string_view list_key) {
  start_task(handle, call, [body, text_key, list_key](const Handle& h, webview::Call& c) {
    auto text = texts<1>(c, {text_key});
    if (!text) return;
    auto list = read_text_list(c, list_key);
    if (!list) return c.responder.reject(list.error());
    body(h, std::move((*text)[0]), std::move(*list), std::move(c.responder));
  });
}

}  // namespace

bool command_dispatcher(const Handle& handle, webview::Call& call, const CommandBodies& b) {
  const std::optional<Command> command = match_command(call.name);
  if (!command) return false;
  switch (*command) {
#define ZV_COMMAND_ARM(name, Name, how, ...) \
  case Command::Name: hand_over(handing::how{}, handle, call, b.name __VA_OPT__(, ) __VA_ARGS__); break;
    ZV_PAGE_COMMANDS(ZV_COMMAND_ARM)
#undef ZV_COMMAND_ARM
  }
  return true;
}

}  // namespace zv::app

#include "platform/webview/gtk/bridge.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/webview/gtk/gobject.h"
#include "platform/webview/gtk/scheme.h"
#include "platform/webview/page_message.h"

namespace zv::webview::gtk {

namespace {

// How long the cover waits, once the page says it has drawn itself, before it watches for the view's frames.
constexpr guint kCoverWaitMs = 150;

// A message the page posted, waiting for its answer. Owned by the answer: freed on the main thread once the
// answer is handed over, so the WebKit objects are only ever released there.
struct PendingAnswer {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  Bridge* bridge;
  std::string command;
};

Responder::Deliver deliver_to(PendingAnswer* pending) {
  return [pending](bool ok, std::string json) {
    on_main([pending, ok, json = std::move(json)]() {
      const std::string envelope = answer_envelope(ok, json);
      JSCValue* v = jsc_value_new_string(pending->context, envelope.c_str());
      webkit_script_message_reply_return_value(pending->reply, v);
      g_object_unref(v);
      if (pending->bridge->answer_observer) pending->bridge->answer_observer(pending->command, ok, json);
      webkit_script_message_reply_unref(pending->reply);
      g_object_unref(pending->context);
      delete pending;
    });
  };
}

void carry_out(ShellOperation operation, WindowState& state) {
  switch (operation) {
    case ShellOperation::StartDragging: start_dragging(state); break;
    case ShellOperation::Painted:
      state.stop_uncover_timer();
      // The page's frame callbacks run ahead of the frames the view shows, by up to one slow frame; and the
      // frames shown in the first moments after the page's start could still lack whole parts of it (the
      // bar, for a frame or two, in 4 of 8 measured starts): the cover waits a moment before it watches for
      // the view's frames (0 of 8 then).
      state.uncover_timer = g_timeout_add(
          kCoverWaitMs,
          +[](gpointer p) -> gboolean {
            auto* s = static_cast<WindowState*>(p);
            s->uncover_timer = 0;
            // A page that stops changing makes no new frames: then the cover goes after half a second.
            if (uncover_after_frames(s->frame)) {
              s->uncover_timer = g_timeout_add(
                  500,
                  +[](gpointer p) -> gboolean {
                    auto* s = static_cast<WindowState*>(p);
                    s->uncover_timer = 0;
                    uncover(s->frame);
                    return G_SOURCE_REMOVE;
                  },
                  s);
            }
            return G_SOURCE_REMOVE;
          },
          &state);
      break;
    case ShellOperation::ToggleMaximize: toggle_zoom(state); break;
  }
}

}  // namespace

void Bridge::message(WindowState& state, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto* pending = new PendingAnswer{
      webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), this, {}};
  const bool own_page = state.view && is_own_uri(webkit_web_view_get_uri(state.view));

  GText text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
  auto message = read_page_message(text ? std::optional<std::string_view>(text.get()) : std::nullopt);
  if (!message) {
    Responder(std::string(), deliver_to(pending)).reject(message.error());
    return;
  }

  if (auto* shell = std::get_if<ShellMessage>(&*message)) {
    pending->command = shell->name;
    Responder r(shell->name, deliver_to(pending));
    const auto operation = permitted_shell_operation(config_, state.label, own_page, shell->name);
    if (!operation) return r.reject(operation.error());
    carry_out(*operation, state);
    return r.reply(nlohmann::json(nullptr));
  }

  auto& command = std::get<CommandMessage>(*message);
  pending->command = command.name;
  Call call;
  call.name = std::move(command.name);
  call.args = std::move(command.args);
  call.window = state.label;
  call.responder = Responder(call.name, deliver_to(pending));
  route_call(config_, invoke_, std::move(call), own_page);
}

}  // namespace zv::webview::gtk

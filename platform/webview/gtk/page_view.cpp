#include "platform/webview/gtk/page_view.h"

#include <string>

#include "platform/webview/bridge_script.h"
#include "platform/webview/gtk/bridge.h"
#include "platform/webview/gtk/gobject.h"
#include "platform/webview/gtk/scheme.h"

namespace zv::webview::gtk {

namespace {

gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  return decide_navigation(decision, type, [decision](WebKitNavigationAction* action, const char* uri) {
    const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
    if (kind == WEBKIT_NAVIGATION_TYPE_RELOAD || kind == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD) {
      // The page is loaded once: a reload (a key, a script) or a step through the history would start the
      // application's page over while its commands still run.
      webkit_policy_decision_ignore(decision);
    } else if (is_own_uri(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      // No page but the application's own ever reaches the bridge.
      webkit_policy_decision_ignore(decision);
    }
  });
}

}  // namespace

WebKitWebView* create_page_view(WindowState& state, WebKitWebContext* context, const WindowConfig& wc) {
  GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const std::string signal = "script-message-with-reply-received::" + std::string(bridge_channel);
  g_signal_connect(content.get(), signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer p) -> gboolean {
                     auto* s = static_cast<WindowState*>(p);
                     s->bridge->message(*s, value, reply);
                     return TRUE;
                   }),
                   &state);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), bridge_channel.data(), nullptr);
  const std::string script = bridge_script(!wc.cover.empty());
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_uri_patterns(), nullptr);
  webkit_user_content_manager_add_script(content.get(), user_script);
  webkit_user_script_unref(user_script);

  GRef<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content.get(), "settings", settings.get(), nullptr));
  GdkRGBA background{wc.background.r / 255.0, wc.background.g / 255.0, wc.background.b / 255.0,
                     wc.background.a / 255.0};
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean { return decide(decision, type); }),
                   &state);
  // A page that never says it has painted (it failed, or it is not the application's own) is shown anyway
  // soon after it has loaded, and at once when its process is gone.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                     auto* s = static_cast<WindowState*>(p);
                     if (event != WEBKIT_LOAD_FINISHED || s->uncover_timer) return;
                     s->uncover_timer = g_timeout_add_seconds(
                         3,
                         +[](gpointer p) -> gboolean {
                           auto* s = static_cast<WindowState*>(p);
                           s->uncover_timer = 0;
                           uncover(s->frame);
                           return G_SOURCE_REMOVE;
                         },
                         p);
                   }),
                   &state);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer p) {
                     auto* s = static_cast<WindowState*>(p);
                     uncover(s->frame);
                   }),
                   &state);
  // The page is the application, not a document: no browser menu (Back, Reload, Save Image As ...).
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  // The page never opens another window: a request for one gets none.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  return view;
}

}  // namespace zv::webview::gtk

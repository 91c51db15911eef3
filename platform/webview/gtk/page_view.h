// The web view that shows a window's page: the bridge script in the page's own frames only, the page's
// messages handed to the window's bridge, no navigation away, no browser menu, no second window.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/webview/gtk/window.h"

namespace zv::webview::gtk {

// A new web view of `context` for the window `state` (which must outlive the view's signals).
WebKitWebView* create_page_view(WindowState& state, WebKitWebContext* context, const WindowConfig& wc);

// Answers a "decide-policy" signal of a page view. No page opens a second window, whoever else decides its
// navigations; a decision of another kind (a response) stays WebKit's; a navigation goes to
// `judge(action, uri)`, which uses or ignores the decision.
template <class Judge>
gboolean decide_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, Judge&& judge) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  judge(action, webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return TRUE;
}

}  // namespace zv::webview::gtk

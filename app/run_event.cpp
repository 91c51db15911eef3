/*
 * Starts one run-time thread for each opened sign-in link. Also supplies the setup hook that keeps
 * the main window at the stage's proportion.
 */
#include "app/run_event.h"

#include <cstdio>
#include <cstdlib>

#include "app/config.h"

namespace zv::app {

bool is_sign_in_link(const webview::OpenedUrl& url) { return url.scheme == "zevvand"; }

void on_run_event(const Handle& handle, const webview::RunEvent& event, const LinkThreadBody& body) {
  if (event.kind != webview::RunEvent::Kind::Opened) return;
  for (const webview::OpenedUrl& url : event.urls) {
    if (!is_sign_in_link(url)) continue;
    // A link given no thread would be lost without a word, so failing to start one aborts the
    // process.
    if (!handle.runtime().thread([body, handle, text = url.text] { body(handle, text); })) {
      std::fprintf(stderr, "failed to spawn thread\n");
      std::abort();
    }
  }
}

std::expected<void, std::string> set_main_aspect(const Handle& handle) {
  std::shared_ptr<webview::Window> window = handle.window(main_window);
  if (!window || !window->shows_web_view()) return {};
  if (!window->native()) return {};
  window->set_content_aspect(stage_width, stage_height);
  return {};
}

}  // namespace zv::app

// Starting the application over: the new instance replaces this one without a moment with no window.
#pragma once

#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "platform/webview/gtk/instance_name.h"

namespace zv::webview::gtk {

// Starts `program` with `args` as a new instance of this application, whose loop has ended. This instance
// first gives up its single-instance `name` (none: it holds none), so that the new one takes it at once,
// and returns once the new instance shows its page (or has ended, or 15 s have passed): its own window
// stays on the screen until then. Where the name cannot be given up, the new instance starts once this
// process has ended.
void start_new_instance(InstanceName* name, const std::string& program, const std::vector<std::string>& args);

// In an instance started so, the channel to the instance that started it; the application holds it.
class StarterChannel {
 public:
  // Takes the channel this instance was started with, if any. Call once, early.
  static StarterChannel take();

  // Tells the instance that started this one, if any, that this one's window shows its page. Main thread;
  // only the first call does anything.
  void tell_shown();

 private:
  base::UniqueFd fd_;
};

}  // namespace zv::webview::gtk

// Starting the application over: one window at a time, and the new one where the old one was.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::webview::gtk {

class InstanceName;

// Where a window is on the screen: the top-left corner of its frame, as the window manager places it, and
// the size of the window in it (what gtk_window_get_position and gtk_window_get_size give, and what
// gtk_window_move and gtk_window_resize take).
struct WindowPlace {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowPlace&) const = default;
};

// Starts `program` with `args` as a new instance of this application, whose windows are gone and whose loop
// has ended; this process is to end right after. It first gives up its single-instance `name` (none: it
// holds none), so that the new instance takes the name at once; where the name cannot be given up, the new
// instance starts once this process has ended. The new instance's first window takes `place`, if any.
void start_new_instance(InstanceName* name, const std::string& program, const std::vector<std::string>& args,
                        std::optional<WindowPlace> place);

// In an instance started so, the place its first window is to take, read from what the instance that
// started it handed over, and removed from this process's environment. Call once, early, on the main thread.
std::optional<WindowPlace> take_earlier_place();

// How a place travels: four decimal numbers, the exact text `place_text` writes and nothing else; a size
// of at least one pixel, and numbers an X server's 16-bit coordinates hold.
std::string place_text(const WindowPlace& place);
std::optional<WindowPlace> read_place_text(std::string_view text);

}  // namespace zv::webview::gtk

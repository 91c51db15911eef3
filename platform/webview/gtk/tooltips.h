// The page under a tooltip is drawn again once the tooltip goes. Main thread only.
#pragma once

namespace zv::webview::gtk {

// Draws the whole web view of a window again each time a tooltip of that window is hidden. Without a
// compositing window manager the window below must draw the tooltip's place again, and the web view
// (WebKit's DMABuf renderer, CPU buffers here too) painted nothing when asked to draw that place alone: the
// window's dark background stayed in the tooltip's shape until the page next changed there. Asked to draw
// in full, it paints the page. Watches every window of the process; a second call does nothing.
void redraw_after_tooltips();

}  // namespace zv::webview::gtk

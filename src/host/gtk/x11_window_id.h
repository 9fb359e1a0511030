// The X11 id of a GDK window, kept apart because Xlib's macros (Status, None) clash with ours.
#pragma once

#include <cstdint>

typedef struct _GdkWindow GdkWindow;

namespace orvella::host::gtk {

// 0 when the window is not an X11 window.
std::uintptr_t x11_window_id(GdkWindow* window);

}  // namespace orvella::host::gtk

// The X11 id of a GDK window.
#include "host/gtk/x11_window_id.h"

#include <gdk/gdkx.h>

namespace orvella::host::gtk {

std::uintptr_t x11_window_id(GdkWindow* window)
{
    if (window == nullptr || !GDK_IS_X11_WINDOW(window))
        return 0;
    return static_cast<std::uintptr_t>(gdk_x11_window_get_xid(window));
}

}  // namespace orvella::host::gtk

// The Wayland desktop over a connection to a socket of the caller's choosing, for
// make_wayland_desktop() and for tests against a compositor of their own.
#pragma once

#include <gdk/gdk.h>

#include <memory>
#include <string>

#include "platform/desktop.h"

namespace orvella::platform::wayland {

enum class Needs {
    ClipboardAndKeys,  // null unless data-control and a way to send keys are offered
    Nothing,           // whatever the compositor offers; the rest fails as desktop.h says
};

// `socket`: a name in XDG_RUNTIME_DIR or an absolute path; `display` (may be null) opens URLs;
// `sway_socket`: sway's IPC socket, empty when the compositor is not sway. Null when the
// connection fails or `needs` is not met.
std::unique_ptr<Desktop> make_desktop_on_socket(const std::string& socket, GdkDisplay* display,
                                                const std::string& sway_socket, Needs needs);

}  // namespace orvella::platform::wayland

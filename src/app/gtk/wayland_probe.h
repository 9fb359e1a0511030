// A look at the Wayland session before the toolkit opens its display: what the compositor offers.
#pragma once

#include <optional>

#include "app/gtk/display_choice.h"

namespace orvella::app::gtk {

// Connects to $WAYLAND_DISPLAY on a connection of its own, reads the compositor's globals and
// disconnects. None when WAYLAND_DISPLAY is unset or nothing answers there.
std::optional<WaylandSession> probe_wayland_session();

}  // namespace orvella::app::gtk

// The panel's hooks on GTK and WebKitGTK, as the Linux entry point hands them to the start-up.
#pragma once

#include "app/panel_setup.h"

namespace orvella::app::gtk {

// The microphone rule on the web view's permission requests, and the minimize interception,
// which on X11 undoes an iconify as soon as it has happened.
PanelHooks panel_hooks();

}  // namespace orvella::app::gtk

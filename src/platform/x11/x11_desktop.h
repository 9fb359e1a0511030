// The Linux desktop layer: the Desktop interface on X11, with GTK's clipboard for writing.
#pragma once

//  What this does, and where it differs from the other platform: docs/platform-parity.md.
//
//  Threading: construct, call and destroy on the GTK main thread, after gtk_init. run_after()
//  tasks run from a main-loop timer on that thread. Lifetime: keep the object alive until the
//  main loop has ended; destroying it cancels tasks that have not run yet, gives back a keycode
//  it borrowed for Ctrl+V and, when we still own the clipboard, hands our content (every
//  target of it) to a running clipboard manager so it outlives the process.

#include <memory>

#include "platform/desktop.h"

namespace orvella::platform {

// The desktop of the default GDK display. Null when that display is not an X11 display.
std::unique_ptr<Desktop> make_x11_desktop();

}  // namespace orvella::platform

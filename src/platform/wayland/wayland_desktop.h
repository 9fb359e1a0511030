// The Linux desktop layer on native Wayland: the Desktop interface on wlroots compositors (sway
// and others) and on KDE Plasma.
#pragma once

//  What this does, and where it differs from X11: docs/platform-parity.md.
//  [X] Clipboard read/write without the focus (wlr-data-control)
//  [X] Synthetic Ctrl+V with the user's keymap (virtual keyboard; KDE: fake input)
//  [X] Foreground window and process (sway IPC; KDE plasma window management)
//  [ ] Foreground process on other wlroots compositors (foreign-toplevel carries no pid: 0)
//  [X] Reading a clipboard owned by GTK in this process (through GTK, answered at once)
//  [X] No-focus mode: the layer surface's keyboard interactivity (an ordinary toplevel: no effect)
//
//  Threading: construct, call and destroy on the GTK main thread, after gtk_init. run_after()
//  tasks run from a main-loop timer on that thread. Lifetime: keep the object alive until the
//  main loop has ended; destroying it cancels tasks that have not run yet and withdraws our
//  clipboard content (a clipboard manager that copies each selection keeps it).

#include <memory>

#include "platform/desktop.h"

namespace orvella::platform {

// The desktop of the default GDK display when it is a Wayland display and the compositor offers
// what the panel needs (data-control, and a virtual keyboard or fake input); null otherwise.
std::unique_ptr<Desktop> make_wayland_desktop();

}  // namespace orvella::platform

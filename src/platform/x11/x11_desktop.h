// The Linux desktop layer: the Desktop interface on X11, with GTK's clipboard for writing.
#pragma once

//  [X] Foreground window (_NET_ACTIVE_WINDOW) and its process (XRes, _NET_WM_PID fallback)
//  [X] Clipboard text read, with a deadline of our own against owners that never answer
//  [X] Clipboard text write; Private text carries the password-manager hint for clipboard managers
//  [X] Restore guard: a stamp stays valid only while we still own the selection with that write
//  [X] Synthetic Ctrl+V (XTest, one flushed batch)
//  [X] No-focus mode (WM_HINTS input through GTK's accept-focus), bring to foreground
//  [X] Open URL through GIO's default handler (no shell)
//  [ ] Clipboard history / cloud exclusion: X11 has no such facility beyond the manager hint
//
//  Threading: construct, call and destroy on the GTK main thread, after gtk_init. run_after()
//  tasks run from a main-loop timer on that thread. Lifetime: keep the object alive until the
//  main loop has ended; destroying it cancels tasks that have not run yet and, when we still
//  own the clipboard, hands our text to a running clipboard manager so it
//  outlives the process.

#include <memory>

#include "platform/desktop.h"

namespace orvella::platform {

// The desktop of the default GDK display. Null when that display is not an X11 display.
std::unique_ptr<Desktop> make_x11_desktop();

}  // namespace orvella::platform

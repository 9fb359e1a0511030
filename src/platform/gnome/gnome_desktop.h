// The Linux desktop layer for GNOME's Wayland session: GTK's clipboard while the panel holds the
// focus, keys through the desktop portal.
#pragma once

//  [X] Clipboard text read/write, every format read and written back, Private text marked
//      (x-kde-passwordManagerHint), as on X11 -- but a write needs the panel to hold the focus
//  [X] Synthetic Ctrl+V, through the desktop portal (GNOME asks "allow remote interaction" once
//      per session, on the first paste)
//  [ ] The foreground window and its program: the compositor tells no client
//  [ ] No-focus mode: GTK's accept-focus does nothing on Wayland; the bit is only kept
//  [ ] Clipboard content after exit: nothing takes it over
//
//  The target. GNOME tells no client which window is in front. While the panel holds the focus
//  (the user has just clicked its button), foreground_window() answers "the window behind the
//  panel": a window of this layer's own, never one of ours, of process 0 with no program name
//  (the paste logs "(unknown program)"). It answers "none" -- so the paste answers "no target" --
//  only when the panel does not hold the focus, the one case in which the clipboard could not be
//  written either. Which window gets the keys is the compositor's choice: the one it focuses once
//  the panel is gone, normally the one the user worked in before clicking the panel.
//
//  What the user sees on a paste: the panel vanishes (its windows are hidden, so that the
//  compositor gives the focus back to the window beneath), the keys go to that window, and 150 ms
//  after them the panel is shown again and takes the focus back, before the earlier clipboard is
//  put back 300 ms after the keys. The panel is gone for about 180 ms in all (measured under
//  sway: the focus left it 2 ms after the hide, it was focused again 175 ms after the keys; the
//  wait for the focus to leave is bounded at 500 ms). The compositor places the window anew when
//  it comes back, as it does any window that is shown, so it may not reappear where it was. The first paste of a
//  session also shows GNOME's "allow remote interaction" prompt while the panel is away; no keys
//  are sent until the user answers (at most 30 s), and a refusal leaves the text on the clipboard
//  ("keys not sent"), to be asked again on the next paste.
//
//  Threading: construct, call and destroy on the GTK main thread, after gtk_init. Clipboard reads
//  run the default main context (bounded, 250 ms per answer) while they wait for the owner,
//  since GTK receives the owner's data there; the portal's waits run a private context and let
//  nothing of the program's run. run_after() tasks run from a main-loop timer on that thread.
//  Lifetime: keep the object alive until the main loop has ended; destroying it cancels tasks
//  that have not run yet (and shows again a panel hidden for a paste that moment) and closes the
//  portal's session.

#include <memory>

#include "platform/desktop.h"

namespace orvella::platform {

// The desktop of a Wayland session whose compositor offers no clipboard or key protocol of its own
// (GNOME): GTK's clipboard while the panel holds the focus, keys through the desktop portal.
// Null when the default GDK display is not a Wayland display.
std::unique_ptr<Desktop> make_gnome_desktop();

}  // namespace orvella::platform

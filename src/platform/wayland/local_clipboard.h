// Reading a clipboard that GTK owns in this process (the panel's page copied something): GTK
// answers such reads at once, where a read through the compositor would wait for our own main loop.
#pragma once

//  Threading: the GTK main thread only.

#include <gdk/gdk.h>

#include <cstddef>
#include <string>

#include "platform/desktop.h"

namespace orvella::platform::wayland {

// True while a GTK widget of this process owns the clipboard.
bool gtk_owns_clipboard(GdkDisplay* display);
Result<std::string> read_local_text(GdkDisplay* display);
// Every format GTK offers, text forms first, within the bound (those that do not fit in left_out).
Result<ClipboardSnapshot> read_local_snapshot(GdkDisplay* display, std::size_t max_bytes);

}  // namespace orvella::platform::wayland

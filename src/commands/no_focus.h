// No-focus mode: whether clicking the calling window takes the foreground.
#pragma once

#include "base/result.h"
#include "platform/desktop.h"

namespace orvella::commands {

// Sets (enabled) or clears (not enabled) kStyleNoActivate in the window's extended style and
// writes every other bit back unchanged; clearing it also brings the window to the foreground.
// Nothing else about the window changes. The platform calls' results are not examined, so this
// always succeeds; it returns a Status to read like the other command bodies.
Status set_no_focus(platform::Desktop& desktop, platform::NativeWindow window, bool enabled);

}  // namespace orvella::commands

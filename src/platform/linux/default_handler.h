// Opening an address with the desktop's default handler (GIO), for the Linux desktop layers.
#pragma once

#include <gdk/gdk.h>

#include <string_view>

namespace orvella::platform::linux_desktop {

// Hands the URL, unchanged and as one argument, to the default handler for its scheme; no shell
// is involved. False when the address holds a NUL or no handler accepted it.
bool open_with_default_handler(GdkDisplay* display, std::string_view utf8_url);

}  // namespace orvella::platform::linux_desktop

// Which of a clipboard owner's formats are read, and in what order, on Linux desktops (X11
// targets and Wayland MIME types share the names of the text forms).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvella::platform::linux_desktop {

// Names that describe the selection or act on it rather than hold its content; the display
// server and the toolkit answer them for whoever owns the selection.
bool is_meta_target(std::string_view name);

// The order in which an owner's formats are read: the text forms first, so that a size bound
// never costs the user's text, then the rest as the owner listed them; no meta names, no repeats.
std::vector<std::string> reading_order(const std::vector<std::string>& offered);

}  // namespace orvella::platform::linux_desktop

// Which of a clipboard owner's formats are read, in what order, and how a snapshot keeps them, on
// Linux desktops (X11 targets and Wayland MIME types share the names of the text forms).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"

namespace orvella::platform::linux_desktop {

// Names that describe the selection or act on it rather than hold its content; the display
// server and the toolkit answer them for whoever owns the selection.
bool is_meta_target(std::string_view name);

// The order in which an owner's formats are read: the text forms first, so that a size bound
// never costs the user's text, then the rest as the owner listed them; no meta names, no repeats.
std::vector<std::string> reading_order(const std::vector<std::string>& offered);


// Which type a snapshot item is served with: the target it was asked for, or the one its format
// names after kTypeSeparator (the X11 layer keeps an owner's answer type there, e.g. TEXT given
// as COMPOUND_TEXT, so that the write-back serves the same type again).
enum class ItemType { Target, NamedInFormat };

inline constexpr char kTypeSeparator = '\n';

// A snapshot format split into the target it is offered under and the type it is served with.
struct TargetAndType {
    std::string target, type;
};
TargetAndType split_format(const std::string& format);

// Adds the item when it fits in what is left of the bound; names its target in left_out otherwise.
void keep_within(ClipboardSnapshot& snapshot, ClipboardItem item, std::size_t max_bytes, ItemType item_type);

}  // namespace orvella::platform::linux_desktop

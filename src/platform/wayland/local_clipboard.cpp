// Reads of GTK's own clipboard content in this process, answered by GTK without a round trip.
#include "platform/wayland/local_clipboard.h"

#include <gtk/gtk.h>

#include <utility>

#include "platform/linux/clipboard_order.h"
#include "platform/linux/gtk_clipboard.h"

namespace orvella::platform::wayland {

namespace {

GtkClipboard* clipboard_of(GdkDisplay* display) { return gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD); }

}  // namespace

bool gtk_owns_clipboard(GdkDisplay* display)
{
    return display && gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD) != nullptr;
}

Result<std::string> read_local_text(GdkDisplay* display)
{
    linux_desktop::GtkText answer = linux_desktop::gtk_read_text(clipboard_of(display));
    if (!answer.answered)
        return fail("the clipboard owner in this process did not answer at once");
    if (!answer.text)
        return fail("the clipboard holds no text");
    return *answer.text;
}

Result<ClipboardSnapshot> read_local_snapshot(GdkDisplay* display, std::size_t max_bytes)
{
    GtkClipboard* clipboard = clipboard_of(display);
    auto targets = linux_desktop::gtk_read_targets(clipboard);
    if (!targets)
        return fail("the clipboard owner in this process did not answer at once");
    ClipboardSnapshot snapshot;
    for (const std::string& target : linux_desktop::reading_order(*targets)) {
        linux_desktop::GtkContents contents = linux_desktop::gtk_read_contents(clipboard, target);
        // Only byte data is kept: 16- and 32-bit data are the owner's atoms and ids.
        if (contents.outcome != linux_desktop::GtkContents::Outcome::Read || contents.format != 8 ||
            snapshot.bytes() + contents.bytes.size() > max_bytes) {
            snapshot.left_out.push_back(target);
            continue;
        }
        snapshot.items.push_back({target, std::move(contents.bytes)});
    }
    return snapshot;
}

}  // namespace orvella::platform::wayland

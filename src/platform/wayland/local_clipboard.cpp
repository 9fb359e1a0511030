// Reads of GTK's own clipboard content in this process, answered by GTK without a round trip.
#include "platform/wayland/local_clipboard.h"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/clipboard_order.h"

namespace orvella::platform::wayland {

namespace {

// What one request gave; shared with the callback so that an unexpected late answer lands safely.
struct Answer {
    bool answered = false;
    std::optional<std::string> bytes;
    std::vector<std::string> targets;
};

using Holder = std::shared_ptr<Answer>;

GtkClipboard* clipboard_of(GdkDisplay* display) { return gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD); }

Holder request_targets(GtkClipboard* clipboard)
{
    auto answer = std::make_shared<Answer>();
    gtk_clipboard_request_targets(
        clipboard,
        [](GtkClipboard*, GdkAtom* atoms, gint count, gpointer data) noexcept {
            std::unique_ptr<Holder> holder(static_cast<Holder*>(data));
            try {
                (*holder)->answered = true;
                for (gint i = 0; i < count; ++i) {
                    gchar* name = gdk_atom_name(atoms[i]);
                    (*holder)->targets.emplace_back(name);
                    g_free(name);
                }
            } catch (...) {
            }
        },
        new Holder(answer));
    return answer;
}

Holder request_contents(GtkClipboard* clipboard, const std::string& target)
{
    auto answer = std::make_shared<Answer>();
    gtk_clipboard_request_contents(
        clipboard, gdk_atom_intern(target.c_str(), FALSE),
        [](GtkClipboard*, GtkSelectionData* data, gpointer user_data) noexcept {
            std::unique_ptr<Holder> holder(static_cast<Holder*>(user_data));
            try {
                (*holder)->answered = true;
                const gint length = gtk_selection_data_get_length(data);
                // Only byte data is kept: 16- and 32-bit data are the owner's atoms and ids.
                if (length >= 0 && gtk_selection_data_get_format(data) == 8)
                    (*holder)->bytes.emplace(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                                             static_cast<std::size_t>(length));
            } catch (...) {
            }
        },
        new Holder(answer));
    return answer;
}

}  // namespace

bool gtk_owns_clipboard(GdkDisplay* display)
{
    return display && gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD) != nullptr;
}

Result<std::string> read_local_text(GdkDisplay* display)
{
    auto answer = std::make_shared<Answer>();
    gtk_clipboard_request_text(
        clipboard_of(display),
        [](GtkClipboard*, const gchar* text, gpointer data) noexcept {
            std::unique_ptr<Holder> holder(static_cast<Holder*>(data));
            try {
                (*holder)->answered = true;
                if (text)
                    (*holder)->bytes = text;
            } catch (...) {
            }
        },
        new Holder(answer));
    if (!answer->answered)
        return fail("the clipboard owner in this process did not answer at once");
    if (!answer->bytes)
        return fail("the clipboard holds no text");
    return *answer->bytes;
}

Result<ClipboardSnapshot> read_local_snapshot(GdkDisplay* display, std::size_t max_bytes)
{
    GtkClipboard* clipboard = clipboard_of(display);
    Holder targets = request_targets(clipboard);
    if (!targets->answered)
        return fail("the clipboard owner in this process did not answer at once");
    ClipboardSnapshot snapshot;
    for (const std::string& target : linux_desktop::reading_order(targets->targets)) {
        Holder contents = request_contents(clipboard, target);
        if (!contents->bytes || snapshot.bytes() + contents->bytes->size() > max_bytes) {
            snapshot.left_out.push_back(target);
            continue;
        }
        snapshot.items.push_back({target, std::move(*contents->bytes)});
    }
    return snapshot;
}

}  // namespace orvella::platform::wayland

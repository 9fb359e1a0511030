// The Desktop interface on GNOME's Wayland session: GTK's clipboard, the portal keyboard, the
// panel hidden while the keys go to the window beneath, GIO for URLs.
#include "platform/gnome/gnome_desktop.h"

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gnome/portal_keyboard.h"
#include "platform/linux/clipboard_order.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/main_loop_desktop.h"
#include "platform/linux/main_loop_tasks.h"
#include "platform/linux/program_name.h"

namespace orvella::platform {

namespace {

using linux_desktop::ClipboardOffers;
using linux_desktop::GtkContents;
using linux_desktop::reading_order;

// "The window behind the panel": no GtkWindow lives at address 1, so it is never one of ours.
constexpr std::uintptr_t kBehindThePanel = 1;

// How long we wait for a clipboard owner's answer before treating it as holding nothing.
constexpr std::chrono::milliseconds kReadDeadline{250};
// How long the compositor gets to take the focus from the hidden panel before the keys go anyway.
constexpr std::chrono::milliseconds kFocusLeaveBound{500};
// From the keys to the panel's return: the target has had them and asked for the clipboard, and
// the panel is back (and focused, so that it may write) before the paste's write-back 300 ms on.
constexpr std::chrono::milliseconds kShowAgainAfter{150};

// Runs the default main context until `done` or the bound has passed: GTK receives a clipboard
// owner's data, and the compositor's focus events, only there.
bool pump_default_context_until(const std::function<bool()>& done, std::chrono::milliseconds bound)
{
    return linux_desktop::iterate_until(nullptr, done, bound);
}

class GnomeDesktop final : public linux_desktop::MainLoopDesktop {
public:
    explicit GnomeDesktop(GdkDisplay* display)
        : MainLoopDesktop(display),
          m_clipboard(gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD)),
          m_offers(m_clipboard, linux_desktop::ItemType::Target)
    {
    }

    ~GnomeDesktop() override
    {
        m_tasks.drop_all();
        show_hidden();
        if (m_owner_change)
            g_signal_handler_disconnect(m_clipboard, m_owner_change);
    }

    std::optional<NativeWindow> foreground_window() override
    {
        if (!panel_has_focus())
            return std::nullopt;
        return NativeWindow{kBehindThePanel};
    }

    ProcessId window_process_id(NativeWindow window) override { return ours(window) ? current_process_id() : 0; }
    ProcessId current_process_id() override { return static_cast<ProcessId>(getpid()); }
    std::string window_program_name(NativeWindow window) override
    {
        return ours(window) ? linux_desktop::program_name(current_process_id()) : std::string();
    }
    // Wayland has no rule that drops synthetic input to some windows.
    bool window_refuses_input(NativeWindow) override { return false; }

    Result<std::string> read_clipboard_text() override
    {
        const linux_desktop::OfferedContent* offer = m_offers.current();
        if (offer && !offer->snapshot)
            return offer->text;
        ClipboardOffers::OwnRead own(m_offers);
        linux_desktop::GtkText read = linux_desktop::gtk_read_text(m_clipboard, &GnomeDesktop::await_owner);
        if (!read.answered)
            return fail("the clipboard owner did not answer in time");
        if (!read.text)
            return fail("the clipboard holds no text");
        return *read.text;
    }

    Result<ClipboardSnapshot> read_clipboard(std::size_t max_bytes) override
    {
        if (m_offers.current())
            return own_snapshot(max_bytes);
        ClipboardOffers::OwnRead own(m_offers);
        auto listed = linux_desktop::gtk_read_targets(m_clipboard, &GnomeDesktop::await_owner);
        if (!listed)
            return fail("the clipboard owner did not answer in time");

        ClipboardSnapshot snapshot;
        bool stalled = false;
        for (const std::string& target : reading_order(*listed)) {
            if (stalled) {
                snapshot.left_out.push_back(target);
                continue;
            }
            GtkContents read = linux_desktop::gtk_read_contents(m_clipboard, target, &GnomeDesktop::await_owner);
            stalled = read.outcome == GtkContents::Outcome::NoAnswer;
            // Only byte data is kept, as on X11; a Wayland owner sends nothing else.
            if (read.outcome != GtkContents::Outcome::Read || read.format != 8 ||
                snapshot.bytes() + read.bytes.size() > max_bytes) {
                snapshot.left_out.push_back(target);
                continue;
            }
            snapshot.items.push_back({target, std::move(read.bytes)});
        }
        if (stalled && snapshot.items.empty())
            return fail("the clipboard owner did not answer in time");
        return snapshot;
    }

    Result<ClipboardStamp, ClipboardFailure> write_clipboard(const ClipboardSnapshot& snapshot) override
    {
        if (!panel_has_focus())
            return ClipboardFailure::HeldByAnotherParty;
        std::vector<std::string> targets;
        std::vector<GtkTargetEntry> entries = m_offers.snapshot_targets(snapshot, targets);
        if (entries.empty())
            return empty_clipboard();
        return take_clipboard({{}, ClipboardPrivacy::Ordinary, ++m_serial, snapshot}, entries);
    }

    Result<ClipboardStamp, ClipboardFailure> write_clipboard_text(std::string_view utf8,
                                                                  ClipboardPrivacy privacy) override
    {
        // Readers of Unicode text stop at the first NUL; store what they would see.
        utf8 = utf8.substr(0, utf8.find('\0'));
        if (!g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr))
            return ClipboardFailure::CouldNotPlaceText;
        // The compositor takes the clipboard only from the client that holds the keyboard focus
        // (and, under wlroots, only with an input serial newer than the current selection's), and
        // says nothing when it drops a request: set_selection has no reply, and GTK's call returns
        // TRUE either way (measured under sway: TRUE, and no selection afterwards). So the focus
        // is asked first, and a write without it is a clipboard we could not take over.
        if (!panel_has_focus())
            return ClipboardFailure::HeldByAnotherParty;
        return take_clipboard({std::string(utf8), privacy, ++m_serial, std::nullopt}, m_offers.text_targets(privacy));
    }

    bool clipboard_unchanged_since(ClipboardStamp stamp) override
    {
        if (m_emptied_serial != 0 && stamp.value == m_emptied_serial)
            return !m_offers.current() && !m_changed_since_emptied;
        return m_offers.current() && m_offers.current()->serial == stamp.value;
    }

    bool clipboard_requested_since(ClipboardStamp stamp) override { return m_offers.requested(stamp.value); }

    std::size_t send_keys(std::span<const KeyRecord> records) override
    {
        if (records.empty())
            return 0;
        hand_focus_back();
        const std::size_t taken = m_keyboard.send(records);
        if (!m_hidden.empty() && !m_show_pending) {
            m_show_pending = true;
            m_tasks.run_after(kShowAgainAfter, [this] {
                m_show_pending = false;
                show_hidden();
            });
        }
        return taken;
    }

    std::uint64_t extended_style(NativeWindow window) override
    {
        GtkWindow* window_of_ours = ours(window);
        return window_of_ours && !gtk_window_get_accept_focus(window_of_ours) ? kStyleNoActivate : 0;
    }

    void set_extended_style(NativeWindow window, std::uint64_t style) override
    {
        // Kept in GTK's own flag so that extended_style() reads back what the page set; on
        // Wayland GTK passes it to no compositor, so the panel still takes the focus when clicked.
        if (GtkWindow* window_of_ours = ours(window)) {
            const bool accept = (style & kStyleNoActivate) == 0;
            if (gtk_window_get_accept_focus(window_of_ours) != accept)
                gtk_window_set_accept_focus(window_of_ours, accept);
        }
    }

    void bring_to_foreground(NativeWindow window) override
    {
        if (GtkWindow* window_of_ours = ours(window))
            gtk_window_present(window_of_ours);
    }

private:
    std::vector<GtkWindow*> our_toplevels() const
    {
        std::vector<GtkWindow*> found;
        GList* list = gtk_window_list_toplevels();
        for (GList* item = list; item; item = item->next) {
            auto* window = GTK_WINDOW(item->data);
            if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL &&
                gtk_widget_get_display(GTK_WIDGET(window)) == m_display)
                found.push_back(window);
        }
        g_list_free(list);
        return found;
    }

    // The window is one of our toplevels: only then is its id dereferenced as a GtkWindow.
    GtkWindow* ours(NativeWindow window) const
    {
        for (GtkWindow* candidate : our_toplevels())
            if (reinterpret_cast<std::uintptr_t>(candidate) == window.id)
                return candidate;
        return nullptr;
    }

    // GTK's keyboard focus, not the toplevel's "activated" state: the compositor hands the
    // clipboard to the client with the keyboard focus, and a seat without a keyboard activates a
    // window that still may not write (measured under sway: GTK's write then leaves no selection).
    static bool holds_focus(GtkWindow* window) { return gtk_window_is_active(window); }

    bool panel_has_focus() const
    {
        const auto windows = our_toplevels();
        return std::any_of(windows.begin(), windows.end(), &GnomeDesktop::holds_focus);
    }

    // Hides our shown toplevels and waits (bounded) until the compositor has taken the focus
    // from them, so that it has handed it to the window beneath before the keys arrive.
    void hand_focus_back()
    {
        std::vector<GtkWindow*> shown;
        for (GtkWindow* window : our_toplevels())
            if (gtk_widget_get_visible(GTK_WIDGET(window)))
                shown.push_back(window);
        if (shown.empty())
            return;
        // The focused one is shown last, so that it has the focus when the panel is back.
        std::stable_partition(shown.begin(), shown.end(), [](GtkWindow* w) { return !holds_focus(w); });
        for (GtkWindow* window : shown) {
            m_hidden.push_back(GTK_WINDOW(g_object_ref(window)));
            gtk_widget_hide(GTK_WIDGET(window));
        }
        // A roundtrip: the compositor has seen the windows go before we start waiting for its answer.
        gdk_display_sync(m_display);
        pump_default_context_until([&] { return !panel_has_focus(); }, kFocusLeaveBound);
    }

    void show_hidden()
    {
        auto hidden = std::exchange(m_hidden, {});
        const auto alive = our_toplevels();
        for (GtkWindow* window : hidden) {
            // A window destroyed meanwhile has left the toplevel list; it is not brought back.
            if (std::find(alive.begin(), alive.end(), window) != alive.end())
                gtk_window_present(window);
            g_object_unref(window);
        }
    }

    // GTK receives a clipboard owner's data only in the default main context.
    static void await_owner(const std::function<bool()>& answered) { pump_default_context_until(answered, kReadDeadline); }

    Result<ClipboardStamp, ClipboardFailure> take_clipboard(linux_desktop::OfferedContent content,
                                                            const std::vector<GtkTargetEntry>& targets)
    {
        const std::uint64_t serial = content.serial;
        if (!m_offers.place(std::move(content), targets))
            return ClipboardFailure::HeldByAnotherParty;
        m_emptied_serial = 0;
        return ClipboardStamp{serial};
    }

    // The clipboard held nothing before: leave it holding nothing. Only our own content can be
    // taken away; another client's stays.
    Result<ClipboardStamp, ClipboardFailure> empty_clipboard()
    {
        if (!m_offers.current())
            return ClipboardFailure::HeldByAnotherParty;
        m_offers.clear();
        m_emptied_serial = ++m_serial;
        m_changed_since_emptied = false;
        if (!m_owner_change)
            m_owner_change = g_signal_connect(m_clipboard, "owner-change", G_CALLBACK(&GnomeDesktop::owner_changed), this);
        return ClipboardStamp{m_emptied_serial};
    }

    static void owner_changed(GtkClipboard*, GdkEvent*, gpointer user_data) noexcept
    {
        auto* self = static_cast<GnomeDesktop*>(user_data);
        if (!self->m_offers.current())
            self->m_changed_since_emptied = true;
    }

    // What our own offer holds, as a reader elsewhere would get it: a Wayland reader asks for the
    // MIME type first.
    ClipboardSnapshot own_snapshot(std::size_t max_bytes) const
    {
        static constexpr const char* kTextFormats[] = {"text/plain;charset=utf-8", "UTF8_STRING"};
        return m_offers.current_snapshot(max_bytes, kTextFormats);
    }

    GtkClipboard* m_clipboard;
    ClipboardOffers m_offers;
    gnome::PortalKeyboard m_keyboard;

    std::uint64_t m_serial = 0;
    std::uint64_t m_emptied_serial = 0;
    bool m_changed_since_emptied = false;
    gulong m_owner_change = 0;

    std::vector<GtkWindow*> m_hidden;  // hidden for a paste, each with a reference of ours
    bool m_show_pending = false;
};

}  // namespace

std::unique_ptr<Desktop> make_gnome_desktop()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_WAYLAND_DISPLAY(display))
        return nullptr;
    return std::make_unique<GnomeDesktop>(display);
}

}  // namespace orvella::platform

// The Desktop interface on X11: EWMH for the foreground, XRes for its process, GTK's
// clipboard for writing, a private connection for reading, XTest for keys, GIO for URLs.
#include "platform/x11/x11_desktop.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/clipboard_order.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/main_loop_desktop.h"
#include "platform/linux/program_name.h"
#include "platform/x11/selection_reader.h"

namespace orvella::platform {

namespace {

using linux_desktop::ClipboardOffers;
using linux_desktop::GtkContents;
using linux_desktop::keep_within;
using linux_desktop::kTypeSeparator;
using linux_desktop::reading_order;

// How long we wait for a foreign clipboard owner before treating the clipboard as holding no
// text. Long enough for any live program, short enough not to be felt in the panel.
constexpr std::chrono::milliseconds kReadDeadline{250};

// How long a borrowed keycode keeps its keysym: far longer than any target takes to read the
// keys it was sent, short enough that the layout is whole again before the user types on.
constexpr guint kSpareKeycodeHold = 1000;

// An item's format is the target's name; when the owner answered with a property type of
// another name (GTK answers TEXT as COMPOUND_TEXT), the type follows after a newline, which no
// atom name in use contains, so that the write-back serves the same type again.
std::string item_format(const std::string& target, const std::string& type)
{
    return type.empty() || type == target ? target : target + kTypeSeparator + type;
}

using TargetData = x11::SelectionReader::Data;

// Reads the targets in reading order while the total stays within `max_bytes`. Once the owner
// stops answering, the rest are not asked for (each would cost the whole deadline) and go to
// left_out with the others that are not kept; `stalled` says so.
template <typename Read>
ClipboardSnapshot collect(const std::vector<std::string>& offered, std::size_t max_bytes, Read read, bool& stalled)
{
    ClipboardSnapshot snapshot;
    std::size_t total = 0;
    stalled = false;
    for (const std::string& target : reading_order(offered)) {
        if (stalled) {
            snapshot.left_out.push_back(target);
            continue;
        }
        TargetData data = read(target, max_bytes - total);
        if (data.outcome == TargetData::Outcome::NoAnswer)
            stalled = true;
        // Only byte data is kept: 16- and 32-bit data are atoms, numbers and window ids, mostly
        // the owner's own references and meaningless once it has let go.
        if (data.outcome != TargetData::Outcome::Read || data.format != 8 || data.bytes.size() > max_bytes - total) {
            snapshot.left_out.push_back(target);
            continue;
        }
        total += data.bytes.size();
        snapshot.items.push_back({item_format(target, data.type), std::move(data.bytes)});
    }
    return snapshot;
}

class X11Desktop final : public linux_desktop::MainLoopDesktop {
public:
    X11Desktop(GdkDisplay* display)
        : MainLoopDesktop(display),
          m_xdisplay(gdk_x11_display_get_xdisplay(display)),
          m_clipboard(gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD)),
          m_offers(m_clipboard, linux_desktop::ItemType::NamedInFormat),
          m_reader(gdk_display_get_name(display))
    {
        m_active_window = XInternAtom(m_xdisplay, "_NET_ACTIVE_WINDOW", False);
        m_wm_pid = XInternAtom(m_xdisplay, "_NET_WM_PID", False);
        m_clipboard_atom = XInternAtom(m_xdisplay, "CLIPBOARD", False);

        int event_base = 0, error_base = 0, major = 0, minor = 0;
        m_has_xtest = XTestQueryExtension(m_xdisplay, &event_base, &error_base, &major, &minor);
        // Client ids (and so process ids) arrived with XRes 1.2.
        m_has_xres = XResQueryExtension(m_xdisplay, &event_base, &error_base) &&
                     XResQueryVersion(m_xdisplay, &major, &minor) && (major > 1 || (major == 1 && minor >= 2));

    }

    ~X11Desktop() override
    {
        // Before anything below runs the main loop (storing the clipboard does): no task runs late.
        m_tasks.drop_all();

        if (m_spare_restore)
            g_source_remove(m_spare_restore);
        unbind_spare_keycode();

        if (m_offers.current()) {
            m_offers.detach();
            // Text we own dies with the process; a running clipboard manager can keep it.
            if (owns_selection())
                gtk_clipboard_store(m_clipboard);
        }
    }

    std::optional<NativeWindow> foreground_window() override
    {
        Window active = 0;
        gdk_x11_display_error_trap_push(m_display);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_xdisplay, DefaultRootWindow(m_xdisplay), m_active_window, 0, 1, False, XA_WINDOW,
                               &type, &format, &count, &after, &data) == Success &&
            data) {
            if (type == XA_WINDOW && format == 32 && count == 1)
                active = *reinterpret_cast<const unsigned long*>(data);
            XFree(data);
        }
        gdk_x11_display_error_trap_pop_ignored(m_display);
        if (active == 0)
            return std::nullopt;
        return NativeWindow{active};
    }

    ProcessId window_process_id(NativeWindow window) override
    {
        // Our own windows are known without asking the server, and must never pass for a
        // target even where neither XRes nor _NET_WM_PID can tell.
        if (owned_by_this_process(window.id))
            return current_process_id();
        ProcessId pid = m_has_xres ? pid_from_xres(window) : 0;
        return pid != 0 ? pid : pid_from_property(window);
    }

    ProcessId current_process_id() override { return static_cast<ProcessId>(getpid()); }

    std::string window_program_name(NativeWindow window) override
    {
        return linux_desktop::program_name(window_process_id(window));
    }
    // X11 has no rule that drops synthetic input to some windows.
    bool window_refuses_input(NativeWindow) override { return false; }

    Result<ClipboardSnapshot> read_clipboard(std::size_t max_bytes) override
    {
        std::uint64_t owner = m_reader.owner();
        if (owner == 0)
            return ClipboardSnapshot{};
        if (m_offers.current() && owner == m_owner_window)
            return own_snapshot(max_bytes);
        if (owned_by_this_process(owner))
            return read_local_snapshot(max_bytes);

        bool refused = false;
        auto targets = m_reader.read_targets(kReadDeadline, refused);
        if (!targets) {
            if (!refused)
                return fail(targets.error());
            // An owner that cannot list its targets: its text is all we can know of.
            auto text = m_reader.read_text(kReadDeadline);
            if (!text)
                return fail(text.error());
            ClipboardSnapshot snapshot;
            keep_within(snapshot, {"UTF8_STRING", std::move(text).value()}, max_bytes,
                        linux_desktop::ItemType::NamedInFormat);
            return snapshot;
        }
        bool stalled = false;
        ClipboardSnapshot snapshot = collect(
            *targets, max_bytes,
            [&](const std::string& target, std::size_t budget) {
                return m_reader.read_target(target, kReadDeadline, budget);
            },
            stalled);
        if (stalled && snapshot.items.empty())
            return fail("the clipboard owner did not answer in time");
        return snapshot;
    }

    Result<ClipboardStamp, ClipboardFailure> write_clipboard(const ClipboardSnapshot& snapshot) override
    {
        std::vector<std::string> targets;
        std::vector<GtkTargetEntry> entries = m_offers.snapshot_targets(snapshot, targets);
        if (entries.empty())
            return empty_clipboard();

        return take_clipboard({{}, ClipboardPrivacy::Ordinary, ++m_serial, snapshot}, entries);
    }

    bool clipboard_requested_since(ClipboardStamp stamp) override { return m_offers.requested(stamp.value); }

    Result<std::string> read_clipboard_text() override
    {
        std::uint64_t owner = m_reader.owner();
        if (owner == 0)
            return fail("the clipboard is empty");
        const linux_desktop::OfferedContent* offer = m_offers.current();
        if (offer && owner == m_owner_window && !offer->snapshot)
            return offer->text;
        if (owned_by_this_process(owner))
            return read_local();
        return m_reader.read_text(kReadDeadline);
    }

    Result<ClipboardStamp, ClipboardFailure> write_clipboard_text(std::string_view utf8,
                                                                  ClipboardPrivacy privacy) override
    {
        // Readers of Unicode text stop at the first NUL; store what they would see.
        utf8 = utf8.substr(0, utf8.find('\0'));
        if (!g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr))
            return ClipboardFailure::CouldNotPlaceText;

        return take_clipboard({std::string(utf8), privacy, ++m_serial, std::nullopt}, m_offers.text_targets(privacy));
    }

    bool clipboard_unchanged_since(ClipboardStamp stamp) override
    {
        // Asking the server, not waiting for GTK's clear callback: a copy made elsewhere a
        // moment ago may not have reached our event queue yet.
        if (m_emptied_serial != 0 && stamp.value == m_emptied_serial)
            return XGetSelectionOwner(m_xdisplay, m_clipboard_atom) == None;
        return m_offers.current() && m_offers.current()->serial == stamp.value && owns_selection();
    }

    std::size_t send_keys(std::span<const KeyRecord> records) override
    {
        if (!m_has_xtest)
            return 0;
        // Asked afresh each time: the user may have switched the layout a moment ago, before
        // our own connection has seen the notification.
        KeyCode control = 0, v = 0;
        if (XkbDescPtr keymap = XkbGetMap(m_xdisplay, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd)) {
            XkbStateRec state{};
            int group = XkbGetState(m_xdisplay, XkbUseCoreKbd, &state) == Success ? state.group : 0;
            control = keycode_carrying(keymap, XK_Control_L, group);
            v = keycode_carrying(keymap, XK_v, group);
            XkbFreeKeyboard(keymap, 0, True);
        }
        if (control == 0)
            control = XKeysymToKeycode(m_xdisplay, XK_Control_L);
        // The key we bound for an earlier paste shows in the keymap too; it stays ours.
        if (v == 0 || v == m_spare_keycode)
            v = bind_spare_keycode(XK_v);

        std::size_t sent = 0;
        for (const KeyRecord& record : records) {
            KeyCode code = record.key == VirtualKey::Control ? control : v;
            if (code == 0)
                break;
            if (!XTestFakeKeyEvent(m_xdisplay, code, record.action == KeyAction::Down ? True : False, CurrentTime))
                break;
            ++sent;
        }
        XFlush(m_xdisplay);
        return sent;
    }

    std::uint64_t extended_style(NativeWindow window) override
    {
        if (GtkWindow* ours = gtk_window_for(window))
            return gtk_window_get_accept_focus(ours) ? 0 : kStyleNoActivate;
        bool accepts = true;
        gdk_x11_display_error_trap_push(m_display);
        if (XWMHints* hints = XGetWMHints(m_xdisplay, window.id)) {
            accepts = !(hints->flags & InputHint) || hints->input;
            XFree(hints);
        }
        gdk_x11_display_error_trap_pop_ignored(m_display);
        return accepts ? 0 : kStyleNoActivate;
    }

    void set_extended_style(NativeWindow window, std::uint64_t style) override
    {
        // X11 knows only the one bit; the others have no meaning here and are not stored.
        const bool accept = (style & kStyleNoActivate) == 0;
        if (GtkWindow* ours = gtk_window_for(window)) {
            // GDK rewrites WM_HINTS from its own state, so the change must go through GTK.
            if (gtk_window_get_accept_focus(ours) != accept)
                gtk_window_set_accept_focus(ours, accept);
            return;
        }
        gdk_x11_display_error_trap_push(m_display);
        XWMHints* hints = XGetWMHints(m_xdisplay, window.id);
        XWMHints fresh{};
        XWMHints* target = hints ? hints : &fresh;
        target->flags |= InputHint;
        target->input = accept ? True : False;
        XSetWMHints(m_xdisplay, window.id, target);
        if (hints)
            XFree(hints);
        XFlush(m_xdisplay);
        gdk_x11_display_error_trap_pop_ignored(m_display);
    }

    void bring_to_foreground(NativeWindow window) override
    {
        if (GtkWindow* ours = gtk_window_for(window)) {
            // The server's own time: the window manager's focus-stealing prevention compares it
            // with the user's last action in another window.
            GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(ours));
            gtk_window_present_with_time(ours, gdk_x11_get_server_time(gdk_window));
            return;
        }
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window.id;
        event.xclient.message_type = m_active_window;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 1;  // source: an application
        event.xclient.data.l[1] = CurrentTime;
        gdk_x11_display_error_trap_push(m_display);
        XSendEvent(m_xdisplay, DefaultRootWindow(m_xdisplay), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush(m_xdisplay);
        gdk_x11_display_error_trap_pop_ignored(m_display);
    }

private:
    // The key that gives `sym` the way toolkits match a shortcut: in the active group without
    // Shift if it can, else in any group (GTK and Qt match Ctrl+V on a Cyrillic or Greek
    // layout by the key that carries a Latin v in another group), else at any level.
    static KeyCode keycode_carrying(XkbDescPtr keymap, KeySym sym, int active_group)
    {
        KeyCode any_group = 0, any_level = 0;
        for (int code = keymap->min_key_code; code <= keymap->max_key_code; ++code) {
            const auto key = static_cast<KeyCode>(code);
            const int groups = XkbKeyNumGroups(keymap, key);
            for (int group = 0; group < groups; ++group) {
                const int width = XkbKeyGroupWidth(keymap, key, group);
                for (int level = 0; level < width; ++level) {
                    if (XkbKeySymEntry(keymap, key, level, group) != sym)
                        continue;
                    if (level == 0 && group == active_group)
                        return key;
                    if (level == 0 && any_group == 0)
                        any_group = key;
                    if (any_level == 0)
                        any_level = key;
                }
            }
        }
        return any_group != 0 ? any_group : any_level;
    }

    // No key of the layout carries `sym`: borrow a keycode that carries nothing for a moment.
    // The mapping goes back a while later, once the target has had time to translate the
    // keys it was sent (it may fetch the new map only when it reads them).
    KeyCode bind_spare_keycode(KeySym sym)
    {
        if (m_spare_keycode != 0) {
            // Still borrowed from a paste a moment ago: this one's keys get the full hold too.
            g_source_remove(m_spare_restore);
            m_spare_restore = g_timeout_add(kSpareKeycodeHold, &X11Desktop::restore_spare_keycode, this);
            return m_spare_keycode;
        }
        int min_code = 0, max_code = 0, per_code = 0;
        XDisplayKeycodes(m_xdisplay, &min_code, &max_code);
        KeySym* map = XGetKeyboardMapping(m_xdisplay, static_cast<KeyCode>(min_code), max_code - min_code + 1,
                                          &per_code);
        if (!map)
            return 0;
        KeyCode spare = 0;
        for (int code = max_code; code >= min_code && spare == 0; --code) {
            const KeySym* syms = map + (code - min_code) * per_code;
            if (std::all_of(syms, syms + per_code, [](KeySym s) { return s == NoSymbol; }))
                spare = static_cast<KeyCode>(code);
        }
        XFree(map);
        if (spare == 0)
            return 0;
        gdk_x11_display_error_trap_push(m_display);
        XChangeKeyboardMapping(m_xdisplay, spare, 1, &sym, 1);
        XSync(m_xdisplay, False);
        if (gdk_x11_display_error_trap_pop(m_display) != 0)
            return 0;
        m_spare_keycode = spare;
        m_spare_restore = g_timeout_add(kSpareKeycodeHold, &X11Desktop::restore_spare_keycode, this);
        return spare;
    }

    static gboolean restore_spare_keycode(gpointer user_data) noexcept
    {
        auto* self = static_cast<X11Desktop*>(user_data);
        self->m_spare_restore = 0;
        self->unbind_spare_keycode();
        return G_SOURCE_REMOVE;
    }

    void unbind_spare_keycode()
    {
        if (m_spare_keycode == 0)
            return;
        const KeyCode code = std::exchange(m_spare_keycode, 0);
        // The user may have loaded another layout meanwhile, which gave the key a meaning of
        // its own: clear it only while it still carries nothing but our v (the server makes it
        // an alphabetic key, v and V, and the core map repeats them in the second group's columns).
        int per_code = 0;
        KeySym* syms = XGetKeyboardMapping(m_xdisplay, code, 1, &per_code);
        if (!syms)
            return;
        const bool ours = per_code > 0 && syms[0] == XK_v && std::all_of(syms + 1, syms + per_code, [](KeySym s) {
                              return s == NoSymbol || s == XK_v || s == XK_V;
                          });
        XFree(syms);
        if (!ours)
            return;
        KeySym nothing = NoSymbol;
        gdk_x11_display_error_trap_push(m_display);
        XChangeKeyboardMapping(m_xdisplay, code, 1, &nothing, 1);
        XFlush(m_xdisplay);
        gdk_x11_display_error_trap_pop_ignored(m_display);
    }

    Result<ClipboardStamp, ClipboardFailure> take_clipboard(linux_desktop::OfferedContent content,
                                                            const std::vector<GtkTargetEntry>& targets)
    {
        const std::uint64_t serial = content.serial;
        if (!m_offers.place(std::move(content), targets))
            return ClipboardFailure::HeldByAnotherParty;
        // Lets a clipboard manager take the content over when we exit (X11 content lives in
        // its owner); Private text goes over with its hint, so the manager keeps it out of history.
        gtk_clipboard_set_can_store(m_clipboard, nullptr, 0);
        m_emptied_serial = 0;
        m_owner_window = XGetSelectionOwner(m_xdisplay, m_clipboard_atom);
        return ClipboardStamp{serial};
    }

    // The clipboard held nothing before: leave it holding nothing, whoever owns it now.
    Result<ClipboardStamp, ClipboardFailure> empty_clipboard()
    {
        m_offers.clear();
        gdk_x11_display_error_trap_push(m_display);
        XSetSelectionOwner(m_xdisplay, m_clipboard_atom, None, CurrentTime);
        XSync(m_xdisplay, False);
        gdk_x11_display_error_trap_pop_ignored(m_display);
        m_owner_window = 0;
        if (XGetSelectionOwner(m_xdisplay, m_clipboard_atom) != None)
            return ClipboardFailure::HeldByAnotherParty;
        m_emptied_serial = ++m_serial;
        return ClipboardStamp{m_emptied_serial};
    }

    // What our own offer holds, as a reader elsewhere would get it: GTK lists UTF8_STRING first.
    ClipboardSnapshot own_snapshot(std::size_t max_bytes) const
    {
        static constexpr const char* kTextFormats[] = {"UTF8_STRING", "text/plain;charset=utf-8"};
        return m_offers.current_snapshot(max_bytes, kTextFormats);
    }

    // A GTK widget of ours owns the clipboard (the page's own copy): GTK answers such reads at once.
    Result<ClipboardSnapshot> read_local_snapshot(std::size_t max_bytes)
    {
        std::optional<std::vector<std::string>> targets;
        {
            ClipboardOffers::OwnRead own(m_offers);
            targets = linux_desktop::gtk_read_targets(m_clipboard);
        }
        if (!targets)
            return fail("the clipboard owner in this process did not answer at once");
        bool stalled = false;
        ClipboardSnapshot snapshot = collect(
            *targets, max_bytes, [&](const std::string& target, std::size_t) { return read_local_target(target); },
            stalled);
        if (stalled && snapshot.items.empty())
            return fail("the clipboard owner in this process did not answer at once");
        return snapshot;
    }

    TargetData read_local_target(const std::string& target)
    {
        GtkContents contents;
        {
            ClipboardOffers::OwnRead own(m_offers);
            contents = linux_desktop::gtk_read_contents(m_clipboard, target);
        }
        TargetData data;
        switch (contents.outcome) {
        case GtkContents::Outcome::NoAnswer:
            data.outcome = TargetData::Outcome::NoAnswer;
            break;
        case GtkContents::Outcome::Refused:
            data.outcome = TargetData::Outcome::Refused;
            break;
        case GtkContents::Outcome::Read:
            data.outcome = TargetData::Outcome::Read;
            break;
        }
        data.type = std::move(contents.type);
        data.format = contents.format;
        data.bytes = std::move(contents.bytes);
        return data;
    }

    bool owns_selection() { return m_owner_window != 0 && XGetSelectionOwner(m_xdisplay, m_clipboard_atom) == m_owner_window; }

    Result<std::string> read_local()
    {
        linux_desktop::GtkText read;
        {
            ClipboardOffers::OwnRead own(m_offers);
            read = linux_desktop::gtk_read_text(m_clipboard);
        }
        if (!read.answered)
            return fail("the clipboard owner in this process did not answer at once");
        if (!read.text)
            return fail("the clipboard holds no text");
        return *read.text;
    }

    // GDK also keeps wrappers of other clients' windows (selection owners among them); only a
    // window with a widget behind it is ours.
    bool owned_by_this_process(std::uint64_t window)
    {
        GdkWindow* gdk_window = gdk_x11_window_lookup_for_display(m_display, window);
        if (!gdk_window || gdk_window_get_window_type(gdk_window) == GDK_WINDOW_FOREIGN)
            return false;
        gpointer widget = nullptr;
        gdk_window_get_user_data(gdk_window, &widget);
        return widget != nullptr;
    }

    GtkWindow* gtk_window_for(NativeWindow window)
    {
        GdkWindow* gdk_window = gdk_x11_window_lookup_for_display(m_display, window.id);
        if (!gdk_window || gdk_window_get_window_type(gdk_window) == GDK_WINDOW_FOREIGN)
            return nullptr;
        gpointer widget = nullptr;
        gdk_window_get_user_data(gdk_window, &widget);
        return widget && GTK_IS_WINDOW(widget) ? GTK_WINDOW(widget) : nullptr;
    }

    ProcessId pid_from_xres(NativeWindow window)
    {
        XResClientIdSpec wanted{window.id, XRES_CLIENT_ID_PID_MASK};
        long count = 0;
        XResClientIdValue* values = nullptr;
        ProcessId pid = 0;
        gdk_x11_display_error_trap_push(m_display);
        if (XResQueryClientIds(m_xdisplay, 1, &wanted, &count, &values) == Success) {
            for (long i = 0; i < count && pid == 0; ++i) {
                pid_t found = XResGetClientPid(&values[i]);
                if (found > 0)
                    pid = static_cast<ProcessId>(found);
            }
            XResClientIdsDestroy(count, values);
        }
        gdk_x11_display_error_trap_pop_ignored(m_display);
        return pid;
    }

    ProcessId pid_from_property(NativeWindow window)
    {
        ProcessId pid = 0;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        gdk_x11_display_error_trap_push(m_display);
        if (XGetWindowProperty(m_xdisplay, window.id, m_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                               &after, &data) == Success &&
            data) {
            if (type == XA_CARDINAL && format == 32 && count == 1)
                pid = static_cast<ProcessId>(*reinterpret_cast<const unsigned long*>(data));
            XFree(data);
        }
        gdk_x11_display_error_trap_pop_ignored(m_display);
        return pid;
    }

    Display* m_xdisplay;
    GtkClipboard* m_clipboard;
    ClipboardOffers m_offers;
    x11::SelectionReader m_reader;
    Atom m_active_window = None, m_wm_pid = None, m_clipboard_atom = None;
    bool m_has_xtest = false;
    bool m_has_xres = false;

    Window m_owner_window = 0;
    std::uint64_t m_serial = 0;
    std::uint64_t m_emptied_serial = 0;  // the stamp of a write that left the clipboard empty
    KeyCode m_spare_keycode = 0;
    guint m_spare_restore = 0;
};

}  // namespace

std::unique_ptr<Desktop> make_x11_desktop()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return nullptr;
    return std::make_unique<X11Desktop>(display);
}

}  // namespace orvella::platform

// The Desktop interface on native Wayland: data-control for the clipboard, the virtual keyboard or
// KDE's fake input for keys, sway's IPC or KDE's window list for the foreground, gtk-layer-shell
// for our own panel's focus, GIO for URLs.
#include "platform/wayland/wayland_desktop.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "platform/linux/main_loop_desktop.h"
#include "platform/linux/program_name.h"
#include "platform/wayland/clipboard.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/desktop_on_socket.h"
#include "platform/wayland/keys.h"
#include "platform/wayland/local_clipboard.h"
#include "platform/wayland/sway_ipc.h"
#include "platform/wayland/toplevels.h"

namespace orvella::platform {

namespace {

using namespace wayland;

// Which compositor we talk to decides where the foreground comes from.
enum class Family { Sway, Plasma, Wlroots };

// Our own GTK toplevel with that id (the host hands us GtkWindow pointers), if it is one.
GtkWindow* own_window(NativeWindow window)
{
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !found; item = item->next)
        if (reinterpret_cast<std::uintptr_t>(item->data) == window.id)
            found = GTK_WINDOW(item->data);
    g_list_free(windows);
    return found;
}

GtkWindow* own_active_window()
{
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !found; item = item->next)
        if (gtk_window_is_active(GTK_WINDOW(item->data)))
            found = GTK_WINDOW(item->data);
    g_list_free(windows);
    return found;
}

// The keyboard mode of a layer panel outside no-focus mode. On-demand came with layer-shell 4
// (sway 1.7 offers it); before that only exclusive lets the panel be typed into.
GtkLayerShellKeyboardMode focusable_mode()
{
    return gtk_layer_get_protocol_version() >= 4 ? GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND
                                                  : GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE;
}

class WaylandDesktop final : public linux_desktop::MainLoopDesktop {
public:
    WaylandDesktop(GdkDisplay* display, std::unique_ptr<Connection> connection, std::string sway_socket)
        : MainLoopDesktop(display), m_connection(std::move(connection)), m_sway_socket(std::move(sway_socket))
    {
        m_clipboard = Clipboard::create(*m_connection);
        m_keys = Keys::create(*m_connection);
        m_windows = make_plasma_window_list(*m_connection);
        if (m_windows)
            m_family = Family::Plasma;
        else if (!m_sway_socket.empty())
            m_family = Family::Sway;
        else
            m_windows = make_foreign_toplevel_list(*m_connection);
        m_connection->attach_to_main_loop();
    }

    ~WaylandDesktop() override
    {
        m_tasks.drop_all();
        m_windows.reset();
        m_keys.reset();
        m_clipboard.reset();
        m_connection.reset();
    }

    bool offers_what_the_panel_needs() const { return m_clipboard && m_keys; }

    std::optional<NativeWindow> foreground_window() override
    {
        // The compositors tell nobody else that our panel has the keyboard (a layer surface is no
        // window in their lists), but GTK knows.
        if (GtkWindow* ours = own_active_window())
            return NativeWindow{reinterpret_cast<std::uintptr_t>(ours)};
        if (m_family == Family::Sway) {
            m_sway_focused = sway::focused_window(m_sway_socket);
            if (!m_sway_focused)
                return std::nullopt;
            return NativeWindow{static_cast<std::uintptr_t>(m_sway_focused->id)};
        }
        if (!m_windows)
            return std::nullopt;
        m_connection->roundtrip();
        auto active = m_windows->active();
        if (!active)
            return std::nullopt;
        return NativeWindow{static_cast<std::uintptr_t>(active->id)};
    }

    ProcessId window_process_id(NativeWindow window) override
    {
        // Our own windows never pass for a target, whatever the compositor says of them.
        if (own_window(window))
            return current_process_id();
        if (m_family == Family::Sway) {
            // The tree that named the window named its process too: a container's never changes.
            if (m_sway_focused && m_sway_focused->id == window.id)
                return m_sway_focused->pid;
            return sway::window_pid(m_sway_socket, window.id);
        }
        if (!m_windows)
            return 0;
        auto listed = m_windows->find(window.id);
        return listed ? listed->pid : 0;
    }

    ProcessId current_process_id() override { return static_cast<ProcessId>(getpid()); }

    std::string window_program_name(NativeWindow window) override
    {
        return linux_desktop::program_name(window_process_id(window));
    }
    // Neither wlroots compositors nor KWin drop synthetic input to some windows.
    bool window_refuses_input(NativeWindow) override { return false; }

    Result<std::string> read_clipboard_text() override
    {
        if (!m_clipboard)
            return fail("the compositor offers no clipboard access without the focus");
        // GTK's own content is read through GTK: through the compositor, the answer would need
        // the main loop this call holds up.
        if (!m_clipboard->holds_our_content() && gtk_owns_clipboard(m_display))
            return read_local_text(m_display);
        return m_clipboard->read_text();
    }

    Result<ClipboardSnapshot> read_clipboard(std::size_t max_bytes) override
    {
        if (!m_clipboard)
            return fail("the compositor offers no clipboard access without the focus");
        if (!m_clipboard->holds_our_content() && gtk_owns_clipboard(m_display))
            return read_local_snapshot(m_display, max_bytes);
        return m_clipboard->read(max_bytes);
    }

    Result<ClipboardStamp, ClipboardFailure> write_clipboard(const ClipboardSnapshot& snapshot) override
    {
        if (!m_clipboard)
            return ClipboardFailure::HeldByAnotherParty;
        return m_clipboard->write(snapshot);
    }

    Result<ClipboardStamp, ClipboardFailure> write_clipboard_text(std::string_view utf8,
                                                                  ClipboardPrivacy privacy) override
    {
        if (!m_clipboard)
            return ClipboardFailure::HeldByAnotherParty;
        return m_clipboard->write_text(utf8, privacy);
    }

    bool clipboard_unchanged_since(ClipboardStamp stamp) override
    {
        return m_clipboard && m_clipboard->unchanged_since(stamp);
    }

    bool clipboard_requested_since(ClipboardStamp stamp) override
    {
        return m_clipboard && m_clipboard->requested_since(stamp);
    }

    std::size_t send_keys(std::span<const KeyRecord> records) override
    {
        return m_keys ? m_keys->send(records) : 0;
    }

    std::uint64_t extended_style(NativeWindow window) override
    {
        GtkWindow* ours = own_window(window);
        if (!ours)
            return 0;
        if (gtk_layer_is_layer_window(ours))
            return gtk_layer_get_keyboard_mode(ours) == GTK_LAYER_SHELL_KEYBOARD_MODE_NONE ? kStyleNoActivate : 0;
        return gtk_window_get_accept_focus(ours) ? 0 : kStyleNoActivate;
    }

    void set_extended_style(NativeWindow window, std::uint64_t style) override
    {
        GtkWindow* ours = own_window(window);
        if (!ours)
            return;  // another program's window: Wayland gives us no say over it
        const bool no_focus = (style & kStyleNoActivate) != 0;
        if (gtk_layer_is_layer_window(ours)) {
            gtk_layer_set_keyboard_mode(ours, no_focus ? GTK_LAYER_SHELL_KEYBOARD_MODE_NONE : focusable_mode());
            return;
        }
        // Kept for GTK's own state only: an ordinary toplevel's accept-focus hint does nothing on
        // Wayland, where the compositor alone decides (the host makes the panel a layer surface
        // wherever the compositor has layer-shell).
        gtk_window_set_accept_focus(ours, !no_focus);
    }

    void bring_to_foreground(NativeWindow window) override
    {
        if (GtkWindow* ours = own_window(window)) {
            // A layer panel that has just left no-focus mode takes the keyboard on demand; sway
            // 1.7 hands it over on this commit (measured), no exclusive grab needed.
            gtk_window_present(ours);
            return;
        }
        if (m_family == Family::Sway)
            sway::focus_window(m_sway_socket, window.id);
        else if (m_windows)
            m_windows->activate(window.id);
    }

private:
    std::unique_ptr<Connection> m_connection;
    std::string m_sway_socket;
    Family m_family = Family::Wlroots;
    std::optional<sway::Window> m_sway_focused;  // the last focused window sway's tree named
    std::unique_ptr<Clipboard> m_clipboard;
    std::unique_ptr<Keys> m_keys;
    std::unique_ptr<WindowList> m_windows;
};

}  // namespace

namespace wayland {

std::unique_ptr<Desktop> make_desktop_on_socket(const std::string& socket, GdkDisplay* display,
                                                const std::string& sway_socket, Needs needs)
{
    auto connection = Connection::open(socket);
    if (!connection)
        return nullptr;
    auto desktop = std::make_unique<WaylandDesktop>(display, std::move(connection), sway_socket);
    if (needs == Needs::ClipboardAndKeys && !desktop->offers_what_the_panel_needs())
        return nullptr;
    return desktop;
}

}  // namespace wayland

std::unique_ptr<Desktop> make_wayland_desktop()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_WAYLAND_DISPLAY(display))
        return nullptr;
    // GTK connected by WAYLAND_DISPLAY (or its default); so do we.
    const char* socket = std::getenv("WAYLAND_DISPLAY");
    const char* sway = std::getenv("SWAYSOCK");
    return wayland::make_desktop_on_socket(socket ? socket : "", display, sway ? sway : "",
                                           wayland::Needs::ClipboardAndKeys);
}

}  // namespace orvella::platform

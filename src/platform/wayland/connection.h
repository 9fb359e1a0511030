// The Wayland desktop layer's private connection to the compositor: its globals, its dispatch from
// the GLib main loop, and waits with a deadline.
#pragma once

//  A connection of our own, apart from GTK's, so that a wait here never blocks GTK's event queue
//  and GTK's never blocks ours.
//  Threading: the GTK main thread only. Lifetime: the objects bound here live as long as the
//  Connection; whoever creates objects from them destroys those first.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwlr_data_control_manager_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwlr_foreign_toplevel_manager_v1;
struct org_kde_kwin_fake_input;
struct org_kde_plasma_window_management;

namespace orvella::platform::wayland {

using Clock = std::chrono::steady_clock;

// What the compositor offers us, bound at the versions our generated code knows. Null: not offered.
struct Globals {
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* data_control = nullptr;
    zwp_virtual_keyboard_manager_v1* virtual_keyboard = nullptr;
    zwlr_foreign_toplevel_manager_v1* toplevels = nullptr;  // bound by bind_toplevels() only
    org_kde_kwin_fake_input* fake_input = nullptr;
    std::uint32_t fake_input_version = 0;
    org_kde_plasma_window_management* plasma_windows = nullptr;  // bound by bind_plasma_windows() only
    std::uint32_t plasma_windows_version = 0;
};

class Connection {
public:
    // Connects to the compositor's socket (a name in XDG_RUNTIME_DIR or an absolute path) and
    // binds what it offers. Null when it cannot connect or the first round trip fails.
    static std::unique_ptr<Connection> open(const std::string& socket);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    wl_display* display() const { return m_display; }
    const Globals& globals() const { return m_globals; }
    bool broken() const;

    // Sends what is queued. False when the connection is broken.
    bool flush();
    // Dispatches our events until `done` holds, `fd` (when not -1) becomes readable or has hung
    // up, or the deadline passes. The answer says which.
    enum class Wait { Done, FdReady, TimedOut, Broken };
    Wait wait(const std::function<bool()>& done, int fd, Clock::time_point deadline);
    // A round trip with a deadline: every event the compositor sent before it is dispatched.
    bool roundtrip(std::chrono::milliseconds timeout = std::chrono::milliseconds{1000});

    // Binds wlroots' foreign-toplevel list (which starts sending at once, so only where it is
    // used). False when the compositor offers none.
    bool bind_toplevels();
    // KWin's window list, likewise: it lists the windows the moment it is bound.
    bool offers_plasma_windows() const { return m_plasma_windows_name != 0; }
    bool bind_plasma_windows();

    // The seat's capabilities as last announced, and who hears of changes (one listener).
    std::uint32_t seat_capabilities() const { return m_seat_capabilities; }
    void on_seat_capabilities(std::function<void(std::uint32_t)> listener) { m_seat_listener = std::move(listener); }

    // Dispatches events from the GLib main loop from now on.
    void attach_to_main_loop();

private:
    Connection() = default;
    static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                          std::uint32_t version) noexcept;
    static void on_global_remove(void*, wl_registry*, std::uint32_t) noexcept {}
    static int on_readable(int fd, unsigned condition, void* data) noexcept;

    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    Globals m_globals;
    std::uint32_t m_toplevels_name = 0, m_toplevels_version = 0;
    std::uint32_t m_plasma_windows_name = 0, m_plasma_windows_version = 0;
    std::uint32_t m_seat_capabilities = 0;
    std::function<void(std::uint32_t)> m_seat_listener;
    unsigned m_source = 0;
};

}  // namespace orvella::platform::wayland

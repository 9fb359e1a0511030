// The private Wayland connection: globals bound from the registry, a GLib watch on its socket,
// and waits that give up at a deadline.
#include "platform/wayland/connection.h"

#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fake-input-client-protocol.h"
#include "plasma-window-management-client-protocol.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace orvella::platform::wayland {

namespace {

// Takes the lower of the compositor's version and ours, since binding above the advertised one is
// a protocol error. A seat offered at 9 and wanted at 5 is bound at 5; offered at 3, it stays at
// 3.
template <typename T>
T* bind(wl_registry* registry, std::uint32_t name, const wl_interface* interface, std::uint32_t offered,
        std::uint32_t wanted, std::uint32_t* bound = nullptr)
{
    const std::uint32_t version = std::min(offered, wanted);
    // Callers that must know which requests exist keep the result: Keys::send compares
    // fake_input_version before it sends a key.
    if (bound)
        *bound = version;
    return static_cast<T*>(wl_registry_bind(registry, name, interface, version));
}

}  // namespace

std::unique_ptr<Connection> Connection::open(const std::string& socket)
{
    std::unique_ptr<Connection> connection(new Connection);
    // With a null name libwayland falls back to WAYLAND_DISPLAY or its default socket.
    connection->m_display = wl_display_connect(socket.empty() ? nullptr : socket.c_str());
    if (!connection->m_display)
        return nullptr;
    // Static because libwayland keeps the pointer to the listener, not a copy.
    static const wl_registry_listener listener{&Connection::on_global, &Connection::on_global_remove};
    connection->m_registry = wl_display_get_registry(connection->m_display);
    wl_registry_add_listener(connection->m_registry, &listener, connection.get());
    // Delivers the globals, and on_global binds them as they arrive. Those binds are queued behind
    // this round trip's sync, so the seat's capabilities are still 0 when open() returns and come
    // with a later dispatch.
    if (!connection->roundtrip())
        return nullptr;
    return connection;
}

Connection::~Connection()
{
    // The watch goes first: it holds this pointer and polls the descriptor that the disconnect
    // closes.
    if (m_source)
        g_source_remove(m_source);
    // Reached with no display when open() could not connect.
    if (!m_display)
        return;
    if (m_globals.plasma_windows)
        org_kde_plasma_window_management_destroy(m_globals.plasma_windows);
    if (m_globals.fake_input)
        org_kde_kwin_fake_input_destroy(m_globals.fake_input);
    if (m_globals.toplevels)
        zwlr_foreign_toplevel_manager_v1_destroy(m_globals.toplevels);
    if (m_globals.virtual_keyboard)
        zwp_virtual_keyboard_manager_v1_destroy(m_globals.virtual_keyboard);
    if (m_globals.data_control)
        zwlr_data_control_manager_v1_destroy(m_globals.data_control);
    if (m_globals.seat)
        wl_seat_destroy(m_globals.seat);
    if (m_registry)
        wl_registry_destroy(m_registry);
    // The destroy requests above are only queued; this sends them before the socket closes.
    wl_display_flush(m_display);
    wl_display_disconnect(m_display);
}

void Connection::on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                           std::uint32_t version) noexcept
{
    auto* self = static_cast<Connection*>(data);
    Globals& g = self->m_globals;
    // A view, so that the comparisons below look at the characters and not at the pointers.
    const std::string_view which = interface;
    // The first seat is the user's: compositors with several seats are not our users'.
    if (which == wl_seat_interface.name && !g.seat) {
        g.seat = bind<wl_seat>(registry, name, &wl_seat_interface, version, 5);
        // At once: the capabilities follow the bind, and an event without a listener is lost.
        static const wl_seat_listener listener{
            [](void* owner, wl_seat*, std::uint32_t capabilities) noexcept {
                auto* connection = static_cast<Connection*>(owner);
                // Stored before the call, so that a listener registered later can still ask for
                // the last value, as the constructor of Keys does.
                connection->m_seat_capabilities = capabilities;
                if (connection->m_seat_listener) {
                    // An exception must not unwind through libwayland's C frames.
                    try {
                        connection->m_seat_listener(capabilities);
                    } catch (...) {
                    }
                }
            },
            [](void*, wl_seat*, const char*) noexcept {}};
        wl_seat_add_listener(g.seat, &listener, self);
    }
    else if (which == zwlr_data_control_manager_v1_interface.name && !g.data_control)
        g.data_control = bind<zwlr_data_control_manager_v1>(registry, name, &zwlr_data_control_manager_v1_interface,
                                                            version, 1);
    else if (which == zwp_virtual_keyboard_manager_v1_interface.name && !g.virtual_keyboard)
        g.virtual_keyboard = bind<zwp_virtual_keyboard_manager_v1>(
            registry, name, &zwp_virtual_keyboard_manager_v1_interface, version, 1);
    else if (which == zwlr_foreign_toplevel_manager_v1_interface.name && self->m_toplevels_name == 0) {
        // Only noted here, for bind_toplevels() to use later; 0 stands for not offered.
        self->m_toplevels_name = name;
        self->m_toplevels_version = version;
    }
    else if (which == org_kde_kwin_fake_input_interface.name && !g.fake_input)
        g.fake_input = bind<org_kde_kwin_fake_input>(registry, name, &org_kde_kwin_fake_input_interface, version,
                                                     4, &g.fake_input_version);
    else if (which == org_kde_plasma_window_management_interface.name && self->m_plasma_windows_name == 0) {
        self->m_plasma_windows_name = name;
        self->m_plasma_windows_version = version;
    }
}

bool Connection::bind_toplevels()
{
    // A repeated call keeps the object already bound and returns true again.
    if (!m_globals.toplevels && m_toplevels_name != 0)
        m_globals.toplevels = bind<zwlr_foreign_toplevel_manager_v1>(
            m_registry, m_toplevels_name, &zwlr_foreign_toplevel_manager_v1_interface, m_toplevels_version, 3);
    return m_globals.toplevels != nullptr;
}

bool Connection::bind_plasma_windows()
{
    if (!m_globals.plasma_windows && m_plasma_windows_name != 0)
        m_globals.plasma_windows = bind<org_kde_plasma_window_management>(
            m_registry, m_plasma_windows_name, &org_kde_plasma_window_management_interface, m_plasma_windows_version,
            16, &m_globals.plasma_windows_version);
    return m_globals.plasma_windows != nullptr;
}

// A display error is final in libwayland: once set, it stays for the life of the connection.
bool Connection::broken() const { return wl_display_get_error(m_display) != 0; }

bool Connection::flush()
{
    // EAGAIN: the socket's buffer is full for now; what is queued goes with the next flush.
    while (wl_display_flush(m_display) < 0) {
        if (errno != EAGAIN)
            return false;
        pollfd out{wl_display_get_fd(m_display), POLLOUT, 0};
        // Each time the buffer is full this waits up to 250 ms for room, then gives up with false.
        if (poll(&out, 1, 250) <= 0)
            return false;
    }
    return !broken();
}

// Each turn empties the queue, tests `done`, sends our requests, then sleeps on the socket and
// `fd`. Listeners run inside this call, so they can change the state `done` looks at.
Connection::Wait Connection::wait(const std::function<bool()>& done, int fd, Clock::time_point deadline)
{
    for (;;) {
        // Fails while events are queued. Dispatching them first keeps us from sleeping on an
        // answer that has already been read.
        while (wl_display_prepare_read(m_display) != 0) {
            if (wl_display_dispatch_pending(m_display) < 0)
                return Wait::Broken;
        }
        if (done && done()) {
            // A successful prepare must end in a read or a cancel on every path; one left open
            // would stall later reads.
            wl_display_cancel_read(m_display);
            return Wait::Done;
        }
        if (!flush()) {
            wl_display_cancel_read(m_display);
            return Wait::Broken;
        }
        // Rounded down to whole milliseconds, and a deadline already past becomes 0, because
        // poll() takes a negative timeout as no limit. With 0.6 ms left it polls once without
        // sleeping.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd fds[2] = {{wl_display_get_fd(m_display), POLLIN, 0}, {fd, POLLIN, 0}};
        const int ready = poll(fds, fd >= 0 ? 2 : 1, static_cast<int>(std::max<long long>(left, 0)));
        // An interrupted poll is no failure: it falls through to the cancel below and takes
        // another turn if time is left.
        if (ready < 0 && errno != EINTR) {
            wl_display_cancel_read(m_display);
            return Wait::Broken;
        }
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            // The read ends the prepared state even when it fails, so no cancel is needed here.
            if (wl_display_read_events(m_display) < 0 || wl_display_dispatch_pending(m_display) < 0)
                return Wait::Broken;
        } else {
            wl_display_cancel_read(m_display);
            if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP)))
                return Wait::Broken;
        }
        // Tested ahead of `fd` and the deadline, so an answer that came with the last events still
        // counts.
        if (done && done())
            return Wait::Done;
        // Any flag counts, so a writer that hung up without sending wakes the caller too.
        if (fd >= 0 && ready > 0 && fds[1].revents != 0)
            return Wait::FdReady;
        // The clock is checked as well, or a steady stream of unrelated events could keep the wait
        // going past its deadline.
        if (ready == 0 || Clock::now() >= deadline)
            return Wait::TimedOut;
    }
}

bool Connection::roundtrip(std::chrono::milliseconds timeout)
{
    bool answered = false;
    static const wl_callback_listener listener{
        [](void* data, wl_callback*, std::uint32_t) noexcept { *static_cast<bool*>(data) = true; }};
    wl_callback* callback = wl_display_sync(m_display);
    wl_callback_add_listener(callback, &listener, &answered);
    const Wait result = wait([&] { return answered; }, -1, Clock::now() + timeout);
    // Destroyed before `answered` leaves scope: after a timeout, a late reply would otherwise
    // write to a dead stack variable.
    wl_callback_destroy(callback);
    return result == Wait::Done;
}

void Connection::attach_to_main_loop()
{
    // A second call must not add a second watch.
    if (m_source)
        return;
    m_source = g_unix_fd_add(wl_display_get_fd(m_display), static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP),
                             reinterpret_cast<GUnixFDSourceFunc>(&Connection::on_readable), this);
}

int Connection::on_readable(int, unsigned condition, void* data) noexcept
{
    auto* self = static_cast<Connection*>(data);
    if (condition & (G_IO_ERR | G_IO_HUP)) {
        // GLib drops the source on this return; clearing the id keeps the destructor from removing
        // it again.
        self->m_source = 0;
        return G_SOURCE_REMOVE;
    }
    // Nothing to wait for here: the socket is readable, and what was read earlier by a wait is
    // already queued.
    if (wl_display_prepare_read(self->m_display) == 0) {
        if (wl_display_read_events(self->m_display) < 0) {
            self->m_source = 0;
            return G_SOURCE_REMOVE;
        }
    }
    wl_display_dispatch_pending(self->m_display);
    // Sends the requests the listeners queued during the dispatch, which would otherwise sit until
    // some later flush.
    wl_display_flush(self->m_display);
    return G_SOURCE_CONTINUE;
}

}  // namespace orvella::platform::wayland

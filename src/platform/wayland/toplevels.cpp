// Following KDE's plasma window management and wlroots' foreign-toplevel management.
#include "platform/wayland/toplevels.h"

#include <wayland-client.h>

#include <algorithm>
#include <string>

#include "plasma-window-management-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace orvella::platform::wayland {

// Events we have no use for; a listener may hold no null entry.
constexpr auto kIgnore = [](auto...) {};

struct WindowList::Entry {
    ListedWindow window;
    WindowList* list = nullptr;
    void* proxy = nullptr;
};

WindowList::WindowList() = default;
WindowList::~WindowList() = default;

std::optional<ListedWindow> WindowList::active() const
{
    for (const auto& entry : m_entries)
        if (entry->window.active)
            return entry->window;
    return std::nullopt;
}

std::optional<ListedWindow> WindowList::find(std::uint64_t id) const
{
    for (const auto& entry : m_entries)
        if (entry->window.id == id)
            return entry->window;
    return std::nullopt;
}

namespace {

class PlasmaWindows final : public WindowList {
public:
    explicit PlasmaWindows(Connection& connection) : m_connection(connection)
    {
        static const org_kde_plasma_window_management_listener listener{
            .show_desktop_changed = kIgnore,
            .window =
                [](void* data, org_kde_plasma_window_management*, std::uint32_t id) noexcept {
                    auto* self = static_cast<PlasmaWindows*>(data);
                    // From version 13 on, the same window comes again with its uuid.
                    if (self->m_connection.globals().plasma_windows_version < 13)
                        self->track(id, org_kde_plasma_window_management_get_window(self->manager(), id));
                },
            .stacking_order_changed = kIgnore,
            .stacking_order_uuid_changed = kIgnore,
            .window_with_uuid =
                [](void* data, org_kde_plasma_window_management*, std::uint32_t id, const char* uuid) noexcept {
                    auto* self = static_cast<PlasmaWindows*>(data);
                    self->track(id, org_kde_plasma_window_management_get_window_by_uuid(self->manager(), uuid));
                },
        };
        // Bound just now: nothing it sends has arrived before the listener.
        org_kde_plasma_window_management_add_listener(manager(), &listener, this);
        // The windows, then each window's initial state.
        connection.roundtrip();
        connection.roundtrip();
    }

    ~PlasmaWindows() override
    {
        for (auto& entry : m_entries)
            destroy(static_cast<org_kde_plasma_window*>(entry->proxy));
        m_connection.flush();
    }

    void activate(std::uint64_t id) override
    {
        for (auto& entry : m_entries)
            if (entry->window.id == id)
                org_kde_plasma_window_set_state(static_cast<org_kde_plasma_window*>(entry->proxy),
                                                ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE,
                                                ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE);
        m_connection.flush();
    }

private:
    org_kde_plasma_window_management* manager() { return m_connection.globals().plasma_windows; }

    static void destroy(org_kde_plasma_window* window)
    {
        if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(window)) >= ORG_KDE_PLASMA_WINDOW_DESTROY_SINCE_VERSION)
            org_kde_plasma_window_destroy(window);
        else
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(window));
    }

    void track(std::uint32_t id, org_kde_plasma_window* window) noexcept
    {
        static const org_kde_plasma_window_listener listener{
            .title_changed = kIgnore,
            .app_id_changed = kIgnore,
            .state_changed =
                [](void* data, org_kde_plasma_window*, std::uint32_t flags) noexcept {
                    static_cast<Entry*>(data)->window.active =
                        (flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE) != 0;
                },
            .virtual_desktop_changed = kIgnore,
            .themed_icon_name_changed = kIgnore,
            .unmapped =
                [](void* data, org_kde_plasma_window*) noexcept {
                    auto* entry = static_cast<Entry*>(data);
                    static_cast<PlasmaWindows*>(entry->list)->forget(entry);
                },
            .initial_state = kIgnore,
            .parent_window = kIgnore,
            .geometry = kIgnore,
            .icon_changed = kIgnore,
            .pid_changed =
                [](void* data, org_kde_plasma_window*, std::uint32_t pid) noexcept {
                    static_cast<Entry*>(data)->window.pid = pid;
                },
            .virtual_desktop_entered = kIgnore,
            .virtual_desktop_left = kIgnore,
            .application_menu = kIgnore,
            .activity_entered = kIgnore,
            .activity_left = kIgnore,
            .resource_name_changed = kIgnore,
        };
        try {
            auto entry = std::make_unique<Entry>();
            entry->window.id = id;
            entry->list = this;
            entry->proxy = window;
            org_kde_plasma_window_add_listener(window, &listener, entry.get());
            m_entries.push_back(std::move(entry));
        } catch (...) {
            destroy(window);
        }
    }

    void forget(Entry* entry)
    {
        destroy(static_cast<org_kde_plasma_window*>(entry->proxy));
        std::erase_if(m_entries, [entry](const auto& e) { return e.get() == entry; });
    }

    Connection& m_connection;
};

class ForeignToplevels final : public WindowList {
public:
    explicit ForeignToplevels(Connection& connection) : m_connection(connection)
    {
        static const zwlr_foreign_toplevel_manager_v1_listener listener{
            .toplevel =
                [](void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) noexcept {
                    static_cast<ForeignToplevels*>(data)->track(handle);
                },
            .finished = kIgnore,
        };
        zwlr_foreign_toplevel_manager_v1_add_listener(connection.globals().toplevels, &listener, this);
        connection.roundtrip();
    }

    ~ForeignToplevels() override
    {
        for (auto& entry : m_entries)
            zwlr_foreign_toplevel_handle_v1_destroy(static_cast<zwlr_foreign_toplevel_handle_v1*>(entry->proxy));
        m_connection.flush();
    }

    void activate(std::uint64_t id) override
    {
        for (auto& entry : m_entries)
            if (entry->window.id == id)
                zwlr_foreign_toplevel_handle_v1_activate(static_cast<zwlr_foreign_toplevel_handle_v1*>(entry->proxy),
                                                         m_connection.globals().seat);
        m_connection.flush();
    }

private:
    void track(zwlr_foreign_toplevel_handle_v1* handle) noexcept
    {
        static const zwlr_foreign_toplevel_handle_v1_listener listener{
            .title = kIgnore,
            .app_id = kIgnore,
            .output_enter = kIgnore,
            .output_leave = kIgnore,
            .state =
                [](void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) noexcept {
                    bool activated = false;
                    const auto* state = static_cast<const std::uint32_t*>(states->data);
                    for (std::size_t i = 0; i < states->size / sizeof *state; ++i)
                        activated |= state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
                    static_cast<Entry*>(data)->window.active = activated;
                },
            .done = kIgnore,
            .closed =
                [](void* data, zwlr_foreign_toplevel_handle_v1* closed) noexcept {
                    auto* entry = static_cast<Entry*>(data);
                    zwlr_foreign_toplevel_handle_v1_destroy(closed);
                    static_cast<ForeignToplevels*>(entry->list)->forget(entry);
                },
            .parent = kIgnore,
        };
        try {
            auto entry = std::make_unique<Entry>();
            entry->window.id = ++m_next_id;  // the protocol gives toplevels no id of their own
            entry->list = this;
            entry->proxy = handle;
            zwlr_foreign_toplevel_handle_v1_add_listener(handle, &listener, entry.get());
            m_entries.push_back(std::move(entry));
        } catch (...) {
            zwlr_foreign_toplevel_handle_v1_destroy(handle);
        }
    }

    void forget(Entry* entry)
    {
        std::erase_if(m_entries, [entry](const auto& e) { return e.get() == entry; });
    }

    Connection& m_connection;
    std::uint64_t m_next_id = 0;
};

}  // namespace

std::unique_ptr<WindowList> make_plasma_window_list(Connection& connection)
{
    if (!connection.bind_plasma_windows())
        return nullptr;
    return std::make_unique<PlasmaWindows>(connection);
}

std::unique_ptr<WindowList> make_foreign_toplevel_list(Connection& connection)
{
    if (!connection.bind_toplevels())
        return nullptr;
    return std::make_unique<ForeignToplevels>(connection);
}

}  // namespace orvella::platform::wayland

// A look at the Wayland session before the toolkit opens its display.
#include "app/gtk/wayland_probe.h"

#include <wayland-client.h>

#include <cstdlib>
#include <string>

namespace orvella::app::gtk {

namespace {

void on_global(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) noexcept
{
    try {
        static_cast<WaylandSession*>(data)->globals.emplace_back(interface);
    } catch (...) {
    }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) noexcept {}

constexpr wl_registry_listener kRegistryListener{on_global, on_global_remove};

}  // namespace

std::optional<WaylandSession> probe_wayland_session()
{
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (name == nullptr || *name == '\0')
        return std::nullopt;
    wl_display* display = wl_display_connect(name);
    if (display == nullptr)
        return std::nullopt;
    WaylandSession session;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &session);
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (!answered)
        return std::nullopt;
    if (const char* desktop = std::getenv("XDG_CURRENT_DESKTOP"))
        session.desktop = desktop;
    return session;
}

}  // namespace orvella::app::gtk

// Which display system the Linux panel runs on: X11, or Wayland natively with the desktop layer of
// the compositor's family, or XWayland with a plain word on what will not work there.
#pragma once

//  Decided once at start, before the toolkit opens its display, from the environment and what
//  the Wayland compositor offers (its globals, read by wayland_probe.h). Pure: no I/O here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvella::app::gtk {

// The panel's desktop layer on a Wayland session, by what the compositor offers.
enum class WaylandFamily {
    Wlroots,  // data-control and the virtual keyboard (sway and other wlroots compositors)
    Kde,      // data-control and KWin's fake input (KDE Plasma)
    Gnome,    // none of these: the desktop portal's keyboard and the focused clipboard (GNOME)
};

enum class DisplayBackend { X11, Wayland };

// What the probe saw of the Wayland session.
struct WaylandSession {
    std::vector<std::string> globals;  // interface names the compositor advertises
    std::string desktop;               // XDG_CURRENT_DESKTOP, e.g. "GNOME", "KDE", "sway"
};

struct DisplayChoice {
    DisplayBackend backend = DisplayBackend::X11;
    std::optional<WaylandFamily> family;  // set when backend is Wayland
    // Said once at start, to standard error and the support log (as a warning), when the panel
    // will not do everything it does elsewhere, or a forced choice could not be honoured.
    std::string notice;
    // The support log's line on the choice (info).
    std::string description;
};

inline constexpr std::string_view kBackendVariable = "ORVELLA_DISPLAY_BACKEND";

// `forced`: the value of ORVELLA_DISPLAY_BACKEND, if set ("x11" or "wayland"; anything else is
// reported and ignored). `wayland`: the session's compositor, or none when there is no Wayland
// session (WAYLAND_DISPLAY unset or not answering). `x11_display`: DISPLAY is set (under Wayland:
// XWayland is there).
DisplayChoice choose_display(std::optional<std::string_view> forced, const std::optional<WaylandSession>& wayland,
                             bool x11_display);

// The family whose desktop layer serves this compositor; none when it offers too little.
std::optional<WaylandFamily> wayland_family(const WaylandSession& session);

}  // namespace orvella::app::gtk

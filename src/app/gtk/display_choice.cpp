// Which display system the Linux panel runs on.
#include "app/gtk/display_choice.h"

#include <algorithm>

namespace orvella::app::gtk {

namespace {

bool offers(const WaylandSession& session, std::string_view global)
{
    return std::find(session.globals.begin(), session.globals.end(), global) != session.globals.end();
}

// XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME").
bool names_desktop(std::string_view list, std::string_view name)
{
    while (!list.empty()) {
        const std::size_t colon = list.find(':');
        if (list.substr(0, colon) == name)
            return true;
        if (colon == std::string_view::npos)
            break;
        list.remove_prefix(colon + 1);
    }
    return false;
}

constexpr std::string_view kDataControl = "zwlr_data_control_manager_v1";
constexpr std::string_view kVirtualKeyboard = "zwp_virtual_keyboard_manager_v1";
constexpr std::string_view kKdeFakeInput = "org_kde_kwin_fake_input";

std::string family_name(WaylandFamily family)
{
    switch (family) {
    case WaylandFamily::Wlroots: return "wlroots protocols";
    case WaylandFamily::Kde: return "KDE Plasma's protocols";
    case WaylandFamily::Gnome: return "the desktop portal";
    }
    return "?";
}

constexpr std::string_view kXwaylandLimits =
    "There it sees and pastes into only programs that run through XWayland too: a program with a native Wayland "
    "window is invisible to it (a paste there answers that there is no target), and no-focus mode keeps the focus "
    "only in such programs.";

std::string xwayland_notice(const WaylandSession& session)
{
    std::string notice = "This Wayland desktop offers the panel no clipboard it may use without the focus and no way "
                         "to send keys, so the panel runs through XWayland. "
                         + std::string(kXwaylandLimits);
    if (names_desktop(session.desktop, "KDE") && offers(session, kDataControl) && !offers(session, kKdeFakeInput))
        notice += " KDE Plasma gives its input interface only to programs whose desktop entry names it "
                  "(X-KDE-Wayland-Interfaces): start the panel from its installed desktop entry.";
    return notice;
}

DisplayChoice on_x11(std::string notice = {}) { return {DisplayBackend::X11, std::nullopt, std::move(notice), "X11"}; }

DisplayChoice on_wayland(WaylandFamily family, std::string notice = {})
{
    return {DisplayBackend::Wayland, family, std::move(notice), "Wayland, through " + family_name(family)};
}

}  // namespace

std::optional<WaylandFamily> wayland_family(const WaylandSession& session)
{
    // KWin advertises its fake input only to programs it lets use it: seen, it may be used.
    if (offers(session, kDataControl) && offers(session, kKdeFakeInput))
        return WaylandFamily::Kde;
    if (offers(session, kDataControl) && offers(session, kVirtualKeyboard))
        return WaylandFamily::Wlroots;
    if (names_desktop(session.desktop, "GNOME"))
        return WaylandFamily::Gnome;
    return std::nullopt;
}

DisplayChoice choose_display(std::optional<std::string_view> forced, const std::optional<WaylandSession>& wayland,
                             bool x11_display)
{
    std::string unknown;
    if (forced && *forced != "x11" && *forced != "wayland") {
        unknown = std::string(kBackendVariable) + "=" + std::string(*forced)
                  + " is neither x11 nor wayland and is ignored. ";
        forced.reset();
    }
    if (!wayland) {
        if (forced == "wayland")
            return on_x11(unknown + std::string(kBackendVariable)
                          + "=wayland, but no Wayland session answers: the panel runs on X11.");
        return on_x11(unknown);
    }
    const std::optional<WaylandFamily> family = wayland_family(*wayland);
    if (forced == "x11")
        return on_x11(unknown + std::string(kBackendVariable) + "=x11: the panel runs through XWayland. "
                      + std::string(kXwaylandLimits));
    if (family)
        return on_wayland(*family, unknown);
    // Nothing of the compositor's own: the portal's keyboard needs nothing of it, so it serves a
    // forced choice, and a session without XWayland.
    if (forced == "wayland" || !x11_display)
        return on_wayland(WaylandFamily::Gnome,
                          unknown + "This Wayland desktop offers the panel no clipboard it may use without the focus "
                                    "and no way to send keys of its own: the panel pastes through the desktop portal, "
                                    "which asks the user once per session, and only while the panel holds the focus.");
    return on_x11(unknown + xwayland_notice(*wayland));
}

}  // namespace orvella::app::gtk

// The Linux panel's choice of display system, from the environment and the compositor's offer.
#include <gtest/gtest.h>

#include "app/gtk/display_choice.h"

namespace orvella::app::gtk {
namespace {

const std::vector<std::string> kSway = {"wl_compositor", "zwlr_layer_shell_v1", "zwlr_data_control_manager_v1",
                                        "zwp_virtual_keyboard_manager_v1", "zwlr_foreign_toplevel_manager_v1"};
const std::vector<std::string> kKwin = {"wl_compositor", "zwlr_layer_shell_v1", "zwlr_data_control_manager_v1",
                                        "org_kde_kwin_fake_input", "org_kde_plasma_window_management"};
// KWin to a program its desktop entry does not name: the fake input is withheld.
const std::vector<std::string> kKwinWithheld = {"wl_compositor", "zwlr_layer_shell_v1", "zwlr_data_control_manager_v1",
                                                "org_kde_plasma_window_management"};
const std::vector<std::string> kMutter = {"wl_compositor", "xdg_wm_base", "gtk_shell1", "zwp_primary_selection_device_manager_v1"};
// A compositor with the clipboard protocol but no way to send keys.
const std::vector<std::string> kClipboardOnly = {"wl_compositor", "zwlr_data_control_manager_v1"};

WaylandSession session(std::vector<std::string> globals, std::string desktop = {})
{
    return {std::move(globals), std::move(desktop)};
}

TEST(DisplayChoice, PicksTheFamilyWhoseProtocolsTheCompositorOffers)
{
    struct Case {
        const char* what;
        WaylandSession session;
        std::optional<WaylandFamily> family;
    };
    const Case cases[] = {
        {"sway", session(kSway, "sway"), WaylandFamily::Wlroots},
        {"KDE Plasma", session(kKwin, "KDE"), WaylandFamily::Kde},
        {"KDE Plasma withholding its fake input", session(kKwinWithheld, "KDE"), std::nullopt},
        {"GNOME", session(kMutter, "ubuntu:GNOME"), WaylandFamily::Gnome},
        {"a desktop named like GNOME only in part", session(kMutter, "GNOME-Flashback-Not"), std::nullopt},
        {"clipboard but no keys", session(kClipboardOnly), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wayland_family(c.session), c.family) << c.what;
}

TEST(DisplayChoice, RunsNativelyWhereItCanAndSaysOnceWhatXWaylandCannotDo)
{
    struct Case {
        const char* what;
        std::optional<std::string_view> forced;
        std::optional<WaylandSession> wayland;
        bool x11_display;
        DisplayBackend backend;
        std::optional<WaylandFamily> family;
        const char* notice_has;  // empty: no notice
    };
    const Case cases[] = {
        {"X11 session", std::nullopt, std::nullopt, true, DisplayBackend::X11, std::nullopt, ""},
        {"sway", std::nullopt, session(kSway), true, DisplayBackend::Wayland, WaylandFamily::Wlroots, ""},
        {"GNOME", std::nullopt, session(kMutter, "GNOME"), true, DisplayBackend::Wayland, WaylandFamily::Gnome, ""},
        {"too little offered: XWayland, said plainly", std::nullopt, session(kClipboardOnly), true, DisplayBackend::X11,
         std::nullopt, "a native Wayland window is invisible to it"},
        {"KDE withholding: the desktop entry named as the cure", std::nullopt, session(kKwinWithheld, "KDE"), true,
         DisplayBackend::X11, std::nullopt, "X-KDE-Wayland-Interfaces"},
        {"too little and no XWayland: the portal", std::nullopt, session(kClipboardOnly), false,
         DisplayBackend::Wayland, WaylandFamily::Gnome, "desktop portal"},
        {"forced x11 on sway", "x11", session(kSway), true, DisplayBackend::X11, std::nullopt, "=x11: the panel runs through XWayland"},
        {"forced wayland where too little is offered", "wayland", session(kClipboardOnly), true,
         DisplayBackend::Wayland, WaylandFamily::Gnome, "desktop portal"},
        {"forced wayland without a Wayland session", "wayland", std::nullopt, true, DisplayBackend::X11, std::nullopt,
         "no Wayland session answers"},
        {"an unknown value is said and ignored", "Wayland", session(kSway), true, DisplayBackend::Wayland,
         WaylandFamily::Wlroots, "ORVELLA_DISPLAY_BACKEND=Wayland is neither x11 nor wayland"},
        {"forced x11 in an X11 session says nothing", "x11", std::nullopt, true, DisplayBackend::X11, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const DisplayChoice choice = choose_display(c.forced, c.wayland, c.x11_display);
        EXPECT_EQ(choice.backend, c.backend) << c.what;
        EXPECT_EQ(choice.family, c.family) << c.what;
        if (*c.notice_has == '\0')
            EXPECT_EQ(choice.notice, "") << c.what;
        else
            EXPECT_NE(choice.notice.find(c.notice_has), std::string::npos) << c.what << ": " << choice.notice;
        EXPECT_FALSE(choice.description.empty()) << c.what;
    }
}

}  // namespace
}  // namespace orvella::app::gtk

// No-focus mode on a real window manager: the panel's accept-focus hint switched at run time
// through the command dispatcher, checked with real clicks.
#include "support/x11_test.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orvella::x11test {
namespace {

ORVELLA_X11_SESSION(SessionOptions{});

class NoFocusOnX11 : public X11Test {
protected:
    // WM_HINTS as the window manager reads them: (flags, input).
    std::pair<long, bool> wm_hints(unsigned long window)
    {
        XWMHints* hints = XGetWMHints(gdk_x11_get_default_xdisplay(), window);
        if (!hints)
            return {0, true};
        std::pair<long, bool> result{hints->flags, hints->input != False};
        XFree(hints);
        return result;
    }

    bool keeps_above(unsigned long window)
    {
        Display* display = gdk_x11_get_default_xdisplay();
        Atom state = XInternAtom(display, "_NET_WM_STATE", False);
        Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = false;
        if (XGetWindowProperty(display, window, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            auto* atoms = reinterpret_cast<const unsigned long*>(data);
            found = std::find(atoms, atoms + count, above) != atoms + count;
            XFree(data);
        }
        return found;
    }

    bool click(unsigned long window)
    {
        // No --sync: it waits for a motion that never comes when the pointer is already there.
        return session().xdotool({"mousemove", "--window", std::to_string(window), "60", "60", "click", "1"});
    }
};

TEST_F(NoFocusOnX11, ClicksLeaveTheProgramActiveAndSwitchingOffBringsThePanelBack)
{
    unsigned long panel_window = make_panel();
    ASSERT_TRUE(activate_fixture());
    ASSERT_TRUE(pump_until([&] { return keeps_above(panel_window); }, 2s));
    auto [flags_before, input_before] = wm_hints(panel_window);
    EXPECT_TRUE(input_before);

    for (int repeat = 0; repeat < 2; ++repeat)
        EXPECT_TRUE(call("ustaw_bez_fokusa", {{"enabled", true}}).ok());
    EXPECT_EQ(desktop->extended_style({panel_window}), platform::kStyleNoActivate);
    pump(100ms);
    auto [flags_on, input_on] = wm_hints(panel_window);
    EXPECT_FALSE(input_on);
    EXPECT_EQ(flags_on | InputHint, flags_before | InputHint);

    ASSERT_TRUE(click(panel_window));
    ASSERT_TRUE(pump_until([&] { return panel_clicks > 0; }, 3s)) << "the panel must still get the click";
    pump(200ms);
    EXPECT_TRUE(active_is(fixture->window()));
    EXPECT_TRUE(keeps_above(panel_window));

    EXPECT_TRUE(call("ustaw_bez_fokusa", {{"enabled", false}}).ok());
    EXPECT_TRUE(pump_until([&] { return active_is(panel_window); }, 3s));
    EXPECT_EQ(desktop->extended_style({panel_window}), 0u);
    EXPECT_TRUE(wm_hints(panel_window).second);
    EXPECT_TRUE(keeps_above(panel_window));

    // Back to an ordinary window: a click activates it again.
    ASSERT_TRUE(activate_fixture());
    ASSERT_TRUE(click(panel_window));
    EXPECT_TRUE(pump_until([&] { return active_is(panel_window); }, 3s));
}

TEST_F(NoFocusOnX11, SwitchingOnWhileThePanelIsActiveDoesNotGiveTheForegroundAway)
{
    unsigned long panel_window = make_panel();
    desktop->bring_to_foreground({panel_window});
    ASSERT_TRUE(pump_until([&] { return active_is(panel_window); }, 5s));

    EXPECT_TRUE(call("ustaw_bez_fokusa", {{"enabled", true}}).ok());
    pump(300ms);
    EXPECT_TRUE(active_is(panel_window));
    EXPECT_EQ(paste("bez celu"), commands::CommandReply::failed("BRAK_CELU"));
}

}  // namespace
}  // namespace orvella::x11test

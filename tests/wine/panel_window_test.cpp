// The panel's Win32 window under Wine: size and styles from the settings, minimize-to-pill
// through the subclass (checked in Win32 and in the X server), no activation by click, and what
// the window tells its owner.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/win32/panel_subclass.h"
#include "config/app_config.h"
#include "host/win32/win32_window.h"
#include "wine/support/wine_support.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;
using wine_test::pump_for;
using wine_test::pump_until;
using wine_test::run_unix;

int g_events = 0;
void count_event() { ++g_events; }

// Records what reaches the window below the panel subclass (that is, what the host sees).
struct Seen {
    UINT message;
    WPARAM wparam;
};
std::vector<Seen> g_seen;
LRESULT CALLBACK record_below(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) noexcept
{
    if (message == WM_SIZE || message == WM_SYSCOMMAND)
        g_seen.push_back({message, wparam});
    return DefSubclassProc(window, message, wparam, lparam);
}

bool host_saw_minimize()
{
    for (const Seen& seen : g_seen)
        if ((seen.message == WM_SIZE && seen.wparam == SIZE_MINIMIZED)
            || (seen.message == WM_SYSCOMMAND && (seen.wparam & 0xFFF0) == SC_MINIMIZE))
            return true;
    return false;
}

config::WindowSettings panel_settings(const std::string& title)
{
    config::WindowSettings settings = config::make_app_config().windows.at(0);
    settings.title = title;  // unique, so that xdotool finds this very window
    return settings;
}

// The X11 window that Wine made for the panel, found by its title.
std::string x_window(const std::string& title)
{
    std::optional<std::string> found = run_unix("xdotool search --name '^" + title + "$' | head -n1");
    if (!found)
        return {};
    std::string id = *found;
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r'))
        id.pop_back();
    return id;
}

bool x_viewable(const std::string& xid)
{
    const auto info = run_unix("xwininfo -id " + xid);
    return info && info->find("Map State: IsViewable") != std::string::npos;
}

std::string x_property(const std::string& xid, const std::string& property)
{
    return run_unix("xprop -id " + xid + " " + property).value_or("");
}

class PanelWindowTest : public ::testing::Test {
protected:
    void open(bool subclassed, const std::string& title)
    {
        m_title = title;
        config::WindowSettings settings = panel_settings(title);
        Result<HWND> created = host::win32::create_window(settings, nullptr, {});
        ASSERT_TRUE(created) << created.error();
        m_window = created.value();
        host::win32::show_window(m_window, settings);
        if (subclassed) {
            SetWindowSubclass(m_window, &record_below, 2, 0);
            app::install_panel_subclass(m_window);
        }
        pump_for(100ms);
    }
    void SetUp() override
    {
        g_events = 0;
        g_seen.clear();
        app::set_collapse_emit_for_testing(&count_event);
    }
    void TearDown() override
    {
        if (m_window && IsWindow(m_window))
            DestroyWindow(m_window);
        app::set_collapse_emit_for_testing(nullptr);
        pump_for(20ms);
    }

    HWND m_window = nullptr;
    std::string m_title;
};

TEST(PanelWindowSize, LogicalSizeScalesWithTheDpi)
{
    struct Case {
        UINT dpi;
        LONG width, height;
    };
    for (const Case& c : {Case{96, 340, 560}, Case{120, 425, 700}, Case{144, 510, 840}, Case{192, 680, 1120}}) {
        const SIZE size = host::win32::physical_size(340, 560, c.dpi);
        EXPECT_EQ(size.cx, c.width) << c.dpi;
        EXPECT_EQ(size.cy, c.height) << c.dpi;
    }
}

TEST_F(PanelWindowTest, FramelessTopMostFixedSizeWithTaskbarButton)
{
    open(false, "Orvella");
    RECT client{};
    GetClientRect(m_window, &client);
    const SIZE expected = host::win32::physical_size(340, 560, GetDpiForWindow(m_window));
    EXPECT_EQ(client.right, expected.cx);
    EXPECT_EQ(client.bottom, expected.cy);
    RECT outer{};
    GetWindowRect(m_window, &outer);
    EXPECT_EQ(outer.right - outer.left, client.right) << "a frameless window has no border";

    const LONG_PTR style = GetWindowLongPtrW(m_window, GWL_STYLE);
    const LONG_PTR extended = GetWindowLongPtrW(m_window, GWL_EXSTYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_FALSE(style & WS_CAPTION);
    EXPECT_FALSE(style & WS_THICKFRAME) << "not resizable";
    EXPECT_TRUE(extended & WS_EX_TOPMOST);
    EXPECT_TRUE(extended & WS_EX_APPWINDOW);
    EXPECT_FALSE(extended & WS_EX_NOACTIVATE) << "focusable at start";
    EXPECT_FALSE(GetClassLongPtrW(m_window, GCL_STYLE) & CS_DROPSHADOW);
    wchar_t title[32]{};
    GetWindowTextW(m_window, title, 32);
    EXPECT_STREQ(title, L"Orvella");
    EXPECT_TRUE(IsWindowVisible(m_window));
    EXPECT_EQ(GetForegroundWindow(), m_window) << "takes focus when created";

    // In the X server: above other windows, and on the taskbar also while no-focus is on.
    const std::string xid = x_window("Orvella");
    ASSERT_FALSE(xid.empty());
    EXPECT_NE(x_property(xid, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);
    SetWindowLongPtrW(m_window, GWL_EXSTYLE, extended | WS_EX_NOACTIVATE);
    pump_for(100ms);
    EXPECT_EQ(x_property(xid, "_NET_WM_STATE").find("SKIP_TASKBAR"), std::string::npos);
}

// Transparency costs one extended style bit, on the settings and on the window Wine made.
TEST(PanelWindowLook, TransparentWindowHasNoRedirectionSurfaceAndNothingElseChanges)
{
    config::WindowSettings transparent = panel_settings("Orvella look transparent");
    ASSERT_TRUE(transparent.transparent) << "the panel is transparent";
    config::WindowSettings opaque = panel_settings("Orvella look opaque");
    opaque.transparent = false;

    const host::win32::WindowStyles with = host::win32::window_styles(transparent);
    const host::win32::WindowStyles without = host::win32::window_styles(opaque);
    EXPECT_EQ(with.style, without.style);
    EXPECT_EQ(with.extended, without.extended | WS_EX_NOREDIRECTIONBITMAP);
    EXPECT_FALSE(without.extended & WS_EX_NOREDIRECTIONBITMAP);

    auto created_styles = [](const config::WindowSettings& settings) {
        Result<HWND> window = host::win32::create_window(settings, nullptr, {});
        EXPECT_TRUE(window);
        if (!window)
            return std::pair<LONG_PTR, LONG_PTR>{0, 0};
        const std::pair<LONG_PTR, LONG_PTR> styles{GetWindowLongPtrW(*window, GWL_STYLE),
                                                    GetWindowLongPtrW(*window, GWL_EXSTYLE)};
        DestroyWindow(*window);
        return styles;
    };
    const auto [style, extended] = created_styles(transparent);
    const auto [opaque_style, opaque_extended] = created_styles(opaque);
    EXPECT_EQ(style, opaque_style);
    EXPECT_EQ(extended, opaque_extended | WS_EX_NOREDIRECTIONBITMAP);
}

// What the window tells its owner: an activation on purpose (never one while WS_EX_NOACTIVATE is
// set), and a minimize with its restore (never for the panel, whose subclass undoes the minimize
// before the window sees it).
TEST(PanelWindowCallbacks, ActivationOnPurposeAndMinimizeReachTheOwner)
{
    app::set_collapse_emit_for_testing(&count_event);
    int activations = 0;
    std::vector<bool> minimized;
    host::win32::WindowCallbacks callbacks;
    callbacks.activated = [&](HWND) { ++activations; };
    callbacks.minimized = [&](HWND, bool now) { minimized.push_back(now); };
    const config::WindowSettings settings = panel_settings("Orvella callbacks");
    Result<HWND> created = host::win32::create_window(settings, nullptr, callbacks);
    ASSERT_TRUE(created) << created.error();
    HWND window = created.value();
    host::win32::show_window(window, settings);
    HWND other = wine_test::create_plain_window(L"Orvella callbacks other");
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_EXSTYLE);

    struct Case {
        const char* name;
        bool no_activate;
        int activations;
    };
    for (const Case& c : {Case{"no-focus off", false, 1}, Case{"no-focus on", true, 0}}) {
        ASSERT_TRUE(wine_test::make_foreground(other));
        SetWindowLongPtrW(window, GWL_EXSTYLE, c.no_activate ? style | WS_EX_NOACTIVATE : style);
        activations = 0;
        SetForegroundWindow(window);
        pump_for(200ms);
        EXPECT_EQ(activations, c.activations) << c.name;
    }
    SetWindowLongPtrW(window, GWL_EXSTYLE, style);

    ShowWindow(window, SW_MINIMIZE);
    pump_for(200ms);
    ShowWindow(window, SW_RESTORE);
    pump_for(200ms);
    EXPECT_EQ(minimized, (std::vector<bool>{true, false}));

    minimized.clear();
    app::install_panel_subclass(window);
    ShowWindow(window, SW_MINIMIZE);
    pump_for(800ms);
    EXPECT_TRUE(minimized.empty()) << "the panel's web view is never hidden";
    EXPECT_FALSE(IsIconic(window));

    DestroyWindow(other);
    DestroyWindow(window);
    app::set_collapse_emit_for_testing(nullptr);
    pump_for(20ms);
}

// Every route to a minimize leaves the window on the screen and sends exactly one event.
TEST_F(PanelWindowTest, EveryMinimizeIsUndoneWithOneEvent)
{
    struct Route {
        const char* name;
        void (*minimize)(HWND);
    };
    const Route routes[] = {
        {"SC_MINIMIZE", [](HWND w) { SendMessageW(w, WM_SYSCOMMAND, SC_MINIMIZE, 0); }},
        {"SC_MINIMIZE with low bits (0xF021)", [](HWND w) { SendMessageW(w, WM_SYSCOMMAND, 0xF021, 0); }},
        {"ShowWindow(SW_MINIMIZE)", [](HWND w) { ShowWindow(w, SW_MINIMIZE); }},
        {"ShowWindow(SW_SHOWMINNOACTIVE)", [](HWND w) { ShowWindow(w, SW_SHOWMINNOACTIVE); }},
    };
    open(true, "Orvella minimize routes");
    const std::string xid = x_window(m_title);
    ASSERT_FALSE(xid.empty());
    for (const Route& route : routes) {
        g_events = 0;
        g_seen.clear();
        route.minimize(m_window);
        pump_for(800ms);  // longer than Wine's echo of one minimize (panel_subclass.cpp)
        EXPECT_EQ(g_events, 1) << route.name;
        EXPECT_FALSE(IsIconic(m_window)) << route.name;
        EXPECT_TRUE(IsWindowVisible(m_window)) << route.name;
        EXPECT_FALSE(host_saw_minimize()) << route.name << ": the host must never see the minimize";
        EXPECT_TRUE(x_viewable(xid)) << route.name;
    }
}

TEST_F(PanelWindowTest, WindowManagerMinimizeIsUndoneInXToo)
{
    open(true, "Orvella wm minimize");
    const std::string xid = x_window(m_title);
    ASSERT_FALSE(xid.empty());
    for (int attempt = 1; attempt <= 2; ++attempt) {  // two in a row: two events, no coalescing
        ASSERT_TRUE(run_unix("xdotool windowminimize " + xid));
        EXPECT_TRUE(pump_until([attempt] { return g_events == attempt; }, 3s)) << "attempt " << attempt;
        pump_for(300ms);
        EXPECT_EQ(g_events, attempt);
        EXPECT_FALSE(IsIconic(m_window));
        EXPECT_TRUE(x_viewable(xid)) << "the X window must be mapped again";
        EXPECT_NE(x_property(xid, "WM_STATE").find("Normal"), std::string::npos);
    }
}

// Maximize, restore, move and close reach the host unchanged and end as without the subclass.
TEST_F(PanelWindowTest, OtherCommandsBehaveAsWithoutTheSubclass)
{
    struct Outcome {
        bool zoomed_after_maximize;
        bool zoomed_after_restore;
        RECT after_move;
        bool alive_after_close;
    };
    auto drive = [](HWND window) {
        Outcome outcome{};
        SendMessageW(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        pump_for(150ms);
        outcome.zoomed_after_maximize = IsZoomed(window);
        SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
        pump_for(150ms);
        outcome.zoomed_after_restore = IsZoomed(window);
        SetWindowPos(window, nullptr, 40, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        pump_for(150ms);
        GetWindowRect(window, &outcome.after_move);
        SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        pump_for(100ms);
        outcome.alive_after_close = IsWindow(window);
        return outcome;
    };

    open(false, "Orvella plain");
    const Outcome plain = drive(m_window);
    open(true, "Orvella subclassed");
    const Outcome subclassed = drive(m_window);

    EXPECT_EQ(subclassed.zoomed_after_maximize, plain.zoomed_after_maximize);
    EXPECT_EQ(subclassed.zoomed_after_restore, plain.zoomed_after_restore);
    EXPECT_EQ(subclassed.after_move.left, plain.after_move.left);
    EXPECT_EQ(subclassed.after_move.top, plain.after_move.top);
    EXPECT_EQ(subclassed.after_move.right - subclassed.after_move.left, plain.after_move.right - plain.after_move.left);
    EXPECT_FALSE(plain.alive_after_close);
    EXPECT_FALSE(subclassed.alive_after_close);
    EXPECT_EQ(g_events, 0);
    bool saw_maximize = false;
    for (const Seen& seen : g_seen)
        saw_maximize |= seen.message == WM_SYSCOMMAND && (seen.wparam & 0xFFF0) == SC_MAXIMIZE;
    EXPECT_TRUE(saw_maximize) << "SC_MAXIMIZE must be passed on";
}

// While WS_EX_NOACTIVATE is set, a click leaves the foreground where it was.
TEST_F(PanelWindowTest, ClickDoesNotActivateWhileNoActivateIsSet)
{
    open(false, "Orvella click");
    const std::string xid = x_window(m_title);
    ASSERT_FALSE(xid.empty());
    HWND other = wine_test::create_plain_window(L"Orvella other");

    auto click_panel = [&] {
        ASSERT_TRUE(wine_test::make_foreground(other));
        ASSERT_TRUE(run_unix("xdotool mousemove --window " + xid + " 30 30 click 1"));
        pump_for(400ms);
    };

    SetWindowLongPtrW(m_window, GWL_EXSTYLE, GetWindowLongPtrW(m_window, GWL_EXSTYLE) | WS_EX_NOACTIVATE);
    click_panel();
    EXPECT_EQ(GetForegroundWindow(), other);

    // The same click activates an ordinary window: the check above can tell the difference.
    SetWindowLongPtrW(m_window, GWL_EXSTYLE, GetWindowLongPtrW(m_window, GWL_EXSTYLE) & ~WS_EX_NOACTIVATE);
    click_panel();
    EXPECT_EQ(GetForegroundWindow(), m_window);
    DestroyWindow(other);
}

}  // namespace
}  // namespace orvella

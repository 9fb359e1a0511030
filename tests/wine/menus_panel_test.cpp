// Menus and tray icons through the real orvella.exe against the stand-in runtime: a pop-up and the
// window menu (F10) as real Win32 menus whose choice reaches the page, and a tray icon in the
// notification area whose clicks reach the page and which goes with tray.remove_by_id and exit.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <windows.h>

#include <fstream>

#include "host/win32/win32_tray.h"
#include "wine/support/staged_panel.h"
#include "wine/support/wine_support.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using wine_test::StagedPanel;

constexpr const char* kPanel = "https://app.orvella.pl/desktop/panel";

std::string message(int id, const std::string& command, json args)
{
    return std::string("message ") + kPanel + " " + std::to_string(id) + "\\n"
           + json{{"cmd", command}, {"args", std::move(args)}}.dump();
}

// The first window of the class that belongs to the process (only visible ones when asked).
HWND window_of(DWORD process, const wchar_t* class_name, bool visible)
{
    struct Search {
        DWORD process;
        const wchar_t* class_name;
        bool visible;
        HWND found;
    } search{process, class_name, visible, nullptr};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            wchar_t name[64] = {};
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == s->process && GetClassNameW(window, name, 64) && std::wstring(name) == s->class_name
                && (!s->visible || IsWindowVisible(window))) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND wait_for_menu(const StagedPanel& panel)
{
    HWND menu = nullptr;
    wine_test::pump_until([&] { return (menu = window_of(panel.id(), L"#32768", true)) != nullptr; }, 10s);
    return menu;
}

void press(HWND menu, std::initializer_list<WPARAM> keys)
{
    for (WPARAM key : keys)
        PostMessageW(menu, WM_KEYDOWN, key, 0);
}

bool reached(const StagedPanel& panel, const std::string& mark)
{
    return wine_test::pump_until([&] { return panel.find("mark " + mark) >= 0; }, 20s);
}

// Lets the stand-in's "await <name>" step go on.
void go_on(const StagedPanel& panel, const std::wstring& name)
{
    std::ofstream((panel.folder() + L"\\" + name).c_str()) << "go";
}

long count_lines(const std::vector<std::string>& log, const std::string& needle)
{
    return std::count_if(log.begin(), log.end(), [&](const std::string& line) { return line.find(needle) != std::string::npos; });
}

TEST(PanelMenus, PopupWindowMenuAndTrayReachThePage)
{
    wine_test::PanelOptions options;
    options.script = {
        message(1, "event.listen", {{"event", "orvella://menu"}, {"handler", 5}}),
        message(2, "event.listen", {{"event", "orvella://tray"}, {"handler", 6}}),
        message(3, "menu.new", {{"kind", "MenuItem"}, {"id", "open"}, {"text", "&Open"}}),
        message(4, "menu.new", {{"kind", "Check"}, {"id", "wrap"}, {"text", "Wrap"}, {"checked", true}}),
        message(5, "menu.new", {{"kind", "MenuItem"}, {"id", "off"}, {"text", "Off"}, {"enabled", false}}),
        message(6, "menu.new", {{"kind", "Menu"}, {"id", "main"}, {"items", {1, 2, 3}}}),
        "key 121 2",  // F10 before any window menu: the page keeps it
        "client-size",
        message(7, "menu.popup", {{"rid", 4}, {"at", {{"x", 10}, {"y", 20}}}}),
        "mark popup",
        "await chose-popup",
        "wait 300",
        message(8, "menu.set_as_window_menu", {{"rid", 4}}),
        "client-size",
        "key 121 2",
        "mark window-menu",
        "await chose-window-menu",
        "wait 300",
        message(9, "tray.new", {{"id", "t1"}, {"tooltip", "Orvella & co"}, {"menu", 4}, {"menuOnLeftClick", false}}),
        "mark tray",
        "await clicked-tray",
        "wait 300",
        message(10, "tray.remove_by_id", {{"id", "t1"}}),
        "mark removed",
        "await checked-removed",
        message(11, "tray.new", {{"id", "t2"}}),
        "mark tray-again",
        "await checked-again",
        "close",
    };
    StagedPanel panel(options);
    ASSERT_TRUE(panel.started());
    const HWND window = [&] {
        HWND found = nullptr;
        wine_test::pump_until([&] { return (found = window_of(panel.id(), L"OrvellaWindow", false)) != nullptr; }, 20s);
        return found;
    }();
    ASSERT_NE(window, nullptr);

    // The pop-up opens at the position in the client area, and the first item is chosen.
    ASSERT_TRUE(reached(panel, "popup"));
    HWND menu = wait_for_menu(panel);
    ASSERT_NE(menu, nullptr) << "no pop-up menu of the panel appeared; log:\n" << ::testing::PrintToString(panel.log());
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    RECT at{};
    GetWindowRect(menu, &at);
    const double scale = GetDpiForWindow(window) / 96.0;
    EXPECT_EQ(at.left, origin.x + std::lround(10 * scale));
    EXPECT_EQ(at.top, origin.y + std::lround(20 * scale));
    press(menu, {VK_DOWN, VK_RETURN});
    go_on(panel, L"chose-popup");

    // F10 opens the window menu at the client area's top-left corner; the check item is chosen.
    ASSERT_TRUE(reached(panel, "window-menu"));
    menu = wait_for_menu(panel);
    ASSERT_NE(menu, nullptr) << "F10 opened no window menu";
    GetWindowRect(menu, &at);
    EXPECT_EQ(at.left, origin.x);
    EXPECT_EQ(at.top, origin.y);
    press(menu, {VK_DOWN, VK_DOWN, VK_RETURN});
    go_on(panel, L"chose-window-menu");

    // The tray icon is in the notification area; its callback messages become the page's events.
    ASSERT_TRUE(reached(panel, "tray"));
    const HWND tray = window_of(panel.id(), host::win32::kTrayWindowClass, false);
    ASSERT_NE(tray, nullptr);
    EXPECT_TRUE(wine_test::tray_holds_icon(tray, 1));
    SendMessageW(tray, host::win32::kTrayCallbackMessage, MAKEWPARAM(100, 200), MAKELPARAM(WM_LBUTTONUP, 1));
    wine_test::pump_for(300ms);
    EXPECT_EQ(window_of(panel.id(), L"#32768", true), nullptr) << "menuOnLeftClick is off: no menu on a left click";
    SendMessageW(tray, host::win32::kTrayCallbackMessage, MAKEWPARAM(100, 200), MAKELPARAM(WM_CONTEXTMENU, 1));
    menu = wait_for_menu(panel);
    ASSERT_NE(menu, nullptr) << "the tray's menu did not open";
    press(menu, {VK_DOWN, VK_RETURN});
    wine_test::pump_for(300ms);
    go_on(panel, L"clicked-tray");

    ASSERT_TRUE(reached(panel, "removed"));
    EXPECT_FALSE(wine_test::tray_holds_icon(tray, 1)) << "tray.remove_by_id left the icon behind";
    go_on(panel, L"checked-removed");
    ASSERT_TRUE(reached(panel, "tray-again"));
    EXPECT_TRUE(wine_test::tray_holds_icon(tray, 1));
    go_on(panel, L"checked-again");

    const auto code = panel.wait_exit(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0u) << panel.standard_error();
    EXPECT_FALSE(wine_test::tray_holds_icon(tray, 1)) << "the icon outlived the program";

    const auto log = panel.log();
    for (const char* step : {"await chose-popup done", "await chose-window-menu done", "await clicked-tray done"})
        EXPECT_GE(panel.find(step), 0) << step;
    // Every call was answered (the pop-up's at once, before its menu was chosen from).
    for (int id = 1; id <= 11; ++id)
        EXPECT_EQ(count_lines(log, "PostWebMessageAsJson \"" + std::to_string(id) + "\\n{\\\"ok\\\":true"), 1) << id;
    EXPECT_LT(panel.find("PostWebMessageAsJson \"7\\n"), panel.find("mark popup"));
    EXPECT_EQ(count_lines(log, "key 121 2 handled="), 2);
    EXPECT_LT(panel.find("key 121 2 handled=0"), panel.find("key 121 2 handled=1"));
    // The window menu is no bar: the client area keeps its size.
    std::vector<std::string> sizes;
    for (const std::string& line : log)
        if (line.rfind("client-size ", 0) == 0)
            sizes.push_back(line);
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[0], sizes[1]);

    // The delivery script carries "<event>,<listener ids>,()=>(<payload>)" after the document's token.
    EXPECT_EQ(count_lines(log, "\"orvella://menu\",[5],()=>({\"id\":\"open\",\"rid\":1})"), 2)
        << "the pop-up's and the tray menu's choice";
    EXPECT_EQ(count_lines(log, "\"orvella://menu\",[5],()=>({\"id\":\"wrap\",\"rid\":2})"), 1);
    EXPECT_EQ(count_lines(log, "\"orvella://menu\",[5],()=>({\"id\":\"off\""), 0);
    EXPECT_EQ(count_lines(log, "\"orvella://tray\",[6],()=>({\"button\":\"left\",\"id\":\"t1\",\"position\":{\"x\":100,"
                               "\"y\":200},\"rid\":5,\"type\":\"click\"})"),
              1);
}

bool set_clipboard_text(const std::wstring& text)
{
    HWND owner = wine_test::create_plain_window(L"clipboard owner");
    bool done = false;
    if (OpenClipboard(owner)) {
        EmptyClipboard();
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
        if (memory != nullptr) {
            std::copy(text.c_str(), text.c_str() + text.size() + 1, static_cast<wchar_t*>(GlobalLock(memory)));
            GlobalUnlock(memory);
            done = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
        }
        CloseClipboard();
    }
    DestroyWindow(owner);
    return done;
}

// Predefined editing items run their command in the page; F10 that reaches the window itself
// opens the window menu too, and a closed window menu no longer takes F10.
TEST(PanelMenus, EditingItemsRunInThePage)
{
    wine_test::PanelOptions options;
    options.script = {
        message(1, "event.listen", {{"event", "orvella://menu"}, {"handler", 5}}),
        message(2, "menu.new", {{"kind", "Predefined"}, {"item", "Copy"}, {"id", "copy"}}),
        message(3, "menu.new", {{"kind", "Predefined"}, {"item", "Paste"}, {"id", "paste"}}),
        message(4, "menu.new", {{"kind", "Menu"}, {"items", {1, 2}}}),
        message(5, "menu.set_as_window_menu", {{"rid", 3}}),
        "mark window-key",
        "await chose-copy",
        "wait 300",
        message(6, "menu.popup", {{"rid", 3}}),
        "mark popup",
        "await chose-paste",
        "wait 300",
        message(7, "resources.close", {{"rid", 3}}),
        "key 121 2",
        "close",
    };
    StagedPanel panel(options);
    ASSERT_TRUE(panel.started());
    ASSERT_TRUE(reached(panel, "window-key"));
    const HWND window = window_of(panel.id(), L"OrvellaWindow", false);
    ASSERT_NE(window, nullptr);
    SendMessageW(window, WM_SYSKEYDOWN, VK_F10, 0);
    HWND menu = wait_for_menu(panel);
    ASSERT_NE(menu, nullptr) << "F10 in the window opened no menu";
    press(menu, {VK_DOWN, VK_RETURN});
    go_on(panel, L"chose-copy");

    ASSERT_TRUE(reached(panel, "popup"));
    ASSERT_TRUE(set_clipboard_text(L"hi \"there\" & \u2603"));
    menu = wait_for_menu(panel);
    ASSERT_NE(menu, nullptr);
    press(menu, {VK_DOWN, VK_DOWN, VK_RETURN});
    wine_test::pump_for(300ms);
    go_on(panel, L"chose-paste");

    const auto code = panel.wait_exit(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0u) << panel.standard_error();
    const auto log = panel.log();
    EXPECT_EQ(count_lines(log, "ExecuteScript document.execCommand('copy')"), 1);
    EXPECT_EQ(count_lines(log, "ExecuteScript document.execCommand('insertText',false,\"hi \\\"there\\\" & \u2603\")"), 1)
        << ::testing::PrintToString(log);
    EXPECT_EQ(count_lines(log, "\"orvella://menu\",[5],()=>({\"id\":\"copy\",\"rid\":1})"), 1);
    EXPECT_EQ(count_lines(log, "\"orvella://menu\",[5],()=>({\"id\":\"paste\",\"rid\":2})"), 1);
    EXPECT_GE(panel.find("key 121 2 handled=0"), 0) << "the closed menu still took F10";
}

}  // namespace
}  // namespace orvella

// The Win32 menu builder and the tray icons under Wine, in this process: what the HMENU holds for
// a view, the item images, the texts, and the notification-area icons with their messages.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "host/host_texts.h"
#include "host/win32/win32_menus.h"
#include "host/win32/win32_tray.h"
#include "wine/support/wine_support.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;
using host::Accelerator;
using host::MenuKind;
using host::MenuView;
using host::PredefinedItem;
using host::RgbaImage;
using host::win32::NativeMenu;

MenuView item(std::uint64_t rid, MenuKind kind, std::string text, bool enabled = true, bool checked = false)
{
    MenuView view;
    view.rid = rid;
    view.kind = kind;
    view.text = std::move(text);
    view.enabled = enabled;
    view.checked = checked;
    return view;
}

RgbaImage solid(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> rgba)
{
    RgbaImage image{width, height, {}};
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
        image.rgba.insert(image.rgba.end(), rgba.begin(), rgba.end());
    return image;
}

struct ItemInfo {
    UINT type = 0;
    UINT state = 0;
    UINT id = 0;
    HMENU submenu = nullptr;
    HBITMAP bitmap = nullptr;
    std::wstring text;
};
ItemInfo info_at(HMENU menu, UINT position)
{
    wchar_t text[4096] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_BITMAP | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = std::size(text);
    EXPECT_TRUE(GetMenuItemInfoW(menu, position, TRUE, &info)) << position;
    return {info.fType, info.fState, info.wID, info.hSubMenu, info.hbmpItem, text};
}

TEST(NativeMenu, HoldsWhatTheViewSays)
{
    const RgbaImage icon = solid(3, 1, {255, 0, 0, 255});
    MenuView root = item(1, MenuKind::Menu, "");
    MenuView open = item(11, MenuKind::Item, "&Open_ file");
    open.accelerator = Accelerator{.control = true, .shift = true, .key = "K"};
    root.items.push_back(open);
    root.items.push_back(item(12, MenuKind::Check, "Wrap", true, true));
    root.items.push_back(item(13, MenuKind::Check, "Off", false, false));
    MenuView separator = item(14, MenuKind::Predefined, "");
    separator.predefined = PredefinedItem::Separator;
    root.items.push_back(separator);
    MenuView sub = item(15, MenuKind::Submenu, "More");
    sub.items.push_back(item(16, MenuKind::Item, "Inner\tx\ny"));
    root.items.push_back(sub);
    MenuView with_icon = item(17, MenuKind::Icon, "Red");
    with_icon.icon = &icon;
    root.items.push_back(with_icon);
    MenuView copy = item(18, MenuKind::Predefined, "Copy");
    copy.predefined = PredefinedItem::Copy;
    root.items.push_back(copy);

    auto menu = NativeMenu::build(root, 16);
    ASSERT_NE(menu->handle(), nullptr);
    ASSERT_EQ(GetMenuItemCount(menu->handle()), 7);

    const ItemInfo first = info_at(menu->handle(), 0);
    EXPECT_EQ(first.text, L"&&Open_ file\tCtrl+Shift+K");
    EXPECT_EQ(first.state & (MFS_DISABLED | MFS_CHECKED), 0u);
    EXPECT_EQ(menu->item_of(first.id), 11u);

    const ItemInfo checked = info_at(menu->handle(), 1);
    EXPECT_TRUE(checked.state & MFS_CHECKED);
    EXPECT_EQ(menu->item_of(checked.id), 12u);
    const ItemInfo disabled = info_at(menu->handle(), 2);
    EXPECT_TRUE(disabled.state & MFS_DISABLED);
    EXPECT_FALSE(disabled.state & MFS_CHECKED);
    EXPECT_TRUE(info_at(menu->handle(), 3).type & MFT_SEPARATOR);

    const ItemInfo more = info_at(menu->handle(), 4);
    ASSERT_NE(more.submenu, nullptr);
    EXPECT_EQ(more.text, L"More");
    const ItemInfo inner = info_at(more.submenu, 0);
    EXPECT_EQ(inner.text, L"Inner x y") << "a tab or line break in the page's text is no layout";
    EXPECT_EQ(menu->item_of(inner.id), 16u);

    const ItemInfo red = info_at(menu->handle(), 5);
    ASSERT_NE(red.bitmap, nullptr);
    BITMAP bitmap{};
    ASSERT_TRUE(GetObjectW(red.bitmap, sizeof bitmap, &bitmap));
    EXPECT_EQ(bitmap.bmWidth, 16);
    EXPECT_EQ(bitmap.bmHeight, 16);
    EXPECT_EQ(bitmap.bmBitsPixel, 32);
    EXPECT_EQ(menu->item_of(info_at(menu->handle(), 6).id), 18u);

    // Ids are the menu's own: nothing else maps to an item.
    EXPECT_FALSE(menu->item_of(0).has_value());
    EXPECT_FALSE(menu->item_of(8).has_value());
}

TEST(NativeMenu, ThousandsOfItemsLongTextsAndDeepNesting)
{
    MenuView root = item(1, MenuKind::Menu, "");
    const std::string long_text(1024, '&');
    for (std::uint64_t i = 0; i < 3000; ++i)
        root.items.push_back(item(100000 + i, MenuKind::Item, i == 0 ? long_text : "item " + std::to_string(i)));
    MenuView* level = &root;
    for (std::uint64_t depth = 0; depth < host::kMaxMenuDepth + 2; ++depth) {
        level->items.push_back(item(900 + depth, MenuKind::Submenu, "level"));
        level = &level->items.back();
    }
    level->items.push_back(item(999, MenuKind::Item, "deepest"));

    auto menu = NativeMenu::build(root, 16);
    ASSERT_EQ(GetMenuItemCount(menu->handle()), 3001);
    EXPECT_EQ(info_at(menu->handle(), 0).text, std::wstring(2048, L'&'));
    for (UINT position : {1u, 1499u, 2999u}) {
        const ItemInfo at = info_at(menu->handle(), position);
        EXPECT_EQ(menu->item_of(at.id), 100000 + position) << "a 16-bit id maps back to the full resource id";
    }
    // The nesting ends at the depth a menu may have, whatever the view holds.
    HMENU submenu = info_at(menu->handle(), 3000).submenu;
    std::size_t depth = 1;
    while (submenu != nullptr && GetMenuItemCount(submenu) > 0) {
        submenu = info_at(submenu, 0).submenu;
        ++depth;
    }
    EXPECT_EQ(depth, host::kMaxMenuDepth);
}

TEST(MenuText, ShowsThePagesTextLiterally)
{
    const struct {
        std::string text;
        std::optional<Accelerator> accelerator;
        std::wstring expected;
    } cases[] = {
        {"Save & quit", std::nullopt, L"Save && quit"},
        {"&&", std::nullopt, L"&&&&"},
        {"a\tb\r\nc\x7f", std::nullopt, L"a b  c "},
        {"Zażółć 😀", std::nullopt, L"Zażółć 😀"},
        {"Find", Accelerator{.alt = true, .key = "F4"}, L"Find\tAlt+F4"},
        {"\xff\xfe", std::nullopt, L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host::win32::menu_item_text(c.text, c.accelerator), c.expected) << c.text;
}

TEST(MenuImages, OddSizesFitTheSquareWithoutDarkEdges)
{
    using host::win32::fit_square;
    const auto pixel = [](const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = &image.rgba[(std::size_t{y} * image.width + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    // One pixel grows to the whole square.
    const RgbaImage dot = fit_square(solid(1, 1, {10, 20, 30, 255}), 16);
    ASSERT_EQ(dot.width, 16u);
    EXPECT_EQ(pixel(dot, 0, 0), (std::array<int, 4>{10, 20, 30, 255}));
    EXPECT_EQ(pixel(dot, 15, 15), (std::array<int, 4>{10, 20, 30, 255}));
    // A long strip keeps its aspect: one row in the middle, transparent around it.
    const RgbaImage strip = fit_square(solid(16384, 1, {0, 255, 0, 255}), 16);
    EXPECT_EQ(pixel(strip, 0, 0)[3], 0);
    EXPECT_EQ(pixel(strip, 0, 7), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_EQ(pixel(strip, 15, 7), (std::array<int, 4>{0, 255, 0, 255}));
    // Transparent neighbours lower the alpha, never the colour.
    RgbaImage quarter = solid(2, 2, {0, 0, 0, 0});
    quarter.rgba[0] = quarter.rgba[1] = quarter.rgba[2] = quarter.rgba[3] = 255;
    EXPECT_EQ(pixel(fit_square(quarter, 1), 0, 0), (std::array<int, 4>{255, 255, 255, 63}));
    // Pixels that do not match the size, or no pixels at all: transparent, no read past the end.
    EXPECT_EQ(pixel(fit_square(RgbaImage{4, 4, {1, 2, 3}}, 8), 4, 4)[3], 0);
    EXPECT_EQ(pixel(fit_square(RgbaImage{}, 8), 0, 0)[3], 0);

    // The menu's bitmap is premultiplied BGRA, the icon keeps the side.
    HBITMAP bitmap = host::win32::menu_bitmap(solid(1, 1, {200, 100, 50, 128}), 4);
    ASSERT_NE(bitmap, nullptr);
    DIBSECTION section{};
    ASSERT_EQ(GetObjectW(bitmap, sizeof section, &section), int(sizeof section));
    const auto* bgra = static_cast<const std::uint8_t*>(section.dsBm.bmBits);
    EXPECT_EQ((std::array<int, 4>{bgra[0], bgra[1], bgra[2], bgra[3]}), (std::array<int, 4>{25, 50, 100, 128}));
    DeleteObject(bitmap);
    HICON icon = host::win32::icon_from_image(solid(7, 300, {1, 2, 3, 255}), 24);
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP color{};
    GetObjectW(info.hbmColor, sizeof color, &color);
    EXPECT_EQ(color.bmWidth, 24);
    EXPECT_EQ(color.bmHeight, 24);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
}

TEST(TrayTooltip, FitsTheFieldWithoutSplittingACharacter)
{
    EXPECT_EQ(host::win32::tray_tooltip("short"), L"short");
    EXPECT_EQ(host::win32::tray_tooltip(std::string(500, 'x')), std::wstring(127, L'x'));
    // The emoji's two units would be 127 and 128: it goes whole.
    EXPECT_EQ(host::win32::tray_tooltip(std::string(126, 'x') + "😀"), std::wstring(126, L'x'));
    EXPECT_EQ(host::win32::tray_tooltip(std::string(125, 'x') + "😀"), std::wstring(125, L'x') + L"😀");
}

struct Recorded {
    std::vector<std::pair<std::uint64_t, host::TrayClick>> clicks;
    std::vector<std::uint64_t> chosen;
    std::vector<std::string> chosen_windows;  // a tray menu's choice names no window
};

std::unique_ptr<host::win32::Win32Tray> make_tray(Recorded& recorded)
{
    host::MenuEvents events;
    events.clicked = [&recorded](std::uint64_t rid, const host::TrayClick& click) { recorded.clicks.emplace_back(rid, click); };
    events.chosen = [&recorded](std::uint64_t item, std::string window) {
        recorded.chosen.push_back(item);
        recorded.chosen_windows.push_back(std::move(window));
    };
    auto tray = host::win32::Win32Tray::create({std::move(events)}, LoadIconW(nullptr, IDI_APPLICATION));
    EXPECT_TRUE(tray) << tray.error();
    return tray ? std::move(tray.value()) : nullptr;
}

TEST(Win32Tray, IconsAreAddedChangedAndDeletedWithTheirOwner)
{
    Recorded recorded;
    auto tray = make_tray(recorded);
    ASSERT_NE(tray, nullptr);
    const RgbaImage odd = solid(5, 300, {0, 0, 255, 200});
    host::TrayView first;
    first.rid = 41;
    first.tooltip = std::string(400, 't');
    first.icon = &odd;
    ASSERT_TRUE(tray->show(first));
    host::TrayView second;
    second.rid = 42;  // the program's own icon
    ASSERT_TRUE(tray->show(second));
    const HWND window = tray->window();
    const UINT first_id = tray->icon_id(41).value();
    const UINT second_id = tray->icon_id(42).value();
    EXPECT_NE(first_id, second_id);
    EXPECT_TRUE(wine_test::tray_holds_icon(window, first_id));
    EXPECT_TRUE(wine_test::tray_holds_icon(window, second_id));

    first.tooltip = "changed";
    ASSERT_TRUE(tray->show(first));
    EXPECT_EQ(tray->icon_id(41), first_id) << "an update modifies the icon in place";

    tray->remove(41);
    EXPECT_FALSE(wine_test::tray_holds_icon(window, first_id));
    EXPECT_TRUE(wine_test::tray_holds_icon(window, second_id));
    tray->remove(41);  // unknown by now: nothing

    // The shell made anew (its icons lost): TaskbarCreated adds them again.
    NOTIFYICONDATAW lost{};
    lost.cbSize = sizeof lost;
    lost.hWnd = window;
    lost.uID = second_id;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &lost));
    SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(wine_test::tray_holds_icon(window, second_id));

    tray.reset();
    EXPECT_FALSE(wine_test::tray_holds_icon(window, second_id)) << "the icon outlived its owner";
}

TEST(Win32Tray, CallbackMessagesBecomeClicks)
{
    Recorded recorded;
    auto tray = make_tray(recorded);
    ASSERT_NE(tray, nullptr);
    host::TrayView view;
    view.rid = 7;
    ASSERT_TRUE(tray->show(view));
    const UINT id = tray->icon_id(7).value();
    const struct {
        UINT event;
        UINT id;
        bool reported;
        host::MouseButton button;
        bool double_click;
    } cases[] = {
        {WM_LBUTTONUP, id, true, host::MouseButton::Left, false},
        {WM_RBUTTONUP, id, true, host::MouseButton::Right, false},
        {WM_MBUTTONUP, id, true, host::MouseButton::Middle, false},
        {WM_LBUTTONDBLCLK, id, true, host::MouseButton::Left, true},
        {WM_MOUSEMOVE, id, false, {}, false},
        {WM_LBUTTONUP, id + 100, false, {}, false},  // an icon that is not ours
    };
    for (const auto& c : cases) {
        recorded.clicks.clear();
        SendMessageW(tray->window(), host::win32::kTrayCallbackMessage, MAKEWPARAM(-30, 40), MAKELPARAM(c.event, c.id));
        ASSERT_EQ(recorded.clicks.size(), c.reported ? 1u : 0u) << c.event;
        if (!c.reported)
            continue;
        const auto& [rid, click] = recorded.clicks.front();
        EXPECT_EQ(rid, 7u);
        EXPECT_EQ(click.button, c.button) << c.event;
        EXPECT_EQ(click.double_click, c.double_click) << c.event;
        EXPECT_EQ(click.x, -30);
        EXPECT_EQ(click.y, 40);
    }
}

// The visible pop-up menu of this process, if one is open.
HWND open_menu_window(DWORD process)
{
    struct Search {
        DWORD process;
        HWND found;
    } search{process, nullptr};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            wchar_t name[16] = {};
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == s->process && GetClassNameW(window, name, 16) && std::wstring(name) == L"#32768"
                && IsWindowVisible(window)) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Chooses the second item of the open menu by keyboard, from a timer that runs inside the menu's loop.
void CALLBACK choose_second_item(HWND, UINT, UINT_PTR timer, DWORD) noexcept
{
    if (HWND menu = open_menu_window(GetCurrentProcessId())) {
        KillTimer(nullptr, timer);
        for (WPARAM key : {VK_DOWN, VK_DOWN, VK_RETURN})
            PostMessageW(menu, WM_KEYDOWN, key, 0);
    }
}

TEST(Win32Tray, ALeftClickOpensTheMenuAndTheChoiceComesBack)
{
    Recorded recorded;
    auto tray = make_tray(recorded);
    ASSERT_NE(tray, nullptr);
    host::TrayView view;
    view.rid = 9;
    view.menu = item(50, MenuKind::Menu, "");
    view.menu->items.push_back(item(51, MenuKind::Item, "First"));
    MenuView separator = item(52, MenuKind::Predefined, "");
    separator.predefined = PredefinedItem::Separator;
    view.menu->items.push_back(separator);
    view.menu->items.push_back(item(53, MenuKind::Item, "Second"));
    ASSERT_TRUE(tray->show(view));
    const UINT id = tray->icon_id(9).value();

    const UINT_PTR timer = SetTimer(nullptr, 0, 50, &choose_second_item);
    SendMessageW(tray->window(), host::win32::kTrayCallbackMessage, MAKEWPARAM(20, 20), MAKELPARAM(WM_LBUTTONUP, id));
    EXPECT_TRUE(wine_test::pump_until([&] { return !recorded.chosen.empty(); }, 10s));
    KillTimer(nullptr, timer);
    EXPECT_EQ(recorded.chosen, (std::vector<std::uint64_t>{53}));
    EXPECT_EQ(recorded.chosen_windows, (std::vector<std::string>{""}));
    ASSERT_EQ(recorded.clicks.size(), 1u);

    // Without menuOnLeftClick a left click is only reported; a right click's menu request opens it.
    view.menu_on_left_click = false;
    ASSERT_TRUE(tray->show(view));
    recorded = {};
    SendMessageW(tray->window(), host::win32::kTrayCallbackMessage, MAKEWPARAM(20, 20), MAKELPARAM(WM_LBUTTONUP, id));
    wine_test::pump_for(300ms);
    EXPECT_EQ(open_menu_window(GetCurrentProcessId()), nullptr);
    EXPECT_EQ(recorded.clicks.size(), 1u);
    const UINT_PTR again = SetTimer(nullptr, 0, 50, &choose_second_item);
    SendMessageW(tray->window(), host::win32::kTrayCallbackMessage, MAKEWPARAM(20, 20), MAKELPARAM(WM_CONTEXTMENU, id));
    EXPECT_TRUE(wine_test::pump_until([&] { return !recorded.chosen.empty(); }, 10s));
    KillTimer(nullptr, again);
    EXPECT_EQ(recorded.chosen, (std::vector<std::uint64_t>{53}));
}

// The page's pop-up through the menus' hooks: refused for an unknown window and for a position no
// window has (the texts the GTK backend answers with), answered at once otherwise with the menu
// tracked after; the choice is reported with the window whose menu it was.
TEST(Win32Menus, PopupsAreCheckedAnsweredAtOnceAndTheirChoiceNamesTheWindow)
{
    HWND owner = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    std::vector<std::function<void()>> posted;
    std::vector<std::pair<std::uint64_t, std::string>> chosen;
    host::MenuEvents events;
    events.chosen = [&chosen](std::uint64_t item, std::string window) { chosen.emplace_back(item, std::move(window)); };
    host::win32::Win32Menus menus({[owner](std::string_view label) { return label == "main" ? owner : nullptr; },
                                   [&posted](std::function<void()> task) { posted.push_back(std::move(task)); },
                                   std::move(events)});
    MenuView menu = item(60, MenuKind::Menu, "");
    menu.items.push_back(item(61, MenuKind::Item, "First"));
    menu.items.push_back(item(62, MenuKind::Item, "Second"));

    const double inf = std::numeric_limits<double>::infinity();
    const std::string outside(host::kMenuPositionOutsideText);
    const struct {
        const char* window;
        std::optional<host::LogicalPoint> at;
        std::string error;
    } refused[] = {
        {"other", std::nullopt, host::window_not_found_text("other")},
        {"main", host::LogicalPoint{2e6, 0}, outside},
        {"main", host::LogicalPoint{0, -1e300}, outside},
        {"main", host::LogicalPoint{inf, 0}, outside},
        {"main", host::LogicalPoint{0, std::nan("")}, outside},
    };
    for (const auto& c : refused) {
        const Status status = menus.popup(c.window, menu, c.at);
        ASSERT_FALSE(status) << c.window;
        EXPECT_EQ(status.error(), c.error);
    }
    EXPECT_TRUE(posted.empty());

    ASSERT_TRUE(menus.popup("main", menu, host::LogicalPoint{10, 10}));
    ASSERT_EQ(posted.size(), 1u);  // not open yet: the page's call is answered first
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, &choose_second_item);
    posted.front()();
    KillTimer(nullptr, timer);
    MSG command{};
    ASSERT_TRUE(PeekMessageW(&command, owner, WM_COMMAND, WM_COMMAND, PM_REMOVE));
    EXPECT_TRUE(menus.command(owner, "main", LOWORD(command.wParam)));
    EXPECT_EQ(chosen, (std::vector<std::pair<std::uint64_t, std::string>>{{62, "main"}}));
    DestroyWindow(owner);
}

}  // namespace
}  // namespace orvella

// Menus and tray icons as the page builds them: the portable model, what a backend draws from it,
// and the seams to the platform's menus and notification-area icons.
#pragma once

//  The model lives in the host's ResourceTable (pages hold menus, items and tray icons by id);
//  a backend never keeps a pointer into it. It gets a view built for one call (MenuView,
//  TrayView), draws it, and reports what the user chose by the resource id of the item or tray
//  icon (HostCore::menu_item_activated, HostCore::tray_clicked). Ids that no longer name
//  anything are ignored there, so a late report of a closed menu does nothing.
//
//  A menu is a tree: an item sits in at most one menu, submenus nest at most kMaxMenuDepth
//  levels, so every walk over it is bounded whatever the page sends.

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "host/image.h"

namespace orvella::host {

inline constexpr std::size_t kMaxMenuDepth = 8;            // a menu and its nested submenus
inline constexpr std::size_t kMaxMenuText = 1024;          // bytes of an item's text, a tooltip, a title
inline constexpr std::string_view kMenuEvent = "orvella://menu";  // payload {id, rid}
inline constexpr std::string_view kTrayEvent = "orvella://tray";  // payload {id, rid, type, button, position}

// "Menu" is a root (pop-up, window menu, tray menu); the others are items of a menu.
enum class MenuKind { Menu, Submenu, Item, Check, Icon, Predefined };

// Items whose action the host carries out itself (beside telling the page).
enum class PredefinedItem { None, Separator, Copy, Cut, Paste, SelectAll, Undo, Redo, Minimize, CloseWindow };

// A key combination shown beside an item: "CmdOrCtrl+Shift+K", "Alt+F4", "Ctrl+Plus".
struct Accelerator {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    std::string key;  // canonical: "A".."Z", "0".."9", "F1".."F24", or a name such as "Enter", "Plus"

    bool operator==(const Accelerator&) const = default;
};
Result<Accelerator> parse_accelerator(std::string_view text);
// How the item shows it: "Ctrl+Shift+K".
std::string accelerator_text(const Accelerator& accelerator);

Result<MenuKind> parse_menu_kind(std::string_view name);
std::string_view menu_kind_name(MenuKind kind);
Result<PredefinedItem> parse_predefined_item(std::string_view name);
std::string_view predefined_item_name(PredefinedItem item);
// The text a predefined item shows when the page gives none.
std::string_view predefined_item_text(PredefinedItem item);

// A menu, submenu or item the page holds.
struct MenuNode {
    MenuKind kind = MenuKind::Item;
    std::string id;  // the page's name for it, sent back in the menu event
    std::string text;
    bool enabled = true;
    bool checked = false;  // Check items
    std::optional<Accelerator> accelerator;
    std::optional<RgbaImage> icon;  // Icon items: a copy of the image when it was set
    PredefinedItem predefined = PredefinedItem::None;
    std::vector<std::uint64_t> items;  // Menu and Submenu: resource ids, in order
    std::uint64_t parent = 0;          // the menu or submenu that holds it; 0: none
};

// A tray icon the page holds.
struct TrayIcon {
    std::string id;
    std::optional<RgbaImage> icon;
    std::uint64_t menu = 0;  // a Menu resource; 0: none
    std::optional<std::string> tooltip;
    std::optional<std::string> title;
    bool visible = true;
    bool menu_on_left_click = true;
    bool icon_as_template = false;  // kept for the page; no platform here draws template icons
    std::optional<std::string> temp_dir;  // where a backend may write the icon's file
};

// What a backend draws: one item with everything it shows. Pointers are valid for the call.
struct MenuView {
    std::uint64_t rid = 0;
    MenuKind kind = MenuKind::Menu;
    PredefinedItem predefined = PredefinedItem::None;
    std::string text;  // predefined items: the page's text or the default
    bool enabled = true;
    bool checked = false;
    std::optional<Accelerator> accelerator;
    const RgbaImage* icon = nullptr;
    std::vector<MenuView> items;  // Menu and Submenu

    bool separator() const { return predefined == PredefinedItem::Separator; }
};

struct TrayView {
    std::uint64_t rid = 0;
    std::string id;
    const RgbaImage* icon = nullptr;  // null: the program's own icon
    std::optional<MenuView> menu;
    std::string tooltip;
    std::string title;
    bool visible = true;
    bool menu_on_left_click = true;
    std::string temp_dir;  // empty: the backend's own choice
};

// A position in a window's client area, logical pixels.
struct LogicalPoint {
    double x = 0;
    double y = 0;
};

// Whether a menu position can be a coordinate of a window: finite and within a million logical
// pixels either way. The page's arguments are checked against the same bound; each backend
// checks again before it converts the position to its toolkit's integers.
inline constexpr double kMaxMenuPosition = 1e6;
inline bool menu_position_in_range(const LogicalPoint& point)
{
    return std::isfinite(point.x) && std::isfinite(point.y) && std::abs(point.x) <= kMaxMenuPosition
           && std::abs(point.y) <= kMaxMenuPosition;
}

enum class MouseButton { Left, Right, Middle };
std::string_view mouse_button_name(MouseButton button);

// A click on a tray icon, with the cursor's screen position in physical pixels.
struct TrayClick {
    MouseButton button = MouseButton::Left;
    bool double_click = false;
    std::int64_t x = 0;
    std::int64_t y = 0;
};

// What the platform's menus and tray icons report back, the one seam both backends' menus and
// tray take (HostCore::menu_events() binds it to the core). Called on the user-interface thread,
// never from inside a toolkit's menu loop that the page's call is still waiting on.
struct MenuEvents {
    // The user chose a menu item; `window` is the window whose menu it was, empty for the menu
    // of a tray icon.
    std::function<void(std::uint64_t item, std::string window)> chosen;
    // A tray icon was clicked.
    std::function<void(std::uint64_t tray, const TrayClick& click)> clicked;
};

// The platform's menus. Called on the user-interface thread.
class MenuBackend {
public:
    virtual ~MenuBackend() = default;
    // Shows the menu as a pop-up over the window, at the position or else at the cursor, and
    // returns without waiting for a choice; the choice comes back as menu_item_activated.
    virtual Status popup(std::string_view window, const MenuView& menu, std::optional<LogicalPoint> at) = 0;
    // Makes the menu the window's menu (null removes it). The panel keeps its client area: the
    // window menu opens as a pop-up at the panel's top-left corner on F10, never as a bar.
    virtual Status set_window_menu(std::string_view window, const MenuView* menu) = 0;
};

// The platform's notification-area icons, by the tray resource's id.
class TrayBackend {
public:
    virtual ~TrayBackend() = default;
    // Creates the icon or brings it up to date with the view.
    virtual Status show(const TrayView& tray) = 0;
    // Takes the icon out of the notification area; nothing for an unknown id.
    virtual void remove(std::uint64_t rid) = 0;
};

}  // namespace orvella::host

// The page's menus as Win32 pop-up menus: HMENUs built from a MenuView, pop-ups tracked after
// the page's call has been answered, and the window menu opened by F10.
#pragma once

//  What this does, and where it differs from the other platform: docs/platform-parity.md.
//
//  Threading: user-interface thread only. A built menu lives as long as any holder: the window
//  that has it installed, or the pop-up being tracked, so a page that changes or closes a menu
//  while it is open never destroys the HMENU under the open menu.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "host/image.h"
#include "host/menus.h"

namespace orvella::host::win32 {

// An HMENU (with its submenus and item bitmaps) made from a view, and which item each command
// id stands for.
class NativeMenu {
public:
    // `icon_side`: the side in pixels of icon items' bitmaps.
    static std::shared_ptr<NativeMenu> build(const MenuView& view, int icon_side);
    ~NativeMenu();
    NativeMenu(const NativeMenu&) = delete;
    NativeMenu& operator=(const NativeMenu&) = delete;

    HMENU handle() const { return m_menu; }
    // The resource id of the item a command id stands for.
    std::optional<std::uint64_t> item_of(UINT command) const;

private:
    NativeMenu() = default;
    void append(HMENU into, const MenuView& item, int icon_side, std::size_t depth);

    HMENU m_menu = nullptr;
    std::vector<std::uint64_t> m_items;  // command id - 1 -> item
    std::vector<HBITMAP> m_bitmaps;
};

// How an item's text is written for the menu: '&' doubled so it shows literally, control
// characters (a tab among them) as spaces, then the accelerator's text after a tab.
std::wstring menu_item_text(std::string_view text, const std::optional<Accelerator>& accelerator);

// The image scaled to fit a square of `side` pixels (aspect kept, centred, transparent around),
// each target pixel the average of the source pixels it covers. RGBA, not premultiplied.
RgbaImage fit_square(const RgbaImage& image, int side);
// A 32-bit top-down DIB section with premultiplied alpha, as menus draw item bitmaps.
HBITMAP menu_bitmap(const RgbaImage& image, int side);
// An icon of `side` pixels; null when it cannot be made. The caller owns it (DestroyIcon).
HICON icon_from_image(const RgbaImage& image, int side);

class Win32Menus final : public MenuBackend {
public:
    struct Hooks {
        std::function<HWND(std::string_view)> window;     // the window of a label, or null
        std::function<void(std::function<void()>)> post;  // runs a task after this message
        MenuEvents events;                                // the user's choices go there
    };
    explicit Win32Menus(Hooks hooks) : m_hooks(std::move(hooks)) {}

    Status popup(std::string_view window, const MenuView& menu, std::optional<LogicalPoint> at) override;
    Status set_window_menu(std::string_view window, const MenuView* menu) override;

    // F10 in the window: opens its window menu at the client area's top-left corner (after
    // this message). False when the window has no menu installed.
    bool open_window_menu(std::string_view window);
    // WM_COMMAND from a menu of `owner`: the item of the menu tracked there last. False when
    // the id names no item of it.
    bool command(HWND owner, std::string_view window, UINT command);
    // Forgets what belonged to a window that is gone.
    void window_destroyed(HWND owner, std::string_view window);

private:
    void track(std::string window, std::shared_ptr<NativeMenu> menu, std::optional<POINT> client_point);

    Hooks m_hooks;
    std::map<std::string, std::shared_ptr<NativeMenu>, std::less<>> m_window_menus;
    std::map<HWND, std::shared_ptr<NativeMenu>> m_tracked;  // the last pop-up of each owner
    bool m_tracking = false;
};

// Tracks `menu` as a pop-up owned by `owner` at the screen point; the choice is posted to the
// owner as WM_COMMAND. Returns when the menu closes.
void track_popup(HWND owner, const NativeMenu& menu, POINT screen);

}  // namespace orvella::host::win32

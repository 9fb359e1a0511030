// The page's tray icons as Win32 notification-area icons (Shell_NotifyIconW), with a hidden
// window of their own that receives their clicks and their menus' commands.
#pragma once

//  What this does, and where it differs from the other platform: docs/platform-parity.md.
//
//  The window is a hidden top-level window, not a message-only one: message-only windows get
//  no broadcasts, and TaskbarCreated is one.
//
//  Threading: user-interface thread only.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "host/menus.h"
#include "host/win32/win32_menus.h"

namespace orvella::host::win32 {

inline constexpr wchar_t kTrayWindowClass[] = L"OrvellaTray";
// The message the shell sends the tray window about its icons (NOTIFYICON_VERSION_4 layout:
// LOWORD(lParam) the event, HIWORD(lParam) the icon's id, wParam the cursor's screen position).
inline constexpr UINT kTrayCallbackMessage = WM_APP + 20;

// The tooltip as the notification area's field holds it: at most 127 UTF-16 units, a surrogate
// pair never cut in half.
std::wstring tray_tooltip(std::string_view text);

class Win32Tray final : public TrayBackend {
public:
    struct Hooks {
        // Clicks on the icons, and choices in their menus (reported with no window).
        MenuEvents events;
    };
    // Makes the hidden window; `default_icon` (owned by the caller, may be null) stands in for
    // icons the page gives none.
    static Result<std::unique_ptr<Win32Tray>> create(Hooks hooks, HICON default_icon);
    ~Win32Tray() override;
    Win32Tray(const Win32Tray&) = delete;
    Win32Tray& operator=(const Win32Tray&) = delete;

    Status show(const TrayView& tray) override;
    void remove(std::uint64_t rid) override;

    HWND window() const { return m_window; }
    // The icon's id (uID) in the notification area, for the tray resource.
    std::optional<UINT> icon_id(std::uint64_t rid) const;

private:
    struct Icon {
        UINT id = 0;
        HICON icon = nullptr;  // ours; null: the default icon
        std::wstring tooltip;
        std::shared_ptr<NativeMenu> menu;
        bool menu_on_left_click = true;
    };
    Win32Tray(Hooks hooks, HICON default_icon) : m_hooks(std::move(hooks)), m_default_icon(default_icon) {}
    bool notify(DWORD action, const Icon& icon) const;
    void add_again();
    void on_callback(WPARAM wparam, LPARAM lparam);
    void track_menu(UINT id, POINT screen);
    std::optional<std::uint64_t> rid_of(UINT id) const;
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

    Hooks m_hooks;
    HICON m_default_icon = nullptr;
    HWND m_window = nullptr;
    UINT m_taskbar_created = 0;
    std::map<std::uint64_t, Icon> m_icons;  // by tray resource id
    std::shared_ptr<NativeMenu> m_tracked;  // the menu tracked last: its WM_COMMAND comes after
    bool m_tracking = false;
};

}  // namespace orvella::host::win32

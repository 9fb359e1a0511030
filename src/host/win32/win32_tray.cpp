// The page's tray icons as Win32 notification-area icons.
#include "host/win32/win32_tray.h"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cwchar>

#include "platform/win32/utf16.h"

namespace orvella::host::win32 {
namespace {

// Keeps one table entry per tray resource in step with the notification area, and turns what the
// shell reports about an icon into click and choice events. show() commits an entry once the shell
// has accepted it. Shell messages reach window_proc, then on_callback, which looks up the entry by
// its 16-bit id, reports the click and, where a menu is due, posts kTrackMenu to the same window.
// track_menu then runs the pop-up, and the choice arrives later as WM_COMMAND, resolved against
// the menu tracked last.
constexpr UINT kTrackMenu = WM_APP + 21;  // wParam: icon id; lParam: screen position
// One unit of the field is kept back for the terminating null.
constexpr std::size_t kTooltipUnits = std::size(NOTIFYICONDATAW{}.szTip) - 1;

}  // namespace

// Text that cannot be converted gives an empty tooltip, not an error.
std::wstring tray_tooltip(std::string_view text)
{
    std::wstring tooltip = platform::win32::to_utf16(text).value_or(std::wstring());
    if (tooltip.size() > kTooltipUnits) {
        // With 130 units and a high surrogate at index 126, the cut moves from 127 to 126 and the
        // whole pair goes.
        std::size_t cut = kTooltipUnits;
        if (tooltip[cut - 1] >= 0xD800 && tooltip[cut - 1] <= 0xDBFF)
            --cut;  // the high half of a pair whose low half would be cut off
        tooltip.resize(cut);
    }
    return tooltip;
}

Result<std::unique_ptr<Win32Tray>> Win32Tray::create(Hooks hooks, HICON default_icon)
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &window_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = kTrayWindowClass;
    // The class outlives a tray object, so finding it already registered counts as success.
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return fail("cannot register the tray window class: " + platform::win32::system_error_text(GetLastError()));
    std::unique_ptr<Win32Tray> tray(new Win32Tray(std::move(hooks), default_icon));
    // Never shown; top-level so that the TaskbarCreated broadcast reaches it.
    tray->m_window = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                     instance, nullptr);
    if (!tray->m_window)
        return fail("cannot create the tray window: " + platform::win32::system_error_text(GetLastError()));
    // Set only after creation: messages sent while the window is being made find null and get
    // default handling. The heap object keeps its address when the unique_ptr moves, so the raw
    // pointer stays good.
    SetWindowLongPtrW(tray->m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray.get()));
    tray->m_taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    return tray;
}

Win32Tray::~Win32Tray()
{
    // Icons go before the window, because the shell identifies each by window handle and id. The
    // default icon is left to its owner.
    for (auto& [rid, icon] : m_icons) {
        notify(NIM_DELETE, icon);
        if (icon.icon)
            DestroyIcon(icon.icon);
    }
    m_icons.clear();
    if (m_window) {
        // Cleared first, so messages sent during destruction no longer reach this half-destroyed
        // object.
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
    }
}

// Returns the outcome of the action itself; a failed NIM_SETVERSION is not reported. Deleting
// needs only the window and id.
bool Win32Tray::notify(DWORD action, const Icon& icon) const
{
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = m_window;
    data.uID = icon.id;
    if (action == NIM_ADD || action == NIM_MODIFY) {
        // Under version 4 the shell shows the standard tooltip only if NIF_SHOWTIP is set.
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
        data.uCallbackMessage = kTrayCallbackMessage;
        data.hIcon = icon.icon ? icon.icon : m_default_icon;
        std::wmemcpy(data.szTip, icon.tooltip.c_str(), std::min(icon.tooltip.size(), kTooltipUnits));
    }
    if (!Shell_NotifyIconW(action, &data))
        return false;
    // The version belongs to the added icon, so each add, including one after a shell restart,
    // must set it again; on_callback relies on that message layout.
    if (action == NIM_ADD) {
        data.uVersion = NOTIFYICON_VERSION_4;
        Shell_NotifyIconW(NIM_SETVERSION, &data);
    }
    return true;
}

Status Win32Tray::show(const TrayView& tray)
{
    const auto existing = m_icons.find(tray.rid);
    const bool added = existing != m_icons.end();
    Icon next;
    if (added) {
        // Keeping the id makes the shell update the same icon instead of adding a second one.
        next.id = existing->second.id;
    } else {
        // Version 4 reports the id in 16 bits: the smallest one free.
        UINT id = 1;
        // With ids 1 and 3 taken, this stops at 2. Zero is not handed out.
        while (id <= 0xFFFF && rid_of(id))
            ++id;
        if (id > 0xFFFF)
            return fail("too many tray icons");
        next.id = id;
    }
    const int side = GetSystemMetrics(SM_CXSMICON);
    if (tray.icon != nullptr)
        next.icon = icon_from_image(*tray.icon, side > 0 ? side : 16);
    next.tooltip = tray_tooltip(tray.tooltip);
    if (tray.menu)
        next.menu = NativeMenu::build(*tray.menu, side > 0 ? side : 16);
    next.menu_on_left_click = tray.menu_on_left_click;

    // An icon the shell lost (it restarted before TaskbarCreated came) is added anew.
    const bool shown = added ? notify(NIM_MODIFY, next) || notify(NIM_ADD, next) : notify(NIM_ADD, next);
    if (!shown) {
        // Read before DestroyIcon, which could overwrite it. On this path the table still holds
        // the previous entry, if any.
        const DWORD error = GetLastError();
        if (next.icon)
            DestroyIcon(next.icon);
        return fail("the tray icon could not be shown in the notification area"
                    + (error ? ": " + platform::win32::system_error_text(error) : std::string()));
    }
    if (added) {
        if (existing->second.icon)
            DestroyIcon(existing->second.icon);  // the shell holds its own copy of the new one
        existing->second = std::move(next);
    } else {
        m_icons.emplace(tray.rid, std::move(next));
    }
    return {};
}

void Win32Tray::remove(std::uint64_t rid)
{
    const auto it = m_icons.find(rid);
    if (it == m_icons.end())
        return;
    notify(NIM_DELETE, it->second);
    if (it->second.icon)
        DestroyIcon(it->second.icon);
    m_icons.erase(it);
}

std::optional<UINT> Win32Tray::icon_id(std::uint64_t rid) const
{
    const auto it = m_icons.find(rid);
    if (it == m_icons.end())
        return std::nullopt;
    return it->second.id;
}

// The table is keyed by resource id while the shell reports uID, hence the linear search.
std::optional<std::uint64_t> Win32Tray::rid_of(UINT id) const
{
    for (const auto& [rid, icon] : m_icons)
        if (icon.id == id)
            return rid;
    return std::nullopt;
}

void Win32Tray::add_again()
{
    for (const auto& [rid, icon] : m_icons)
        notify(NIM_ADD, icon);
}

void Win32Tray::on_callback(WPARAM wparam, LPARAM lparam)
{
    const UINT event = LOWORD(lparam);
    const UINT id = HIWORD(lparam);
    const auto rid = rid_of(id);
    if (!rid)
        return;
    // The macros sign-extend, which matters on monitors left of or above the primary one: a low
    // word of 0xFF38 is x = -200.
    const POINT at{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)};
    const Icon& icon = m_icons.at(*rid);
    const auto report = [&](MouseButton button, bool double_click) {
        if (m_hooks.events.clicked)
            m_hooks.events.clicked(*rid, TrayClick{button, double_click, at.x, at.y});
    };
    // Both flags are copied before any event is reported, so the switch does not touch the entry
    // after a handler that may have removed or replaced it.
    const bool has_menu = icon.menu != nullptr && icon.menu->handle() != nullptr;
    const bool menu_on_left = icon.menu_on_left_click;
    switch (event) {
    case WM_LBUTTONUP:
    case NIN_KEYSELECT:
        report(MouseButton::Left, false);
        // Posted, so the menu's modal loop starts after this callback has returned. The id travels
        // instead of a pointer, and track_menu looks it up afresh.
        if (has_menu && menu_on_left)
            PostMessageW(m_window, kTrackMenu, id, MAKELPARAM(at.x, at.y));
        break;
    // Only reports the click; the menu waits for WM_CONTEXTMENU, so one right click does not ask
    // for it twice.
    case WM_RBUTTONUP: report(MouseButton::Right, false); break;
    case WM_MBUTTONUP: report(MouseButton::Middle, false); break;
    case WM_LBUTTONDBLCLK: report(MouseButton::Left, true); break;
    case WM_RBUTTONDBLCLK: report(MouseButton::Right, true); break;
    case WM_MBUTTONDBLCLK: report(MouseButton::Middle, true); break;
    case WM_CONTEXTMENU:
        // The shell's message for "show the menu" (right click, or the menu key).
        if (has_menu)
            PostMessageW(m_window, kTrackMenu, id, MAKELPARAM(at.x, at.y));
        break;
    default: break;
    }
}

void Win32Tray::track_menu(UINT id, POINT screen)
{
    const auto rid = rid_of(id);
    // The menu loop still dispatches messages, so another request can arrive while a pop-up is
    // open; it is dropped.
    if (!rid || m_tracking)
        return;
    std::shared_ptr<NativeMenu> menu = m_icons.at(*rid).menu;
    if (!menu || !menu->handle())
        return;
    // Held beyond this call because the posted WM_COMMAND is handled after the pop-up closes, when
    // the icon may already have another menu or be gone.
    m_tracked = menu;
    m_tracking = true;
    // The documented dance: without the foreground, the menu would not close on a click
    // elsewhere; the WM_NULL after it makes the next click open it again.
    SetForegroundWindow(m_window);
    track_popup(m_window, *menu, screen);
    PostMessageW(m_window, WM_NULL, 0, 0);
    m_tracking = false;
}

LRESULT CALLBACK Win32Tray::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept
{
    try {
        auto* tray = reinterpret_cast<Win32Tray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (tray != nullptr) {
            if (message == kTrayCallbackMessage) {
                tray->on_callback(wparam, lparam);
                return 0;
            }
            if (message == kTrackMenu) {
                tray->track_menu(static_cast<UINT>(wparam), POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
                return 0;
            }
            // Zero in both places means a menu: accelerators put 1 in the high word, and controls
            // pass their handle in lparam.
            if (message == WM_COMMAND && HIWORD(wparam) == 0 && lparam == 0) {
                if (tray->m_tracked && tray->m_hooks.events.chosen)
                    if (const auto item = tray->m_tracked->item_of(LOWORD(wparam)))
                        tray->m_hooks.events.chosen(*item, std::string());
                return 0;
            }
            // Registration yields 0 on failure, which equals WM_NULL; without the first test, the
            // WM_NULL posted by track_menu would add every icon again.
            if (tray->m_taskbar_created != 0 && message == tray->m_taskbar_created) {
                tray->add_again();
                return 0;
            }
        }
    } catch (...) {
        // Nothing may leave a window procedure.
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace orvella::host::win32

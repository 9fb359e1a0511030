// The Win32 backend's window operations: the windows it opened, what the page may read about
// them and monitors, size, position, drag, minimize, maximize, close and destroy.
#include <shlobj.h>

#include <cmath>

#include "host/host_core.h"
#include "host/host_texts.h"
#include "host/win32/win32_backend_class.h"
#include "host/window_placement.h"
#include "platform/win32/utf16.h"

namespace orvella::host::win32 {
namespace {

// The cast keeps the fraction: a window at one and a half times kBaseDpi gives 1.5, where integer
// division could give 1.
double scale_of(HWND window) { return static_cast<double>(GetDpiForWindow(window)) / kBaseDpi; }

// There is no error result: if the system refuses the handle, the caller gets a default-made
// MonitorInfo.
MonitorInfo monitor_info(HMONITOR monitor)
{
    MONITORINFOEXW info{};
    // The size has to be set before the call: it tells GetMonitorInfoW that this is the longer
    // structure, with room for the device name.
    info.cbSize = sizeof info;
    MonitorInfo out;
    if (!GetMonitorInfoW(monitor, &info))
        return out;
    out.name = platform::win32::to_utf8(info.szDevice).value_or(std::string());
    out.position = {info.rcMonitor.left, info.rcMonitor.top};
    // The right and bottom edges are exclusive, so plain differences give the size. A monitor left
    // of the primary one has negative edges: left -1920 and right 0 still make a width of 1920.
    out.size = {info.rcMonitor.right - info.rcMonitor.left, info.rcMonitor.bottom - info.rcMonitor.top};
    out.work_area_position = {info.rcWork.left, info.rcWork.top};
    out.work_area_size = {info.rcWork.right - info.rcWork.left, info.rcWork.bottom - info.rcWork.top};
    HDC screen = GetDC(nullptr);
    const auto dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
    out.scale_factor = dpi ? dpi / kBaseDpi : 1.0;
    return out;
}

// Called by the system for each monitor, so no exception may pass through it. FALSE ends the
// enumeration, and the monitors collected until then stay in the vector.
BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) noexcept
{
    try {
        reinterpret_cast<std::vector<MonitorInfo>*>(data)->push_back(monitor_info(monitor));
    } catch (...) {
        return FALSE;
    }
    return TRUE;
}

// The buffer has one character more than the reported length, for the terminator. The title is
// then cut to the count really copied, as the text may have changed between the two calls. Text
// that cannot be converted gives an empty title.
std::string window_title(HWND window)
{
    const int length = GetWindowTextLengthW(window);
    std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
    title.resize(static_cast<std::size_t>(GetWindowTextW(window, title.data(), length + 1)));
    return platform::win32::to_utf8(title).value_or(std::string());
}

Failure no_window(std::string_view label) { return fail(window_not_found_text(label)); }

// %APPDATA%\<identifier>\window-place.ini: the user's own settings, which roam with the profile.
std::filesystem::path place_file(std::string_view identifier)
{
    PWSTR base = nullptr;
    std::filesystem::path file;
    const auto name = platform::win32::to_utf16(identifier);
    // An empty path comes back when the folder is unknown or the identifier is empty or not
    // convertible. Without the check for an empty name, the file would land directly in the
    // roaming folder.
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &base)) && base != nullptr
        && name && !name->empty())
        file = std::filesystem::path(base) / *name / std::string(placement::kFileName);
    // The shell allocates the string and the caller frees it, also after a failure; freeing null
    // does nothing.
    CoTaskMemFree(base);
    return file;
}

}  // namespace

// Entries stay in m_entries after their window is destroyed, with a null handle, so they are
// skipped here and a closed window's label counts as not found. The pointer stays good when the
// vector grows, because each entry is a heap object of its own.
WindowEntry* Win32Backend::find(std::string_view label) const
{
    for (const auto& entry : m_entries)
        if (entry->window && entry->label == label)
            return entry.get();
    return nullptr;
}

std::vector<std::string> Win32Backend::window_labels() const
{
    std::vector<std::string> labels;
    for (const auto& entry : m_entries)
        if (entry->window)
            labels.push_back(entry->label);
    return labels;
}

Result<WindowInfo> Win32Backend::window_info(std::string_view label)
{
    const WindowEntry* entry = find(label);
    if (entry == nullptr)
        return no_window(label);
    HWND window = entry->window;
    WindowInfo info;
    info.scale_factor = scale_of(window);
    RECT outer{};
    GetWindowRect(window, &outer);
    RECT inner{};
    GetClientRect(window, &inner);
    // A client rectangle starts at 0,0, so its right and bottom are already the inner size. Its
    // place on the screen has to be found by mapping that origin.
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    info.inner_position = {origin.x, origin.y};
    info.outer_position = {outer.left, outer.top};
    info.inner_size = {inner.right, inner.bottom};
    info.outer_size = {outer.right - outer.left, outer.bottom - outer.top};
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    const LONG_PTR extended = GetWindowLongPtrW(window, GWL_EXSTYLE);
    info.minimized = IsIconic(window) != FALSE;
    info.maximized = IsZoomed(window) != FALSE;
    info.focused = GetForegroundWindow() == window;
    // WS_CAPTION is made of two style bits. Testing for nonzero would also accept a window that
    // has only a border.
    info.decorated = (style & WS_CAPTION) == WS_CAPTION;
    info.resizable = (style & WS_THICKFRAME) != 0;
    // These three come from the settings the window was opened with, not from its present style
    // bits.
    info.maximizable = entry->maximizable;
    info.minimizable = entry->minimizable;
    info.closable = entry->closable;
    info.visible = IsWindowVisible(window) != FALSE;
    info.enabled = IsWindowEnabled(window) != FALSE;
    info.always_on_top = (extended & WS_EX_TOPMOST) != 0;
    info.title = window_title(window);
    info.theme = "light";
    // The nearest monitor is used, so a window lying outside all of them still gets one.
    info.current_monitor = monitor_info(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
    return info;
}

// The enumeration finishes before the call returns, so the callback can be handed the address of a
// local vector.
std::vector<MonitorInfo> Win32Backend::monitors()
{
    std::vector<MonitorInfo> all;
    EnumDisplayMonitors(nullptr, nullptr, &collect_monitor, reinterpret_cast<LPARAM>(&all));
    return all;
}

std::optional<MonitorInfo> Win32Backend::primary_monitor()
{
    // The primary monitor's top left corner is the origin of the screen coordinates, so this point
    // lies on it.
    return monitor_info(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

Result<Point> Win32Backend::cursor_position()
{
    POINT point{};
    if (!GetCursorPos(&point))
        return fail("cannot read the cursor position: " + platform::win32::system_error_text(GetLastError()));
    return Point{point.x, point.y};
}

// The size asked for is that of the inner area, while SetWindowPos takes the outer one, so the
// frame is added for the window's present styles and DPI.
Status Win32Backend::set_logical_size(std::string_view label, double width, double height)
{
    const WindowEntry* entry = find(label);
    if (entry == nullptr)
        return no_window(label);
    const UINT dpi = GetDpiForWindow(entry->window);
    const SIZE inner = physical_size(width, height, dpi);
    RECT frame{0, 0, inner.cx, inner.cy};
    AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(entry->window, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongPtrW(entry->window, GWL_EXSTYLE)), dpi);
    // The adjusted rectangle grows in both directions: an inner width of 800 with 8 pixels of
    // frame on each side has left -8 and right 808, and 816 is passed. The zero position is
    // ignored because of SWP_NOMOVE.
    SetWindowPos(entry->window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return {};
}

// The point is for the outer top left corner and is scaled by the DPI the window has before the
// move. At scale 1.5, x = 100.5 becomes 150.75 and is rounded to 151.
Status Win32Backend::set_logical_position(std::string_view label, double x, double y)
{
    const WindowEntry* entry = find(label);
    if (entry == nullptr)
        return no_window(label);
    const double scale = scale_of(entry->window);
    SetWindowPos(entry->window, nullptr, static_cast<int>(std::lround(x * scale)), static_cast<int>(std::lround(y * scale)),
                 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return {};
}

Status Win32Backend::start_dragging(std::string_view label)
{
    const WindowEntry* entry = find(label);
    if (entry == nullptr)
        return no_window(label);
    // The mouse capture is given up first, so that the system's own move loop can take it. The
    // message then acts as a press on the title bar, and the default handling drags the window
    // until the button is released.
    ReleaseCapture();
    SendMessageW(entry->window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
    return {};
}

Status Win32Backend::minimize(std::string_view label) { return show(label, SW_MINIMIZE); }

Status Win32Backend::toggle_maximize(std::string_view label)
{
    const WindowEntry* entry = find(label);
    if (entry == nullptr)
        return no_window(label);
    ShowWindow(entry->window, IsZoomed(entry->window) ? SW_RESTORE : SW_MAXIMIZE);
    return {};
}

// ShowWindow returns whether the window was visible before, not whether it succeeded, so the only
// failure reported is an unknown label.
Status Win32Backend::show(std::string_view label, int command)
{
    const WindowEntry* entry = find(label);
    if (entry == nullptr)
        return no_window(label);
    ShowWindow(entry->window, command);
    return {};
}

Status Win32Backend::close(std::string_view label)
{
    const WindowEntry* entry = find(label);
    if (entry == nullptr)
        return no_window(label);
    // Posted, not sent: the caller returns before the window handles the request. Success means
    // only that it was queued.
    PostMessageW(entry->window, WM_CLOSE, 0, 0);
    return {};
}

Status Win32Backend::destroy(std::string_view label)
{
    if (find(label) == nullptr)
        return no_window(label);
    // Asked from a page call, i.e. inside the web view's own message handler: the window and
    // its web view go once that handler has returned and the reply has gone out.
    post_to_ui_thread([this, label = std::string(label)] {
        // Looked up again by label, since the window may have closed while the task waited.
        if (const WindowEntry* still = find(label))
            DestroyWindow(still->window);
    });
    return {};
}

Result<platform::NativeWindow> Win32Backend::native_window(std::string_view label)
{
    const WindowEntry* entry = find(label);
    if (entry == nullptr)
        return fail(std::string(kNoNativeHandleText));
    return platform::NativeWindow{reinterpret_cast<std::uintptr_t>(entry->window)};
}

// The step runs at once and is not kept. Web view steps are recorded for replay, but a window's
// handle survives an engine restart.
Status Win32Backend::with_platform_window(std::string_view label, const std::function<void(void*)>& step)
{
    const WindowEntry* entry = find(label);
    if (entry == nullptr)
        return no_window(label);
    step(entry->window);
    return {};
}

// What the window tells its entry: its web view follows its size, position, activation and
// minimizing, and its menu commands and F10 go to the menus.
WindowCallbacks Win32Backend::window_callbacks(WindowEntry& entry)
{
    // The callbacks keep a bare pointer to the entry. It holds because the entry lives on the heap
    // and stays in m_entries after its window is gone.
    WindowEntry* raw = &entry;
    WindowCallbacks callbacks;
    callbacks.destroyed = [this, raw](HWND) { window_destroyed(*raw); };
    // The window exists before its web view and stays while the engine is restarted, so the view
    // can be null here and in the callbacks below.
    callbacks.resized = [raw](HWND) {
        if (raw->view)
            raw->view->fit_to_window();
    };
    callbacks.moved = [raw](HWND) {
        if (raw->view)
            raw->view->parent_moved();
    };
    callbacks.menu_command = [this, raw](HWND window, UINT command) { return m_menus.command(window, raw->label, command); };
    callbacks.menu_key = [this, raw](HWND) { return m_menus.open_window_menu(raw->label); };
    // Activated on purpose: the keyboard goes into the page, not to the empty host window.
    callbacks.activated = [raw](HWND) {
        if (raw->view)
            raw->view->move_focus();
    };
    callbacks.minimized = [raw](HWND, bool minimized) {
        if (raw->view)
            raw->view->set_visible(!minimized);
    };
    // Only the panel's window opens where it was left.
    if (entry.label == config::kPanelLabel)
        callbacks.place_file = place_file(m_core.config().identifier);
    return callbacks;
}

void Win32Backend::window_destroyed(WindowEntry& entry)
{
    // The menus are told first, while the entry still has the handle they are stored under.
    m_menus.window_destroyed(entry.window, entry.label);
    // The window can go while one of its web view's callbacks is on the stack (a nested loop
    // ran the close): the view itself ends in a task of its own, after that callback.
    if (entry.view)
        post_to_ui_thread([view = std::shared_ptr<WebView2View>(std::move(entry.view))] {});
    // From here on find() and window_labels() pass over this entry; the test for the last window
    // below depends on it.
    entry.window = nullptr;
    m_core.page_changed(entry.label);
    // Like the other backend: the loop ends (exit code 0) when the last window is gone.
    if (window_labels().empty())
        PostQuitMessage(0);
}

}  // namespace orvella::host::win32

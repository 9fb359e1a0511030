// The host's top-level Win32 window.
#include "host/win32/win32_window.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "host/win32/win32_menus.h"
#include "host/window_placement.h"
#include "platform/win32/utf16.h"

namespace orvella::host::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"OrvellaWindow";
constexpr WORD kIconResource = 32512;

struct WindowState {
    WindowCallbacks callbacks;
    bool f10_taken = false;  // F10 went down as the window menu's key
    bool minimized = false;  // a minimize was reported and its restore not yet
    bool save_due = false;   // a move waits for its save
};

WindowState* state_of(HWND window) { return reinterpret_cast<WindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

// --- The panel's remembered place, in physical desktop pixels ----------------------------------

constexpr UINT_PTR kSaveTimer = 0x4f52;     // a move at rest for kSaveDelayMs is saved
constexpr UINT_PTR kReplaceTimer = 0x4f53;  // displays settle (resolution, work area, DPI) first
constexpr UINT kSaveDelayMs = 400;
constexpr UINT kReplaceDelayMs = 250;

double monitor_scale(HMONITOR monitor)
{
    // shcore's GetDpiForMonitor, looked up at run time: the program links no more than it needs.
    using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    static const auto get_dpi = [] {
        HMODULE shcore = LoadLibraryW(L"shcore.dll");
        return shcore != nullptr ? reinterpret_cast<GetDpiForMonitorFn>(
                                       reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                                 : nullptr;
    }();
    UINT dpi_x = 0;
    UINT dpi_y = 0;
    if (get_dpi != nullptr && SUCCEEDED(get_dpi(monitor, 0 /* MDT_EFFECTIVE_DPI */, &dpi_x, &dpi_y)) && dpi_x != 0)
        return dpi_x / kBaseDpi;
    return 1.0;
}

BOOL CALLBACK collect_screen(HMONITOR monitor, HDC, LPRECT, LPARAM data) noexcept
{
    try {
        MONITORINFOEXW info{};
        info.cbSize = sizeof info;
        if (!GetMonitorInfoW(monitor, &info))
            return TRUE;
        const RECT& b = info.rcMonitor;
        const RECT& w = info.rcWork;
        reinterpret_cast<std::vector<placement::Screen>*>(data)->push_back(
            {platform::win32::to_utf8(info.szDevice).value_or(std::string()),
             {b.left, b.top, b.right - b.left, b.bottom - b.top},
             {w.left, w.top, w.right - w.left, w.bottom - w.top},
             monitor_scale(monitor)});
    } catch (...) {
        return FALSE;
    }
    return TRUE;
}

std::vector<placement::Screen> screens()
{
    std::vector<placement::Screen> all;
    EnumDisplayMonitors(nullptr, nullptr, &collect_screen, reinterpret_cast<LPARAM>(&all));
    return all;
}

placement::Rect window_rect(HWND window)
{
    RECT r{};
    GetWindowRect(window, &r);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void move_to(HWND window, const placement::Position& at)
{
    SetWindowPos(window, nullptr, static_cast<int>(at.x), static_cast<int>(at.y), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void save_place(HWND window, WindowState& state)
{
    state.save_due = false;
    KillTimer(window, kSaveTimer);
    if (IsIconic(window) || !IsWindowVisible(window))
        return;
    if (const auto place = placement::record(window_rect(window), screens()))
        (void)placement::save(state.callbacks.place_file, *place);  // the next move tries again
}

// Moves, display changes and their timers, for a window whose place is remembered.
std::optional<LRESULT> keep_place(WindowState& state, HWND window, UINT message, WPARAM wparam)
{
    if (state.callbacks.place_file.empty())
        return std::nullopt;
    switch (message) {
    case WM_MOVE:
        state.save_due = true;
        SetTimer(window, kSaveTimer, kSaveDelayMs, nullptr);
        break;
    case WM_EXITSIZEMOVE:
        if (state.save_due)
            save_place(window, state);
        break;
    case WM_DISPLAYCHANGE:
        SetTimer(window, kReplaceTimer, kReplaceDelayMs, nullptr);
        break;
    case WM_SETTINGCHANGE:
        if (wparam == SPI_SETWORKAREA)
            SetTimer(window, kReplaceTimer, kReplaceDelayMs, nullptr);
        break;
    case WM_TIMER:
        if (wparam == kSaveTimer) {
            save_place(window, state);
            return 0;
        }
        if (wparam == kReplaceTimer) {
            KillTimer(window, kReplaceTimer);
            if (const auto to = placement::replaced(window_rect(window), screens()))
                move_to(window, *to);
            return 0;
        }
        break;
    case WM_DESTROY:
        if (state.save_due)
            save_place(window, state);
        break;
    default:
        break;
    }
    return std::nullopt;
}

// Where the window was left, kept on a screen; the very first start keeps the system's place.
void restore_place(HWND window, const std::filesystem::path& file)
{
    const auto saved = placement::load(file);
    if (!saved)
        return;
    const placement::Rect now = window_rect(window);
    if (const auto at = placement::restored_position(*saved, now.width, now.height, screens()))
        move_to(window, *at);
}

// What the owner is told of changes to the window: activation on purpose, size, DPI, position,
// minimizing and its end. No value: the message gets the default handling.
std::optional<LRESULT> tell_change(WindowState& state, HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    const WindowCallbacks& callbacks = state.callbacks;
    switch (message) {
    case WM_ACTIVATE:
        if (callbacks.activated && LOWORD(wparam) != WA_INACTIVE
            && !(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_NOACTIVATE)) {
            const LRESULT result = DefWindowProcW(window, message, wparam, lparam);
            callbacks.activated(window);
            return result;
        }
        break;
    case WM_SIZE:
        if (callbacks.minimized && (wparam == SIZE_MINIMIZED) != state.minimized) {
            state.minimized = wparam == SIZE_MINIMIZED;
            callbacks.minimized(window, state.minimized);
        }
        if (callbacks.resized && wparam != SIZE_MINIMIZED)
            callbacks.resized(window);
        break;
    case WM_MOVE:
        if (callbacks.moved)
            callbacks.moved(window);
        break;
    case WM_DESTROY:
        if (callbacks.destroyed)
            callbacks.destroyed(window);
        break;
    default:
        break;
    }
    return std::nullopt;
}

// Menu commands and F10, handed to the owner's menus.
std::optional<LRESULT> tell_menu_input(WindowState& state, HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    const WindowCallbacks& callbacks = state.callbacks;
    switch (message) {
    case WM_COMMAND:
        if (callbacks.menu_command && HIWORD(wparam) == 0 && lparam == 0 && callbacks.menu_command(window, LOWORD(wparam)))
            return 0;
        break;
    case WM_SYSKEYDOWN:
        // F10 alone: the window menu, which the panel never draws as a bar.
        if (callbacks.menu_key && wparam == VK_F10 && GetKeyState(VK_SHIFT) >= 0 && callbacks.menu_key(window)) {
            state.f10_taken = true;
            return 0;
        }
        break;
    case WM_SYSKEYUP:
        // Its release would start the default keyboard menu mode (SC_KEYMENU) on top of ours.
        if (wparam == VK_F10 && state.f10_taken) {
            state.f10_taken = false;
            return 0;
        }
        break;
    default:
        break;
    }
    return std::nullopt;
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept
{
    try {
        switch (message) {
        case WM_NCCREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            break;
        }
        case WM_MOUSEACTIVATE:
            // Wine (and some toolkits) activate on click despite WS_EX_NOACTIVATE; say no here too.
            if (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_NOACTIVATE)
                return MA_NOACTIVATE;
            break;
        case WM_ERASEBKGND:
            return 1;  // no background of its own: the page paints everything
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            // The web view's bounds follow even when the physical size happens not to change.
            if (WindowState* state = state_of(window); state && state->callbacks.resized)
                state->callbacks.resized(window);
            // The scaling changed: a place that is now off the screens is mended once it settles.
            if (WindowState* state = state_of(window); state && !state->callbacks.place_file.empty())
                SetTimer(window, kReplaceTimer, kReplaceDelayMs, nullptr);
            return 0;
        }
        case WM_NCDESTROY:
            delete state_of(window);
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            break;
        default:
            if (WindowState* state = state_of(window)) {
                if (auto handled = keep_place(*state, window, message, wparam))
                    return *handled;
                if (auto handled = tell_change(*state, window, message, wparam, lparam))
                    return *handled;
                if (auto handled = tell_menu_input(*state, window, message, wparam, lparam))
                    return *handled;
            }
            break;
        }
    } catch (...) {
        // Nothing may leave a window procedure; the message gets the default handling.
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

bool register_class(HINSTANCE instance)
{
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;  // no CS_DROPSHADOW: the panel has no shadow
    window_class.lpfnWndProc = &window_proc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                       GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    window_class.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                         GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    window_class.hbrBackground = nullptr;
    window_class.lpszClassName = kWindowClass;
    return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

SIZE physical_size(double logical_width, double logical_height, UINT dpi)
{
    const double scale = (dpi == 0 ? kBaseDpi : static_cast<double>(dpi)) / kBaseDpi;
    return SIZE{static_cast<LONG>(std::lround(logical_width * scale)), static_cast<LONG>(std::lround(logical_height * scale))};
}

WindowStyles window_styles(const config::WindowSettings& settings)
{
    WindowStyles styles;
    styles.style = settings.decorations ? WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU : WS_POPUP | WS_SYSMENU;
    if (settings.resizable)
        styles.style |= WS_THICKFRAME;
    if (settings.minimizable)
        styles.style |= WS_MINIMIZEBOX;
    if (settings.maximizable)
        styles.style |= WS_MAXIMIZEBOX;
    // WS_EX_APPWINDOW keeps the taskbar button once WS_EX_NOACTIVATE is set at run time.
    styles.extended = settings.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
    if (settings.always_on_top)
        styles.extended |= WS_EX_TOPMOST;
    if (!settings.focusable)
        styles.extended |= WS_EX_NOACTIVATE;
    // Windowed hosting draws the web view in a child window; without a redirection surface of its
    // own the top-level window leaves the desktop visible wherever that child draws nothing
    // opaque ("for windows that do not have visible content", Extended Window Styles).
    if (settings.transparent)
        styles.extended |= WS_EX_NOREDIRECTIONBITMAP;
    return styles;
}

HICON icon_from_rgba(const config::AppConfig::Rgba32& image)
{
    const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
    if (pixels == 0 || image.pixels.size() != pixels * 4)
        return nullptr;
    // The same icon maker as the page's images: a square of the larger side holds it unscaled.
    return icon_from_image(RgbaImage{image.width, image.height, image.pixels},
                           static_cast<int>(std::max(image.width, image.height)));
}

Result<HWND> create_window(const config::WindowSettings& settings, HICON icon, WindowCallbacks callbacks)
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!register_class(instance))
        return fail("cannot register the window class: " + platform::win32::system_error_text(GetLastError()));
    const std::wstring title = platform::win32::to_utf16(settings.title).value_or(std::wstring());
    const WindowStyles styles = window_styles(settings);

    const std::filesystem::path place_file =
        settings.x && settings.y ? std::filesystem::path() : callbacks.place_file;
    callbacks.place_file = place_file;
    auto state = std::make_unique<WindowState>(WindowState{std::move(callbacks), false, false, false});
    HWND window = CreateWindowExW(styles.extended, kWindowClass, title.c_str(), styles.style, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 100, 100, nullptr, nullptr, instance, state.get());
    if (!window)
        return fail("cannot create the window \"" + settings.label
                    + "\": " + platform::win32::system_error_text(GetLastError()));
    state.release();  // the window owns it now (WM_NCDESTROY)

    // Size the inner area for the DPI of the monitor the window landed on.
    const UINT dpi = GetDpiForWindow(window);
    const SIZE inner = physical_size(settings.width, settings.height, dpi);
    RECT frame{0, 0, inner.cx, inner.cy};
    AdjustWindowRectExForDpi(&frame, styles.style, FALSE, styles.extended, dpi);
    SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (!place_file.empty())
        restore_place(window, place_file);
    if (icon) {
        SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    return window;
}

void show_window(HWND window, const config::WindowSettings& settings)
{
    if (!settings.visible)
        return;
    if (settings.focus && settings.focusable) {
        ShowWindow(window, SW_SHOW);
        SetForegroundWindow(window);
    } else {
        ShowWindow(window, SW_SHOWNOACTIVATE);
    }
}

}  // namespace orvella::host::win32

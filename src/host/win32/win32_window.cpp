// The host's top-level Win32 window.
#include "host/win32/win32_window.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "host/win32/win32_menus.h"
#include "platform/win32/utf16.h"

namespace orvella::host::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"OrvellaWindow";
constexpr WORD kIconResource = 32512;

struct WindowState {
    WindowCallbacks callbacks;
    bool f10_taken = false;  // F10 went down as the window menu's key
    bool minimized = false;  // a minimize was reported and its restore not yet
};

WindowState* state_of(HWND window) { return reinterpret_cast<WindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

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
            return 0;
        }
        case WM_NCDESTROY:
            delete state_of(window);
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            break;
        default:
            if (WindowState* state = state_of(window)) {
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

    auto state = std::make_unique<WindowState>(WindowState{std::move(callbacks), false, false});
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

// The host's top-level Win32 window, made from a window's settings: class, styles, size, icon.
#pragma once

//  What this does, and where it differs from the other platform: docs/platform-parity.md.
//
//  Threading: create and use on the user-interface thread; the window belongs to that thread.

#include <windows.h>

#include <filesystem>
#include <functional>

#include "base/result.h"
#include "config/app_config.h"

namespace orvella::host::win32 {

inline constexpr double kBaseDpi = 96.0;

// Physical inner size for a logical size at the given DPI, rounded to whole pixels.
SIZE physical_size(double logical_width, double logical_height, UINT dpi);

struct WindowStyles {
    DWORD style = 0;
    DWORD extended = 0;
};
WindowStyles window_styles(const config::WindowSettings& settings);

// An icon made from a 32-bit RGBA image (rows top to bottom); nullptr when it cannot be made.
// The caller owns it (DestroyIcon).
HICON icon_from_rgba(const config::AppConfig::Rgba32& image);

// What the window tells its owner; each may be empty.
struct WindowCallbacks {
    std::function<void(HWND)> destroyed;  // WM_DESTROY, before the handle dies
    std::function<void(HWND)> resized;    // WM_SIZE (not minimized) and after WM_DPICHANGED
    std::function<void(HWND)> moved;      // WM_MOVE
    // WM_COMMAND from a menu, with the command id; true when it was the owner's.
    std::function<bool(HWND, UINT)> menu_command;
    // F10 pressed in the window itself (not in its web view); true when a menu opens.
    std::function<bool(HWND)> menu_key;
    // WM_ACTIVATE while WS_EX_NOACTIVATE is clear: activated on purpose. Runs after the default
    // handling, which puts the focus on the window itself.
    std::function<void(HWND)> activated;
    // Minimized (true), and restored from that (false). The panel's subclass keeps every
    // minimize from reaching the window, so the panel never reports one.
    std::function<void(HWND, bool)> minimized;
    // The panel's remembered place (host/window_placement.h): the window opens there, each move
    // is saved after a pause, and a change of displays, work area or DPI brings it back onto a
    // screen. Empty: the window is not placed this way.
    std::filesystem::path place_file;
};

// Creates the window hidden, sized for the DPI it lands on; show it with show_window().
// `icon` may be nullptr (then the class icon, resource 32512 of the executable, if any).
Result<HWND> create_window(const config::WindowSettings& settings, HICON icon, WindowCallbacks callbacks);
// Visible-at-start and take-focus-at-start, as the settings say.
void show_window(HWND window, const config::WindowSettings& settings);

}  // namespace orvella::host::win32

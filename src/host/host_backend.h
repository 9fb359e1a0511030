// The seam between the portable host and a toolkit backend (GTK today, WebView2 later).
#pragma once

//  A backend owns the toolkit's windows and web views and the event loop. The portable
//  HostCore owns everything else (policy, listeners, dispatch) and calls the backend only on
//  the user-interface thread, except post_to_ui_thread(), which any thread may call.
//
//  Sizes and positions are physical pixels unless a member says "logical".

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/app_config.h"
#include "host/host_texts.h"
#include "host/image.h"
#include "host/menus.h"
#include "platform/desktop.h"

namespace orvella::host {

struct Point {
    std::int64_t x = 0;
    std::int64_t y = 0;
};

struct Extent {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

struct MonitorInfo {
    std::string name;
    Point position;
    Extent size;
    Point work_area_position;
    Extent work_area_size;
    double scale_factor = 1;
};

// Everything the page may read about a window, gathered at once.
struct WindowInfo {
    double scale_factor = 1;
    Point inner_position;
    Point outer_position;
    Extent inner_size;
    Extent outer_size;
    bool fullscreen = false;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    bool decorated = false;
    bool resizable = false;
    bool maximizable = false;
    bool minimizable = false;
    bool closable = false;
    bool visible = false;
    bool enabled = true;
    bool always_on_top = false;
    std::string title;
    std::string theme;  // "light" or "dark"
    std::optional<MonitorInfo> current_monitor;
};

class HostBackend {
public:
    virtual ~HostBackend() = default;

    // Opens one window of the configuration with its web view; the loop is about to start.
    virtual Status open_window(const config::WindowSettings& settings) = 0;
    // Runs the event loop; returns its exit code.
    virtual int run_loop() = 0;
    virtual void post_to_ui_thread(std::function<void()> task) = 0;

    virtual std::vector<std::string> window_labels() const = 0;
    virtual std::vector<std::string> webview_labels() const = 0;
    virtual std::optional<std::string> window_of_webview(std::string_view webview) const = 0;
    virtual std::optional<std::string> current_address(std::string_view webview) const = 0;

    virtual Result<WindowInfo> window_info(std::string_view window) = 0;
    virtual std::vector<MonitorInfo> monitors() = 0;
    virtual std::optional<MonitorInfo> primary_monitor() = 0;
    virtual Result<Point> cursor_position() = 0;
    virtual Result<Point> webview_position(std::string_view webview) = 0;
    virtual Result<Extent> webview_size(std::string_view webview) = 0;

    virtual Status set_logical_size(std::string_view window, double width, double height) = 0;
    virtual Status set_logical_position(std::string_view window, double x, double y) = 0;
    virtual Status start_dragging(std::string_view window) = 0;
    virtual Status minimize(std::string_view window) = 0;
    virtual Status toggle_maximize(std::string_view window) = 0;
    virtual Status close(std::string_view window) = 0;
    virtual Status destroy(std::string_view window) = 0;

    virtual Result<platform::NativeWindow> native_window(std::string_view window) = 0;
    virtual Status with_platform_webview(std::string_view webview, const std::function<void(void*)>& step) = 0;
    virtual Status with_platform_window(std::string_view window, const std::function<void(void*)>& step) = 0;

    // Runs the script in the page world of the web view's top frame; fire and forget.
    virtual void run_page_script(std::string_view webview, std::string script) = 0;

    // Optional areas: a backend overrides what its platform offers; the defaults answer with a
    // clear failure or offer nothing, so every backend compiles without them.

    // Opens or closes the engine's developer tools for the web view; fails with kDevToolsOffText
    // in the release flavour.
    virtual Status toggle_devtools(std::string_view /*webview*/)
    {
        return fail(not_available_text("webview.internal_toggle_devtools"));
    }
    // The platform's decoder of PNG and ICO images; null when it has none. Owned by the backend.
    virtual const ImageDecoder* image_decoder() const { return nullptr; }
    // The platform's menus and tray icons; null when it has none. Owned by the backend, which
    // takes every tray icon it shows out of the notification area when it goes.
    virtual MenuBackend* menus() { return nullptr; }
    virtual TrayBackend* tray() { return nullptr; }
    // Runs an editing command of a predefined menu item (copy, cut, paste, select all, undo,
    // redo) in the web view's focused document.
    virtual Status run_editing_command(std::string_view /*webview*/, PredefinedItem item)
    {
        return fail("the editing command " + std::string(predefined_item_name(item)) + " is not available on this platform");
    }
    // What kind of installation the running executable is ("deb", "msi"); no value for any other
    // copy (a build tree, a copied folder). The default asks dpkg's file list of the configured
    // package (package_type.h); a backend whose platform keeps its own installer database
    // overrides it. Reads files or the installer's registration only; safe from any thread.
    virtual std::optional<std::string> package_type(const config::AppConfig& config) const;
};

}  // namespace orvella::host

// The Win32 backend's class, shared by the files that implement it by job: set-up, message loop
// and tasks (win32_backend.cpp), window operations (win32_backend_windows.cpp), web views and
// their restart (win32_backend_webviews.cpp). Private to src/host/win32.
#pragma once

//  What this does, and where it differs from the other platform: docs/platform-parity.md.
#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_backend.h"
#include "host/win32/com.h"
#include "host/win32/webview2_runtime.h"
#include "host/win32/webview2_view.h"
#include "host/win32/wic_image_decoder.h"
#include "host/win32/win32_menus.h"
#include "host/win32/win32_tray.h"
#include "host/win32/win32_window.h"

namespace orvella::host {
class HostCore;
}

namespace orvella::host::win32 {

// One configured window and its web view. Entries are never erased (callbacks hold pointers);
// a window that is gone keeps its entry with a null handle.
struct WindowEntry {
    std::string label;
    HWND window = nullptr;
    std::string address;  // what its web view was asked to load
    std::unique_ptr<WebView2View> view;
    ViewOptions view_options;
    // What program code attached to the platform web view; attached again to a replacement.
    std::vector<std::function<void(void*)>> view_steps;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
};

class Win32Backend final : public HostBackend {
public:
    explicit Win32Backend(HostCore& core);
    ~Win32Backend() override;
    Win32Backend(const Win32Backend&) = delete;
    Win32Backend& operator=(const Win32Backend&) = delete;

    // COM, the task window, the tray and the web view environment; opens no window.
    Status init();

    // Loop and tasks (win32_backend.cpp).
    int run_loop() override;
    void post_to_ui_thread(std::function<void()> task) override;
    const ImageDecoder* image_decoder() const override { return &m_image_decoder; }
    std::optional<std::string> package_type(const config::AppConfig& config) const override;
    MenuBackend* menus() override { return &m_menus; }
    TrayBackend* tray() override { return m_tray.get(); }

    // Windows (win32_backend_windows.cpp).
    std::vector<std::string> window_labels() const override;
    Result<WindowInfo> window_info(std::string_view label) override;
    std::vector<MonitorInfo> monitors() override;
    std::optional<MonitorInfo> primary_monitor() override;
    Result<Point> cursor_position() override;
    Status set_logical_size(std::string_view label, double width, double height) override;
    Status set_logical_position(std::string_view label, double x, double y) override;
    Status start_dragging(std::string_view label) override;
    Status minimize(std::string_view label) override;
    Status toggle_maximize(std::string_view label) override;
    Status close(std::string_view label) override;
    Status destroy(std::string_view label) override;
    Result<platform::NativeWindow> native_window(std::string_view label) override;
    Status with_platform_window(std::string_view label, const std::function<void(void*)>& step) override;

    // Web views (win32_backend_webviews.cpp).
    std::vector<std::string> webview_labels() const override { return window_labels(); }
    std::optional<std::string> window_of_webview(std::string_view webview) const override;
    std::optional<std::string> current_address(std::string_view webview) const override;
    Result<Point> webview_position(std::string_view webview) override;
    Result<Extent> webview_size(std::string_view webview) override;
    Status run_editing_command(std::string_view webview, PredefinedItem item) override;
    Status toggle_devtools(std::string_view webview) override;
    // The step receives the web view's ICoreWebView2Controller.
    Status with_platform_webview(std::string_view webview, const std::function<void(void*)>& step) override;
    void run_page_script(std::string_view webview, std::string script) override;

private:
    Status open_window(const config::WindowSettings& settings) override;

    // Set-up (win32_backend.cpp).
    Status create_task_window();
    void create_tray();
    Status create_environment();
    void run_tasks() noexcept;
    static LRESULT CALLBACK tasks_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

    // Windows (win32_backend_windows.cpp).
    WindowEntry* find(std::string_view label) const;
    Status show(std::string_view label, int command);
    WindowCallbacks window_callbacks(WindowEntry& entry);
    void window_destroyed(WindowEntry& entry);

    // Web views (win32_backend_webviews.cpp).
    ViewOptions view_options(const config::WindowSettings& settings, WindowEntry& entry);
    Result<std::unique_ptr<WebView2View>> create_view(WindowEntry& entry);
    void restart_engine();
    void replace_views();
    Result<std::string> clipboard_text();

    HostCore& m_core;
    WicImageDecoder m_image_decoder;
    bool m_com_initialised = false;
    std::optional<WebView2Runtime> m_runtime;
    EnvironmentSettings m_environment_settings;
    ComPtr<ICoreWebView2Environment> m_environment;
    int m_creating = 0;              // web view creations under way (each waits in a nested loop)
    bool m_restart_pending = false;  // the browser process was lost; a new engine is due
    HWND m_tasks_window = nullptr;
    HICON m_icon = nullptr;
    HICON m_tray_icon = nullptr;  // the program's own small icon, for tray icons without one
    Win32Menus m_menus;
    std::unique_ptr<Win32Tray> m_tray;
    std::vector<std::unique_ptr<WindowEntry>> m_entries;  // never erased: callbacks hold pointers
    std::mutex m_tasks_mutex;
    std::deque<std::function<void()>> m_tasks;
};

}  // namespace orvella::host::win32

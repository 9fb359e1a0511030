// The GTK backend's class and its per-window record, shared by the files that implement it
// (gtk_backend.cpp, gtk_window.cpp, gtk_webview.cpp); nothing outside src/host/gtk includes it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "host/host_backend.h"
#include "host/host_core.h"
#include "host/host_texts.h"
#include "host/renderer_recovery.h"
#include "host/gtk/gtk_menus.h"
#include "host/gtk/gtk_tray.h"
#include "host/gtk/image_decoder.h"

namespace orvella::host::gtk {

class GtkBackend;

// One window with its one web view; the web view carries the window's label. Signal handlers
// hold pointers to it, so the backend never frees one while the process runs.
struct WindowEntry {
    GtkBackend* backend = nullptr;
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    bool alive = false;
    bool keep_above = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    std::string address;             // the page the window was opened with
    RendererRecovery recovery;
    guint reload_source = 0;         // a reload waiting out its delay after a crash
};

class GtkBackend final : public HostBackend {
public:
    explicit GtkBackend(HostCore& core);
    ~GtkBackend() override = default;

    Status init();

    int run_loop() override;
    void post_to_ui_thread(std::function<void()> task) override;

    std::vector<std::string> window_labels() const override;
    std::vector<std::string> webview_labels() const override;
    std::optional<std::string> window_of_webview(std::string_view webview) const override;
    std::optional<std::string> current_address(std::string_view webview) const override;

    Result<WindowInfo> window_info(std::string_view window) override;
    std::vector<MonitorInfo> monitors() override;
    std::optional<MonitorInfo> primary_monitor() override;
    Result<Point> cursor_position() override;
    Result<Point> webview_position(std::string_view webview) override;
    Result<Extent> webview_size(std::string_view webview) override;

    Status set_logical_size(std::string_view window, double width, double height) override;
    Status set_logical_position(std::string_view window, double x, double y) override;
    Status start_dragging(std::string_view window) override;
    Status minimize(std::string_view window) override;
    Status toggle_maximize(std::string_view window) override;
    Status close(std::string_view window) override;
    Status destroy(std::string_view window) override;

    Result<platform::NativeWindow> native_window(std::string_view window) override;
    Status with_platform_webview(std::string_view webview, const std::function<void(void*)>& step) override;
    Status with_platform_window(std::string_view window, const std::function<void(void*)>& step) override;
    void run_page_script(std::string_view webview, std::string script) override;
    Status toggle_devtools(std::string_view webview) override;
    const ImageDecoder* image_decoder() const override { return &m_images; }
    MenuBackend* menus() override { return &m_menus; }
    TrayBackend* tray() override { return &m_tray; }
    Status run_editing_command(std::string_view webview, PredefinedItem item) override;

    HostCore& core() { return m_core; }
    GtkMenus& gtk_menus() { return m_menus; }
    void window_destroyed(WindowEntry& entry);

private:
    // gtk_window.cpp: the steps of opening a window.
    Status open_window(const config::WindowSettings& settings) override;
    static void make_toplevel(WindowEntry& entry, const config::WindowSettings& settings);
    // gtk_webview.cpp: the web view inside it, loading nothing yet.
    GtkWidget* make_web_view(WindowEntry& entry, const config::WindowSettings& settings);

    WindowEntry* find(std::string_view label) const;
    // Runs the act on the live window of that label, or fails with "window not found".
    template <typename Act>
    Status act_on(std::string_view label, Act act)
    {
        WindowEntry* entry = find(label);
        if (entry == nullptr)
            return fail(window_not_found_text(label));
        act(*entry);
        return {};
    }
    void apply_test_hooks();

    HostCore& m_core;
    WebKitWebContext* m_context = nullptr;
    std::vector<std::unique_ptr<WindowEntry>> m_entries;  // never erased: signal handlers hold pointers
    LinuxImageDecoder m_images;
    GtkMenus m_menus;
    GtkTray m_tray;
};

// A monitor as the host reports it, in physical pixels.
MonitorInfo monitor_info(GdkMonitor* monitor);

// Serves the host's own scheme from the configuration's embedded files (gtk_webview.cpp).
void serve_local_content(WebKitURISchemeRequest* request, gpointer backend) noexcept;

}  // namespace orvella::host::gtk

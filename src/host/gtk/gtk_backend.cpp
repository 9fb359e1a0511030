// The host's GTK 3 + WebKitGTK 4.1 backend: windows, web views, the page bridge, the host's own
// URI scheme and the geometry the host operations read and change.
//
//  [X] Windows from WindowSettings (frameless, transparent, fixed size, keep-above, icon)
//  [X] Page bridge through our web-process extension; the engine tells the calling frame
//  [X] Events delivered into the page world
//  [X] Host's own scheme, registered as secure (local content)
//  [X] Persistent web-view data under the per-user data folder of the identifier
//  [X] Native window id (X11) for the desktop layer
//  [X] Reload after the web process crashed, with a backoff and a cap (renderer_recovery.h), then
//      a failure page whose link tries again
//  [X] Developer tools toggle from the page where the window's settings turn them on
//  [X] Menus (gtk_menus.h) and tray icons (gtk_tray.h); F10 opens the window menu
//  [X] Editing commands of predefined menu items in the web view
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "config/build_settings.h"
#include "host/bridge.h"
#include "host/host_backend.h"
#include "host/host_core.h"
#include "host/paths.h"
#include "host/renderer_recovery.h"
#include "host/gtk/extension_bridge.h"
#include "host/gtk/gtk_backend.h"
#include "host/gtk/gtk_menus.h"
#include "host/gtk/gtk_tray.h"
#include "host/gtk/image_decoder.h"
#include "host/gtk/pixbuf.h"
#include "host/gtk/x11_window_id.h"

namespace orvella::host {

namespace {

struct ViewEntry;

Failure no_window(std::string_view label) { return fail("window not found: " + std::string(label)); }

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
    gtk::GtkMenus& gtk_menus() { return m_menus; }
    void window_destroyed(ViewEntry& entry);

private:
    Status open_window(const config::WindowSettings& settings) override;
    ViewEntry* find(std::string_view label) const;
    // Runs the act on the live window of that label, or fails with "window not found".
    template <typename Act>
    Status act_on(std::string_view label, Act act)
    {
        ViewEntry* entry = find(label);
        if (entry == nullptr)
            return no_window(label);
        act(*entry);
        return {};
    }
    void apply_test_hooks();

    HostCore& m_core;
    WebKitWebContext* m_context = nullptr;
    std::vector<std::unique_ptr<ViewEntry>> m_entries;  // never erased: signal handlers hold pointers
    LinuxImageDecoder m_images;
    gtk::GtkMenus m_menus;
    gtk::GtkTray m_tray;
};

// One window with its one web view; the web view carries the window's label.
struct ViewEntry {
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

// What the failure page is loaded as: neither admitted nor local content, so the page interface
// there can call nothing.
constexpr const char* kFailurePageAddress = "about:blank";

RgbaImage program_icon(const config::AppConfig& config)
{
    const auto& icon = config.default_window_icon;
    return RgbaImage{icon.width, icon.height, {icon.pixels.begin(), icon.pixels.end()}};
}

GtkBackend::GtkBackend(HostCore& core)
    : m_core(core),
      m_menus(core,
              [this](std::string_view label) -> GtkWidget* {
                  ViewEntry* entry = find(label);
                  return entry != nullptr ? GTK_WIDGET(entry->window) : nullptr;
              }),
      m_tray(core, program_icon(core.config()))
{
}

MonitorInfo monitor_info(GdkMonitor* monitor)
{
    MonitorInfo info;
    GdkRectangle geometry{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    info.name = model != nullptr ? model : "";
    info.position = {static_cast<std::int64_t>(geometry.x) * scale, static_cast<std::int64_t>(geometry.y) * scale};
    info.size = {static_cast<std::int64_t>(geometry.width) * scale, static_cast<std::int64_t>(geometry.height) * scale};
    info.work_area_position = {static_cast<std::int64_t>(work.x) * scale, static_cast<std::int64_t>(work.y) * scale};
    info.work_area_size = {static_cast<std::int64_t>(work.width) * scale, static_cast<std::int64_t>(work.height) * scale};
    info.scale_factor = scale;
    return info;
}


// --- C callbacks: noexcept, nothing escapes ------------------------------------------------

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) noexcept
{
    auto* entry = static_cast<ViewEntry*>(data);
    return handle_extension_message(message, entry->backend->core(), entry->label) ? TRUE : FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept
{
    try {
        auto* entry = static_cast<ViewEntry*>(data);
        // Given up: the failure page is shown (or on its way).
        if (event == WEBKIT_LOAD_COMMITTED && entry->recovery.given_up()) {
            // Any page but the failure page itself is the user trying again (its link) or the
            // program loading a page: crashes counted so far no longer hold the page back. Told at
            // the commit: until then the view still has the failure page's address.
            const char* uri = webkit_web_view_get_uri(view);
            if (g_strcmp0(uri, kFailurePageAddress) != 0)
                entry->recovery.reset();
        }
        if (event == WEBKIT_LOAD_COMMITTED)
            entry->backend->core().page_changed(entry->label);
        if (event == WEBKIT_LOAD_FINISHED)
            entry->recovery.on_alive();
    } catch (...) {
    }
}

gboolean reload_after_crash(gpointer data) noexcept
{
    auto* entry = static_cast<ViewEntry*>(data);
    entry->reload_source = 0;
    if (entry->alive)
        webkit_web_view_reload(entry->view);
    return G_SOURCE_REMOVE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) noexcept
{
    // A termination we asked for (the view going away) is no crash.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    try {
        auto* entry = static_cast<ViewEntry*>(data);
        if (entry->reload_source != 0) {
            g_source_remove(entry->reload_source);
            entry->reload_source = 0;
        }
        const bool failure_page_shown = entry->recovery.given_up();
        const RendererRecovery::Action action = entry->recovery.on_crash(RendererRecovery::Clock::now());
        if (action.kind == RendererRecovery::Kind::Reload) {
            // A crashed page must not leave the panel blank for the rest of the session.
            entry->reload_source = g_timeout_add(static_cast<guint>(action.delay.count()), reload_after_crash, entry);
        } else if (action.kind == RendererRecovery::Kind::GiveUp && !failure_page_shown) {
            // Shown once: should the failure page's own process die, it is not loaded again either,
            // so that nothing here can loop.
            const char* uri = webkit_web_view_get_uri(view);
            const std::string address = uri != nullptr && g_strcmp0(uri, kFailurePageAddress) != 0 ? uri : entry->address;
            webkit_web_view_load_alternate_html(view, renderer_failure_page(address).c_str(), kFailurePageAddress,
                                                kFailurePageAddress);
        }
    } catch (...) {
    }
}

void on_window_destroy(GtkWidget*, gpointer data) noexcept
{
    try {
        auto* entry = static_cast<ViewEntry*>(data);
        entry->backend->window_destroyed(*entry);
    } catch (...) {
    }
}

gboolean on_window_key_press(GtkWidget*, GdkEventKey* key, gpointer data) noexcept
{
    try {
        auto* entry = static_cast<ViewEntry*>(data);
        // Before the web view sees it: F10 opens the window menu where one is installed.
        return entry->backend->gtk_menus().handle_key(entry->label, *key) ? TRUE : FALSE;
    } catch (...) {
        return FALSE;
    }
}

void on_local_scheme(WebKitURISchemeRequest* request, gpointer data) noexcept
{
    try {
        auto* backend = static_cast<GtkBackend*>(data);
        const char* path = webkit_uri_scheme_request_get_path(request);
        std::string key = path != nullptr ? path : "/";
        if (!key.empty() && key.front() == '/')
            key.erase(0, 1);
        const auto& files = backend->core().config().embedded_files;
        const auto it = files.find(key.empty() ? std::string("index.html") : key);
        if (it == files.end()) {
            GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no local content at %s", key.c_str());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        GBytes* bytes = g_bytes_new(it->second.data(), it->second.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        const char* type = key.ends_with(".js") ? "text/javascript" : key.ends_with(".css") ? "text/css" : "text/html";
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(it->second.size()), type);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    } catch (...) {
    }
}

gboolean run_posted_task(gpointer data) noexcept
{
    auto* task = static_cast<std::function<void()>*>(data);
    try {
        (*task)();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

void delete_posted_task(gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); }

// --- Backend --------------------------------------------------------------------------------

Status GtkBackend::init()
{
    const config::AppConfig& config = m_core.config();
    // Web-view data (cookies, storage) persists per user under the identifier.
    const auto data_dir = paths::base_directory("AppData", config.identifier);
    const auto cache_dir = paths::base_directory("AppCache", config.identifier);
    WebKitWebsiteDataManager* data_manager = nullptr;
    if (data_dir && cache_dir) {
        data_manager = webkit_website_data_manager_new("base-data-directory", data_dir->c_str(),
                                                       "base-cache-directory", cache_dir->c_str(), nullptr);
    } else {
        data_manager = webkit_website_data_manager_new(nullptr);
    }
    m_context = webkit_web_context_new_with_website_data_manager(data_manager);
    // Without the extension no page could call anything: better not to start.
    const auto extensions = web_extension_directory();
    if (!extensions) {
        g_object_unref(data_manager);
        return fail("the panel's web extension (lib/orvella/web-extensions/liborvella-page-bridge.so) is missing "
                    "from its installation; reinstall the program");
    }
    webkit_web_context_set_web_extensions_directory(m_context, extensions->c_str());
    if (data_dir) {
        const std::string cookies = *data_dir + "/cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data_manager),
                                                     cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    g_object_unref(data_manager);

    webkit_web_context_register_uri_scheme(m_context, std::string(kLocalScheme).c_str(), on_local_scheme, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kLocalScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kLocalScheme).c_str());
    apply_test_hooks();
    return {};
}

void GtkBackend::apply_test_hooks()
{
#ifdef ORVELLA_TEST_HOOKS
    // Test builds only: trust the test server's certificate for the named hosts. The release
    // build trusts nothing beyond the system's store.
    const char* cert_path = std::getenv("ORVELLA_TEST_CERT");
    const char* hosts = std::getenv("ORVELLA_TEST_TLS_HOSTS");
    if (cert_path != nullptr && hosts != nullptr) {
        GError* error = nullptr;
        GTlsCertificate* cert = g_tls_certificate_new_from_file(cert_path, &error);
        if (cert != nullptr) {
            std::string list = hosts;
            std::size_t start = 0;
            while (start <= list.size()) {
                std::size_t end = list.find(',', start);
                if (end == std::string::npos)
                    end = list.size();
                const std::string host = list.substr(start, end - start);
                if (!host.empty())
                    webkit_web_context_allow_tls_certificate_for_host(m_context, cert, host.c_str());
                start = end + 1;
            }
            g_object_unref(cert);
        } else {
            g_clear_error(&error);
        }
    }
#endif
}

Status GtkBackend::open_window(const config::WindowSettings& settings)
{
    const config::AppConfig& config = m_core.config();
    const url::Url address = config::resolve_page_address(settings.page, config::page_base_address(config));

    auto entry = std::make_unique<ViewEntry>();
    entry->backend = this;
    entry->label = settings.label;
    entry->keep_above = settings.always_on_top;
    entry->maximizable = settings.maximizable;
    entry->minimizable = settings.minimizable;
    entry->closable = settings.closable;

    const auto& icon = config.default_window_icon;
    if (GdkPixbuf* pixbuf = gtk::pixbuf_of(icon.pixels, icon.width, icon.height)) {
        gtk_window_set_default_icon(pixbuf);
        g_object_unref(pixbuf);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    entry->window = GTK_WINDOW(window);
    gtk_window_set_title(entry->window, settings.title.c_str());
    gtk_window_set_decorated(entry->window, settings.decorations ? TRUE : FALSE);
    gtk_window_set_keep_above(entry->window, settings.always_on_top ? TRUE : FALSE);
    gtk_window_set_keep_below(entry->window, settings.always_on_bottom ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(entry->window, settings.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_accept_focus(entry->window, settings.focusable ? TRUE : FALSE);
    gtk_window_set_focus_on_map(entry->window, settings.focus ? TRUE : FALSE);
    gtk_window_set_deletable(entry->window, settings.closable ? TRUE : FALSE);
    const int width = static_cast<int>(settings.width);
    const int height = static_cast<int>(settings.height);
    gtk_window_set_default_size(entry->window, width, height);
    // A fixed size is min = max hints on a GTK-resizable window: the window manager offers no
    // resizing, and the page can still shrink the panel below the web view's own minimum
    // (200 x 200), which a GTK-non-resizable window would enforce.
    gtk_window_set_resizable(entry->window, TRUE);
    entry->resizable = settings.resizable;
    if (!settings.resizable) {
        GdkGeometry hints{};
        hints.min_width = hints.max_width = width;
        hints.min_height = hints.max_height = height;
        gtk_window_set_geometry_hints(entry->window, nullptr, &hints,
                                      static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    if (settings.x && settings.y)
        gtk_window_move(entry->window, static_cast<int>(*settings.x), static_cast<int>(*settings.y));
    else if (settings.center)
        gtk_window_set_position(entry->window, GTK_WIN_POS_CENTER);
    if (settings.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
            gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, TRUE);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string page_script = page_interface_script();
    WebKitUserScript* page = webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, page);
    webkit_user_script_unref(page);

    WebKitSettings* web_settings = webkit_settings_new();
    webkit_settings_set_enable_media_stream(web_settings, TRUE);
    webkit_settings_set_enable_javascript(web_settings, settings.javascript_disabled ? FALSE : TRUE);
    // Developer tools: on in the development flavour, off in the release flavour unless the
    // window's settings say otherwise.
    webkit_settings_set_enable_developer_extras(
        web_settings, settings.devtools.value_or(config::build::kDevelopmentBuild) ? TRUE : FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(web_settings, FALSE);
    // One small window with a text application: the CPU draws it well, and without GPU
    // compositing the web process keeps no GL buffers (about 50 MiB under the DMA-BUF renderer).
    // This alone gives most of the memory the renderer switch in create_gtk_backend gives,
    // and it is the engine's API, so it holds where the environment switch does not.
    webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (settings.user_agent)
        webkit_settings_set_user_agent(web_settings, settings.user_agent->c_str());
#ifdef ORVELLA_TEST_HOOKS
    if (const char* mock = std::getenv("ORVELLA_TEST_MOCK_CAPTURE"); mock != nullptr && std::string(mock) == "1")
        webkit_settings_set_enable_mock_capture_devices(web_settings, TRUE);
#endif

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "user-content-manager",
                                              content, "settings", web_settings, nullptr));
    g_object_unref(web_settings);
    g_object_unref(content);
    entry->view = WEBKIT_WEB_VIEW(view);
    if (settings.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(entry->view, &clear);
    }
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), entry.get());
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), entry.get());
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), entry.get());
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), entry.get());
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_window_key_press), entry.get());
    gtk_container_add(GTK_CONTAINER(window), view);

    entry->alive = true;
    const std::string href = address.href();
    entry->address = href;
    webkit_web_view_load_uri(entry->view, href.c_str());
    if (settings.visible) {
        gtk_widget_show_all(window);
        if (settings.focus)
            gtk_window_present(entry->window);
    } else {
        gtk_widget_show(view);
    }
    m_entries.push_back(std::move(entry));
    return {};
}

void GtkBackend::window_destroyed(ViewEntry& entry)
{
    entry.alive = false;
    if (entry.reload_source != 0) {
        g_source_remove(entry.reload_source);
        entry.reload_source = 0;
    }
    m_menus.window_gone(entry.label);
    entry.window = nullptr;
    entry.view = nullptr;
    m_core.page_changed(entry.label);
    for (const auto& other : m_entries) {
        if (other->alive)
            return;
    }
    // The last window is gone: the loop ends and the process with it.
    gtk_main_quit();
}

int GtkBackend::run_loop()
{
    gtk_main();
    return 0;
}

void GtkBackend::post_to_ui_thread(std::function<void()> task)
{
    auto* heap = new std::function<void()>(std::move(task));
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted_task, heap, delete_posted_task);
}

ViewEntry* GtkBackend::find(std::string_view label) const
{
    for (const auto& entry : m_entries) {
        if (entry->alive && entry->label == label)
            return entry.get();
    }
    return nullptr;
}

std::vector<std::string> GtkBackend::window_labels() const
{
    std::vector<std::string> out;
    for (const auto& entry : m_entries) {
        if (entry->alive)
            out.push_back(entry->label);
    }
    return out;
}

std::vector<std::string> GtkBackend::webview_labels() const { return window_labels(); }

std::optional<std::string> GtkBackend::window_of_webview(std::string_view webview) const
{
    if (ViewEntry* entry = find(webview))
        return entry->label;
    return std::nullopt;
}

std::optional<std::string> GtkBackend::current_address(std::string_view webview) const
{
    ViewEntry* entry = find(webview);
    if (entry == nullptr)
        return std::nullopt;
    const char* uri = webkit_web_view_get_uri(entry->view);
    if (uri == nullptr)
        return std::nullopt;
    return std::string(uri);
}

Result<WindowInfo> GtkBackend::window_info(std::string_view label)
{
    ViewEntry* entry = find(label);
    if (entry == nullptr)
        return no_window(label);
    GtkWidget* widget = GTK_WIDGET(entry->window);
    WindowInfo info;
    const int scale = gtk_widget_get_scale_factor(widget);
    info.scale_factor = scale;
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gdk != nullptr) {
        int x = 0;
        int y = 0;
        gdk_window_get_origin(gdk, &x, &y);
        info.inner_position = {static_cast<std::int64_t>(x) * scale, static_cast<std::int64_t>(y) * scale};
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        info.outer_position = {static_cast<std::int64_t>(frame.x) * scale, static_cast<std::int64_t>(frame.y) * scale};
        info.outer_size = {static_cast<std::int64_t>(frame.width) * scale, static_cast<std::int64_t>(frame.height) * scale};
        const GdkWindowState state = gdk_window_get_state(gdk);
        info.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        info.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        info.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        info.current_monitor = monitor_info(gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk));
    }
    info.inner_size = {static_cast<std::int64_t>(gtk_widget_get_allocated_width(widget)) * scale,
                       static_cast<std::int64_t>(gtk_widget_get_allocated_height(widget)) * scale};
    info.focused = gtk_window_is_active(entry->window) != FALSE;
    info.decorated = gtk_window_get_decorated(entry->window) != FALSE;
    info.resizable = entry->resizable;
    info.maximizable = entry->maximizable;
    info.minimizable = entry->minimizable;
    info.closable = entry->closable;
    info.visible = gtk_widget_get_mapped(widget) != FALSE;
    info.enabled = gtk_widget_get_sensitive(widget) != FALSE;
    info.always_on_top = entry->keep_above;
    const char* title = gtk_window_get_title(entry->window);
    info.title = title != nullptr ? title : "";
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    info.theme = dark ? "dark" : "light";
    return info;
}

std::vector<MonitorInfo> GtkBackend::monitors()
{
    std::vector<MonitorInfo> out;
    GdkDisplay* display = gdk_display_get_default();
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i)
        out.push_back(monitor_info(gdk_display_get_monitor(display, i)));
    return out;
}

std::optional<MonitorInfo> GtkBackend::primary_monitor()
{
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Servers without RandR outputs (Xvfb) report no primary: the first monitor stands in.
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr)
        return std::nullopt;
    return monitor_info(monitor);
}

Result<Point> GtkBackend::cursor_position()
{
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr)
        return fail("no pointer device");
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return Point{x, y};
}

Result<Point> GtkBackend::webview_position(std::string_view webview)
{
    ViewEntry* entry = find(webview);
    if (entry == nullptr)
        return fail("web view not found: " + std::string(webview));
    int x = 0;
    int y = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(entry->view), GTK_WIDGET(entry->window), 0, 0, &x, &y);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(entry->view));
    return Point{static_cast<std::int64_t>(x) * scale, static_cast<std::int64_t>(y) * scale};
}

Result<Extent> GtkBackend::webview_size(std::string_view webview)
{
    ViewEntry* entry = find(webview);
    if (entry == nullptr)
        return fail("web view not found: " + std::string(webview));
    GtkWidget* widget = GTK_WIDGET(entry->view);
    const int scale = gtk_widget_get_scale_factor(widget);
    return Extent{static_cast<std::int64_t>(gtk_widget_get_allocated_width(widget)) * scale,
                  static_cast<std::int64_t>(gtk_widget_get_allocated_height(widget)) * scale};
}

Status GtkBackend::set_logical_size(std::string_view label, double width, double height)
{
    ViewEntry* entry = find(label);
    if (entry == nullptr)
        return no_window(label);
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    if (!entry->resizable) {
        // Not resizable by the user; the page may still set the size, which moves the fixed hints.
        GdkGeometry hints{};
        hints.min_width = hints.max_width = w;
        hints.min_height = hints.max_height = h;
        gtk_window_set_geometry_hints(entry->window, nullptr, &hints,
                                      static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    gtk_window_resize(entry->window, w, h);
    return {};
}

Status GtkBackend::set_logical_position(std::string_view label, double x, double y)
{
    return act_on(label, [&](ViewEntry& e) { gtk_window_move(e.window, static_cast<int>(x), static_cast<int>(y)); });
}

Status GtkBackend::start_dragging(std::string_view label)
{
    ViewEntry* entry = find(label);
    if (entry == nullptr)
        return no_window(label);
    Result<Point> at = cursor_position();
    if (!at)
        return at.failure();
    gtk_window_begin_move_drag(entry->window, 1, static_cast<int>(at->x), static_cast<int>(at->y),
                               gtk_get_current_event_time());
    return {};
}

Status GtkBackend::minimize(std::string_view label)
{
    return act_on(label, [&](ViewEntry& e) { gtk_window_iconify(e.window); });
}

Status GtkBackend::toggle_maximize(std::string_view label)
{
    return act_on(label, [](ViewEntry& e) {
        if (gtk_window_is_maximized(e.window))
            gtk_window_unmaximize(e.window);
        else
            gtk_window_maximize(e.window);
    });
}

Status GtkBackend::close(std::string_view label)
{
    return act_on(label, [&](ViewEntry& e) { gtk_window_close(e.window); });
}

Status GtkBackend::destroy(std::string_view label)
{
    ViewEntry* entry = find(label);
    if (entry == nullptr)
        return no_window(label);
    // Destroying from inside the web view's own message handler would pull the view out from
    // under the engine's call; let the reply leave first.
    GtkWidget* window = GTK_WIDGET(entry->window);
    g_object_ref(window);
    post_to_ui_thread([window] {
        gtk_widget_destroy(window);
        g_object_unref(window);
    });
    return {};
}

Result<platform::NativeWindow> GtkBackend::native_window(std::string_view label)
{
    ViewEntry* entry = find(label);
    if (entry == nullptr)
        return fail(std::string(kNoNativeHandleText));
    const std::uintptr_t id = gtk::x11_window_id(gtk_widget_get_window(GTK_WIDGET(entry->window)));
    if (id == 0)
        return fail(std::string(kNoNativeHandleText));
    return platform::NativeWindow{id};
}

Status GtkBackend::with_platform_webview(std::string_view label, const std::function<void(void*)>& step)
{
    ViewEntry* entry = find(label);
    if (entry == nullptr)
        return fail("web view not found: " + std::string(label));
    step(entry->view);
    return {};
}

Status GtkBackend::with_platform_window(std::string_view label, const std::function<void(void*)>& step)
{
    ViewEntry* entry = find(label);
    if (entry == nullptr)
        return no_window(label);
    step(entry->window);
    return {};
}

void GtkBackend::run_page_script(std::string_view webview, std::string script)
{
    ViewEntry* entry = find(webview);
    if (entry == nullptr)
        return;
    webkit_web_view_evaluate_javascript(entry->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

namespace gtk {

Result<std::unique_ptr<HostBackend>> create_gtk_backend(HostCore& core)
{
    // The engine's DMA-BUF renderer costs a quarter of the process tree's memory and a tenth of
    // start-up (docs/benchmarks.md) and buys nothing for one small window drawn on the CPU (see
    // the hardware-acceleration policy in open_window). The engine reads the switch from the
    // environment only; it is set here, before GTK and the engine start threads of their own, and
    // a value the user chose ("0" turns the renderer back on) is kept.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return fail(std::string("cannot open the display ") + (display != nullptr ? display : "(DISPLAY not set)"));
    }
    auto backend = std::make_unique<GtkBackend>(core);
    if (Status ready = backend->init(); !ready)
        return ready.failure();
    return std::unique_ptr<HostBackend>(std::move(backend));
}

}  // namespace gtk

Status GtkBackend::run_editing_command(std::string_view label, PredefinedItem item)
{
    ViewEntry* entry = find(label);
    if (entry == nullptr)
        return fail("web view not found: " + std::string(label));
    const char* command = nullptr;
    switch (item) {
    case PredefinedItem::Copy: command = WEBKIT_EDITING_COMMAND_COPY; break;
    case PredefinedItem::Cut: command = WEBKIT_EDITING_COMMAND_CUT; break;
    case PredefinedItem::Paste: command = WEBKIT_EDITING_COMMAND_PASTE; break;
    case PredefinedItem::SelectAll: command = WEBKIT_EDITING_COMMAND_SELECT_ALL; break;
    case PredefinedItem::Undo: command = WEBKIT_EDITING_COMMAND_UNDO; break;
    case PredefinedItem::Redo: command = WEBKIT_EDITING_COMMAND_REDO; break;
    default: return fail("not an editing command: " + std::string(predefined_item_name(item)));
    }
    webkit_web_view_execute_editing_command(entry->view, command);
    return {};
}

Status GtkBackend::toggle_devtools(std::string_view label)
{
    ViewEntry* entry = find(label);
    if (entry == nullptr)
        return fail("webview not found: " + std::string(label));
    // The release flavour's windows keep developer extras off: the inspector cannot open there.
    if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(entry->view)))
        return fail(std::string(kDevToolsOffText));
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(entry->view);
    if (webkit_web_inspector_get_web_view(inspector) != nullptr)
        webkit_web_inspector_close(inspector);
    else
        webkit_web_inspector_show(inspector);
    return {};
}

}  // namespace orvella::host

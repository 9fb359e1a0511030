// The host's GTK 3 + WebKitGTK 4.1 backend: start-up, the web context every view shares, the
// main loop and the registry of windows. Windows are in gtk_window.cpp, web views in
// gtk_webview.cpp, the page bridge in extension_bridge.cpp.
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
#include "host/gtk/gtk_backend.h"

#include <cstdlib>
#include <string>

#include "host/gtk/extension_bridge.h"
#include "host/gtk/gtk_backend_impl.h"
#include "host/paths.h"

namespace orvella::host::gtk {

namespace {

RgbaImage program_icon(const config::AppConfig& config)
{
    const auto& icon = config.default_window_icon;
    return RgbaImage{icon.width, icon.height, {icon.pixels.begin(), icon.pixels.end()}};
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

// Web-view data (cookies, storage) persists per user under the identifier.
struct DataFolders {
    std::optional<std::string> data;
    std::optional<std::string> cache;
};

WebKitWebsiteDataManager* make_data_manager(const DataFolders& folders)
{
    if (folders.data && folders.cache) {
        return webkit_website_data_manager_new("base-data-directory", folders.data->c_str(), "base-cache-directory",
                                               folders.cache->c_str(), nullptr);
    }
    return webkit_website_data_manager_new(nullptr);
}

// IT's proxy setting; with none set the engine follows the system's settings, as it always has.
void apply_proxy(WebKitWebsiteDataManager* data_manager, const config::ProxySetting& proxy, Log& log)
{
    switch (proxy.mode) {
    case config::ProxyMode::System:
        return;
    case config::ProxyMode::None:
        webkit_website_data_manager_set_network_proxy_settings(data_manager, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
        log.write(LogLevel::Info, "proxy", "none: the web view connects directly");
        return;
    case config::ProxyMode::Url: {
        WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy.url.c_str(), nullptr);
        webkit_website_data_manager_set_network_proxy_settings(data_manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
        webkit_network_proxy_settings_free(settings);
        log.write(LogLevel::Info, "proxy", "the web view connects through " + proxy.url);
        return;
    }
    }
}

}  // namespace

GtkBackend::GtkBackend(HostCore& core)
    : m_core(core),
      m_menus(core.menu_events(),
              [this](std::string_view label) -> GtkWidget* {
                  WindowEntry* entry = find(label);
                  return entry != nullptr ? GTK_WIDGET(entry->window) : nullptr;
              }),
      m_tray(core.menu_events(), program_icon(core.config()))
{
}

Status GtkBackend::init()
{
    const config::AppConfig& config = m_core.config();
    const DataFolders folders{paths::base_directory("AppData", config.identifier),
                              paths::base_directory("AppCache", config.identifier)};
    WebKitWebsiteDataManager* data_manager = make_data_manager(folders);
    m_context = webkit_web_context_new_with_website_data_manager(data_manager);
    // Without the extension no page could call anything: better not to start.
    const auto extensions = web_extension_directory();
    if (!extensions) {
        g_object_unref(data_manager);
        return fail("the panel's web extension (lib/orvella/web-extensions/liborvella-page-bridge.so) is missing "
                    "from its installation; reinstall the program");
    }
    webkit_web_context_set_web_extensions_directory(m_context, extensions->c_str());
    if (folders.data) {
        const std::string cookies = *folders.data + "/cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data_manager),
                                                     cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    apply_proxy(data_manager, m_core.proxy(), m_core.log());
    g_object_unref(data_manager);

    const std::string scheme(kLocalScheme);
    webkit_web_context_register_uri_scheme(m_context, scheme.c_str(), serve_local_content, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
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
    if (cert_path == nullptr || hosts == nullptr)
        return;
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_file(cert_path, &error);
    if (cert == nullptr) {
        g_clear_error(&error);
        return;
    }
    const std::string list = hosts;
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
#endif
}

void GtkBackend::window_destroyed(WindowEntry& entry)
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

WindowEntry* GtkBackend::find(std::string_view label) const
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
    if (WindowEntry* entry = find(webview))
        return entry->label;
    return std::nullopt;
}

Result<std::unique_ptr<HostBackend>> create_gtk_backend(HostCore& core)
{
    // The engine's DMA-BUF renderer costs a quarter of the process tree's memory and a tenth of
    // start-up (docs/benchmarks.md) and buys nothing for one small window drawn on the CPU (see
    // the hardware-acceleration policy in make_web_view). The engine reads the switch from the
    // environment only; it is set here, before GTK and the engine start threads of their own, and
    // a value the user chose ("0" turns the renderer back on) is kept.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return fail(std::string("cannot open the display ") + (display != nullptr ? display : "(DISPLAY not set)"));
    }
    core.log().write(LogLevel::Info, "start",
                     "web engine: WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
                         std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version()) +
                         ", GTK " + std::to_string(gtk_get_major_version()) + "." +
                         std::to_string(gtk_get_minor_version()) + "." + std::to_string(gtk_get_micro_version()));
    auto backend = std::make_unique<GtkBackend>(core);
    if (Status ready = backend->init(); !ready)
        return ready.failure();
    return std::unique_ptr<HostBackend>(std::move(backend));
}

}  // namespace orvella::host::gtk

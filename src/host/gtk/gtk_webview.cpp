// The GTK backend's web views: their settings, the host's own scheme, load and crash handling
// with renderer recovery, scripts, developer tools and editing commands.
#include <cstdlib>
#include <string>

#include "config/build_settings.h"
#include "host/bridge.h"
#include "host/gtk/extension_bridge.h"
#include "host/gtk/gtk_backend_impl.h"

namespace orvella::host::gtk {

namespace {

// What the failure page is loaded as: neither admitted nor local content, so the page interface
// there can call nothing.
constexpr const char* kFailurePageAddress = "about:blank";

// The page interface, in every frame before the page's own scripts.
WebKitUserContentManager* make_content_manager()
{
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string page_script = page_interface_script();
    WebKitUserScript* page = webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, page);
    webkit_user_script_unref(page);
    return content;
}

WebKitSettings* make_settings(const config::WindowSettings& settings)
{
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
    return web_settings;
}

// --- C callbacks: noexcept, nothing escapes ------------------------------------------------

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) noexcept
{
    auto* entry = static_cast<WindowEntry*>(data);
    return handle_extension_message(message, entry->backend->core(), entry->label) ? TRUE : FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept
{
    try {
        auto* entry = static_cast<WindowEntry*>(data);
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
    auto* entry = static_cast<WindowEntry*>(data);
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
        auto* entry = static_cast<WindowEntry*>(data);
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

}  // namespace

void serve_local_content(WebKitURISchemeRequest* request, gpointer data) noexcept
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

GtkWidget* GtkBackend::make_web_view(WindowEntry& entry, const config::WindowSettings& settings)
{
    WebKitUserContentManager* content = make_content_manager();
    WebKitSettings* web_settings = make_settings(settings);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "user-content-manager",
                                              content, "settings", web_settings, nullptr));
    g_object_unref(web_settings);
    g_object_unref(content);
    entry.view = WEBKIT_WEB_VIEW(view);
    if (settings.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(entry.view, &clear);
    }
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &entry);
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), &entry);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &entry);
    return view;
}

std::optional<std::string> GtkBackend::current_address(std::string_view webview) const
{
    WindowEntry* entry = find(webview);
    if (entry == nullptr)
        return std::nullopt;
    const char* uri = webkit_web_view_get_uri(entry->view);
    if (uri == nullptr)
        return std::nullopt;
    return std::string(uri);
}

Result<Point> GtkBackend::webview_position(std::string_view webview)
{
    WindowEntry* entry = find(webview);
    if (entry == nullptr)
        return fail(webview_not_found_text(webview));
    int x = 0;
    int y = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(entry->view), GTK_WIDGET(entry->window), 0, 0, &x, &y);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(entry->view));
    return Point{static_cast<std::int64_t>(x) * scale, static_cast<std::int64_t>(y) * scale};
}

Result<Extent> GtkBackend::webview_size(std::string_view webview)
{
    WindowEntry* entry = find(webview);
    if (entry == nullptr)
        return fail(webview_not_found_text(webview));
    GtkWidget* widget = GTK_WIDGET(entry->view);
    const int scale = gtk_widget_get_scale_factor(widget);
    return Extent{static_cast<std::int64_t>(gtk_widget_get_allocated_width(widget)) * scale,
                  static_cast<std::int64_t>(gtk_widget_get_allocated_height(widget)) * scale};
}

Status GtkBackend::with_platform_webview(std::string_view label, const std::function<void(void*)>& step)
{
    WindowEntry* entry = find(label);
    if (entry == nullptr)
        return fail(webview_not_found_text(label));
    step(entry->view);
    return {};
}

void GtkBackend::run_page_script(std::string_view webview, std::string script)
{
    WindowEntry* entry = find(webview);
    if (entry == nullptr)
        return;
    webkit_web_view_evaluate_javascript(entry->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

Status GtkBackend::run_editing_command(std::string_view label, PredefinedItem item)
{
    WindowEntry* entry = find(label);
    if (entry == nullptr)
        return fail(webview_not_found_text(label));
    const char* command = nullptr;
    switch (item) {
    case PredefinedItem::Copy: command = WEBKIT_EDITING_COMMAND_COPY; break;
    case PredefinedItem::Cut: command = WEBKIT_EDITING_COMMAND_CUT; break;
    case PredefinedItem::Paste: command = WEBKIT_EDITING_COMMAND_PASTE; break;
    case PredefinedItem::SelectAll: command = WEBKIT_EDITING_COMMAND_SELECT_ALL; break;
    case PredefinedItem::Undo: command = WEBKIT_EDITING_COMMAND_UNDO; break;
    case PredefinedItem::Redo: command = WEBKIT_EDITING_COMMAND_REDO; break;
    default: return fail(not_editing_command_text(predefined_item_name(item)));
    }
    webkit_web_view_execute_editing_command(entry->view, command);
    return {};
}

Status GtkBackend::toggle_devtools(std::string_view label)
{
    WindowEntry* entry = find(label);
    if (entry == nullptr)
        return fail(webview_not_found_text(label));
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

}  // namespace orvella::host::gtk

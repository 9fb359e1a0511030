// The GTK backend's web views: their settings, the host's own scheme, load and crash handling
// with renderer recovery, the offline page, scripts, developer tools and editing commands.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/build_settings.h"
#include "host/bridge.h"
#include "host/gtk/extension_bridge.h"
#include "host/gtk/gtk_backend_impl.h"
#include "host/offline_page.h"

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

// --- The offline page ------------------------------------------------------------------------
//
// A top document that fails to load (or answers with a server error, or takes longer than
// kLoadTimeout to answer) gives way to our offline page at kOfflinePageAddress, served from the
// host's own scheme with the text of the core's OfflinePages; the engine's own error page never
// shows. The timers and watches of a web view live in an OfflineWatch kept on the view itself.

constexpr const char* kOfflineWatchKey = "orvella-offline-watch";

struct OfflineWatch {
    WindowEntry* entry = nullptr;
    guint retry_source = 0;    // the next automatic retry
    guint timeout_source = 0;  // the top document's load timeout
    guint timeout_ms = static_cast<guint>(kLoadTimeout.count());
    GCancellable* bus_wanted = nullptr;      // the system bus, being connected to
    GDBusConnection* system_bus = nullptr;   // for logind's PrepareForSleep, where there is one
    guint sleep_subscription = 0;
    bool committed = false;  // the top document's current load has committed a page of the service
};

OfflineWatch* watch_of(WebKitWebView* view)
{
    return static_cast<OfflineWatch*>(g_object_get_data(G_OBJECT(view), kOfflineWatchKey));
}

void clear_source(guint& source)
{
    if (source != 0) {
        g_source_remove(source);
        source = 0;
    }
}

// The engine's error, in the portable kinds; no value for a load that was only called off (a
// new load, a download, a response we turned down ourselves).
std::optional<LoadFailure> failure_of_error(const GError* error)
{
    using K = LoadFailureKind;
    if (error == nullptr)
        return LoadFailure{K::Other};
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)
        || g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)
        || g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD))
        return std::nullopt;
    if (error->domain == G_RESOLVER_ERROR)
        return LoadFailure{K::NoInternet};
    if (error->domain == G_TLS_ERROR)
        return LoadFailure{K::Certificate};
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_HOST_NOT_FOUND:
        case G_IO_ERROR_NETWORK_UNREACHABLE:
        case G_IO_ERROR_HOST_UNREACHABLE: return LoadFailure{K::NoInternet};
        case G_IO_ERROR_CONNECTION_REFUSED:
        case G_IO_ERROR_CONNECTION_CLOSED:  // also the broken pipe
        case G_IO_ERROR_NOT_CONNECTED:
        case G_IO_ERROR_PROXY_FAILED: return LoadFailure{K::ServerUnreachable};
        case G_IO_ERROR_PROXY_AUTH_FAILED:
        case G_IO_ERROR_PROXY_NEED_AUTH: return LoadFailure{K::ProxyAuthentication};
        case G_IO_ERROR_TIMED_OUT: return LoadFailure{K::Timeout};
        default: break;
        }
    }
    return LoadFailure{K::Other};
}

gboolean retry_when_due(gpointer data) noexcept
{
    auto* watch = static_cast<OfflineWatch*>(data);
    watch->retry_source = 0;
    try {
        (void)watch->entry->backend->core().offline_pages().retry(watch->entry->label);
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

// Shows the offline page for the failure and sets the next automatic retry.
void show_offline_page(OfflineWatch& watch, const LoadFailure& failure)
{
    WindowEntry& entry = *watch.entry;
    clear_source(watch.timeout_source);
    clear_source(watch.retry_source);
    entry.backend->core().log().write(LogLevel::Warning, "load", failure_log_line(failure));
    const auto delay = entry.backend->core().offline_pages().failed(entry.label, failure);
    watch.retry_source = g_timeout_add(static_cast<guint>(delay.count()), retry_when_due, &watch);
    const std::string address(kOfflinePageAddress);
    webkit_web_view_load_uri(entry.view, address.c_str());
}

gboolean give_up_waiting(gpointer data) noexcept
{
    auto* watch = static_cast<OfflineWatch*>(data);
    watch->timeout_source = 0;
    try {
        if (watch->entry->alive)
            show_offline_page(*watch, LoadFailure{LoadFailureKind::Timeout});
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer) noexcept
{
    try {
        OfflineWatch* watch = watch_of(view);
        if (watch == nullptr || !watch->entry->alive)
            return TRUE;
        clear_source(watch->timeout_source);
        // Our own page failing is shown nothing in its place, so that nothing here can loop.
        if (is_offline_page_address(failing_uri != nullptr ? failing_uri : ""))
            return TRUE;
        if (const auto failure = failure_of_error(error))
            show_offline_page(*watch, *failure);
    } catch (...) {
    }
    // Never the engine's own error page: it has no drag region and no way to close the panel.
    return TRUE;
}

gboolean on_load_failed_with_tls_errors(WebKitWebView* view, gchar*, GTlsCertificate*, GTlsCertificateFlags,
                                        gpointer) noexcept
{
    try {
        OfflineWatch* watch = watch_of(view);
        if (watch != nullptr && watch->entry->alive)
            show_offline_page(*watch, LoadFailure{LoadFailureKind::Certificate});
    } catch (...) {
    }
    return TRUE;
}

// A server error on the top document: our page in place of the server's, which never shows.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) noexcept
{
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    try {
        auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision))
            return FALSE;
        WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
        const auto failure = failure_of_http_status(static_cast<int>(webkit_uri_response_get_status_code(response)));
        OfflineWatch* watch = watch_of(view);
        if (!failure || watch == nullptr || !watch->entry->alive)
            return FALSE;
        webkit_policy_decision_ignore(decision);
        show_offline_page(*watch, *failure);
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

// Watches the top document's loads: the timeout while it waits for an answer, and the end of
// the failure once a page other than ours has loaded.
void watch_load(OfflineWatch& watch, WebKitLoadEvent event)
{
    WindowEntry& entry = *watch.entry;
    const char* uri = webkit_web_view_get_uri(entry.view);
    const bool ours = uri != nullptr && (is_offline_page_address(uri) || g_strcmp0(uri, kFailurePageAddress) == 0);
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        clear_source(watch.timeout_source);
        watch.committed = false;
        if (!ours)
            watch.timeout_source = g_timeout_add(watch.timeout_ms, give_up_waiting, &watch);
        break;
    case WEBKIT_LOAD_COMMITTED:
        clear_source(watch.timeout_source);
        watch.committed = !ours;
        break;
    case WEBKIT_LOAD_FINISHED:
        // A failed load finishes too, without having committed anything.
        if (watch.committed && !ours) {
            clear_source(watch.retry_source);
            entry.backend->core().offline_pages().loaded(entry.label);
        }
        break;
    default: break;
    }
}

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) noexcept
{
    try {
        OfflineWatch* watch = watch_of(WEBKIT_WEB_VIEW(data));
        if (available && watch != nullptr && watch->entry->alive) {
            clear_source(watch->retry_source);
            watch->entry->backend->core().offline_pages().connectivity_returned(watch->entry->label);
        }
    } catch (...) {
    }
}

void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) noexcept
{
    try {
        auto* watch = static_cast<OfflineWatch*>(data);
        gboolean going_to_sleep = TRUE;
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
            g_variant_get(parameters, "(b)", &going_to_sleep);
        // PrepareForSleep(false): the computer has woken up.
        if (!going_to_sleep && watch->entry->alive) {
            clear_source(watch->retry_source);
            watch->entry->backend->core().offline_pages().connectivity_returned(watch->entry->label);
        }
    } catch (...) {
    }
}

void on_system_bus(GObject*, GAsyncResult* result, gpointer data) noexcept
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (bus == nullptr) {
        // No system bus (or the watch went first): nothing tells us of a wake-up here.
        g_clear_error(&error);
        return;
    }
    auto* watch = static_cast<OfflineWatch*>(data);
    g_clear_object(&watch->bus_wanted);
    watch->system_bus = bus;
    watch->sleep_subscription = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
        "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, watch, nullptr);
}

// The view is going: its timers and watches stop before anything they point at goes.
void on_view_destroy(GtkWidget* view, gpointer) noexcept
{
    OfflineWatch* watch = watch_of(WEBKIT_WEB_VIEW(view));
    if (watch == nullptr)
        return;
    clear_source(watch->retry_source);
    clear_source(watch->timeout_source);
    if (watch->bus_wanted != nullptr)
        g_cancellable_cancel(watch->bus_wanted);
    if (watch->system_bus != nullptr && watch->sleep_subscription != 0)
        g_dbus_connection_signal_unsubscribe(watch->system_bus, watch->sleep_subscription);
    watch->sleep_subscription = 0;
    try {
        watch->entry->backend->core().offline_pages().forget(watch->entry->label);
    } catch (...) {
    }
}

void free_watch(gpointer data) noexcept
{
    auto* watch = static_cast<OfflineWatch*>(data);
    clear_source(watch->retry_source);
    clear_source(watch->timeout_source);
    if (watch->system_bus != nullptr && watch->sleep_subscription != 0)
        g_dbus_connection_signal_unsubscribe(watch->system_bus, watch->sleep_subscription);
    g_clear_object(&watch->system_bus);
    // A connection still on its way finds the cancellable cancelled and keeps away from the watch.
    if (watch->bus_wanted != nullptr) {
        g_cancellable_cancel(watch->bus_wanted);
        g_clear_object(&watch->bus_wanted);
    }
    delete watch;
}

void watch_offline(WindowEntry& entry)
{
    auto* watch = new OfflineWatch{};
    watch->entry = &entry;
#ifdef ORVELLA_TEST_HOOKS
    // Test builds only: a shorter load timeout, so that the slow server's test stays short.
    if (const char* timeout = std::getenv("ORVELLA_TEST_LOAD_TIMEOUT_MS"); timeout != nullptr)
        watch->timeout_ms = static_cast<guint>(std::strtoul(timeout, nullptr, 10));
#endif
    g_object_set_data_full(G_OBJECT(entry.view), kOfflineWatchKey, watch, free_watch);
    WindowEntry* target = &entry;
    entry.backend->core().offline_pages().set_retry(entry.label, [target] {
        OfflineWatch* current = target->alive ? watch_of(target->view) : nullptr;
        if (current == nullptr)
            return;
        clear_source(current->retry_source);
        webkit_web_view_load_uri(target->view, target->address.c_str());
    });
    g_signal_connect(entry.view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    g_signal_connect(entry.view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors), nullptr);
    g_signal_connect(entry.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(entry.view, "destroy", G_CALLBACK(on_view_destroy), nullptr);
    g_signal_connect_object(g_network_monitor_get_default(), "network-changed", G_CALLBACK(on_network_changed),
                            entry.view, static_cast<GConnectFlags>(0));
    watch->bus_wanted = g_cancellable_new();
    g_bus_get(G_BUS_TYPE_SYSTEM, watch->bus_wanted, on_system_bus, watch);
}

#ifdef ORVELLA_TEST_HOOKS
// Test builds only: each page the top frame finishes loading is reported on standard output
// with its text and whether it has a drag region, so that the end-to-end tests read what the
// panel shows, our offline page included, where their own page agent cannot run.
void report_page(WebKitWebView* view)
{
    const char* wanted = std::getenv("ORVELLA_TEST_REPORT_PAGES");
    if (wanted == nullptr || std::string(wanted) != "1")
        return;
    constexpr const char* kScript =
        "JSON.stringify({href: location.href, text: document.body ? document.body.innerText : '',"
        " drag: document.querySelector('[data-orvella-drag-region]') !== null,"
        " buttons: Object.fromEntries([...document.querySelectorAll('button[id]')].map((b) => {"
        " const r = b.getBoundingClientRect(); return [b.id, [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]]; }))})";
    webkit_web_view_evaluate_javascript(
        view, kScript, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value == nullptr) {
                g_clear_error(&error);
                return;
            }
            char* text = jsc_value_to_string(value);
            std::printf("orvella-test-page %s\n", text);
            std::fflush(stdout);
            g_free(text);
            g_object_unref(value);
        },
        nullptr);
}
#endif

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
        if (OfflineWatch* watch = watch_of(view))
            watch_load(*watch, event);
#ifdef ORVELLA_TEST_HOOKS
        if (event == WEBKIT_LOAD_FINISHED)
            report_page(view);
#endif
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
        const RendererEvent event = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? RendererEvent::OutOfMemory
                                                                                     : RendererEvent::Crashed;
        entry->backend->core().log().write(LogLevel::Warning, "renderer",
                                           renderer_log_line(entry->label, event, action));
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
        if ("/" + key == kOfflinePagePath) {
            // The offline page of the web view that asks, with its own failure's text.
            WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
            OfflineWatch* watch = view != nullptr ? watch_of(view) : nullptr;
            const std::string html = backend->core().offline_pages().page(watch != nullptr ? watch->entry->label : "");
            GBytes* bytes = g_bytes_new(html.data(), html.size());
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(html.size()), "text/html");
            g_object_unref(stream);
            g_bytes_unref(bytes);
            return;
        }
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
    watch_offline(entry);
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

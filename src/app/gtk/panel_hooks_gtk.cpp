// The panel's GTK hooks: the microphone rule on the web view's permission requests, and the
// minimize interception, which on X11 undoes an iconify as soon as it has happened.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/gtk/panel_hooks_gtk.h"

namespace orvella::app::gtk {

namespace {

void free_handle(gpointer data, GClosure*) noexcept { delete static_cast<host::AppHandle*>(data); }

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) noexcept
{
    try {
        if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request))
            return FALSE;
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        // A request that includes the camera is not a microphone request: ordinary handling.
        if (!webkit_user_media_permission_is_for_audio_device(media)
            || webkit_user_media_permission_is_for_video_device(media))
            return FALSE;
        // The request has no origin of its own: the web view's current page decides.
        const char* uri = webkit_web_view_get_uri(view);
        const auto* app = static_cast<const host::AppHandle*>(data);
        if (!microphone_admitted(*app, uri != nullptr ? std::optional<std::string>(uri) : std::nullopt))
            return FALSE;
        webkit_permission_request_allow(request);
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer) noexcept
{
    try {
        // X11 cannot refuse a minimize beforehand (window manager or gtk_window_iconify alike):
        // the window is iconified, then this one event arrives. Undo it and tell the page.
        if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0
            && (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0) {
            gtk_window_deiconify(GTK_WINDOW(widget));
            emit_collapse_to_pill();
        }
    } catch (...) {
    }
    return FALSE;
}

void install_microphone_rule(const host::AppHandle& app, std::string_view webview_label)
{
    (void)app.with_platform_webview(webview_label, [&](void* view) {
        g_signal_connect_data(view, "permission-request", G_CALLBACK(on_permission_request),
                              new host::AppHandle(app), free_handle, GConnectFlags{});
    });
}

void install_minimize_interception(const host::AppHandle& app, std::string_view window_label)
{
    (void)app.with_platform_window(window_label, [](void* window) {
        g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
    });
}

}  // namespace

PanelHooks panel_hooks() { return {&install_microphone_rule, &install_minimize_interception}; }

}  // namespace orvella::app::gtk

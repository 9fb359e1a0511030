// Opening an address with the desktop's default handler.
#include "platform/linux/default_handler.h"

#include <gio/gio.h>

#include <string>

namespace orvella::platform::linux_desktop {

bool open_with_default_handler(GdkDisplay* display, std::string_view utf8_url)
{
    // A NUL would silently cut the address that reaches the handler.
    if (utf8_url.find('\0') != std::string_view::npos)
        return false;
    const std::string url(utf8_url);
    GdkAppLaunchContext* context = gdk_display_get_app_launch_context(display);
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch_default_for_uri(url.c_str(), G_APP_LAUNCH_CONTEXT(context), &error);
    if (error)
        g_error_free(error);
    g_object_unref(context);
    return launched;
}

}  // namespace orvella::platform::linux_desktop

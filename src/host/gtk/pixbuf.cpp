// GdkPixbuf from straight RGBA rows.
#include "host/gtk/pixbuf.h"

#include <glib.h>

namespace orvella::host::gtk {

GdkPixbuf* pixbuf_of(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height)
{
    if (width == 0 || height == 0 || rgba.size() != 4ull * width * height || width > G_MAXINT / 4
        || height > G_MAXINT)
        return nullptr;
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                                  static_cast<int>(height), static_cast<int>(width * 4));
    g_bytes_unref(bytes);
    return pixbuf;
}

}  // namespace orvella::host::gtk

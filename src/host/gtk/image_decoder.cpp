// Decodes PNG with libpng and bitmap icons with GdkPixbuf's ICO loader, bounded in size before
// any pixels are allocated.
#include "host/gtk/image_decoder.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>

#include <cstring>
#include <string>

namespace orvella::host::gtk {

namespace {

Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0)
        return fail(std::string("cannot decode the png image: ") + image.message);
    // The header's size decides the allocation: check it first.
    if (Status bounded = check_image_size(image.width, image.height); !bounded) {
        png_image_free(&image);
        return fail("cannot decode the png image: " + bounded.error());
    }
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0)
        return fail(std::string("cannot decode the png image: ") + image.message);
    return out;
}

struct SizeCheck {
    bool too_large = false;
};

// The loader announces the declared size before it allocates the pixels: beyond the bounds it
// is shrunk to one pixel (so it costs nothing) and then refused.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) noexcept
{
    if (width <= 0 || height <= 0 || !check_image_size(std::uint64_t(width), std::uint64_t(height))) {
        static_cast<SizeCheck*>(data)->too_large = true;
        gdk_pixbuf_loader_set_size(loader, 1, 1);
    }
}

std::string error_text(GError* error)
{
    std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (error != nullptr)
        g_error_free(error);
    return text;
}

Result<RgbaImage> decode_bitmap_icon(std::span<const std::uint8_t> bytes)
{
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("ico", &error);
    if (loader == nullptr)
        return fail("cannot decode the ico image: " + error_text(error));
    SizeCheck check;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &check);
    const bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) != FALSE;
    GError* close_error = nullptr;
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &close_error : nullptr) != FALSE;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    Result<RgbaImage> result = fail("cannot decode the ico image: no 8-bit RGB pixels");
    if (!written || !closed) {
        result = fail("cannot decode the ico image: " + error_text(written ? close_error : error));
    } else if (check.too_large) {
        result = fail("cannot decode the ico image: it declares a size beyond the bounds");
    } else if (pixbuf != nullptr && gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB
               && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
        const int width = gdk_pixbuf_get_width(pixbuf);
        const int height = gdk_pixbuf_get_height(pixbuf);
        const int channels = gdk_pixbuf_get_n_channels(pixbuf);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
        RgbaImage image{std::uint32_t(width), std::uint32_t(height), {}};
        image.rgba.reserve(std::size_t(width) * std::size_t(height) * 4);
        for (int y = 0; y < height; ++y) {
            const guint8* row = pixels + std::size_t(y) * std::size_t(stride);
            for (int x = 0; x < width; ++x) {
                const guint8* p = row + std::size_t(x) * std::size_t(channels);
                image.rgba.insert(image.rgba.end(), {p[0], p[1], p[2], channels == 4 ? p[3] : guint8(255)});
            }
        }
        result = std::move(image);
    }
    g_object_unref(loader);
    return result;
}

}  // namespace

Result<RgbaImage> LinuxImageDecoder::decode(std::span<const std::uint8_t> bytes) const
{
    switch (sniff_image_format(bytes)) {
    case ImageFormat::Png:
        return decode_png(bytes);
    case ImageFormat::Ico: {
        // GdkPixbuf's ICO loader takes no PNG entries (the usual ones for large icons): those
        // go to libpng, the bitmap ones to GdkPixbuf, which then picks the largest itself.
        const auto entry = largest_ico_entry(bytes);
        if (!entry)
            return fail("cannot decode the ico image: its directory is malformed");
        return entry->png ? decode_png(entry->data) : decode_bitmap_icon(bytes);
    }
    case ImageFormat::Unknown:
        break;
    }
    return fail("image format not supported: expected PNG or ICO");
}

}  // namespace orvella::host::gtk

// GdkPixbuf from straight RGBA rows, the way the host keeps every image.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <span>

#include "host/image.h"

namespace orvella::host::gtk {

// A new pixbuf holding its own copy of the pixels (the caller unrefs it), or null when the
// sizes do not match the bytes or do not fit GdkPixbuf's int fields.
GdkPixbuf* pixbuf_of(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);
inline GdkPixbuf* pixbuf_of(const RgbaImage& image) { return pixbuf_of(image.rgba, image.width, image.height); }

}  // namespace orvella::host::gtk

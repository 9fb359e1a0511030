// The Linux backend's image decoder: PNG through libpng, bitmap icons through GdkPixbuf.
#pragma once

//  [X] PNG (libpng's simplified reader: strict, truncation is an error)
//  [X] ICO: its largest image; PNG entries through libpng, bitmap entries through GdkPixbuf
//  [ ] Other formats: refused on purpose (fewer decoders reachable from a page)

#include "host/image.h"

namespace orvella::host::gtk {

class LinuxImageDecoder final : public ImageDecoder {
public:
    Result<RgbaImage> decode(std::span<const std::uint8_t> bytes) const override;
};

}  // namespace orvella::host::gtk

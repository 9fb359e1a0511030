// The Linux backend's image decoder: PNG through libpng, bitmap icons through GdkPixbuf.
#pragma once

//  What this does, and where it differs from the other platform: docs/platform-parity.md.

#include "host/image.h"

namespace orvella::host::gtk {

class LinuxImageDecoder final : public ImageDecoder {
public:
    Result<RgbaImage> decode(std::span<const std::uint8_t> bytes) const override;
};

}  // namespace orvella::host::gtk

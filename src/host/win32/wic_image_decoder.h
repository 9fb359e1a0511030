// The Windows backend's image decoder: PNG and ICO through the Windows Imaging Component.
#pragma once

//  What this does, and where it differs from the other platform: docs/platform-parity.md.
//
//  Threading: the user-interface thread, where COM is initialised.

#include "host/image.h"

namespace orvella::host::win32 {

class WicImageDecoder final : public ImageDecoder {
public:
    Result<RgbaImage> decode(std::span<const std::uint8_t> bytes) const override;
};

}  // namespace orvella::host::win32

// The Windows backend's image decoder: PNG and ICO through the Windows Imaging Component.
#pragma once

//  [X] PNG (WIC's PNG decoder)
//  [X] ICO: its largest image, bitmap or PNG entry (WIC's ICO decoder)
//  [ ] Other formats: refused on purpose before WIC sees them (fewer decoders reachable from a page)
//
//  Threading: the user-interface thread, where COM is initialised.

#include "host/image.h"

namespace orvella::host::win32 {

class WicImageDecoder final : public ImageDecoder {
public:
    Result<RgbaImage> decode(std::span<const std::uint8_t> bytes) const override;
};

}  // namespace orvella::host::win32

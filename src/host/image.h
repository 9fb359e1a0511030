// Images the page holds: RGBA pixels and their size, and the seam to the platform's decoder of
// encoded images (PNG, ICO).
#pragma once

//  A decoder is owned by its backend and lives as long as it; decode() runs on the
//  user-interface thread and never throws.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"

namespace orvella::host {

// Bounds on one image, decoded or made from pixels: each side at most kMaxImageSide and the
// pixels at most kMaxImagePixels, so a declared size never turns into a huge allocation.
inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{4096} * 4096;

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom, not premultiplied
};

// Which encoded formats the decoders take, told by their leading bytes.
enum class ImageFormat { Png, Ico, Unknown };
ImageFormat sniff_image_format(std::span<const std::uint8_t> bytes);

// One image of an ICO file as its directory lists it (a side of 0 stands for 256).
struct IcoEntry {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> data;
    bool png = false;  // a PNG stream rather than a bitmap
};
// The ICO directory's largest image; no value when the directory or an entry's bounds are
// malformed. Reads the directory only; the pixels are the decoder's.
std::optional<IcoEntry> largest_ico_entry(std::span<const std::uint8_t> bytes);

// Checks a width and height against the bounds above; the failure text names them.
Status check_image_size(std::uint64_t width, std::uint64_t height);

class ImageDecoder {
public:
    virtual ~ImageDecoder() = default;
    // Decodes PNG or ICO (the largest image of an ICO); anything else fails with a text.
    virtual Result<RgbaImage> decode(std::span<const std::uint8_t> bytes) const = 0;
};

}  // namespace orvella::host

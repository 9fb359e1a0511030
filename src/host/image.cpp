// Image bounds and format sniffing shared by every platform's decoder.
#include "host/image.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace orvella::host {

// Recognises PNG and ICO data by its leading bytes, picks an ICO's largest image and bounds image
// sizes, all without decoding pixels. The ICO reader sniffs the file first and then each entry's
// data, since an entry may itself be a PNG stream. No state is kept, and the returned entry points
// into the caller's bytes, which must outlive it.
ImageFormat sniff_image_format(std::span<const std::uint8_t> bytes)
{
    static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() >= sizeof kPng && std::equal(std::begin(kPng), std::end(kPng), bytes.begin()))
        return ImageFormat::Png;
    // ICONDIR: reserved 0, type 1 (icon), at least one image.
    if (bytes.size() >= 6 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 && bytes[3] == 0
        && (bytes[4] != 0 || bytes[5] != 0))
        return ImageFormat::Ico;
    return ImageFormat::Unknown;
}

std::optional<IcoEntry> largest_ico_entry(std::span<const std::uint8_t> bytes)
{
    if (sniff_image_format(bytes) != ImageFormat::Ico)
        return std::nullopt;
    // Numbers are little-endian: bytes 0x34, 0x12 give 0x1234.
    const auto u16 = [&](std::size_t at) { return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8; };
    const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    const std::size_t count = u16(4);
    // The whole directory must be present before an entry is read: two images need 6 + 32 = 38
    // bytes.
    if (bytes.size() < 6 + 16 * count)
        return std::nullopt;
    std::optional<IcoEntry> best;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 6 + 16 * i;
        // 64 bits keep offset + size from wrapping.
        const std::uint64_t size = u32(at + 8);
        const std::uint64_t offset = u32(at + 12);
        if (size == 0 || offset + size > bytes.size())
            return std::nullopt;
        IcoEntry entry{bytes[at] == 0 ? 256u : bytes[at], bytes[at + 1] == 0 ? 256u : bytes[at + 1],
                       bytes.subspan(std::size_t(offset), std::size_t(size)), false};
        entry.png = sniff_image_format(entry.data) == ImageFormat::Png;
        // On equal areas the earlier entry stays.
        if (!best || std::uint64_t(entry.width) * entry.height > std::uint64_t(best->width) * best->height)
            best = entry;
    }
    return best;
}

Status check_image_size(std::uint64_t width, std::uint64_t height)
{
    // Sides are tested first, so the product cannot overflow. 16384x1024 is exactly the pixel
    // limit and passes; 16384x1025 fails.
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide
        || width * height > kMaxImagePixels)
        return fail("image size " + std::to_string(width) + "x" + std::to_string(height)
                    + " is out of bounds: each side 1 to " + std::to_string(kMaxImageSide) + ", at most "
                    + std::to_string(kMaxImagePixels) + " pixels");
    return {};
}

}  // namespace orvella::host

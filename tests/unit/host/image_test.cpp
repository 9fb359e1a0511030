// Image bounds, format sniffing and the ICO directory read that picks the entry to decode.
#include <gtest/gtest.h>

#include <vector>

#include "host/image.h"

namespace orvella::host {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The eight-byte signature that PNG files begin with.
const Bytes kPngStart = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// An ICO directory with the given entries (width, height, payload), payloads after it.
Bytes ico(const std::vector<std::tuple<std::uint8_t, std::uint8_t, Bytes>>& entries)
{
    Bytes out = {0, 0, 1, 0, std::uint8_t(entries.size()), 0};
    // Payloads start after the 6-byte header and 16 bytes for each entry, so with three entries
    // the first one lies at 54.
    std::uint32_t offset = std::uint32_t(6 + 16 * entries.size());
    for (const auto& [w, h, payload] : entries) {
        const std::uint32_t size = std::uint32_t(payload.size());
        out.insert(out.end(), {w, h, 0, 0, 1, 0, 32, 0});
        // Size and then offset, each as four bytes with the lowest first, as the ICO format stores
        // them.
        for (std::uint32_t v : {size, offset})
            out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
        offset += size;
    }
    for (const auto& entry : entries)
        out.insert(out.end(), std::get<2>(entry).begin(), std::get<2>(entry).end());
    return out;
}

TEST(Image, FormatsAreToldByTheirLeadingBytes)
{
    EXPECT_EQ(sniff_image_format(kPngStart), ImageFormat::Png);
    EXPECT_EQ(sniff_image_format(Bytes{0, 0, 1, 0, 1, 0}), ImageFormat::Ico);
    // Type 2 marks a cursor and a count of 0 an empty directory, so neither passes as an icon.
    // Three bytes of the PNG signature are too few.
    for (const Bytes& other : {Bytes{}, Bytes{0x89, 'P', 'N'}, Bytes{0, 0, 2, 0, 1, 0}, Bytes{0, 0, 1, 0, 0, 0},
                               Bytes{'G', 'I', 'F', '8', '9', 'a'}})
        EXPECT_EQ(sniff_image_format(other), ImageFormat::Unknown);
}

TEST(Image, TheLargestIcoEntryIsPickedWithinTheFile)
{
    Bytes png = kPngStart;
    png.resize(40, 7);
    // A side of 0 means 256 in an ICO entry, so the middle one is the largest although its raw
    // bytes are the smallest.
    const Bytes file = ico({{16, 16, Bytes(20, 1)}, {0, 0, png}, {48, 48, Bytes(30, 2)}});
    const auto entry = largest_ico_entry(file);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->width, 256u);
    EXPECT_EQ(entry->height, 256u);
    EXPECT_TRUE(entry->png);
    EXPECT_EQ(Bytes(entry->data.begin(), entry->data.end()), png);

    const auto bitmap = largest_ico_entry(ico({{32, 32, Bytes(10, 3)}, {16, 16, Bytes(5, 4)}}));
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, 32u);
    EXPECT_FALSE(bitmap->png);

    // An entry that reaches beyond the file, a directory longer than the file, an empty entry.
    Bytes beyond = ico({{16, 16, Bytes(20, 1)}});
    // One byte less makes the declared 20 bytes end just past the file.
    beyond.resize(beyond.size() - 1);
    EXPECT_FALSE(largest_ico_entry(beyond));
    // Nine entries would need 6 + 9 * 16 = 150 bytes, and there are 8.
    EXPECT_FALSE(largest_ico_entry(Bytes{0, 0, 1, 0, 9, 0, 16, 16}));
    EXPECT_FALSE(largest_ico_entry(ico({{16, 16, Bytes{}}})));
}

TEST(Image, SizesAreBounded)
{
    EXPECT_TRUE(check_image_size(1, 1));
    EXPECT_TRUE(check_image_size(kMaxImageSide, kMaxImagePixels / kMaxImageSide));
    // For 2^32 by 2^32 the product wraps to 0 in 64 bits, so the sides must be checked before
    // multiplying.
    for (auto [w, h] : {std::pair<std::uint64_t, std::uint64_t>{0, 1}, {1, 0}, {kMaxImageSide + 1, 1},
                        {kMaxImageSide, kMaxImageSide}, {std::uint64_t(1) << 32, std::uint64_t(1) << 32}})
        EXPECT_FALSE(check_image_size(w, h)) << w << "x" << h;
}

}  // namespace
}  // namespace orvella::host

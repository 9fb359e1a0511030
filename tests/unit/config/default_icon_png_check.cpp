// The record's default window icon against the icon files it is generated from.
#include <png.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/app_config.h"

namespace {

// The build supplies this macro as a string literal; the tests append "/32x32.png" and
// "/icon.ico", so it needs no trailing slash.
const std::string kIconDir = ORVELLA_ICON_DIR;

// The header fields are kept beside the samples because rgba holds whatever layout the file
// stores: it is four bytes per pixel only once bit_depth is 8 and color_type is RGBA, which the
// tests check.
struct Decoded {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bit_depth = 0;
    int color_type = 0;
    std::vector<std::uint8_t> rgba;
};

// Decodes with libpng's low-level reader and no transformations: the samples as stored.
::testing::AssertionResult decode_png(const std::vector<std::uint8_t>& bytes, Decoded& out)
{
    // The size test comes first because png_sig_cmp reads eight bytes; an empty buffer ends here
    // too.
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0)
        return ::testing::AssertionFailure() << "not a PNG";
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The read position starts at 0, not past the signature, because libpng was not told that the
    // signature is already consumed and reads it again.
    struct Reader {
        const std::vector<std::uint8_t>* bytes;
        std::size_t at;
    } reader{&bytes, 0};
    std::vector<png_bytep> rows;  // lives outside the setjmp region, so a longjmp skips no destructor
    // The direct call returns 0 and decoding goes on; a later libpng error jumps back here with a
    // nonzero value, so this branch frees both structs for every failing read below.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return ::testing::AssertionFailure() << "libpng failed to decode";
    }
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep data, png_size_t length) {
        auto* r = static_cast<Reader*>(png_get_io_ptr(p));
        // png_error does not return, so the copy below never runs past the end of the buffer.
        if (r->at + length > r->bytes->size())
            png_error(p, "truncated");
        std::copy_n(r->bytes->data() + r->at, length, data);
        r->at += length;
    });
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.bit_depth = png_get_bit_depth(png, info);
    out.color_type = png_get_color_type(png, info);
    // Bytes per row as stored: 32 pixels of 8-bit RGBA give 128, and 32 such rows give 4096.
    const std::size_t stride = png_get_rowbytes(png, info);
    out.rgba.assign(stride * out.height, 0);
    rows.resize(out.height);
    for (png_uint_32 y = 0; y < out.height; ++y)
        rows[y] = out.rgba.data() + y * stride;
    png_read_image(png, rows.data());
    // Reads on to the end chunk, so a file cut off after its pixel data fails as well.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return ::testing::AssertionSuccess();
}

std::vector<std::uint8_t> read_file(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, which decode_png and the .ico size check
    // both reject.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    // The top byte is widened to unsigned before the shift, as 128 or more shifted by 24 does not
    // fit a signed int. Bytes 22, 1, 0, 0 give 278. The caller must ensure that four bytes exist
    // at this position.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

TEST(DefaultWindowIcon, EqualsThe32PixelImageDecoded)
{
    Decoded png;
    ASSERT_TRUE(decode_png(read_file(kIconDir + "/32x32.png"), png));
    ASSERT_EQ(png.width, 32u);
    ASSERT_EQ(png.height, 32u);
    ASSERT_EQ(png.bit_depth, 8);
    ASSERT_EQ(png.color_type, PNG_COLOR_TYPE_RGBA);

    const auto config = orvella::config::make_app_config();
    EXPECT_EQ(config.default_window_icon.width, 32u);
    EXPECT_EQ(config.default_window_icon.height, 32u);
    ASSERT_EQ(config.default_window_icon.pixels.size(), 4096u);
    EXPECT_TRUE(config.default_window_icon.pixels == png.rgba) << "regenerate with tools/icons/make-icons.sh";
}

// The .ico holds the six PNGs unchanged, 32 px first, each 8-bit RGBA; its 32 px image is
// byte for byte the 32x32.png the record's icon comes from.
TEST(DefaultWindowIcon, IcoPacksTheSixRgbaPngsInOrder)
{
    const auto ico = read_file(kIconDir + "/icon.ico");
    ASSERT_GE(ico.size(), 6u);
    ASSERT_EQ(ico[0] | ico[1] << 8, 0);  // reserved
    ASSERT_EQ(ico[2] | ico[3] << 8, 1);  // type: icon
    ASSERT_EQ(ico[4] | ico[5] << 8, 6);  // image count

    const unsigned sizes[] = {32, 16, 24, 48, 64, 256};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE("image " + std::to_string(i + 1));
        // A 6-byte header precedes 16-byte entries, so the third image's entry starts at 38.
        const std::size_t entry = 6 + 16 * i;
        ASSERT_LE(entry + 16, ico.size());
        EXPECT_EQ(ico[entry] == 0 ? 256u : ico[entry], sizes[i]);  // 0 stands for 256
        const std::uint32_t length = le32(ico, entry + 8);
        const std::uint32_t offset = le32(ico, entry + 12);
        // Bounds the iterators below; widening the offset first keeps the sum from wrapping at 32
        // bits where size_t is 64 bits wide.
        ASSERT_LE(std::size_t(offset) + length, ico.size());
        const std::vector<std::uint8_t> image(ico.begin() + offset, ico.begin() + offset + length);
        Decoded png;
        ASSERT_TRUE(decode_png(image, png));
        EXPECT_EQ(png.width, sizes[i]);
        EXPECT_EQ(png.height, sizes[i]);
        EXPECT_EQ(png.bit_depth, 8);
        EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_RGBA);
        if (sizes[i] == 32) {
            EXPECT_TRUE(image == read_file(kIconDir + "/32x32.png"));
        }
    }
}

}  // namespace

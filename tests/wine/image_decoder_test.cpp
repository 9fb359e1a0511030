// The Windows image decoder (WIC, as Wine provides it): the program's own icons decode to the
// pixels the configuration holds, the largest ICO image is taken, and anything else is refused
// before a pixel is allocated.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "config/app_config.h"
#include "host/win32/wic_image_decoder.h"
#include "wine/support/wine_support.h"

namespace orvella {
namespace {

std::vector<std::uint8_t> read_icon(const char* name)
{
    std::ifstream file(wine_test::windows_path(std::string(ORVELLA_SOURCE_DIR) + "/resources/icons/" + name).c_str(),
                       std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::uint32_t crc32(const std::vector<std::uint8_t>& bytes, std::size_t from)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header declares width x height (with a valid checksum) and holds no pixels.
std::vector<std::uint8_t> png_declaring(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (const std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(static_cast<std::uint8_t>(v >> shift));
    png.insert(png.end(), {8, 6, 0, 0, 0});
    const std::uint32_t crc = crc32(png, 12);
    for (int shift = 24; shift >= 0; shift -= 8)
        png.push_back(static_cast<std::uint8_t>(crc >> shift));
    return png;
}

class WicDecoder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    void TearDown() override { CoUninitialize(); }
    host::win32::WicImageDecoder m_decoder;
};

TEST_F(WicDecoder, TheProgramsIconDecodesToTheConfiguredPixels)
{
    const auto decoded = m_decoder.decode(read_icon("32x32.png"));
    ASSERT_TRUE(decoded) << decoded.error();
    const auto& expected = config::make_app_config().default_window_icon;
    EXPECT_EQ(decoded->width, expected.width);
    EXPECT_EQ(decoded->height, expected.height);
    EXPECT_EQ(decoded->rgba, expected.pixels);
}

TEST_F(WicDecoder, AnIcoGivesItsLargestImage)
{
    const auto decoded = m_decoder.decode(read_icon("icon.ico"));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, 256u);
    EXPECT_EQ(decoded->height, 256u);
    EXPECT_EQ(decoded->rgba.size(), 256u * 256 * 4);
}

TEST_F(WicDecoder, RefusesWhatItShouldNotDecode)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* text;
    };
    std::vector<std::uint8_t> truncated = read_icon("32x32.png");
    truncated.resize(truncated.size() / 2);
    const std::vector<Case> cases = {
        {"a GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, "only PNG and ICO"},
        {"nothing", {}, "only PNG and ICO"},
        {"a header declaring 100000 x 100000", png_declaring(100000, 100000), "cannot decode the image"},
        {"a header with no pixels", png_declaring(16, 16), "cannot decode the image"},
        {"half a PNG", truncated, "cannot decode the image"},
    };
    for (const Case& c : cases) {
        const auto decoded = m_decoder.decode(c.bytes);
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_NE(decoded.error().find(c.text), std::string::npos) << c.name << ": " << decoded.error();
    }
}

}  // namespace
}  // namespace orvella

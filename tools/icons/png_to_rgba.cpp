// Decodes an 8-bit RGBA PNG and writes its pixels as a C++ array initializer (the default window icon).
//
// Build and run (Linux, libpng): see tools/icons/make-icons.sh, which regenerates
// src/config/default_icon_rgba.inc from resources/icons/32x32.png.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

int fail(const char* text, const char* path)
{
    std::fprintf(stderr, "png_to_rgba: %s: %s\n", path, text);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: png_to_rgba <in.png> <out.inc>\n");
        return 2;
    }
    const char* in_path = argv[1];
    const char* out_path = argv[2];

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, in_path))
        return fail(image.message, in_path);
    // The icon files carry no colour-space chunks, so the simplified reader copies the samples
    // unchanged; anything else would make the record's pixels differ from the resource's.
    if (image.format != PNG_FORMAT_RGBA || (image.flags & PNG_IMAGE_FLAG_COLORSPACE_NOT_sRGB)) {
        png_image_free(&image);
        return fail("not a plain 8-bit RGBA image", in_path);
    }
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return fail(image.message, in_path);

    std::FILE* out = std::fopen(out_path, "w");
    if (!out)
        return fail("cannot write the output", out_path);
    std::fprintf(out,
                 "// The program's 32-pixel icon image, decoded to RGBA (%u x %u, rows top to bottom).\n"
                 "// Generated from resources/icons/32x32.png by tools/icons/make-icons.sh; do not edit.\n"
                 "inline constexpr unsigned char kDefaultIconRgba[%zu] = {\n",
                 image.width, image.height, pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        std::fprintf(out, "%s0x%02x,%s", i % 16 == 0 ? "    " : "", pixels[i], i % 16 == 15 ? "\n" : " ");
    }
    std::fprintf(out, "%s};\n", pixels.size() % 16 == 0 ? "" : "\n");
    return std::fclose(out) == 0 ? 0 : fail("cannot write the output", out_path);
}

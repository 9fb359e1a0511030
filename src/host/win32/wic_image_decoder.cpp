// Decodes PNG and ICO with the Windows Imaging Component, bounded in size before any pixels are
// allocated.
#include "host/win32/wic_image_decoder.h"

#include <windows.h>
#include <wincodec.h>

#include <string>

#include "host/win32/com.h"
#include "host/win32/webview2_runtime.h"

namespace orvella::host::win32 {

namespace {

// Pairs the step that failed with the HRESULT's text, so one message tells both where decoding
// stopped and why.
Failure wic_failure(const char* what, HRESULT result)
{
    return fail(std::string("cannot decode the image: ") + what + ", " + hresult_text(result));
}

// The largest frame (an ICO holds one per size; a PNG has one) and its size. Frames that cannot
// be read are passed over; `best` stays empty when none can.
HRESULT largest_frame(IWICBitmapDecoder* decoder, ComPtr<IWICBitmapFrameDecode>& best, UINT& best_width, UINT& best_height)
{
    UINT frames = 0;
    // A count of zero can come with a success code; it becomes E_FAIL so that the caller's FAILED
    // test catches it too.
    if (const HRESULT result = decoder->GetFrameCount(&frames); FAILED(result) || frames == 0)
        return FAILED(result) ? result : E_FAIL;
    for (UINT i = 0; i < frames; ++i) {
        ComPtr<IWICBitmapFrameDecode> frame;
        UINT width = 0;
        UINT height = 0;
        if (FAILED(decoder->GetFrame(i, frame.GetAddressOf())) || FAILED(frame->GetSize(&width, &height)))
            continue;
        // Widened to 64 bits before multiplying: 65536 x 65536 would wrap to 0 in a UINT. Frames
        // of 16x16, 48x48 and 32x32 give areas 256, 2304 and 1024, so the second is kept. The
        // comparison is strict: among equal areas the first frame wins, and one with no area is
        // never chosen.
        if (std::uint64_t(width) * height > std::uint64_t(best_width) * best_height) {
            best = frame;
            best_width = width;
            best_height = height;
        }
    }
    // Success even if every frame was passed over, so the caller has to test `best` as well as the
    // result.
    return S_OK;
}

}  // namespace

Result<RgbaImage> WicImageDecoder::decode(std::span<const std::uint8_t> bytes) const
{
    const ImageFormat format = sniff_image_format(bytes);
    if (format == ImageFormat::Unknown)
        return fail("cannot decode the image: only PNG and ICO images are supported");
    // The stream takes its length as a DWORD; without this check the cast below would drop the
    // high bits, and 0x100000001 bytes would be read as 1.
    if (bytes.size() > 0xFFFFFFFFu)
        return fail("cannot decode the image: it is too large");

    ComPtr<IWICImagingFactory> factory;
    HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                      reinterpret_cast<void**>(factory.GetAddressOf()));
    if (FAILED(result))
        return wic_failure("the imaging component is not available", result);
    ComPtr<IWICStream> stream;
    if (FAILED(result = factory->CreateStream(stream.GetAddressOf())))
        return wic_failure("no stream", result);
    // WIC reads the caller's bytes in place; they outlive the decoder below.
    if (FAILED(result = stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()))))
        return wic_failure("no stream", result);
    // Unknown was turned away above, so whatever is not PNG here is ICO.
    const GUID container = format == ImageFormat::Png ? GUID_ContainerFormatPng : GUID_ContainerFormatIco;
    ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(result = factory->CreateDecoder(container, nullptr, decoder.GetAddressOf())))
        return wic_failure("no decoder for the format", result);
    if (FAILED(result = decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand)))
        return wic_failure("the data is malformed", result);

    ComPtr<IWICBitmapFrameDecode> best;
    // Both must start at zero, as largest_frame compares the first frame's area with theirs.
    UINT best_width = 0;
    UINT best_height = 0;
    if (FAILED(result = largest_frame(decoder.Get(), best, best_width, best_height)))
        return wic_failure("it holds no image", result);
    if (!best)
        return fail("cannot decode the image: it holds no readable image");
    // The declared size decides the allocation: check it first.
    if (Status bounded = check_image_size(best_width, best_height); !bounded)
        return fail("cannot decode the image: " + bounded.error());

    ComPtr<IWICFormatConverter> converter;
    if (FAILED(result = factory->CreateFormatConverter(converter.GetAddressOf())))
        return wic_failure("no converter", result);
    // Gives four bytes per pixel in the order R, G, B, A, whatever the frame's own format. The
    // conversion itself runs when CopyPixels pulls the pixels.
    if (FAILED(result = converter->Initialize(best.Get(), GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr,
                                              0.0, WICBitmapPaletteTypeCustom)))
        return wic_failure("its pixels cannot be converted to RGBA", result);
    // std::size_t comes first so that the whole product is computed in that type: 48x48 needs 9216
    // bytes.
    RgbaImage image{best_width, best_height, std::vector<std::uint8_t>(std::size_t(best_width) * best_height * 4)};
    // The null rectangle asks for the whole frame. Rows are packed without padding, so the stride
    // is width times 4, 192 bytes for a width of 48; it must agree with the buffer's size above.
    if (FAILED(result = converter->CopyPixels(nullptr, best_width * 4, static_cast<UINT>(image.rgba.size()), image.rgba.data())))
        return wic_failure("its pixels cannot be read", result);
    return image;
}

}  // namespace orvella::host::win32

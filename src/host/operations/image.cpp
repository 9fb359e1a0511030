// Image operations and closing resources: images made from RGBA pixels, from encoded bytes or a
// file (through the platform's decoder), read back by the page that holds them.
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/host_backend.h"
#include "host/host_core.h"
#include "host/operations/table.h"

namespace orvella::host {

namespace {

using nlohmann::json;

// A file read for from_path: larger than any icon or picture a page needs.
constexpr std::uintmax_t kMaxImageFileBytes = std::uintmax_t{64} << 20;

Result<std::vector<std::uint8_t>> byte_array(const Args& args, std::string_view key)
{
    const json* v = args.find(key);
    if (v == nullptr)
        return args.error(key, "missing required key " + std::string(key));
    if (!v->is_array())
        return args.error(key, "expected an array of bytes");
    std::vector<std::uint8_t> out;
    out.reserve(v->size());
    for (const json& b : *v) {
        if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
            return args.error(key, "expected an array of bytes");
        out.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
    }
    return out;
}

Result<json> hold(const OperationCall& call, RgbaImage image)
{
    auto id = call.core.resources().add(call.webview, Resource(std::move(image)));
    if (!id)
        return id.failure();
    return json(*id);
}

Result<json> decode_and_hold(const OperationCall& call, std::span<const std::uint8_t> bytes)
{
    const ImageDecoder* decoder = call.backend.image_decoder();
    if (decoder == nullptr)
        return fail("Host operation " + std::string(call.command) + " is not available on this platform");
    auto image = decoder->decode(bytes);
    if (!image)
        return image.failure();
    return hold(call, std::move(image.value()));
}

Result<json> new_image(const OperationCall& call)
{
    auto width = call.args.integer_within("width", 1, kMaxImageSide);
    if (!width)
        return width.failure();
    auto height = call.args.integer_within("height", 1, kMaxImageSide);
    if (!height)
        return height.failure();
    if (Status bounded = check_image_size(std::uint64_t(*width), std::uint64_t(*height)); !bounded)
        return bounded.failure();
    auto rgba = byte_array(call.args, "rgba");
    if (!rgba)
        return rgba.failure();
    const std::uint64_t expected = std::uint64_t(*width) * std::uint64_t(*height) * 4;
    if (rgba->size() != expected)
        return call.args.error("rgba", "expected " + std::to_string(expected) + " bytes (width * height * 4), got "
                                           + std::to_string(rgba->size()));
    return hold(call, RgbaImage{std::uint32_t(*width), std::uint32_t(*height), std::move(rgba.value())});
}

Result<json> from_bytes(const OperationCall& call)
{
    auto bytes = byte_array(call.args, "bytes");
    if (!bytes)
        return bytes.failure();
    return decode_and_hold(call, *bytes);
}

Result<json> from_path(const OperationCall& call)
{
    auto path = call.args.string("path");
    if (!path)
        return path.failure();
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(*path, error);
    if (error)
        return fail("cannot read image " + *path + ": " + error.message());
    if (size > kMaxImageFileBytes)
        return fail("cannot read image " + *path + ": larger than " + std::to_string(kMaxImageFileBytes >> 20) + " MiB");
    std::ifstream file(*path, std::ios::binary);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!file || !file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return fail("cannot read image " + *path);
    return decode_and_hold(call, bytes);
}

// The image named by the call's `rid`.
Result<const RgbaImage*> rid_image(const OperationCall& call)
{
    auto id = call.args.id("rid");
    if (!id)
        return id.failure();
    return held_image(call, *id);
}

Result<json> rgba(const OperationCall& call)
{
    auto image = rid_image(call);
    if (!image)
        return image.failure();
    return json((*image)->rgba);
}

Result<json> size(const OperationCall& call)
{
    auto image = rid_image(call);
    if (!image)
        return image.failure();
    return json{{"width", (*image)->width}, {"height", (*image)->height}};
}

// A page closes only what its own web view holds; another's id reads as unknown.
Result<json> close(const OperationCall& call)
{
    auto id = call.args.id("rid");
    if (!id)
        return id.failure();
    if (!call.core.close_resource(call.webview, *id))
        return fail("no resource with id " + std::to_string(*id));
    return json(nullptr);
}

const std::array kImageBindings = {
    OperationBinding{"new", new_image},
    OperationBinding{"from_bytes", from_bytes},
    OperationBinding{"from_path", from_path},
    OperationBinding{"rgba", rgba},
    OperationBinding{"size", size},
};

const std::array kResourceBindings = {
    OperationBinding{"close", close},
};

}  // namespace

std::span<const OperationBinding> image_operations() { return kImageBindings; }
std::span<const OperationBinding> resources_operations() { return kResourceBindings; }

}  // namespace orvella::host

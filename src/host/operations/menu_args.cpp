// Reading the arguments of menu and tray operations.
#include "host/operations/menu_args.h"

#include <algorithm>

#include "host/host_core.h"

namespace orvella::host {

using nlohmann::json;

namespace {

bool absent(const json* v) { return v == nullptr || v->is_null(); }

}  // namespace

Result<std::optional<std::string>> bounded_text(const Args& args, std::string_view key)
{
    auto text = args.optional_string(key);
    if (!text)
        return text;
    if (*text && (*text)->size() > kMaxMenuText)
        return args.error(key, "expected at most " + std::to_string(kMaxMenuText) + " bytes of text");
    return text;
}

Result<std::optional<bool>> optional_boolean(const Args& args, std::string_view key)
{
    if (absent(args.find(key)))
        return std::optional<bool>{};
    auto value = args.boolean(key);
    if (!value)
        return value.failure();
    return std::optional<bool>(*value);
}

Result<std::optional<Accelerator>> optional_accelerator(const Args& args, std::string_view key)
{
    auto text = args.optional_string(key);
    if (!text)
        return text.failure();
    if (!*text)
        return std::optional<Accelerator>{};
    auto parsed = parse_accelerator(**text);
    if (!parsed)
        return args.error(key, parsed.failure().text);
    return std::optional<Accelerator>(std::move(*parsed));
}

Result<std::optional<RgbaImage>> optional_image(const OperationCall& call, std::string_view key)
{
    if (absent(call.args.find(key)))
        return std::optional<RgbaImage>{};
    auto rid = call.args.id(key);
    if (!rid)
        return rid.failure();
    auto image = held_image(call, *rid);
    if (!image)
        return image.failure();
    return std::optional<RgbaImage>(**image);
}

Result<std::vector<std::uint64_t>> optional_ids(const Args& args, std::string_view key)
{
    const json* v = args.find(key);
    if (absent(v))
        return std::vector<std::uint64_t>{};
    if (!v->is_array() || v->size() > ResourceTable::kMaxPerWebView)
        return args.error(key, "expected an array of at most " + std::to_string(ResourceTable::kMaxPerWebView)
                                   + " resource ids");
    std::vector<std::uint64_t> out;
    for (const json& id : *v) {
        if (!id.is_number_unsigned() && !(id.is_number_integer() && id.get<std::int64_t>() >= 0))
            return args.error(key, "expected an array of resource ids");
        const auto rid = id.get<std::uint64_t>();
        if (std::find(out.begin(), out.end(), rid) != out.end())
            return args.error(key, "resource id " + std::to_string(rid) + " is listed twice");
        out.push_back(rid);
    }
    return out;
}

Result<std::vector<std::uint64_t>> item_ids(const Args& args, std::string_view key)
{
    if (args.find(key) == nullptr)
        return args.error(key, "missing required key " + std::string(key));
    auto ids = optional_ids(args, key);
    if (ids && ids->empty())
        return args.error(key, "expected at least one resource id");
    return ids;
}

}  // namespace orvella::host

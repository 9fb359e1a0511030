// Reading and checking the arguments of host operations, and the targets a call names.
#include <cmath>

#include "host/host_core.h"
#include "host/operations/operation_call.h"

namespace orvella::host {

using nlohmann::json;

std::string arg_error(std::string_view command, std::string_view key, std::string_view detail)
{
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

namespace {

std::string whole(double v) { return std::to_string(static_cast<long long>(v)); }

}  // namespace

const json* Args::find(std::string_view key) const
{
    if (!m_object.is_object())
        return nullptr;
    const auto it = m_object.find(key);
    return it == m_object.end() ? nullptr : &*it;
}

const json& Args::value(std::string_view key) const
{
    static const json null_value;
    const json* v = find(key);
    return v != nullptr ? *v : null_value;
}

Result<double> Args::number(std::string_view key) const
{
    const json* v = find(key);
    if (v == nullptr)
        return error(key, "missing required key " + std::string(key));
    if (!v->is_number())
        return error(key, "expected a number");
    return v->get<double>();
}

Result<double> Args::number_within(std::string_view key, double low, double high, std::string_view what) const
{
    auto v = number(key);
    if (!v)
        return v;
    // A comparison with NaN is false: the negated range test refuses it too.
    if (!std::isfinite(*v) || !(*v >= low && *v <= high))
        return error(key, "expected " + std::string(what) + " between " + whole(low) + " and " + whole(high)
                              + " logical pixels");
    return v;
}

Result<std::pair<double, double>> Args::pair_within(std::string_view first, std::string_view second, double low,
                                                    double high, std::string_view what) const
{
    auto a = number_within(first, low, high, what);
    if (!a)
        return a.failure();
    auto b = number_within(second, low, high, what);
    if (!b)
        return b.failure();
    return std::pair{*a, *b};
}

Result<std::pair<double, double>> Args::position(std::string_view x, std::string_view y) const
{
    return pair_within(x, y, -kMaxCoordinate, kMaxCoordinate, "a position");
}

Result<std::pair<double, double>> Args::size(std::string_view width, std::string_view height) const
{
    return pair_within(width, height, kMinExtent, kMaxExtent, "a size");
}

Result<std::string> Args::string(std::string_view key) const
{
    const json* v = find(key);
    if (v == nullptr)
        return error(key, "missing required key " + std::string(key));
    if (!v->is_string())
        return error(key, "expected a string");
    return v->get<std::string>();
}

Result<bool> Args::boolean(std::string_view key) const
{
    const json* v = find(key);
    if (v == nullptr)
        return error(key, "missing required key " + std::string(key));
    if (!v->is_boolean())
        return error(key, "expected a boolean");
    return v->get<bool>();
}

Result<std::uint64_t> Args::id(std::string_view key) const
{
    const json* v = find(key);
    if (v == nullptr)
        return error(key, "missing required key " + std::string(key));
    if (v->is_number_unsigned())
        return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return error(key, "expected a non-negative integer");
}

Result<std::int64_t> Args::integer_within(std::string_view key, std::int64_t low, std::int64_t high) const
{
    const json* v = find(key);
    if (v == nullptr)
        return error(key, "missing required key " + std::string(key));
    const std::string range = "expected an integer between " + std::to_string(low) + " and " + std::to_string(high);
    if (v->is_number_unsigned()) {
        const std::uint64_t u = v->get<std::uint64_t>();
        if (high < 0 || u > static_cast<std::uint64_t>(high) || static_cast<std::int64_t>(u) < low)
            return error(key, range);
        return static_cast<std::int64_t>(u);
    }
    if (!v->is_number_integer() || v->get<std::int64_t>() < low || v->get<std::int64_t>() > high)
        return error(key, range);
    return v->get<std::int64_t>();
}

Result<std::vector<std::string>> Args::strings(std::string_view key) const
{
    const json* v = find(key);
    if (v == nullptr)
        return error(key, "missing required key " + std::string(key));
    if (!v->is_array())
        return error(key, "expected a sequence of strings");
    std::vector<std::string> out;
    for (const json& item : *v) {
        if (!item.is_string())
            return error(key, "expected a sequence of strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<std::optional<std::string>> Args::optional_string(std::string_view key) const
{
    const json* v = find(key);
    if (v == nullptr || v->is_null())
        return std::optional<std::string>();
    if (!v->is_string())
        return error(key, "expected a string");
    return std::optional(v->get<std::string>());
}

Result<std::string> OperationCall::target_window() const
{
    auto named = args.optional_string("label");
    if (!named)
        return named.failure();
    if (!*named || **named == window)
        return std::string(window);
    if (Status admitted = core.admit_target(command, **named, **named, origin); !admitted)
        return admitted.failure();
    return std::move(**named);
}

Result<std::string> OperationCall::target_webview() const
{
    auto named = args.optional_string("label");
    if (!named)
        return named.failure();
    if (!*named || **named == webview)
        return std::string(webview);
    const std::string holder = backend.window_of_webview(**named).value_or(**named);
    if (Status admitted = core.admit_target(command, holder, **named, origin); !admitted)
        return admitted.failure();
    return std::move(**named);
}

Result<const RgbaImage*> held_image(const OperationCall& call, std::uint64_t rid)
{
    const Resource* resource = call.core.resources().find(call.webview, rid);
    const RgbaImage* image = resource != nullptr ? std::get_if<RgbaImage>(resource) : nullptr;
    if (image == nullptr)
        return fail("no image with id " + std::to_string(rid));
    return image;
}

}  // namespace orvella::host

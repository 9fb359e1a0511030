// Argument decoding: strict JSON types, no conversion, and the decoder's English failure texts.
#include "commands/arguments.h"

#include <cmath>
#include <cstdint>

namespace orvella::commands {

namespace {

using nlohmann::json;

std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail)
{
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(detail);
    return text;
}

// The member under `key`, or the failure text for a bytes payload, a non-object or a missing key.
template <typename P>  // Payload or const Payload
auto find_member(P& payload, std::string_view command, std::string_view key)
    -> Result<decltype(std::get_if<json>(&payload))>
{
    auto* value = std::get_if<json>(&payload);
    if (!value) {
        std::string detail = "command ";
        detail.append(command).append(" expected a value for key ").append(key).append(" but the IPC call used a bytes payload");
        return fail(invalid_args(command, key, detail));
    }
    if (value->is_object()) {
        // nlohmann's find() takes the key type itself; build it once.
        auto member = value->find(std::string(key));
        if (member != value->end())
            return &*member;
    }
    std::string detail = "command ";
    detail.append(command).append(" missing required key ").append(key);
    return fail(invalid_args(command, key, detail));
}

Failure type_mismatch(std::string_view command, std::string_view key, const json& found, std::string_view expected)
{
    std::string detail = "invalid type: " + describe_json_value(found) + ", expected ";
    detail.append(expected);
    return fail(invalid_args(command, key, detail));
}

}  // namespace

std::string describe_json_value(const json& value)
{
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
        return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
        return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: {
        double number = value.get<double>();
        // A JSON writer prints non-finite numbers as null; name them instead.
        if (std::isnan(number))
            return "floating point `NaN`";
        if (std::isinf(number))
            return number > 0 ? "floating point `inf`" : "floating point `-inf`";
        return "floating point `" + value.dump() + "`";
    }
    case json::value_t::string:
        // Quoted and escaped; invalid UTF-8 from a host-built value must not throw here.
        return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    case json::value_t::binary:
        return "byte array";
    case json::value_t::discarded:
        break;
    }
    return "unit value";
}

Result<std::string> string_argument(const Payload& payload, std::string_view command, std::string_view key)
{
    auto member = find_member(payload, command, key);
    if (!member)
        return member.failure();
    if (!(*member)->is_string())
        return type_mismatch(command, key, **member, "a string");
    return (*member)->get<std::string>();
}

Result<std::string> string_argument(Payload&& payload, std::string_view command, std::string_view key)
{
    auto member = find_member(payload, command, key);
    if (!member)
        return member.failure();
    if (!(*member)->is_string())
        return type_mismatch(command, key, **member, "a string");
    // The payload is the call's own and read no further: the text (megabytes for a paste) moves.
    return std::move((*member)->get_ref<std::string&>());
}

Result<bool> boolean_argument(const Payload& payload, std::string_view command, std::string_view key)
{
    auto member = find_member(payload, command, key);
    if (!member)
        return member.failure();
    if (!(*member)->is_boolean())
        return type_mismatch(command, key, **member, "a boolean");
    return (*member)->get<bool>();
}

}  // namespace orvella::commands

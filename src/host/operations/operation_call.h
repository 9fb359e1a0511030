// What the body of a host operation gets: the call, its caller, its arguments, and the host.
#pragma once

//  Bodies run on the user-interface thread, one call at a time, and return a value or a
//  failure text; they never throw. Everything an OperationCall refers to lives for the call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "config/access_policy.h"
#include "config/host_operations.h"
#include "host/image.h"

namespace orvella::host {

class HostCore;
class HostBackend;

// The window a host operation may set or read, in logical pixels: positions within
// +-kMaxCoordinate, sizes within [kMinExtent, kMaxExtent]. Scaled by any monitor's factor they
// still fit the 32-bit coordinates of X11 and Win32 with room to spare.
inline constexpr double kMaxCoordinate = 1e6;
inline constexpr double kMinExtent = 1;
inline constexpr double kMaxExtent = 1e5;

// "invalid args `<key>` for command `<command>`: <detail>"
std::string arg_error(std::string_view command, std::string_view key, std::string_view detail);

// Reads a host operation's arguments: a JSON object whose members are named by key. Every
// number is checked before use; nothing is cast out of range.
class Args {
public:
    Args(std::string_view command, const nlohmann::json& object) : m_command(command), m_object(object) {}

    Result<double> number(std::string_view key) const;
    // A finite number within [low, high]; `what` names it in the failure ("a size").
    Result<double> number_within(std::string_view key, double low, double high, std::string_view what) const;
    // Two positions or two sizes in logical pixels, read in order (the first failure wins).
    Result<std::pair<double, double>> position(std::string_view x, std::string_view y) const;
    Result<std::pair<double, double>> size(std::string_view width, std::string_view height) const;
    Result<std::string> string(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    // A non-negative integer.
    Result<std::uint64_t> id(std::string_view key) const;
    // An integer within [low, high].
    Result<std::int64_t> integer_within(std::string_view key, std::int64_t low, std::int64_t high) const;
    Result<std::vector<std::string>> strings(std::string_view key) const;
    // Absent or null: no value; present but not a string: refused, never ignored.
    Result<std::optional<std::string>> optional_string(std::string_view key) const;
    // The member, or null when absent.
    const nlohmann::json& value(std::string_view key) const;
    const nlohmann::json* find(std::string_view key) const;

    std::string_view command() const { return m_command; }
    Failure error(std::string_view key, std::string_view detail) const { return fail(arg_error(m_command, key, detail)); }

private:
    Result<std::pair<double, double>> pair_within(std::string_view first, std::string_view second, double low,
                                                  double high, std::string_view what) const;
    std::string_view m_command;
    const nlohmann::json& m_object;
};

struct OperationCall {
    HostCore& core;
    HostBackend& backend;
    std::string_view command;  // "<area>.<name>"
    std::string_view webview;  // the calling web view
    std::string_view window;   // the window that holds it
    const config::CallOrigin& origin;
    const Args& args;
    std::string_view document_address;  // the calling document's own address, as the engine gave it

    // The window the call acts on: its own, or the one `label` names, which the policy must
    // admit for this call as well.
    Result<std::string> target_window() const;
    // The same for web views.
    Result<std::string> target_webview() const;
};

// The image the calling page holds under that id; "no image with id <rid>" otherwise.
Result<const RgbaImage*> held_image(const OperationCall& call, std::uint64_t rid);

using OperationBody = Result<nlohmann::json> (*)(const OperationCall&);

// One body, bound to the operation `name` of its area.
struct OperationBinding {
    std::string_view name;
    OperationBody body;
};

// JSON null for a success, the failure otherwise.
inline Result<nlohmann::json> null_or(const Status& status)
{
    if (!status)
        return status.failure();
    return nlohmann::json(nullptr);
}

}  // namespace orvella::host

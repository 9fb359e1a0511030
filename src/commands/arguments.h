// Decoding a command's one argument from the page's payload, with the texts the page receives.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "commands/command_call.h"

namespace orvella::commands {

// How a type mismatch names the value it found: "integer `5`", "string \"true\"", "null", ...
std::string describe_json_value(const nlohmann::json& value);

// The member `key` of the payload object, which must already be a JSON string (resp. boolean).
// A failure's text is the whole reply for the page:
//   "invalid args `<key>` for command `<command>`: <detail>".
Result<std::string> string_argument(const Payload& payload, std::string_view command, std::string_view key);
// The same, moving the string out of a payload the caller gives up.
Result<std::string> string_argument(Payload&& payload, std::string_view command, std::string_view key);
Result<bool> boolean_argument(const Payload& payload, std::string_view command, std::string_view key);

}  // namespace orvella::commands

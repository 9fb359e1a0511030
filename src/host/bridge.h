// The page bridge protocol: the page interface script, the messages its relay sends to native
// code, and the replies that go back. Shared by every backend.
#pragma once

//  Page world:   window.__ORVELLA__.invoke(cmd, args) dispatches a "__orvella_call" event on its
//                own document with the detail "<id>\n<{cmd, args|bytes} as JSON>"; the backend's
//                relay (an isolated script world the page cannot reach) picks it up and sends
//                "<1|0 top frame>\n<its location.href>\n<the page's JSON>" to native code. The
//                reply goes back as a "__orvella_reply" event, detail "<id>\n<reply JSON>".
//  Native side:  parse_page_message() reads the relay's message; encode_reply() builds the
//                answer; event_delivery_script() calls listeners in the page world.
//  Nothing the page sends decides its own origin: the host takes that from the engine.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "commands/command_call.h"

namespace orvella::host {

// The global object the page finds its interface under.
inline constexpr std::string_view kPageInterfaceName = "__ORVELLA__";

// One call as the relay reports it. `webview` and the engine's address are filled in by the
// backend, never taken from the message.
struct PageCall {
    std::string webview;
    std::string command;
    commands::Payload payload;
    bool top_frame = false;         // reported by our relay, which runs where the page can't reach
    std::string frame_href;         // the relay's location.href, for a cross-check only
};

// The answer to one page call: a value, or a failure text.
struct BridgeReply {
    bool ok = true;
    nlohmann::json value;  // the value on success, the failure text (a string) otherwise

    static BridgeReply success(nlohmann::json v = nullptr) { return {true, std::move(v)}; }
    static BridgeReply failure(std::string text) { return {false, nlohmann::json(std::move(text))}; }
    static BridgeReply from(const commands::CommandReply& reply)
    {
        return reply.ok() ? success() : failure(*reply.failure);
    }
};
using ReplySink = std::function<void(const BridgeReply&)>;

// Bounds on one page message, checked on the raw text before it is parsed: nothing after the
// parse (copies of the payload, serialisation into replies and events) recurses deeper than
// kMaxMessageDepth, and no message holds more than kMaxMessageBytes. The byte bound leaves room
// for a paste of 64 MiB of text with its JSON escapes.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{128} << 20;
inline constexpr int kMaxMessageDepth = 128;  // nested arrays and objects, the message itself included

// Checks JSON text against the bounds without parsing it: its size, and how deeply its arrays
// and objects nest (brackets inside strings do not count). Iterative; a text that is not JSON
// may pass, and then fails to parse.
Status check_message_bounds(std::string_view json_text, std::size_t max_bytes = kMaxMessageBytes,
                            int max_depth = kMaxMessageDepth);

// Reads the relay's message. Fails on anything malformed, or beyond the bounds above.
Result<PageCall> parse_page_message(std::string_view text);
// Reads the page's own part, `{cmd, args}` or `{cmd, bytes}` as JSON, within the bounds above;
// the caller fills in who sent it (web view, top frame, address) from the engine.
Result<PageCall> parse_call_json(std::string_view json_text);
// The reply as the relay expects it: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
std::string encode_reply(const BridgeReply& reply);

// The script that defines the page interface; injected into every document before its scripts.
std::string page_interface_script();
// The transport for engines that give the page window.chrome.webview (WebView2), added after the
// page interface: calls go out with its postMessage, replies come back as its message events.
std::string chrome_webview_transport_script();
// Calls the listeners `ids` of the event with the payload in the page world.
std::string event_delivery_script(std::string_view event, const std::vector<std::uint64_t>& ids,
                                  const nlohmann::json& payload);

}  // namespace orvella::host

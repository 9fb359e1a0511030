// The page bridge protocol: the page interface script, the calls it sends to native code, and
// the replies that go back. Shared by every backend.
#pragma once

//  Page world:   window.__ORVELLA__.invoke(cmd, args) sends "{cmd, args|bytes}" as JSON: to the
//                native sender our web-process extension gave the window (Linux), or as the
//                detail "<id>\n<JSON>" of a "__orvella_call" event on its own document, which a
//                transport forwards (WebView2). The reply comes back to the sender's callback, or
//                as a "__orvella_reply" event, detail "<id>\n<reply JSON>".
//  Native side:  parse_call_json() reads the page's JSON; encode_reply() builds the answer;
//                event_delivery_script() calls listeners in the page world.
//  Nothing the page sends decides who is calling: the backend takes the web view, the frame and
//  the address from the engine.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "commands/command_call.h"
#include "host/events.h"
#include "host/host_texts.h"

namespace orvella::host {

// The global object the page finds its interface under.
inline constexpr std::string_view kPageInterfaceName = "__ORVELLA__";

// One call from a page. The backend fills in who sent it from the engine, never from the message.
struct PageCall {
    std::string webview;
    std::string command;
    commands::Payload payload;
    bool top_frame = false;         // the engine's word: the calling document is the top frame's
    std::string frame_href;         // the engine's address of that document, for a cross-check
};

// Who sent a page message, as the engine reports it; never read from the message itself.
struct PageSender {
    std::string webview;
    bool top_frame = false;
    std::string frame_href;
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

// Called inside a catch block: answers the call whose handling threw with "host error: <what>",
// or with "host error" alone when that text cannot be made. Never throws. Every layer that
// answers a page call (the core, a backend's transport before the core has the call) answers a
// throw through here.
template <typename Sink>
void reply_with_current_exception(const Sink& reply) noexcept
{
    try {
        try {
            throw;
        } catch (const std::exception& error) {
            reply(BridgeReply::failure(host_error_text(error.what())));
        } catch (...) {
            reply(BridgeReply::failure(host_error_text({})));
        }
        return;
    } catch (...) {
        // The text with the reason could not be made, or the sink failed: the short text below.
    }
    try {
        reply(BridgeReply::failure(std::string(kHostErrorText)));
    } catch (...) {
        // Nothing is left to answer with.
    }
}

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

// Reads the page's call, `{cmd, args}` or `{cmd, bytes}` as JSON, within the bounds above; fails
// on anything malformed. The caller fills in who sent it (web view, top frame, address).
Result<PageCall> parse_call_json(std::string_view json_text, std::size_t max_bytes = kMaxMessageBytes,
                                 int max_depth = kMaxMessageDepth);

// The string transport (WebView2's web messages): a call is "<id>\n<call JSON>", the id the page
// interface's own counter (1 to 20 digits); the reply goes back as the JSON string
// "<id>\n<reply>". No value: not a framed call (the page interface never sends that).
struct FramedCall {
    std::string_view id;
    std::string_view body;
};
std::optional<FramedCall> split_framed_call(std::string_view message);
std::string framed_reply(std::string_view id, const BridgeReply& reply);
// The reply as the page interface reads it: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
std::string encode_reply(const BridgeReply& reply);

// The script that defines the page interface; injected into every document before its scripts.
std::string page_interface_script();
// The transport for engines that give the page window.chrome.webview (WebView2), added after the
// page interface: calls go out with its postMessage, replies come back as its message events.
std::string chrome_webview_transport_script();
// Calls the listeners `ids` of the event with the payload in the page world, if the script runs
// in their document: the document's origin and token are checked in the page before the payload
// is evaluated.
std::string event_delivery_script(std::string_view event, const std::vector<std::uint64_t>& ids,
                                  const nlohmann::json& payload, const ListenerDocument& document);

}  // namespace orvella::host

// One page call as the host hands it to the dispatcher, and the reply it gets.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/desktop.h"

namespace orvella::commands {

using Bytes = std::vector<std::uint8_t>;
// A JSON value, or a raw byte body that is not JSON.
using Payload = std::variant<nlohmann::json, Bytes>;

// JSON null on success, a JSON string holding the failure text otherwise.
struct CommandReply {
    std::optional<std::string> failure;

    static CommandReply success() { return {}; }
    static CommandReply failed(std::string text) { return {std::move(text)}; }
    bool ok() const { return !failure.has_value(); }
    nlohmann::json to_json() const { return failure ? nlohmann::json(*failure) : nlohmann::json(nullptr); }
    friend bool operator==(const CommandReply&, const CommandReply&) = default;
};

// Answers one call, once. Copies share the same "answered" state, so the host can keep a
// copy and still answer "not found" after the dispatcher released the call.
class ReplyChannel {
public:
    using Sink = std::function<void(const CommandReply&)>;

    ReplyChannel() = default;
    explicit ReplyChannel(Sink sink) : m_state(std::make_shared<State>(State{std::move(sink), false})) {}

    // Returns false (and sends nothing) when the call was already answered.
    bool answer(const CommandReply& reply) const
    {
        if (!m_state || m_state->answered)
            return false;
        m_state->answered = true;
        if (m_state->sink)
            m_state->sink(reply);
        return true;
    }
    bool answered() const { return m_state && m_state->answered; }

private:
    struct State {
        Sink sink;
        bool answered;
    };
    std::shared_ptr<State> m_state;
};

// The window whose main web view made the call.
struct CallingWindow {
    std::string label;
    // The host's native handle of the window; fails with the host's text when the window is
    // gone or has no handle of this platform's kind.
    std::function<Result<platform::NativeWindow>()> native_handle;
};

struct CommandCall {
    std::string name;  // UTF-8, exactly as the page sent it
    Payload payload;
    // Fails with the host's text when the calling web view is not a window's main web view.
    Result<CallingWindow> window = fail("no calling window");
    ReplyChannel reply;
};

}  // namespace orvella::commands

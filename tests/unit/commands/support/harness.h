// A dispatcher wired to the scripted desktop, with a scene: another program's window in the
// foreground and our panel window, plus a helper that makes one page call and collects replies.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_call.h"
#include "commands/dispatcher.h"
#include "fakes/fake_desktop.h"
#include "fakes/recording_log.h"

namespace orvella::commands::test {

inline constexpr platform::NativeWindow kPanel{0x1001};
inline constexpr platform::NativeWindow kTarget{0x2002};
inline constexpr platform::ProcessId kOurProcess = 1000;
inline constexpr platform::ProcessId kTargetProcess = 4242;

struct Outcome {
    bool handled = false;
    std::vector<CommandReply> replies;
    int native_handle_requests = 0;

    // The one reply; a test that expects one checks replies.size() first.
    const CommandReply& reply() const { return replies.front(); }
};

struct Harness {
    fakes::FakeDesktop desktop;
    fakes::RecordingLog log;
    std::optional<CommandDispatcher> dispatcher;

    explicit Harness(PasteTimings timings = {}) : dispatcher(std::in_place, desktop, log, timings)
    {
        desktop.set_current_process(kOurProcess);
        desktop.set_window_process(kPanel, kOurProcess);
        desktop.set_window_process(kTarget, kTargetProcess);
        desktop.set_foreground(kTarget);
        desktop.copy_by_another_program("earlier text");
    }

    // One page call from the panel's main web view.
    Outcome call(std::string name, Payload payload, Result<CallingWindow> window = panel_window())
    {
        auto outcome = std::make_shared<Outcome>();
        if (window && window->native_handle) {
            auto inner = window->native_handle;
            window->native_handle = [outcome, inner] {
                ++outcome->native_handle_requests;
                return inner();
            };
        }
        CommandCall call{std::move(name), std::move(payload), std::move(window),
                         ReplyChannel([outcome](const CommandReply& reply) { outcome->replies.push_back(reply); })};
        outcome->handled = dispatcher->dispatch(std::move(call));
        return *outcome;
    }

    Outcome paste(std::string text) { return call("wklej_tekst", nlohmann::json{{"text", std::move(text)}}); }

    static CallingWindow panel_window()
    {
        return CallingWindow{"main", [] { return Result<platform::NativeWindow>(kPanel); }};
    }
};

}  // namespace orvella::commands::test

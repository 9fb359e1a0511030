// Fuzzes command names and argument payloads through the dispatcher against the scripted desktop.
// Invariants: a recognised name gets exactly one reply and no other name gets any; a failed
// decode touches nothing; a paste never leaves the user's clipboard text replaced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "fakes/fake_desktop.h"

namespace {

using namespace orvella;
using nlohmann::json;

constexpr platform::NativeWindow kPanel{1};
constexpr platform::NativeWindow kTarget{2};
constexpr std::string_view kNames[] = {"wklej_tekst", "otworz_w_przegladarce", "ustaw_bez_fokusa"};
constexpr std::string_view kKeys[] = {"text", "url", "enabled"};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

// Input: one control byte, then (for an arbitrary name) the name up to the first newline, then
// the payload bytes. The control byte picks the name, how the payload is built, the calling
// window and the foreground window.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t control = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string name;
    std::size_t name_choice = control & 0x3;
    if (name_choice < 3) {
        name = kNames[name_choice];
    } else {
        std::size_t end = rest.find('\n');
        name = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }

    commands::Payload payload = commands::Bytes(rest.begin(), rest.end());
    const int payload_mode = (control >> 2) & 0x3;
    if (payload_mode != 0) {
        json parsed = json::parse(rest, nullptr, false);
        if (!parsed.is_discarded()) {
            // Mode 2 puts the parsed value under the command's key, to reach the type checks.
            if (payload_mode == 2 && name_choice < 3)
                payload = json{{std::string(kKeys[name_choice]), std::move(parsed)}};
            else
                payload = std::move(parsed);
        }
    }

    Result<commands::CallingWindow> window = fail("not the main web view of a window");
    if ((control >> 4) & 0x1) {
        bool has_handle = (control >> 5) & 0x1;
        window = commands::CallingWindow{"main", [has_handle]() -> Result<platform::NativeWindow> {
                                             if (has_handle)
                                                 return kPanel;
                                             return fail("no native handle");
                                         }};
    }

    fakes::FakeDesktop desktop;
    desktop.set_current_process(10);
    desktop.set_window_process(kPanel, 10);
    desktop.set_window_process(kTarget, 20);
    desktop.set_foreground((control >> 6) & 0x1 ? kPanel : kTarget);
    if ((control >> 7) & 0x1)
        desktop.fail(fakes::DesktopOp::WriteClipboard, "held");
    desktop.copy_by_another_program("user text");

    int replies = 0;
    std::string failure;
    bool handled = false;
    {
        commands::CommandDispatcher dispatcher(desktop);
        commands::CommandCall call{name, std::move(payload), std::move(window),
                                   commands::ReplyChannel([&](const commands::CommandReply& reply) {
                                       ++replies;
                                       failure = reply.failure.value_or("");
                                   })};
        handled = dispatcher.dispatch(std::move(call));
        desktop.advance(std::chrono::milliseconds(150));
    }
    desktop.advance(std::chrono::seconds(1));

    const bool recognised = name == kNames[0] || name == kNames[1] || name == kNames[2];
    check(handled == recognised);
    check(replies == (recognised ? 1 : 0));
    if (!recognised || failure.starts_with("invalid args "))
        check(desktop.calls().empty());
    check(desktop.clipboard_text() == "user text");
    return 0;
}

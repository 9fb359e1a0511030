// Fuzzes one page message as the backends receive it — WebView2's framed string ("<id>\n<JSON>")
// or the Linux extension's bare JSON — through the framing, the call parser, the host's access
// check and routing, the host operations' and commands' argument readers, with the program's real
// configuration and policy, a scripted backend and a scripted desktop.
// Invariants: every parsed call is answered exactly once with a reply that is valid JSON; a call
// the access check must refuse (a frame, a refused or foreign document, a document the view has
// left) gets the refusal text and touches nothing: no platform act, no page script, no desktop call.
// The parser runs with small bounds here so that inputs of a few kilobytes reach both of them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/table.h"
#include "commands/dispatcher.h"
#include "config/access_policy.h"
#include "config/app_config.h"
#include "fakes/fake_desktop.h"
#include "host/bridge.h"
#include "host/host_core.h"
#include "unit/host/support/fake_backend.h"

namespace {

using namespace orvella;

constexpr std::size_t kFuzzMaxBytes = 2048;
constexpr int kFuzzMaxDepth = host::kMaxMessageDepth;

// (the calling document's address, admitted): the web view always shows the panel's page.
struct Document {
    const char* address;
    bool admitted;
};
constexpr Document kDocuments[] = {
    {"https://app.orvella.pl/desktop/panel", true},
    {"https://app.orvella.pl/desktop/panel?x#y", true},
    {"blob:https://app.orvella.pl/0b1c2d3e-0000-4000-8000-000000000000", false},
    {"https://foreign.example/desktop/panel", false},
    {"data:text/html,x", false},
    {"orvella://localhost/index.html", false},  // local, but the view shows another origin
    {"http://app.orvella.pl/desktop/panel", false},
    {"", false},
};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

const config::AccessPolicy& policy()
{
    static const config::AccessPolicy built = [] {
        auto made = config::make_access_policy(commands::command_names());
        check(made.ok());
        return std::move(made).value();
    }();
    return built;
}

}  // namespace

// Input: one control byte (bit 0: transport; bit 1: top frame; bits 2-4: the calling document),
// then the message.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t control = data[0];
    const std::string_view message(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool framed = (control & 0x1) == 0;
    const bool top = (control & 0x2) != 0;
    const Document& document = kDocuments[(control >> 2) % std::size(kDocuments)];

    std::string_view body = message;
    std::string id;
    if (framed) {
        const auto split = host::split_framed_call(message);
        if (!split) {
            check(nlohmann::json::accept(host::framed_reply("", host::BridgeReply::failure("bridge message is malformed"))));
            return 0;
        }
        id = std::string(split->id);
        body = split->body;
    }
    Result<host::PageCall> call = host::parse_call_json(body, kFuzzMaxBytes, kFuzzMaxDepth);
    if (!call) {
        check(!call.error().empty());
        return 0;
    }
    call->webview = "main";
    call->top_frame = top;
    call->frame_href = document.address;

    fakes::FakeDesktop desktop;
    desktop.set_current_process(10);
    desktop.set_window_process(platform::NativeWindow{1}, 10);
    desktop.set_window_process(platform::NativeWindow{2}, 20);
    desktop.set_foreground(platform::NativeWindow{2});
    int replies = 0;
    std::string reply_text;
    std::string command = call->command;
    host::testing::FakeBackend* backend = nullptr;
    {
        commands::CommandDispatcher dispatcher(desktop);
        auto core = std::make_shared<host::HostCore>(
            host::StartupContext{config::make_app_config(), policy()}, nullptr,
            [&dispatcher](commands::CommandCall c) { return dispatcher.dispatch(std::move(c)); });
        auto fake = std::make_unique<host::testing::FakeBackend>();
        backend = fake.get();
        core->attach_backend(std::move(fake));
        core->handle_call(std::move(*call), [&](const host::BridgeReply& reply) {
            ++replies;
            reply_text = framed ? host::framed_reply(id, reply) : host::encode_reply(reply);
            check(nlohmann::json::accept(reply_text));
            check(!reply.ok || reply.value.is_null() || !reply.value.is_discarded());
        });
        check(replies == 1);
        if (!top || !document.admitted) {
            check(reply_text.find("not allowed by ACL") != std::string::npos);
            check(backend->acts.empty());
            check(backend->scripts.empty());
            check(desktop.calls().empty());
        }
        desktop.advance(std::chrono::milliseconds(400));
    }
    check(replies == 1);
    return 0;
}

// Panel setup: what setup_panel installs and when, the set-once slot, the collapse event and the
// microphone decision.
#include <gtest/gtest.h>

#include "commands/table.h"
#include "app/panel_setup.h"
#include "host/host_core.h"
#include "unit/app/support/recording_hooks.h"
#include "unit/host/support/fake_backend.h"

namespace orvella::app {
namespace {

using host::testing::FakeBackend;

// A real HostCore over a fake backend: the tests act through the handle and read what was sent to
// the page from backend->scripts.
struct Host {
    std::shared_ptr<host::HostCore> core;
    FakeBackend* backend = nullptr;

    Host()
    {
        auto policy = config::make_access_policy(commands::command_names());
        core = std::make_shared<host::HostCore>(
            host::StartupContext{config::make_app_config(), std::move(policy.value())}, nullptr, nullptr);
        auto fake = std::make_unique<FakeBackend>();
        // Taken before the move, which leaves fake empty. The raw pointer is for looking in from
        // the tests; the backend itself is handed to core.
        backend = fake.get();
        core->attach_backend(std::move(fake));
    }
    host::AppHandle handle() const { return host::AppHandle(core); }
    // Subscribes the way the page would, by a bridge call from the address of the view "main". The
    // id comes back in the sent script: handler 4 shows as [4].
    void listen(std::uint64_t id)
    {
        host::PageCall call{"main", "event.listen", nlohmann::json{{"event", kCollapseEvent}, {"handler", id}}, true,
                            backend->views.at("main").address};
        core->handle_call(call, [](const host::BridgeReply& r) { ASSERT_TRUE(r.ok); });
    }
};

TEST(AppHandleSlot, IsFilledOnceAndKeepsTheFirstHandle)
{
    Host first;
    Host second;
    AppHandleSlot slot;
    EXPECT_EQ(slot.get(), nullptr);
    EXPECT_TRUE(slot.store(first.handle()));
    EXPECT_FALSE(slot.store(second.handle()));
    // Both hosts listen with the same id, so the number of scripts alone tells which handle the
    // slot kept.
    first.listen(1);
    second.listen(1);
    emit_collapse_to_pill(slot);
    EXPECT_EQ(first.backend->scripts.size(), 1u);
    EXPECT_TRUE(second.backend->scripts.empty());
}

TEST(EmitCollapseToPill, SendsNothingFromAnEmptySlotAndOneNullEventOtherwise)
{
    Host host;
    host.listen(4);
    AppHandleSlot slot;
    // A page is listening, so the silence comes from the empty slot and not from a missing
    // subscriber.
    emit_collapse_to_pill(slot);
    EXPECT_TRUE(host.backend->scripts.empty());

    ASSERT_TRUE(slot.store(host.handle()));
    emit_collapse_to_pill(slot);
    emit_collapse_to_pill(slot);  // no coalescing
    ASSERT_EQ(host.backend->scripts.size(), 2u);
    EXPECT_NE(host.backend->scripts[0].second.find(R"("panel://zwin-do-pigulki",[4],()=>(null))"), std::string::npos)
        << host.backend->scripts[0].second;
}

TEST(SetupPanel, InstallsNothingWithoutAPanelWebView)
{
    for (const auto& views : std::vector<std::map<std::string, FakeBackend::View, std::less<>>>{
             {},                                                  // no web view "main"
             {{"main", {"main", "x"}}, {"extra", {"main", "y"}}},  // the window holds a foreign web view
         }) {
        Host host;
        host.backend->views = views;
        // The list of installed hooks outlives a single run, so it is cleared first; otherwise
        // names from an earlier one would be counted.
        testing::installed_hooks().clear();
        AppHandleSlot slot;
        auto handle = host.handle();
        // A missing panel is no failure: setup_panel() still answers true and leaves slot and
        // hooks alone.
        EXPECT_TRUE(setup_panel(handle, testing::recording_hooks(), slot));
        EXPECT_EQ(slot.get(), nullptr);
        EXPECT_TRUE(testing::installed_hooks().empty());
    }
}

TEST(SetupPanel, StoresTheHandleBeforeInterceptingMinimize)
{
    Host host;
    testing::installed_hooks().clear();
    auto handle = host.handle();
    EXPECT_TRUE(setup_panel(handle, testing::recording_hooks()));  // the process slot: this is the one test that fills it
    EXPECT_NE(AppHandleSlot::process().get(), nullptr);
    // Comparing whole vectors fixes the order as well: microphone first, then minimize, and
    // nothing else.
    EXPECT_EQ(testing::installed_hooks(), (std::vector<std::string>{"microphone:main", "minimize:main"}));
}

TEST(MicrophoneAdmitted, FollowsThePolicyForThePanelPage)
{
    Host host;
    const auto app = host.handle();
    // Scheme, host and port decide, while path and query do not. Port 444 is refused where the
    // default 443 passes, one more label in front of an admitted host is refused, and so is an
    // unreadable or absent address.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"https://app.orvella.pl/desktop/panel", true},
        {"https://orvella.pl/x?y", true},
        {"orvella://localhost/index.html", true},
        {"https://foreign.example/desktop/panel", false},
        {"http://app.orvella.pl/desktop/panel", false},
        {"https://app.orvella.pl:444/desktop/panel", false},
        {"https://a.app.orvella.pl/", false},
        {"garbage", false},
        {std::nullopt, false},
    };
    for (const auto& [address, admitted] : cases)
        EXPECT_EQ(microphone_admitted(app, address), admitted) << address.value_or("(none)");
}

}  // namespace
}  // namespace orvella::app

// One panel per session, the portable part: what a start decides from the platform's claim, and
// how the running panel answers later starts (before and after it is set up).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/single_instance.h"
#include "commands/table.h"
#include "host/host_core.h"
#include "unit/host/support/fake_backend.h"

namespace orvella::app {
namespace {

using host::testing::FakeBackend;

// Answers claim() as told and keeps the request callback; records bring_forward() calls.
struct ScriptedInstance final : SingleInstance {
    Result<InstanceRole> answer = InstanceRole::Primary;
    std::function<void()> request;
    // Not owned, and null unless a test sets it. bring_forward() writes through it, so it must be
    // set before a request reaches a guard whose panel is ready.
    std::vector<std::string>* forwarded = nullptr;
    std::string claimed;

    Result<InstanceRole> claim(std::string_view identifier, std::function<void()> on_request) override
    {
        claimed = identifier;
        request = std::move(on_request);
        return answer;
    }
    void bring_forward(const host::AppHandle&, std::string_view window_label) override
    {
        forwarded->push_back(std::string(window_label));
    }
};

struct Panel {
    std::shared_ptr<host::HostCore> core;
    FakeBackend* backend = nullptr;

    Panel()
    {
        auto policy = config::make_access_policy(commands::command_names());
        core = std::make_shared<host::HostCore>(
            host::StartupContext{config::make_app_config(), std::move(policy.value())}, nullptr, nullptr);
        auto fake = std::make_unique<FakeBackend>();
        backend = fake.get();
        core->attach_backend(std::move(fake));
        // The panel listens from construction on with handler 9, so each expand event leaves a
        // script that expand_events() can find.
        host::PageCall call{"main", "event.listen", nlohmann::json{{"event", kExpandEvent}, {"handler", 9}}, true,
                            backend->views.at("main").address};
        core->handle_call(call, [](const host::BridgeReply& r) { ASSERT_TRUE(r.ok); });
    }
    host::AppHandle handle() const { return host::AppHandle(core); }
    std::size_t expand_events() const
    {
        std::size_t n = 0;
        // Counts a script only if event name, handler list and null payload all match; other
        // scripts add 0.
        for (const auto& [view, script] : backend->scripts)
            n += script.find(R"("panel://rozwin-z-pigulki",[9],()=>(null))") != std::string::npos ? 1 : 0;
        return n;
    }
};

TEST(InstanceGuard, DecidesFromTheClaimAndNeverStopsAPanelForAFailedOne)
{
    struct Case {
        Result<InstanceRole> answer;
        StartDecision decision;
        bool noted;
    };
    // A failed claim still runs the panel and differs from the primary one only in the note, which
    // must carry the platform's own error text.
    const std::vector<Case> cases = {
        {InstanceRole::Primary, StartDecision::RunPanel, false},
        {InstanceRole::Secondary, StartDecision::Exit, false},
        {fail("no runtime folder"), StartDecision::RunPanel, true},
    };
    for (const Case& c : cases) {
        auto platform = std::make_unique<ScriptedInstance>();
        platform->answer = c.answer;
        ScriptedInstance* seen = platform.get();
        InstanceGuard guard(std::move(platform));
        std::string note;
        EXPECT_EQ(guard.decide("pl.orvella.desktop", &note), c.decision);
        EXPECT_EQ(seen->claimed, "pl.orvella.desktop");
        EXPECT_EQ(!note.empty(), c.noted) << note;
        if (c.noted) {
            EXPECT_NE(note.find("no runtime folder"), std::string::npos) << note;
        }
    }
    // With no platform object there is nobody to ask, so the panel runs. The note argument may be
    // left out.
    EXPECT_EQ(InstanceGuard(nullptr).decide("pl.orvella.desktop"), StartDecision::RunPanel);
}

TEST(InstanceGuard, AnswersARequestFromBeforeSetUpOnceAndEachLaterOne)
{
    Panel panel;
    // Declared before guard, so it is destroyed after it and the pointer held by the platform
    // object stays valid throughout.
    std::vector<std::string> forwarded;
    auto platform = std::make_unique<ScriptedInstance>();
    platform->forwarded = &forwarded;
    ScriptedInstance* seen = platform.get();
    InstanceGuard guard(std::move(platform));
    // decide() hands the callback to the platform. It has to come first: until then request is an
    // empty std::function, and calling it would throw.
    ASSERT_EQ(guard.decide("pl.orvella.desktop"), StartDecision::RunPanel);

    // Two starts while the panel is still starting: one answer once it is set up.
    seen->request();
    seen->request();
    EXPECT_TRUE(forwarded.empty());
    EXPECT_EQ(panel.expand_events(), 0u);
    // Requests from before this call are kept as one pending answer: two went in, one comes out,
    // so forwarded has one entry and expand_events() is 1.
    guard.panel_ready(panel.handle());
    EXPECT_EQ(forwarded, std::vector<std::string>{"main"});
    EXPECT_EQ(panel.expand_events(), 1u);

    seen->request();
    seen->request();
    // After set-up nothing is merged: the one earlier answer plus two new ones makes three.
    EXPECT_EQ(forwarded, (std::vector<std::string>{"main", "main", "main"}));
    EXPECT_EQ(panel.expand_events(), 3u);
}

TEST(InstanceGuard, NothingIsAnsweredAtSetUpWhenNoStartAsked)
{
    Panel panel;
    std::vector<std::string> forwarded;
    auto platform = std::make_unique<ScriptedInstance>();
    platform->forwarded = &forwarded;
    InstanceGuard guard(std::move(platform));
    ASSERT_EQ(guard.decide("pl.orvella.desktop"), StartDecision::RunPanel);
    // The counterpart of the test above: getting ready without a request must not bring the window
    // forward, or each normal start would do so.
    guard.panel_ready(panel.handle());
    EXPECT_TRUE(forwarded.empty());
    EXPECT_EQ(panel.expand_events(), 0u);
}

}  // namespace
}  // namespace orvella::app

// The portal keyboard against a scripted desktop portal on a private session bus: the session and
// its prompt, the keysyms on the portal's session, and every way the keys are not taken.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "platform/gnome/portal_keyboard.h"
#include "support/fake_portal.h"

namespace orvella::gnometest {
namespace {

using namespace std::chrono_literals;
using platform::KeyAction;
using platform::KeyRecord;
using platform::VirtualKey;
using platform::gnome::PortalBounds;
using platform::gnome::PortalKeyboard;

constexpr std::array<KeyRecord, 4> kCtrlV{{{VirtualKey::Control, KeyAction::Down},
                                           {VirtualKey::V, KeyAction::Down},
                                           {VirtualKey::V, KeyAction::Up},
                                           {VirtualKey::Control, KeyAction::Up}}};

// Short bounds, so that a portal that never answers costs the test little.
constexpr PortalBounds kBounds{400ms, 600ms};

class PortalKeyboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        bus = PrivateBus::start(why);
        ASSERT_TRUE(bus) << why;
    }

    void start_portal(PortalScript script)
    {
        std::string why;
        portal = FakePortal::start(bus->address(), script, why);
        ASSERT_TRUE(portal) << why;
    }

    // Calls sent without waiting for a reply reach the fake a moment later.
    std::vector<PortalCall> arrived(const std::string& method)
    {
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (portal->calls_of(method).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return portal->calls_of(method);
    }

    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<FakePortal> portal;
};

// The user allows the session: four keysyms in order, on the session the portal handed out, and
// the session is kept for the next paste without asking again.
TEST_F(PortalKeyboardTest, AllowedSessionTakesTheKeysInOrderAndIsKept)
{
    start_portal({});
    PortalKeyboard keyboard(bus->address(), kBounds);
    ASSERT_EQ(keyboard.send(kCtrlV), 4u);
    EXPECT_TRUE(keyboard.has_session());

    ASSERT_EQ(portal->sessions().size(), 1u);
    const std::string session = portal->sessions()[0];
    auto selected = portal->calls_of("SelectDevices");
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].path, session);
    EXPECT_EQ(selected[0].types, 1u) << "the keyboard only";
    auto started = portal->calls_of("Start");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].path, session);
    EXPECT_EQ(started[0].parent_window, "");

    auto keys = portal->calls_of("NotifyKeyboardKeysym");
    ASSERT_EQ(keys.size(), 4u);
    const std::array<std::pair<std::int32_t, std::uint32_t>, 4> expected{
        {{0xffe3, 1}, {0x76, 1}, {0x76, 0}, {0xffe3, 0}}};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].keysym, expected[i].first) << "record " << i;
        EXPECT_EQ(keys[i].state, expected[i].second) << "record " << i;
        EXPECT_EQ(keys[i].path, session) << "record " << i;
    }
    // The order of the whole exchange: nothing is sent before the session has started.
    auto all = portal->calls();
    ASSERT_GE(all.size(), 7u);
    EXPECT_EQ(all[0].method, "CreateSession");
    EXPECT_EQ(all[1].method, "SelectDevices");
    EXPECT_EQ(all[2].method, "Start");

    ASSERT_EQ(keyboard.send(kCtrlV), 4u);
    EXPECT_EQ(portal->calls_of("Start").size(), 1u) << "one prompt per session";
    EXPECT_EQ(portal->calls_of("NotifyKeyboardKeysym").size(), 8u);
}

// Each row: a portal that does not give us a keyboard. None of its keys is taken, and the next
// send asks the portal again (a new session and a new prompt), rather than giving up for good.
struct Refusal {
    const char* name;
    PortalScript script;
    const char* prompts;  // the method that is asked again on the second send
    friend void PrintTo(const Refusal& row, std::ostream* out) { *out << row.name; }
};

class PortalRefusalTest : public PortalKeyboardTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PortalRefusalTest, TakesNoKeysAndAsksAgainNextTime)
{
    start_portal(GetParam().script);
    PortalKeyboard keyboard(bus->address(), kBounds);
    EXPECT_EQ(keyboard.send(kCtrlV), 0u);
    EXPECT_FALSE(keyboard.has_session());
    EXPECT_TRUE(portal->calls_of("NotifyKeyboardKeysym").empty());

    EXPECT_EQ(keyboard.send(kCtrlV), 0u);
    EXPECT_EQ(portal->calls_of(GetParam().prompts).size(), 2u);
    EXPECT_EQ(portal->calls_of("CreateSession").size(), 2u);

    // Once the user allows it, the same keyboard works.
    portal->set_script({});
    EXPECT_EQ(keyboard.send(kCtrlV), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Portal, PortalRefusalTest,
    ::testing::Values(Refusal{"UserRefusesThePrompt", {.start = Answer::Refuse}, "Start"},
                      Refusal{"PromptEndedOtherwise", {.start = Answer::EndOtherwise}, "Start"},
                      Refusal{"UserAllowsNoKeyboard", {.devices = 2}, "Start"},
                      Refusal{"DevicesRefused", {.select = Answer::Refuse}, "SelectDevices"},
                      Refusal{"SessionRefused", {.create = Answer::EndOtherwise}, "CreateSession"}),
    [](const ::testing::TestParamInfo<Refusal>& row) { return std::string(row.param.name); });

// The portal we ship against has been seen to send the session handle as a string.
TEST_F(PortalKeyboardTest, SessionHandleSentAsAStringIsTaken)
{
    start_portal({.session_handle_as_string = true});
    PortalKeyboard keyboard(bus->address(), kBounds);
    EXPECT_EQ(keyboard.send(kCtrlV), 4u);
}

// A prompt nobody answers: no keys after the prompt's bound, the prompt is taken away, and the
// paste is not held longer than the bound.
TEST_F(PortalKeyboardTest, UnansweredPromptTakesNoKeysAfterTheBound)
{
    start_portal({.start = Answer::Never});
    PortalKeyboard keyboard(bus->address(), kBounds);
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(keyboard.send(kCtrlV), 0u);
    const auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_GE(took, kBounds.prompt);
    EXPECT_LT(took, kBounds.prompt + 1s);
    auto closed = arrived("Request.Close");
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_TRUE(closed[0].path.find("/request/") != std::string::npos);
    EXPECT_TRUE(portal->calls_of("NotifyKeyboardKeysym").empty());
}

TEST_F(PortalKeyboardTest, PortalThatNeverAnswersTakesNoKeysAfterTheBound)
{
    start_portal({.create = Answer::Never});
    PortalKeyboard keyboard(bus->address(), kBounds);
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(keyboard.send(kCtrlV), 0u);
    const auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_GE(took, kBounds.answer);
    EXPECT_LT(took, kBounds.answer + 1s);
}

TEST_F(PortalKeyboardTest, NoPortalOnTheBusTakesNoKeysAtOnce)
{
    PortalKeyboard keyboard(bus->address(), kBounds);
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(keyboard.send(kCtrlV), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, kBounds.answer / 2);
}

TEST(PortalKeyboardWithoutBus, NoSessionBusTakesNoKeysAtOnce)
{
    PortalKeyboard keyboard("unix:path=/nonexistent/orvella-no-bus", kBounds);
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(keyboard.send(kCtrlV), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, kBounds.answer / 2);
}

// The user ends the session from GNOME's "stop sharing": the next paste asks again instead of
// sending into a dead session.
TEST_F(PortalKeyboardTest, SessionEndedByThePortalIsAskedForAgain)
{
    start_portal({});
    PortalKeyboard keyboard(bus->address(), kBounds);
    ASSERT_EQ(keyboard.send(kCtrlV), 4u);
    portal->close_session(portal->sessions()[0]);
    EXPECT_EQ(keyboard.send(kCtrlV), 4u);
    ASSERT_EQ(portal->sessions().size(), 2u);
    EXPECT_EQ(portal->calls_of("Start").size(), 2u);
    EXPECT_EQ(portal->calls_of("NotifyKeyboardKeysym").back().path, portal->sessions()[1]);
}

}  // namespace
}  // namespace orvella::gnometest

// No-focus mode: only the no-activate bit of the calling window changes; switching off also
// brings the window to the foreground.
#include <gtest/gtest.h>

#include "unit/commands/support/harness.h"

namespace orvella::commands::test {
namespace {

using nlohmann::json;
using platform::kStyleNoActivate;
using fakes::DesktopOp;

// Runs the no-focus command on a fake desktop that keeps a style for each window and one
// foreground window. The tests seed the style, send enabled as true or false, then compare style,
// foreground and the order of operations: read the style, write it, and for false raise the panel.
// kPanel is the calling window and kTarget the other program's, which is in the foreground when a
// Harness starts; the checks that switching on moves nothing depend on that.
constexpr std::uint64_t kTopMost = 0x00000008;  // another extended-style bit that must survive
constexpr std::uint64_t kAppWindow = 0x00040000;

TEST(NoFocus, TogglesOnlyTheNoActivateBitOfTheCallingWindow)
{
    struct Case {
        std::uint64_t before;
        bool enabled;
        std::uint64_t after;
    };
    // The first row turns 0x00040008 into the same value plus the no-activate bit, and the third
    // row goes back. Rows two and four already have the wanted state. The row with every bit set
    // shows that switching off clears no neighbour, the zero row that switching on adds no other
    // bit.
    const Case cases[] = {
        {kTopMost | kAppWindow, true, kTopMost | kAppWindow | kStyleNoActivate},
        {kTopMost | kStyleNoActivate, true, kTopMost | kStyleNoActivate},
        {kTopMost | kAppWindow | kStyleNoActivate, false, kTopMost | kAppWindow},
        {kTopMost, false, kTopMost},
        {~std::uint64_t{0}, false, ~kStyleNoActivate},
        {0, true, kStyleNoActivate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.before) + (c.enabled ? " on" : " off"));
        Harness h;
        h.desktop.set_style(kPanel, c.before);
        // The foreground window gets a style of its own, so a change made to the wrong window
        // would show.
        h.desktop.set_style(kTarget, kTopMost);
        Outcome outcome = h.call("ustaw_bez_fokusa", json{{"enabled", c.enabled}});
        ASSERT_EQ(outcome.replies.size(), 1u);
        EXPECT_TRUE(outcome.reply().ok());
        EXPECT_EQ(h.desktop.style(kPanel), c.after);
        EXPECT_EQ(h.desktop.style(kTarget), kTopMost);
        // The style is written back even when the bit already has the wanted value, so the
        // operations depend on enabled alone.
        auto expected_ops = c.enabled ? std::vector{DesktopOp::ExtendedStyle, DesktopOp::SetExtendedStyle}
                                      : std::vector{DesktopOp::ExtendedStyle, DesktopOp::SetExtendedStyle,
                                                    DesktopOp::BringToForeground};
        EXPECT_EQ(h.desktop.ops(), expected_ops);
        EXPECT_EQ(h.desktop.foreground(), c.enabled ? kTarget : kPanel);
    }
}

TEST(NoFocus, RepeatingACallChangesNothingMoreButEachOffBringsThePanelBack)
{
    Harness h;
    h.desktop.set_style(kPanel, kTopMost);
    ASSERT_TRUE(h.call("ustaw_bez_fokusa", json{{"enabled", true}}).reply().ok());
    ASSERT_TRUE(h.call("ustaw_bez_fokusa", json{{"enabled", true}}).reply().ok());
    EXPECT_EQ(h.desktop.style(kPanel), kTopMost | kStyleNoActivate);
    // Switching on leaves the foreground where it was, so a paste still has its target.
    EXPECT_EQ(h.desktop.foreground(), kTarget);

    ASSERT_TRUE(h.call("ustaw_bez_fokusa", json{{"enabled", false}}).reply().ok());
    h.desktop.set_foreground(kTarget);  // the user clicks back into the other program
    // The bit is already clear, yet the panel must be raised again: that step does not depend on a
    // change of style. Hence two BringToForeground calls below.
    ASSERT_TRUE(h.call("ustaw_bez_fokusa", json{{"enabled", false}}).reply().ok());
    EXPECT_EQ(h.desktop.style(kPanel), kTopMost);
    EXPECT_EQ(h.desktop.calls_of(DesktopOp::BringToForeground).size(), 2u);
    EXPECT_EQ(h.desktop.foreground(), kPanel);
}

TEST(NoFocus, PlatformFailuresAreNotReported)
{
    Harness h;
    h.desktop.set_style(kPanel, kTopMost);
    // Both steps after the style read refuse, and the page still gets success. An ok reply is
    // therefore no proof that the window changed.
    h.desktop.fail(DesktopOp::SetExtendedStyle);
    h.desktop.fail(DesktopOp::BringToForeground);
    Outcome outcome = h.call("ustaw_bez_fokusa", json{{"enabled", false}});
    ASSERT_EQ(outcome.replies.size(), 1u);
    EXPECT_TRUE(outcome.reply().ok());
    EXPECT_EQ(h.desktop.style(kPanel), kTopMost);
}

}  // namespace
}  // namespace orvella::commands::test

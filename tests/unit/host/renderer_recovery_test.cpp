// RendererRecovery: when a hung or crashed page is reloaded, and when it is given up.
#include <gtest/gtest.h>

#include "host/renderer_recovery.h"

namespace orvella::host {
namespace {

using Kind = RendererRecovery::Kind;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(RendererRecovery, AHangIsReloadedOnceWhenItLastsNotOnItsFirstReport)
{
    RendererRecovery recovery;
    EXPECT_EQ(recovery.on_unresponsive().kind, Kind::None);  // a busy page
    EXPECT_EQ(recovery.on_unresponsive().kind, Kind::None);
    EXPECT_EQ(recovery.on_unresponsive(), (RendererRecovery::Action{Kind::Reload, milliseconds{0}}));
    // The runtime goes on reporting until the reload takes: no second reload for the same hang.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(recovery.on_unresponsive().kind, Kind::None);

    // A sign of life between reports starts the count again.
    recovery.on_alive();
    EXPECT_EQ(recovery.on_unresponsive().kind, Kind::None);
    EXPECT_EQ(recovery.on_unresponsive().kind, Kind::None);
    recovery.on_alive();
    EXPECT_EQ(recovery.on_unresponsive().kind, Kind::None);
    EXPECT_EQ(recovery.on_unresponsive().kind, Kind::None);
    EXPECT_EQ(recovery.on_unresponsive().kind, Kind::Reload);
}

TEST(RendererRecovery, CrashesAreReloadedWithAGrowingDelayThenGivenUp)
{
    RendererRecovery recovery;
    const auto start = RendererRecovery::Clock::time_point{} + seconds{1000};
    std::vector<RendererRecovery::Action> actions;
    for (int i = 0; i < 6; ++i)
        actions.push_back(recovery.on_crash(start + seconds{i}));
    const std::vector<RendererRecovery::Action> expected = {
        {Kind::Reload, milliseconds{0}},    {Kind::Reload, milliseconds{1000}}, {Kind::Reload, milliseconds{2000}},
        {Kind::GiveUp, milliseconds{0}},    {Kind::GiveUp, milliseconds{0}},    {Kind::GiveUp, milliseconds{0}},
    };
    EXPECT_EQ(actions, expected);
    EXPECT_TRUE(recovery.given_up());
    // Given up: a hang is not reloaded either, however long it lasts.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(recovery.on_unresponsive().kind, Kind::None);

    // The user's retry starts afresh.
    recovery.reset();
    EXPECT_FALSE(recovery.given_up());
    EXPECT_EQ(recovery.on_crash(start + seconds{10}), (RendererRecovery::Action{Kind::Reload, milliseconds{0}}));
}

TEST(RendererRecovery, CrashesFarApartAreCountedAfresh)
{
    RendererRecovery recovery;
    auto now = RendererRecovery::Clock::time_point{} + seconds{5};
    // A crash now and then, each more than the window after the one before, never gives up.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(recovery.on_crash(now), (RendererRecovery::Action{Kind::Reload, milliseconds{0}})) << i;
        now += RendererRecovery::kCrashWindow + milliseconds{1};
    }
    // Within the window they add up, each crash measured from the one before.
    EXPECT_EQ(recovery.on_crash(now).delay, milliseconds{0});
    EXPECT_EQ(recovery.on_crash(now + seconds{59}).delay, milliseconds{1000});
    EXPECT_EQ(recovery.on_crash(now + seconds{118}).delay, milliseconds{2000});
    EXPECT_EQ(recovery.on_crash(now + seconds{177}).kind, Kind::GiveUp);
}

TEST(RendererLogLine, SaysWhatHappenedAndWhatIsDoneAboutIt)
{
    struct Case {
        RendererEvent event;
        RendererRecovery::Action action;
        const char* line;
    };
    const Case cases[] = {
        {RendererEvent::Crashed, {Kind::Reload, milliseconds{0}}, "window main: the page's process crashed; reloading"},
        {RendererEvent::OutOfMemory, {Kind::Reload, milliseconds{2000}},
         "window main: the page's process was ended for using too much memory; reloading in 2000 ms"},
        {RendererEvent::Crashed, {Kind::GiveUp, milliseconds{0}},
         "window main: the page's process crashed; given up after 3 reloads within a minute: the failure page is "
         "shown, nothing is reloaded"},
        {RendererEvent::Unresponsive, {Kind::Reload, milliseconds{0}}, "window main: the page is not responding; reloading"},
        {RendererEvent::BrowserLost, {Kind::None, milliseconds{0}},
         "window main: the web engine's main process ended; the web view is made anew"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(renderer_log_line("main", c.event, c.action), c.line);
}

TEST(RendererFailurePage, LinksBackToTheAddressWithoutLettingItIntoTheMarkup)
{
    const std::string page = renderer_failure_page("https://app.orvella.pl/desktop/panel?a=1&b=\"><script>x</script>");
    EXPECT_NE(page.find("Panel przestal dzialac"), std::string::npos);
    EXPECT_NE(page.find("href=\"https://app.orvella.pl/desktop/panel?a=1&amp;b=&quot;&gt;&lt;script&gt;x&lt;/script&gt;\""),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("<script>"), std::string::npos);
}

}  // namespace
}  // namespace orvella::host

// The panel's remembered place: where it goes at start and after monitor changes, over a desk of
// monitors of different sizes (one left of the primary at negative coordinates), and the file.
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 at -O3 takes the strings inside the case tables' nested temporaries for uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "host/window_placement.h"

namespace orvella::host::placement {
namespace {

// A 1920 x 1080 primary with a 40 px panel at the bottom, a 1280 x 1024 monitor left of it, and
// a 2560 x 1440 monitor at 200 % right of it, its work area shorter by a top bar.
const Screen kPrimary{"DP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1};
// Its right edge meets the primary at x = 0 and its bottom lines up with the primary's at 56 +
// 1024 = 1080; its work area is the whole monitor.
const Screen kLeft{"HDMI-1", {-1280, 56, 1280, 1024}, {-1280, 56, 1280, 1024}, 1};
// The bar takes 60 px, so the work area starts at y = 60 and is 1440 - 60 = 1380 high. Scale 2
// makes one unit of a saved offset two pixels here.
const Screen kRight{"DP-2", {1920, 0, 2560, 1440}, {1920, 60, 2560, 1380}, 2};
// Copies the three screens, so it must stay below them: constants in one file are initialised from
// top to bottom.
const std::vector<Screen> kDesk{kPrimary, kLeft, kRight};

TEST(WindowPlacement, RestoresTheSavedPlaceAndKeepsItOnAScreen)
{
    struct Case {
        const char* what;
        SavedPlace saved;
        std::vector<Screen> screens;
        // The window's size in pixels at the time of restoring; the same panel is 340 x 560 at
        // scale 1 and 680 x 1120 at scale 2.
        std::int64_t width, height;
        std::optional<Position> expected;
    };
    // A place is the work area's corner plus the offset times the current scale, then pulled
    // inside. On the right monitor offset (100, 50) gives 1920 + 200 = 2120 and 60 + 100 = 160; at
    // scale 1 it gives 2020 and 110. Pulling inside the primary limits x to 1920 - 340 = 1580 and
    // y to 1040 - 560 = 480.
    const std::vector<Case> cases = {
        {"the same place on the same monitor", {"DP-1", kPrimary.bounds, 500, 300}, kDesk, 340, 560, Position{500, 300}},
        {"negative coordinates on the left monitor", {"HDMI-1", kLeft.bounds, 20, 30}, kDesk, 340, 560,
         Position{-1260, 86}},
        {"offsets in proportion to the monitor's scale", {"DP-2", kRight.bounds, 100, 50}, kDesk, 680, 1120,
         Position{2120, 160}},
        {"the scale changed since (200 % to 100 %)", {"DP-2", kRight.bounds, 100, 50},
         {{"DP-2", kRight.bounds, kRight.work_area, 1}}, 340, 560, Position{2020, 110}},
        {"past the work area's edge: pulled back inside", {"DP-1", kPrimary.bounds, 1800, 900}, kDesk, 340, 560,
         Position{1580, 480}},
        {"the monitor went away: the nearest place on the others", {"HDMI-1", kLeft.bounds, 20, 30}, {kPrimary}, 340,
         560, Position{0, 86}},
        {"the monitor is now smaller: inside what is left", {"DP-1", kPrimary.bounds, 1500, 700},
         {{"DP-1", {0, 0, 1280, 800}, {0, 0, 1280, 760}, 1}}, 340, 560, Position{940, 200}},
        {"bigger than the work area: top-left kept inside", {"DP-1", kPrimary.bounds, 900, 600},
         {{"DP-1", {0, 0, 800, 600}, {0, 30, 800, 570}, 1}}, 1000, 700, Position{0, 30}},
        {"two monitors of one name: the one nearest its old place", {"DP-1", {1920, 0, 1920, 1080}, 10, 10},
         {kPrimary, {"DP-1", {1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}, 1}}, 340, 560, Position{1930, 10}},
        {"no monitors at all", {"DP-1", kPrimary.bounds, 10, 10}, {}, 340, 560, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<Position> got = restored_position(c.saved, c.width, c.height, c.screens);
        // Presence is compared first and the values only when both exist, so a wrong empty result
        // is reported under its case name and the remaining cases still run.
        EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (got && c.expected) {
            EXPECT_EQ(got->x, c.expected->x) << c.what;
            EXPECT_EQ(got->y, c.expected->y) << c.what;
        }
    }
}

TEST(WindowPlacement, MovesAWindowOnlyWhenItIsOffEveryScreen)
{
    struct Case {
        const char* what;
        Rect window;
        std::vector<Screen> screens;
        // Empty means the window stays where it is, which is also the answer when there are no
        // monitors.
        std::optional<Position> expected;
    };
    // The cases fix the limit: 64 x 32 px inside a work area is enough to stay, 63 px of width is
    // not. A window that moves goes to the nearest place that holds it whole: below the left
    // monitor, x = -900 is kept and y becomes 56 + 1024 - 560 = 520.
    const std::vector<Case> cases = {
        {"wholly inside", {100, 100, 340, 560}, kDesk, std::nullopt},
        {"mostly off, but a grip's worth still inside", {1920 - 64, 1040 - 32, 340, 560}, {kPrimary}, std::nullopt},
        {"less than a grip inside", {1920 - 63, 500, 340, 560}, {kPrimary}, Position{1580, 480}},
        {"in the gap below the left monitor", {-900, 1200, 340, 560}, kDesk, Position{-900, 520}},
        {"its monitor went away", {2500, 300, 340, 560}, {kPrimary, kLeft}, Position{1580, 300}},
        {"the resolution shrank under it", {1500, 900, 140, 40}, {{"DP-1", {0, 0, 1024, 768}, {0, 0, 1024, 728}, 1}},
         Position{884, 688}},
        {"a pill above every screen", {300, -500, 140, 40}, kDesk, Position{300, 0}},
        {"no monitors: left alone", {5000, 5000, 340, 560}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<Position> got = replaced(c.window, c.screens);
        EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (got && c.expected) {
            EXPECT_EQ(got->x, c.expected->x) << c.what;
            EXPECT_EQ(got->y, c.expected->y) << c.what;
        }
    }
}

TEST(WindowPlacement, RecordsTheMonitorHoldingMostOfTheWindowAndComesBackToTheSamePlace)
{
    // One window on the left monitor, one on the right, and one across the primary's edge: from x
    // = 1700 to 2040 it has 220 px on the primary and 120 px on the right monitor.
    for (const Rect window : {Rect{-1000, 300, 340, 560}, Rect{2400, 200, 680, 1120}, Rect{1700, 100, 340, 560}}) {
        const std::optional<SavedPlace> saved = record(window, kDesk);
        ASSERT_TRUE(saved);
        const std::optional<Position> back = restored_position(*saved, window.width, window.height, kDesk);
        ASSERT_TRUE(back);
        // The window straddling the primary and the right monitor belongs to the primary, and
        // comes back pulled inside it.
        if (window.x == 1700) {
            EXPECT_EQ(saved->monitor, "DP-1");
            // The saved offset still says 1700; restoring pulls it back to 1920 - 340 = 1580.
            EXPECT_EQ(*back, (Position{1580, 100}));
        } else {
            // Dividing by the scale when recording and multiplying when restoring must cancel out:
            // on the right monitor y = 200 is saved as (200 - 60) / 2 = 70 and returns as 60 +
            // 140.
            EXPECT_EQ(*back, (Position{window.x, window.y}));
        }
    }
    EXPECT_EQ(record(Rect{2400, 200, 680, 1120}, kDesk)->offset_x, 240.0);  // (2400 - 1920) / 2
    // With no screens there is no monitor to name, so nothing is recorded.
    EXPECT_FALSE(record(Rect{0, 0, 10, 10}, {}));
}

TEST(WindowPlacementFile, RoundTripsAndTakesNoDamagedRecord)
{
    // The name holds spaces and an equals sign, the character that also parts keys from values in
    // the file, and the numbers include negatives and a fraction; all must survive the round trip.
    const SavedPlace place{"DP-2 = right", {-1280, 56, 1280, 1024}, 12.5, -3};
    EXPECT_EQ(parse(serialize(place)), place);

    const std::string good = serialize(place);
    // One bad value refuses the whole record, even when the same key had a good value earlier. A
    // monitor of zero width and a coordinate of 1e300, far beyond a 64-bit integer, are refused
    // too.
    for (const std::string& damaged : {
             std::string(),
             std::string("garbage\x01\x02"),
             good.substr(0, good.size() / 2),                          // cut short
             good + "offset_x=abc\n",                                 // a value that is no number
             std::string("monitor=a\nmonitor_x=0\nmonitor_y=0\nmonitor_width=0\nmonitor_height=10\noffset_x=1\noffset_y=1\n"),
             std::string("monitor=a\nmonitor_x=1e300\nmonitor_y=0\nmonitor_width=10\nmonitor_height=10\noffset_x=1\noffset_y=1\n"),
         })
        EXPECT_FALSE(parse(damaged)) << damaged;
}

TEST(WindowPlacementFile, SavesAtomicallyIntoAFolderItMakesAndLoadsBack)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("orvella-placement-" + std::to_string(std::rand()));
    // Neither folder level exists yet, so save() has to make both.
    const std::filesystem::path file = folder / "pl.orvella.desktop" / kFileName;
    const SavedPlace place{"DP-1", kPrimary.bounds, 500, 300};
    EXPECT_FALSE(load(file));
    ASSERT_TRUE(save(file, place));
    EXPECT_EQ(load(file), place);
    // No ".new" file may be left beside the saved one after a successful save.
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".new"));
    // The stream is a temporary, closed at the end of this statement, so the broken text is in the
    // file before load() reads it.
    std::ofstream(file, std::ios::trunc) << "monitor_x=";
    EXPECT_FALSE(load(file));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace orvella::host::placement

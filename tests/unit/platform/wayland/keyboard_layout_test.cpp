// Paste under a layout other than US on a real headless sway: the session's keyboard carries the
// layout this build of the test names (ORVELLA_TEST_LAYOUT / ORVELLA_TEST_VARIANT), so the keys
// for Ctrl+V must be found in the user's keymap, not assumed.
#include <string>

#include "support/sway_test.h"

namespace orvella::waylandtest {
namespace {

ORVELLA_SWAY_SESSION((Layout{ORVELLA_TEST_LAYOUT, ORVELLA_TEST_VARIANT}));

// Named per build (ORVELLA_TEST_SUITE), so that each layout's case has a name of its own.
class ORVELLA_TEST_SUITE : public SwayTest {};

TEST_F(ORVELLA_TEST_SUITE, PolishTextArrivesAndTheEarlierClipboardReturns)
{
    ASSERT_TRUE(fixture->copy("wcześniej"));
    for (const std::string text : {"Zażółć gęślą jaźń", "ŻÓŁW, źdźbło; vivat!"}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(fixture->clear());
        ASSERT_TRUE(paste(text).ok());
        EXPECT_TRUE(fixture->wait_for_text(text, 5s)) << "the field holds " << fixture->text().value_or("?");
        EXPECT_TRUE(pump_until([&] { return paste_as("text/plain;charset=utf-8") == "wcześniej"; }, 5s));
    }
}

}  // namespace
}  // namespace orvella::waylandtest

// Opening an address in the default browser: the byte-exact prefix check and the two failures.
#include <gtest/gtest.h>

#include "unit/commands/support/harness.h"

namespace orvella::commands::test {
namespace {

using nlohmann::json;
using fakes::DesktopOp;

TEST(OpenInBrowser, OnlyHttpAndHttpsPrefixesReachTheBrowserUnchanged)
{
    struct Case {
        std::string url;
        bool accepted;
    };
    const Case cases[] = {
        {"https://app.orvella.pl/pomoc", true},
        {"http://example.org", true},
        {"http://", true},
        {"https://", true},
        {"https://example.org/a b/\"q\" $(rm -rf ~); 'x' & y", true},
        {"http://przykład.pl/zażółć?q=1#frag", true},
        {"https://x\n\ty", true},
        {"HTTPS://example.org", false},
        {"Http://example.org", false},
        {" https://example.org", false},
        {"\thttp://example.org", false},
        {"https:/example.org", false},
        {"https:", false},
        {"http:/", false},
        {"http:", false},
        {"", false},
        {"mailto:lekarz@example.org", false},
        {"file:///etc/passwd", false},
        {"ftp://example.org", false},
        {"orvella://open", false},
        {"javascript:alert(1)", false},
        {"example.org", false},
        {"//example.org", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Harness h;
        Outcome outcome = h.call("otworz_w_przegladarce", json{{"url", c.url}});
        ASSERT_EQ(outcome.replies.size(), 1u);
        auto opened = h.desktop.calls_of(DesktopOp::OpenUrl);
        if (c.accepted) {
            EXPECT_TRUE(outcome.reply().ok());
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened[0].text, c.url);
        } else {
            EXPECT_EQ(outcome.reply(), CommandReply::failed("Dozwolone tylko adresy http(s)."));
            EXPECT_TRUE(h.desktop.calls().empty());
        }
    }
}

TEST(OpenInBrowser, ARefusalBySystemIsReported)
{
    Harness h;
    h.desktop.fail(DesktopOp::OpenUrl);
    Outcome outcome = h.call("otworz_w_przegladarce", json{{"url", "https://example.org"}});
    ASSERT_EQ(outcome.replies.size(), 1u);
    EXPECT_EQ(outcome.reply(), CommandReply::failed("Nie udalo sie otworzyc przegladarki."));
    // The call was made once and is not retried after the refusal.
    EXPECT_EQ(h.desktop.calls_of(DesktopOp::OpenUrl).size(), 1u);
}

}  // namespace
}  // namespace orvella::commands::test

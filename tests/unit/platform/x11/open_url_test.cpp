// Opening addresses in the default browser through GIO, with a fake browser that records its argv.
#include "support/x11_test.h"

namespace orvella::x11test {
namespace {

ORVELLA_X11_SESSION(SessionOptions{.browser_handler = true});

class OpenUrlOnX11 : public X11Test {};

TEST_F(OpenUrlOnX11, TheAddressReachesTheBrowserAsOneUnchangedArgument)
{
    const std::string urls[] = {
        "https://app.orvella.pl/desktop/panel?x=1#frag",
        "http://",
        "https://example.org/a b  c",
        "https://example.org/\"quoted\" 'single'",
        "https://example.org/$(touch /tmp/orvella-pwned)`id`",
        "https://example.org/a;rm -rf /tmp/x;&|<>",
        "https://przykład.pl/ścieżka?q=żółw",
    };
    std::size_t launches = session().browser_launches().size();
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(call("otworz_w_przegladarce", {{"url", url}}).ok());
        ASSERT_TRUE(pump_until([&] { return session().browser_launches().size() > launches; }, 5s));
        ++launches;
        EXPECT_EQ(session().browser_launches().back(), std::vector<std::string>{url});
    }
    EXPECT_FALSE(std::filesystem::exists("/tmp/orvella-pwned"));
}

TEST_F(OpenUrlOnX11, RefusedAddressesNeverReachTheBrowser)
{
    std::size_t launches = session().browser_launches().size();
    for (const char* url : {"file:///etc/passwd", "HTTPS://example.org", " https://example.org", "mailto:a@b.pl",
                            "javascript:alert(1)", "example.org", "ftp://example.org"}) {
        EXPECT_EQ(call("otworz_w_przegladarce", {{"url", url}}),
                  commands::CommandReply::failed("Dozwolone tylko adresy http(s)."))
            << url;
    }
    pump(500ms);
    EXPECT_EQ(session().browser_launches().size(), launches);
}

TEST_F(OpenUrlOnX11, AnAddressWithANulIsNotCutShort)
{
    // The handler would get a different address than the page asked for.
    std::size_t launches = session().browser_launches().size();
    EXPECT_FALSE(desktop->open_url(std::string("https://example.org/a\0b", 23)));
    pump(300ms);
    EXPECT_EQ(session().browser_launches().size(), launches);
}

}  // namespace
}  // namespace orvella::x11test

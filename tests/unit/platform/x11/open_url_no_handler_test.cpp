// Opening an address when no browser is registered: a clean failure, nothing started.
#include "support/x11_test.h"

namespace orvella::x11test {
namespace {

// Its own executable: GIO reads the handler list once per process.
ORVELLA_X11_SESSION(SessionOptions{.browser_handler = false});

class NoBrowserOnX11 : public X11Test {};

TEST_F(NoBrowserOnX11, TheReplyIsTheFailureText)
{
    EXPECT_FALSE(desktop->open_url("https://example.org/"));
    EXPECT_EQ(call("otworz_w_przegladarce", {{"url", "https://example.org/"}}),
              commands::CommandReply::failed("Nie udalo sie otworzyc przegladarki."));
}

}  // namespace
}  // namespace orvella::x11test

// The configuration record's values and the choice of the page a window loads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/app_config.h"
#include "config/build_settings.h"

namespace {

using namespace orvella;
using config::PageEntry;

const std::string kApp = config::build::kAppHost;

url::Url must_parse(const std::string& text)
{
    auto parsed = url::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(url::Url{});
}

// A value of the record that something outside it relies on, and what breaks when it changes.
struct Fact {
    const char* what;
    bool holds;
};

void expect_all(const std::vector<Fact>& facts)
{
    for (const Fact& fact : facts)
        EXPECT_TRUE(fact.holds) << fact.what;
}

// Values read elsewhere under these exact spellings. Settings nothing reads (packaging for other
// systems, build tooling, the security switches the capability does not consult) are not
// pinned here: a change to them changes nothing the program does.
TEST(AppConfig, ValuesOthersRelyOn)
{
    const auto c = config::make_app_config();
    expect_all({
        {"the identifier names the data folders (AppData, AppCache, WebView2's user data): a new one "
         "loses every user's stored page data",
         c.identifier == "pl.orvella.desktop"},
        {"the production page is the service's panel address on the default https port, the only "
         "port the access policy admits",
         c.page_source.href() == "https://" + kApp + "/desktop/panel" && !c.page_source.port},
        {"the development address is where scripts/run.sh serves the demo page (demo/server.py); the "
         "host counts its origin as local content in a development build",
         c.development_address
             && c.development_address->href()
                    == std::string("http://") + config::build::kDevHost + ":3000/app/desktop/panel"},
        {"the package name is the Debian package's: app.package_type finds the installed panel by "
         "its dpkg file list",
         c.package.package_name == "orvella-desktop"},
        {"app.version answers the version the build was made with, the one its packages carry",
         c.version == std::string(config::build::kVersion)},
        {"no files are embedded: local content may call every command, so the host serves none",
         c.embedded_files.empty()},
    });
}

// The panel window's look and behaviour that the end-to-end tests do not see (they check its size,
// title, frame, keep-above, taskbar entry, focus at start and zoom keys on a real X server).
TEST(AppConfig, PanelWindowBeyondWhatTheEndToEndTestsSee)
{
    const auto c = config::make_app_config();
    ASSERT_EQ(c.windows.size(), 1u);
    const config::WindowSettings& w = c.windows[0];
    expect_all({
        {"the one window is the panel the capability grants (label main)", w.label == config::kPanelLabel},
        {"transparent: the page draws the panel's rounded shape and its pill on nothing", w.transparent},
        {"minimizable and closable from the taskbar and the window manager, not only from the page's "
         "buttons (the Win32 frame's minimize box, GTK's deletable flag)",
         w.minimizable && w.closable},
        {"never maximized, fullscreen or below other windows at start",
         !w.maximized && !w.fullscreen && !w.always_on_bottom},
        {"placed by the system, not centred or at a fixed point", !w.center && !w.x && !w.y},
        {"no size limits beside the fixed size: the page shrinks the window to its pill and back",
         !w.min_width && !w.max_width && !w.min_height && !w.max_height},
        {"developer tools follow the build flavour (on in development builds only)", !w.devtools},
        {"the engine's own user agent, and the system's theme", !w.user_agent && !w.theme},
    });
}

TEST(AppConfig, PanelLoadsTheProductionAddressItself)
{
    const auto c = config::make_app_config();
    const url::Url loaded = config::resolve_page_address(c.windows[0].page, config::page_base_address(c));
    if (config::build::kDevelopmentBuild) {
        EXPECT_EQ(loaded.href(), c.development_address->href());
    } else {
        EXPECT_EQ(loaded.href(), "https://" + kApp + "/desktop/panel");
        EXPECT_EQ(loaded.scheme, "https");
        EXPECT_FALSE(loaded.port);
    }
}

TEST(ResolvePageAddress, RelativeReferences)
{
    const url::Url base = must_parse("https://" + kApp + "/desktop/panel");
    const std::string origin = "https://" + kApp;
    struct Case {
        std::string page;
        std::string expected;
    };
    const Case cases[] = {
        {"index.html", origin + "/desktop/panel"},
        // Anything but the exact ten characters is an ordinary reference.
        {"Index.html", origin + "/desktop/Index.html"},
        {"INDEX.HTML", origin + "/desktop/INDEX.HTML"},
        {"/index.html", origin + "/index.html"},
        {"./index.html", origin + "/desktop/index.html"},
        {" index.html", origin + "/desktop/index.html"},
        {"index.html?x", origin + "/desktop/index.html?x"},
        {"other.html", origin + "/desktop/other.html"},
        {"../up", origin + "/up"},
        {"", origin + "/desktop/panel"},
        {"?q=1", origin + "/desktop/panel?q=1"},
        {"#top", origin + "/desktop/panel#top"},
        {"//elsewhere.example/x", "https://elsewhere.example/x"},
        // A reference that does not resolve yields a blank page, never another address.
        {"//[::1", "about:blank"},
        {"https://host:99999/", "about:blank"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("page \"" + c.page + "\"");
        EXPECT_EQ(config::resolve_page_address(PageEntry{c.page}, base).href(), c.expected);
    }
}

TEST(ResolvePageAddress, AbsoluteAddressIsLoadedUnchanged)
{
    const url::Url base = must_parse("https://" + kApp + "/desktop/panel");
    const url::Url absolute = must_parse("https://example.org/index.html?x#y");
    EXPECT_EQ(config::resolve_page_address(PageEntry{absolute}, base).href(), "https://example.org/index.html?x#y");
}

}  // namespace

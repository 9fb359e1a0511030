// The configuration record's values and the choice of the page a window loads.
#include <gtest/gtest.h>

#include <string>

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

TEST(AppConfig, IdentityAddressesAndPackage)
{
    const auto c = config::make_app_config();
    EXPECT_EQ(c.product_name, "Orvella");
    EXPECT_EQ(c.version, "0.2.0");
    EXPECT_EQ(c.identifier, "pl.orvella.desktop");
    EXPECT_FALSE(c.main_binary_name);
    EXPECT_TRUE(c.global_page_interface);
    EXPECT_FALSE(c.tray_icon);
    EXPECT_TRUE(c.plugins.empty());
    EXPECT_TRUE(c.embedded_files.empty());

    EXPECT_EQ(c.page_source.href(), "https://" + kApp + "/desktop/panel");
    EXPECT_FALSE(c.page_source.port);  // default port
    ASSERT_TRUE(c.development_address);
    EXPECT_EQ(c.development_address->href(),
              std::string("http://") + config::build::kDevHost + ":3000/app/desktop/panel");

    EXPECT_EQ(c.package.name, "Orvella");
    EXPECT_EQ(c.package.version, (url::SemVer{0, 2, 0, {}, {}}));
    EXPECT_EQ(c.package.authors, config::build::kMaker);
    EXPECT_EQ(c.package.description, "Orvella - plywajacy panel nad programem medycznym");
    EXPECT_EQ(c.package.package_name, "orvella-desktop");

    const std::vector<std::string> icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                            "icons/icon.ico"};
    EXPECT_EQ(c.packaging.icons, icons);
    EXPECT_FALSE(c.packaging.publisher);
    EXPECT_EQ(c.packaging.android_min_sdk_version, 24u);
    EXPECT_EQ(c.packaging.macos_dmg_window_size, (config::LogicalSize{660, 400}));
}

TEST(AppConfig, SecuritySwitches)
{
    const auto s = config::make_app_config().security;
    EXPECT_EQ(s.capabilities, std::vector<std::string>{"desktop-prod"});
    EXPECT_FALSE(s.content_security_policy);
    EXPECT_FALSE(s.freeze_prototype);
    EXPECT_FALSE(s.local_file_protocol.enabled);
    EXPECT_TRUE(s.local_file_protocol.allowed_paths.empty());
    EXPECT_EQ(s.isolation, config::PageIsolation::Direct);
    EXPECT_FALSE(s.headers);
}

// The panel's look and behaviour as a window: every setting that differs from a host default
// is checked here, so a slip in either the defaults or the panel's values shows.
TEST(AppConfig, PanelWindow)
{
    const auto c = config::make_app_config();
    ASSERT_EQ(c.windows.size(), 1u);
    const config::WindowSettings& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_TRUE(w.create_at_start);
    ASSERT_TRUE(std::holds_alternative<std::string>(w.page.target));
    EXPECT_EQ(std::get<std::string>(w.page.target), "index.html");
    EXPECT_EQ(w.width, 340);
    EXPECT_EQ(w.height, 560);
    EXPECT_FALSE(w.x || w.y || w.min_width || w.max_width || w.min_height || w.max_height);
    EXPECT_FALSE(w.prevent_overflow);
    EXPECT_FALSE(w.center);
    EXPECT_FALSE(w.resizable);
    EXPECT_TRUE(w.maximizable && w.minimizable && w.closable);
    EXPECT_EQ(w.title, "Orvella");
    EXPECT_TRUE(w.focus && w.focusable && w.visible);
    EXPECT_TRUE(w.transparent);
    EXPECT_FALSE(w.decorations);
    EXPECT_FALSE(w.shadow);
    EXPECT_TRUE(w.always_on_top);
    EXPECT_FALSE(w.always_on_bottom);
    EXPECT_FALSE(w.skip_taskbar);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.visible_on_all_workspaces || w.content_protected);
    EXPECT_FALSE(w.incognito);
    EXPECT_FALSE(w.zoom_hotkeys_enabled);
    EXPECT_FALSE(w.browser_extensions_enabled || w.use_https_scheme || w.javascript_disabled);
    EXPECT_TRUE(w.drag_drop_enabled);
    EXPECT_TRUE(w.general_autofill_enabled);
    EXPECT_FALSE(w.devtools || w.background_color || w.theme || w.parent || w.user_agent);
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

// Builds the constant configuration record and resolves a window's page address.
#include "config/app_config.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "config/build_settings.h"

namespace orvella::config {

namespace {

// The 32-pixel image of the icon resource, decoded to RGBA (generated; see the file's header).
#include "config/default_icon_rgba.inc"

constexpr const char* kProductName = "Orvella";
constexpr const char* kVersion = "0.2.0";

// The record's data are constants of the build; a value that does not parse is a broken
// build, not a run-time condition, so it ends start-up loudly.
[[noreturn]] void broken_constant(const std::string& what)
{
    std::fprintf(stderr, "orvella: built-in configuration is invalid: %s\n", what.c_str());
    std::abort();
}

url::Url parse_constant_url(const std::string& text)
{
    auto parsed = url::parse(text);
    if (!parsed)
        broken_constant("address " + text);
    return std::move(*parsed);
}

url::SemVer parse_constant_version(const char* text)
{
    auto parsed = url::parse_semver(text);
    if (!parsed)
        broken_constant(std::string("version ") + text + ": " + parsed.error());
    return std::move(parsed).value();
}

WindowSettings panel_window()
{
    WindowSettings w;
    w.label = std::string(kPanelLabel);
    w.create_at_start = true;
    w.page = PageEntry{std::string("index.html")};
    w.user_agent.reset();
    w.drag_drop_enabled = true;
    w.center = false;
    w.x.reset();
    w.y.reset();
    w.width = 340;
    w.height = 560;
    w.min_width.reset();
    w.min_height.reset();
    w.max_width.reset();
    w.max_height.reset();
    w.prevent_overflow.reset();
    w.resizable = false;
    w.maximizable = true;
    w.minimizable = true;
    w.closable = true;
    w.title = kProductName;
    w.fullscreen = false;
    w.focus = true;
    w.focusable = true;
    w.transparent = true;
    w.maximized = false;
    w.visible = true;
    w.decorations = false;
    w.always_on_bottom = false;
    w.always_on_top = true;
    w.visible_on_all_workspaces = false;
    w.content_protected = false;
    w.skip_taskbar = false;
    w.window_class.reset();
    w.theme.reset();
    w.shadow = false;
    w.window_effects.reset();
    w.incognito = false;
    w.parent.reset();
    w.proxy_url.reset();
    w.zoom_hotkeys_enabled = false;
    w.browser_extensions_enabled = false;
    w.use_https_scheme = false;
    w.devtools.reset();
    w.background_color.reset();
    w.background_throttling.reset();
    w.additional_browser_args.reset();
    w.javascript_disabled = false;
    w.data_directory.reset();
    w.scroll_bar_style = ScrollBarStyle::Default;
    w.general_autofill_enabled = true;
    w.title_bar_style = TitleBarStyle::Visible;
    w.traffic_light_position.reset();
    w.hidden_title = false;
    w.accept_first_mouse = false;
    w.tabbing_identifier.reset();
    w.allow_link_preview = true;
    w.disable_input_accessory_view = false;
    w.data_store_identifier.reset();
    w.activity_name.reset();
    w.created_by_activity_name.reset();
    w.scene_identifier.reset();
    return w;
}

SecuritySettings security_settings()
{
    SecuritySettings s;
    s.content_security_policy.reset();
    s.dev_content_security_policy.reset();
    s.freeze_prototype = false;
    s.local_file_protocol = LocalFileProtocol{false, {}};
    s.isolation = PageIsolation::Direct;
    s.capabilities = {std::string(kCapabilityId)};
    s.headers.reset();
    return s;
}

PackagingSettings packaging_settings()
{
    PackagingSettings p;
    p.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};
    p.macos_minimum_system_version = "10.13";
    p.macos_dmg_window_size = {660, 400};
    p.macos_dmg_app_position = {180, 170};
    p.macos_dmg_applications_link_position = {480, 170};
    p.ios_minimum_system_version = "14.0";
    p.android_min_sdk_version = 24;
    p.linux_rpm_release = "1";
    return p;
}

}  // namespace

AppConfig make_app_config()
{
    static_assert(std::size(kDefaultIconRgba) == 32 * 32 * 4, "the default window icon is 32 x 32 RGBA");

    AppConfig config;
    config.product_name = kProductName;
    config.version = kVersion;
    config.identifier = "pl.orvella.desktop";
    config.main_binary_name.reset();
    config.windows = {panel_window()};
    config.security = security_settings();
    config.tray_icon.reset();
    config.global_page_interface = true;
    config.development_address =
        parse_constant_url(std::string("http://") + build::kDevHost + ":3000/app/desktop/panel");
    config.page_source = parse_constant_url(std::string("https://") + build::kAppHost + "/desktop/panel");
    config.build_tools = BuildToolSettings{};
    config.packaging = packaging_settings();
    config.plugins.clear();
    config.macos_private_api = false;
    config.linux_application_id = false;
    config.package = PackageDescription{
        .name = kProductName,
        .version = parse_constant_version(kVersion),
        .authors = build::kMaker,
        .description = "Orvella - plywajacy panel nad programem medycznym",
        .package_name = "orvella-desktop",
    };
    config.default_window_icon.width = 32;
    config.default_window_icon.height = 32;
    config.default_window_icon.pixels.assign(std::begin(kDefaultIconRgba), std::end(kDefaultIconRgba));
    config.embedded_files.clear();
    return config;
}

url::Url resolve_page_address(const PageEntry& page, const url::Url& base)
{
    if (const auto* absolute = std::get_if<url::Url>(&page.target))
        return *absolute;

    const std::string& relative = std::get<std::string>(page.target);
    // Exactly these ten characters stand for the base itself; anything else is a reference.
    if (relative == "index.html")
        return base;
    if (auto resolved = url::parse(relative, &base))
        return std::move(*resolved);
    // A reference that does not resolve (e.g. an invalid host after "//") must not fall back to
    // some other page: the window shows a blank page instead.
    return parse_constant_url("about:blank");
}

const url::Url& page_base_address(const AppConfig& config)
{
    if (build::kDevelopmentBuild && config.development_address)
        return *config.development_address;
    return config.page_source;
}

}  // namespace orvella::config

// AppConfig: the program's whole configuration, one constant record built into the program.
#pragma once

//  Lifetime and threading: make_app_config() builds the record once at start-up (on the
//  start-up worker thread); the host then owns it until the process ends. Nothing writes to it
//  afterwards, so any thread may read it without a lock.
//
//  Window settings default to the host's own defaults; make_app_config() sets every value the
//  panel fixes, so the record does not depend on those defaults.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "url/semver.h"
#include "url/url.h"

namespace orvella::config {

// The capability the security settings enable; the access policy resolves it.
inline constexpr std::string_view kCapabilityId = "desktop-prod";
// The label of the one window, the panel.
inline constexpr std::string_view kPanelLabel = "main";

// A window's page: an absolute address, or a path relative to the base address.
struct PageEntry {
    std::variant<url::Url, std::string> target;  // Url = absolute; string = relative path
};

using Rgba = std::array<std::uint8_t, 4>;

struct LogicalPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const LogicalPoint&, const LogicalPoint&) = default;
};

struct LogicalSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// Keep the window inside its monitor, leaving this margin (physical pixels) free.
struct OverflowMargin {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

enum class Theme { Light, Dark };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };
enum class ScrollBarStyle { Default, Overlay };
enum class TitleBarStyle { Visible, Transparent, Overlay };

// Backdrop materials behind a transparent window.
struct WindowEffects {
    std::vector<std::string> effects;
    std::optional<std::string> state;
    std::optional<double> radius;
    std::optional<Rgba> color;
};

struct WindowSettings {
    std::string label;               // "main"
    bool create_at_start = true;
    PageEntry page{std::string("index.html")};
    std::optional<std::string> user_agent;
    bool drag_drop_enabled = true;   // the host's own handling of dropped files
    bool center = false;
    std::optional<double> x;         // logical pixels; absent: the system places the window
    std::optional<double> y;
    double width = 800;              // logical pixels, content area
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    // Keep inside the monitor: on/off, or on with a margin.
    std::optional<std::variant<bool, OverflowMargin>> prevent_overflow;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    std::string title;
    bool fullscreen = false;
    bool focus = true;               // take focus when created
    bool focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool always_on_bottom = false;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    std::optional<std::string> window_class;
    std::optional<Theme> theme;      // absent: follow the system
    bool shadow = true;
    std::optional<WindowEffects> window_effects;
    bool incognito = false;          // private browsing
    std::optional<std::string> parent;  // label of the parent window
    std::optional<url::Url> proxy_url;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;   // serve the host's own scheme over https
    std::optional<bool> devtools;
    std::optional<Rgba> background_color;
    std::optional<BackgroundThrottling> background_throttling;
    std::optional<std::string> additional_browser_args;
    bool javascript_disabled = false;
    std::optional<std::filesystem::path> data_directory;
    ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
    bool general_autofill_enabled = true;

    // Settings for other systems; they do nothing on Windows or Linux.
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    std::optional<LogicalPoint> traffic_light_position;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    std::optional<std::string> tabbing_identifier;
    bool allow_link_preview = true;
    bool disable_input_accessory_view = false;
    std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
    std::optional<std::string> activity_name;
    std::optional<std::string> created_by_activity_name;
    std::optional<std::string> scene_identifier;
};

enum class PageIsolation { Direct, Isolated };

struct LocalFileProtocol {
    bool enabled = false;
    std::vector<std::string> allowed_paths;
};

struct SecuritySettings {
    std::optional<std::string> content_security_policy;
    std::optional<std::string> dev_content_security_policy;
    bool freeze_prototype = false;
    LocalFileProtocol local_file_protocol;
    PageIsolation isolation = PageIsolation::Direct;
    std::vector<std::string> capabilities;  // {"desktop-prod"}
    std::optional<std::map<std::string, std::string>> headers;
};

// The notification-area icon; the program has none.
struct TrayIconSettings {
    std::string id;
    std::string icon_path;
    bool icon_as_template = false;
    bool menu_on_left_click = true;
    std::optional<std::string> title;
    std::optional<std::string> tooltip;
};

// Commands and inputs of the build tooling; no effect at run time.
struct BuildToolSettings {
    std::optional<std::string> before_dev_command;
    std::optional<std::string> before_build_command;
    std::optional<std::string> before_bundle_command;
    std::optional<std::vector<std::string>> features;
    std::optional<std::string> runner;
    std::vector<std::string> additional_watch_folders;
};

struct FileAssociation {
    std::vector<std::string> extensions;
    std::optional<std::string> name;
    std::optional<std::string> description;
};

// Used when installers are made; at run time only the icons matter.
struct PackagingSettings {
    std::vector<std::string> icons;  // source images, in order
    std::optional<std::string> publisher;
    std::optional<std::string> copyright;
    std::optional<std::string> category;
    std::optional<std::string> short_description;
    std::optional<std::string> long_description;
    std::optional<std::string> license;
    std::optional<std::string> homepage;
    std::optional<std::vector<std::string>> resources;
    std::optional<std::vector<std::string>> external_binaries;
    std::optional<std::vector<FileAssociation>> file_associations;

    // Values for other systems; none does anything on Windows.
    std::string macos_minimum_system_version;
    LogicalSize macos_dmg_window_size;
    LogicalPoint macos_dmg_app_position;
    LogicalPoint macos_dmg_applications_link_position;
    std::string ios_minimum_system_version;
    std::uint32_t android_min_sdk_version = 0;
    std::string linux_rpm_release;
};

struct PackageDescription {
    std::string name;         // "Orvella"
    url::SemVer version;      // 0.2.0
    std::string authors;      // the maker
    std::string description;
    std::string package_name; // "orvella-desktop"
};

struct AppConfig {
    std::optional<std::string> product_name;  // "Orvella"
    std::optional<std::string> version;       // "0.2.0"
    std::string identifier;                   // "pl.orvella.desktop"
    std::optional<std::string> main_binary_name;
    std::vector<WindowSettings> windows;
    SecuritySettings security;
    std::optional<TrayIconSettings> tray_icon;
    bool global_page_interface = true;
    std::optional<url::Url> development_address;
    url::Url page_source;                     // the production address
    BuildToolSettings build_tools;
    PackagingSettings packaging;
    std::map<std::string, std::string> plugins;  // plug-in name to its JSON value, as text
    bool macos_private_api = false;
    bool linux_application_id = false;
    PackageDescription package;
    struct Rgba32 {
        std::uint32_t width = 32, height = 32;
        std::vector<std::uint8_t> pixels;     // 4,096 bytes, rows top to bottom
    } default_window_icon;
    // Local files the host could serve to a page, by path; the program embeds none.
    std::map<std::string, std::vector<std::uint8_t>> embedded_files;
};

AppConfig make_app_config();

// The address a window loads: "index.html" stands for the base itself; any other relative
// path is resolved against the base; an absolute address is used unchanged.
url::Url resolve_page_address(const PageEntry& page, const url::Url& base);

// The base address windows resolve their pages against: the production address, or the
// development address in a development build.
const url::Url& page_base_address(const AppConfig& config);

}  // namespace orvella::config

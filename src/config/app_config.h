// AppConfig: the program's whole configuration, one constant record built into the program.
#pragma once

//  Contract for readers (the host, panel setup, the access policy). The config owner fills in
//  every member of the record; the names below are the ones other code relies on.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "url/semver.h"
#include "url/url.h"

namespace orvella::config {

// A window's page: an absolute address, or a path relative to the base address.
struct PageEntry {
    std::variant<url::Url, std::string> target;  // Url = absolute; string = relative path
};

struct WindowSettings {
    std::string label;               // "main"
    bool create_at_start = true;
    PageEntry page;                  // relative "index.html"
    double width = 800;              // logical pixels, content area
    double height = 600;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    std::string title;
    bool focus = true;               // take focus when created
    bool focusable = true;
    bool transparent = false;
    bool visible = true;
    bool decorations = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool shadow = true;
    bool incognito = false;          // private browsing
    bool zoom_hotkeys_enabled = false;
    // ... every other setting, with the panel's values: see app_config.cpp
};

struct AppConfig {
    std::optional<std::string> product_name;  // "Orvella"
    std::optional<std::string> version;       // "0.2.0"
    std::string identifier;                   // "pl.orvella.desktop"
    std::vector<WindowSettings> windows;
    bool global_page_interface = true;
    std::optional<url::Url> development_address;
    url::Url page_source;                     // the production address
    struct Rgba32 {
        std::uint32_t width = 32, height = 32;
        std::vector<std::uint8_t> pixels;     // 4,096 bytes, rows top to bottom
    } default_window_icon;
    // ... security settings, packaging, package description: see below in the full record
};

AppConfig make_app_config();

// The address a window loads: "index.html" stands for the base itself; any other relative
// path is resolved against the base; an absolute address is used unchanged.
url::Url resolve_page_address(const PageEntry& page, const url::Url& base);

}  // namespace orvella::config

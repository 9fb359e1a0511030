// The host's page-callable operations, as one table of data: area, name, and default-set
// membership. It sits below both the access policy and the host.
#pragma once

//  This table is the single list of the host's operations:
//  - the access policy derives the host's permissions from it (one allow and one deny
//    permission per operation, a default set per area, one overall default set);
//  - the host (host/operations/) binds a body to each operation it implements and answers the
//    rest with a text that says the operation is not implemented.
//  The command name a page sends is "<area>.<operation>", e.g. "window.set_size".

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace orvella::config {

enum class HostArea { Window, WebView, Event, App, Path, Image, Resources, Menu, Tray, Offline };
// Every area, in the order the overall default set gathers their default sets.
inline constexpr std::array kHostAreas = {HostArea::Window, HostArea::WebView, HostArea::Event,
                                          HostArea::App,    HostArea::Path,    HostArea::Image,
                                          HostArea::Resources, HostArea::Menu, HostArea::Tray,
                                          HostArea::Offline};

struct HostOperation {
    HostArea area;
    std::string_view name;  // snake_case, unique within its area
    bool in_default_set;    // member of the area's default permission set
};

// Every operation the host knows, granted to pages or not; constant, safe from any thread.
std::span<const HostOperation> host_operations();
// The operation a page's command name ("<area>.<name>") names, or null.
const HostOperation* find_host_operation(std::string_view command);

std::string_view area_name(HostArea area);  // "window", "webview", "event", "app", "path", ...
// "<area>.<name>": what the page sends as the command name.
std::string command_name(const HostOperation& operation);
// "<area>:allow-<name with hyphens>" and "<area>:deny-<...>".
std::string allow_permission(const HostOperation& operation);
std::string deny_permission(const HostOperation& operation);
// "<area>:default", and "host:default" for the set that gathers every area's default set.
std::string default_set_name(HostArea area);
inline constexpr std::string_view kHostDefaultSet = "host:default";

}  // namespace orvella::config

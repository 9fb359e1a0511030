// The host's table of page-callable operations and the names derived from it.
#include "config/host_operations.h"

#include <array>

namespace orvella::config {

namespace {

// Keeps one constant table of operations a page can name and derives from each row the strings
// that stand for it. op() builds the rows at compile time, host_operations() hands out the whole
// table, and find_host_operation() goes the other way, from a page's command text back to a row.
// Command and permission names are not stored: they are put together on request from area_name()
// and the row's name, so renaming a row changes its command, its allow permission and its deny
// permission together. The table is never written at run time, so no call here has to come before
// another.
constexpr HostOperation op(HostArea area, std::string_view name, bool in_default_set)
{
    // The values go in by position, so this list must follow the field order of HostOperation.
    return HostOperation{area, name, in_default_set};
}

// Moving a row between kDefault and kNoDefault changes only its in_default_set flag; its command
// and permission names stay the same, because they are built from the area and the name alone.
constexpr bool kDefault = true;   // granted to every page through the area's default set
constexpr bool kNoDefault = false;  // granted only by name, or not at all

using enum HostArea;

// Order matters only for readability and for the order in which the default sets list their
// members; the access policy expands sets in this order.
constexpr std::array kOperations = {
    // Window: reads, and the internal maximize toggle the host's own drag-region script sends.
    op(Window, "get_all_windows", kDefault),
    op(Window, "scale_factor", kDefault),
    op(Window, "inner_position", kDefault),
    op(Window, "outer_position", kDefault),
    op(Window, "inner_size", kDefault),
    op(Window, "outer_size", kDefault),
    op(Window, "is_fullscreen", kDefault),
    op(Window, "is_minimized", kDefault),
    op(Window, "is_maximized", kDefault),
    op(Window, "is_focused", kDefault),
    op(Window, "is_decorated", kDefault),
    op(Window, "is_resizable", kDefault),
    op(Window, "is_maximizable", kDefault),
    op(Window, "is_minimizable", kDefault),
    op(Window, "is_closable", kDefault),
    op(Window, "is_visible", kDefault),
    op(Window, "is_enabled", kDefault),
    op(Window, "is_always_on_top", kDefault),
    op(Window, "title", kDefault),
    op(Window, "theme", kDefault),
    op(Window, "current_monitor", kDefault),
    op(Window, "primary_monitor", kDefault),
    op(Window, "monitor_from_point", kDefault),
    op(Window, "available_monitors", kDefault),
    op(Window, "cursor_position", kDefault),
    op(Window, "activity_name", kDefault),
    op(Window, "scene_identifier", kDefault),
    op(Window, "internal_toggle_maximize", kDefault),
    // Window acts that the capability grants by name.
    op(Window, "set_size", kNoDefault),
    op(Window, "set_position", kNoDefault),
    op(Window, "start_dragging", kNoDefault),
    op(Window, "minimize", kNoDefault),
    op(Window, "close", kNoDefault),
    op(Window, "destroy", kNoDefault),
    // Window acts no page is granted: the panel's visibility, focus and stacking stay ours.
    op(Window, "show", kNoDefault),
    op(Window, "hide", kNoDefault),
    op(Window, "center", kNoDefault),
    op(Window, "create", kNoDefault),
    op(Window, "maximize", kNoDefault),
    op(Window, "unmaximize", kNoDefault),
    op(Window, "unminimize", kNoDefault),
    op(Window, "toggle_maximize", kNoDefault),
    op(Window, "request_user_attention", kNoDefault),
    op(Window, "set_always_on_top", kNoDefault),
    op(Window, "set_always_on_bottom", kNoDefault),
    op(Window, "set_focus", kNoDefault),
    op(Window, "set_focusable", kNoDefault),
    op(Window, "set_enabled", kNoDefault),
    op(Window, "set_closable", kNoDefault),
    op(Window, "set_maximizable", kNoDefault),
    op(Window, "set_minimizable", kNoDefault),
    op(Window, "set_resizable", kNoDefault),
    op(Window, "set_decorations", kNoDefault),
    op(Window, "set_shadow", kNoDefault),
    op(Window, "set_effects", kNoDefault),
    op(Window, "set_background_color", kNoDefault),
    op(Window, "set_title", kNoDefault),
    op(Window, "set_title_bar_style", kNoDefault),
    op(Window, "set_icon", kNoDefault),
    op(Window, "set_overlay_icon", kNoDefault),
    op(Window, "set_badge_count", kNoDefault),
    op(Window, "set_badge_label", kNoDefault),
    op(Window, "set_progress_bar", kNoDefault),
    op(Window, "set_theme", kNoDefault),
    op(Window, "set_fullscreen", kNoDefault),
    op(Window, "set_simple_fullscreen", kNoDefault),
    op(Window, "set_min_size", kNoDefault),
    op(Window, "set_max_size", kNoDefault),
    op(Window, "set_size_constraints", kNoDefault),
    op(Window, "set_skip_taskbar", kNoDefault),
    op(Window, "set_visible_on_all_workspaces", kNoDefault),
    op(Window, "set_content_protected", kNoDefault),
    op(Window, "set_ignore_cursor_events", kNoDefault),
    op(Window, "set_cursor_grab", kNoDefault),
    op(Window, "set_cursor_icon", kNoDefault),
    op(Window, "set_cursor_position", kNoDefault),
    op(Window, "set_cursor_visible", kNoDefault),
    op(Window, "start_resize_dragging", kNoDefault),

    // Web view.
    op(WebView, "get_all_webviews", kDefault),
    op(WebView, "webview_position", kDefault),
    op(WebView, "webview_size", kDefault),
    op(WebView, "internal_toggle_devtools", kDefault),
    op(WebView, "create_webview", kNoDefault),
    op(WebView, "create_webview_window", kNoDefault),
    op(WebView, "close", kNoDefault),
    op(WebView, "show", kNoDefault),
    op(WebView, "hide", kNoDefault),
    op(WebView, "set_position", kNoDefault),
    op(WebView, "set_size", kNoDefault),
    op(WebView, "set_focus", kNoDefault),
    op(WebView, "set_zoom", kNoDefault),
    op(WebView, "set_background_color", kNoDefault),
    op(WebView, "set_auto_resize", kNoDefault),
    op(WebView, "reparent", kNoDefault),
    op(WebView, "print", kNoDefault),
    op(WebView, "clear_browsing_data", kNoDefault),

    // Events.
    op(Event, "listen", kDefault),
    op(Event, "unlisten", kDefault),
    op(Event, "emit", kDefault),
    op(Event, "emit_to", kDefault),

    // Application.
    op(App, "name", kDefault),
    op(App, "version", kDefault),
    op(App, "identifier", kDefault),
    op(App, "host_version", kDefault),
    op(App, "package_type", kDefault),
    op(App, "register_listener", kDefault),
    op(App, "remove_listener", kDefault),
    op(App, "supports_multiple_windows", kDefault),
    op(App, "hide", kNoDefault),
    op(App, "show", kNoDefault),
    op(App, "default_window_icon", kNoDefault),
    op(App, "data_store_identifiers", kNoDefault),
    op(App, "remove_data_store", kNoDefault),
    op(App, "set_theme", kNoDefault),
    op(App, "set_dock_visibility", kNoDefault),

    // Paths.
    op(Path, "resolve_directory", kDefault),
    op(Path, "resolve", kDefault),
    op(Path, "normalize", kDefault),
    op(Path, "join", kDefault),
    op(Path, "dirname", kDefault),
    op(Path, "extname", kDefault),
    op(Path, "basename", kDefault),
    op(Path, "is_absolute", kDefault),

    // Images.
    op(Image, "new", kDefault),
    op(Image, "from_bytes", kDefault),
    op(Image, "from_path", kDefault),
    op(Image, "rgba", kDefault),
    op(Image, "size", kDefault),

    // Resources held by the page through handles.
    op(Resources, "close", kDefault),

    // Menus.
    op(Menu, "new", kDefault),
    op(Menu, "append", kDefault),
    op(Menu, "prepend", kDefault),
    op(Menu, "insert", kDefault),
    op(Menu, "remove", kDefault),
    op(Menu, "remove_at", kDefault),
    op(Menu, "items", kDefault),
    op(Menu, "get", kDefault),
    op(Menu, "popup", kDefault),
    op(Menu, "create_default", kDefault),
    op(Menu, "set_as_app_menu", kDefault),
    op(Menu, "set_as_window_menu", kDefault),
    op(Menu, "set_as_windows_menu", kDefault),
    op(Menu, "set_as_help_menu", kDefault),
    op(Menu, "text", kDefault),
    op(Menu, "set_text", kDefault),
    op(Menu, "is_enabled", kDefault),
    op(Menu, "set_enabled", kDefault),
    op(Menu, "set_accelerator", kDefault),
    op(Menu, "is_checked", kDefault),
    op(Menu, "set_checked", kDefault),
    op(Menu, "set_icon", kDefault),

    // Tray icons.
    op(Tray, "new", kDefault),
    op(Tray, "get_by_id", kDefault),
    op(Tray, "remove_by_id", kDefault),
    op(Tray, "set_icon", kDefault),
    op(Tray, "set_menu", kDefault),
    op(Tray, "set_tooltip", kDefault),
    op(Tray, "set_title", kDefault),
    op(Tray, "set_visible", kDefault),
    op(Tray, "set_temp_dir_path", kDefault),
    op(Tray, "set_icon_as_template", kDefault),
    op(Tray, "set_icon_with_template", kDefault),
    op(Tray, "set_show_menu_on_left_click", kDefault),

    // The host's offline page: load the panel's page again. In the default set so that the
    // policy admits the panel's local content; the host answers it to the offline page alone.
    op(Offline, "retry", kDefault),
};

// Turns a table name into the form used inside permission names: "set_always_on_top" becomes
// "set-always-on-top", and "title" comes back unchanged. The table's names hold no hyphens of
// their own, so two different names in one area cannot end up as the same permission.
std::string hyphenated(std::string_view name)
{
    // Works on a copy, since the view points at the table's string literals, which must not be
    // written to.
    std::string out(name);
    for (char& c : out) {
        if (c == '_')
            c = '-';
    }
    return out;
}

}  // namespace

// The span views the table itself, in table order and without a copy. The table has static
// storage, so the span and pointers to its rows stay valid for the whole run. Its length is
// deduced from the rows, so adding one needs no count changed.
std::span<const HostOperation> host_operations() { return kOperations; }

// Gives the prefix shared by an area's commands, permissions and default set, so changing a string
// here renames all of them at once. The views point at string literals and never dangle.
std::string_view area_name(HostArea area)
{
    // There is no default label, which lets a compiler warn when an enumerator is added to
    // HostArea without a name here. A new area also has to be added to kHostAreas in the header.
    switch (area) {
    case HostArea::Window: return "window";
    case HostArea::WebView: return "webview";
    case HostArea::Event: return "event";
    case HostArea::App: return "app";
    case HostArea::Path: return "path";
    case HostArea::Image: return "image";
    case HostArea::Resources: return "resources";
    case HostArea::Menu: return "menu";
    case HostArea::Tray: return "tray";
    case HostArea::Offline: return "offline";
    }
    // Reached only by a value outside the enumerators; a switch over an enum does not by itself
    // make every path return.
    return "";
}

// The exact inverse of find_host_operation(): the text built here for a table row leads back to
// that row. The name keeps its underscores, so the Window row "set_size" gives "window.set_size",
// while its permissions use hyphens.
std::string command_name(const HostOperation& operation)
{
    std::string out(area_name(operation.area));
    out += '.';
    out += operation.name;
    return out;
}

// For the Window row "set_size" this gives "window:allow-set-size". Only the operation's name
// passes through hyphenated(); the area names contain no underscore.
std::string allow_permission(const HostOperation& operation)
{
    // The area is copied into a std::string first because a string_view cannot be joined to a
    // literal with +.
    return std::string(area_name(operation.area)) + ":allow-" + hyphenated(operation.name);
}

// Must stay in step with allow_permission(): the two differ only in the verb, so the Window row
// "set_size" gives "window:deny-set-size" here.
std::string deny_permission(const HostOperation& operation)
{
    return std::string(area_name(operation.area)) + ":deny-" + hyphenated(operation.name);
}

// Gives "webview:default" for WebView. No area is called "host", so none of these can collide with
// kHostDefaultSet, and the allow- and deny- prefixes keep operation permissions apart from it too.
std::string default_set_name(HostArea area) { return std::string(area_name(area)) + ":default"; }

// Compares the command with each row piece by piece instead of building every row's command name,
// so a lookup allocates nothing. The match is exact and case-sensitive: "window.set-size" finds
// nothing, because commands use the underscore form. The result points into the table and is not
// the caller's to free.
const HostOperation* find_host_operation(std::string_view command)
{
    // The loop variable has to be a reference, since its address is returned; a copy would leave
    // the caller with a dangling pointer.
    for (const HostOperation& operation : kOperations) {
        const std::string_view area = area_name(operation.area);
        // The length test comes first and guarantees that the character at area.size() exists,
        // even for an empty command. "window.set_size" has 15 characters, 6 for the area, 1 for
        // the dot and 8 for the name, so it passes. Several areas share names such as "close", so
        // the area must match as well as the name.
        if (command.size() == area.size() + 1 + operation.name.size() && command.starts_with(area)
            && command[area.size()] == '.' && command.substr(area.size() + 1) == operation.name)
            return &operation;
    }
    // Callers must handle null, which is the answer to any text that is not exactly one row's
    // command name.
    return nullptr;
}

}  // namespace orvella::config

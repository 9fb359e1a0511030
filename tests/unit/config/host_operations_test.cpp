// The host operations table (data): what its default sets may hold, and the names derived from it.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "config/host_operations.h"

namespace {

using namespace orvella::config;

// What a page may do to the panel itself. The default sets reach every page a capability grants
// an area's default to, so none of these may be in one; the six the panel's page needs are
// granted by name (config::desktop_prod_capability) and the rest not at all.
const char* const kActsOnThePanel[] = {
    // Granted by name.
    "window.set_size", "window.set_position", "window.start_dragging", "window.minimize", "window.close",
    "window.destroy",
    // Never granted: the panel's visibility, focus, stacking and shape stay the host's.
    "window.show", "window.hide", "window.center", "window.create", "window.maximize", "window.unmaximize",
    "window.unminimize", "window.toggle_maximize", "window.request_user_attention", "window.start_resize_dragging",
    "webview.create_webview", "webview.create_webview_window", "webview.close", "webview.show", "webview.hide",
    "webview.reparent", "webview.print", "webview.clear_browsing_data",
    "app.hide", "app.show", "app.remove_data_store",
};

TEST(HostOperations, TheDefaultSetsLeaveThePanelWindowAndItsWebViewAlone)
{
    for (const char* act : kActsOnThePanel) {
        const HostOperation* found = find_host_operation(act);
        ASSERT_NE(found, nullptr) << act << " is no longer in the table: say here what took its place";
        EXPECT_FALSE(found->in_default_set) << act;
    }
    // A setter added to one of the panel's own areas starts outside the default sets too. Menus
    // and tray icons are the page's own objects, made through their handles: their setters are not
    // the panel's.
    for (const HostOperation& op : host_operations()) {
        if (op.area != HostArea::Window && op.area != HostArea::WebView && op.area != HostArea::App)
            continue;
        if (op.name.starts_with("set_")) {
            EXPECT_FALSE(op.in_default_set) << command_name(op);
        }
    }
}

TEST(HostOperations, NamesAreUniqueSnakeCaseAndFoundByCommandName)
{
    const std::regex snake_case("[a-z][a-z0-9]*(_[a-z0-9]+)*");
    std::set<std::string> commands;
    for (const HostOperation& op : host_operations()) {
        const std::string command = command_name(op);
        SCOPED_TRACE(command);
        EXPECT_TRUE(std::regex_match(std::string(op.name), snake_case));
        EXPECT_TRUE(commands.insert(command).second) << "duplicate";
        EXPECT_EQ(find_host_operation(command), &op);
    }
    for (const char* unknown : {"window.Set_size", "Window.set_size", "window.", ".set_size", "set_size",
                                "windowset_size", "window.set_size ", "window:set_size", ""})
        EXPECT_EQ(find_host_operation(unknown), nullptr) << unknown;
}

TEST(HostOperations, DerivedNames)
{
    const HostOperation* op = find_host_operation("window.start_dragging");
    ASSERT_NE(op, nullptr);
    EXPECT_FALSE(op->in_default_set);
    EXPECT_EQ(allow_permission(*op), "window:allow-start-dragging");
    EXPECT_EQ(deny_permission(*op), "window:deny-start-dragging");
    EXPECT_EQ(default_set_name(HostArea::WebView), "webview:default");
    EXPECT_EQ(area_name(HostArea::Resources), "resources");

    // The host's own page interface sends this on a double click in a drag region, so it must
    // come with the window's default set rather than wait for a page to be granted it by name.
    const HostOperation* toggle = find_host_operation("window.internal_toggle_maximize");
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->in_default_set);
}

}  // namespace

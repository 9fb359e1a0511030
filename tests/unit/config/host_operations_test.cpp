// The host operations table (data): its shape per area and the names derived from it.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

#include "config/host_operations.h"

namespace {

using namespace orvella::config;

TEST(HostOperations, AreasHoldTheirOperationsAndDefaultSets)
{
    struct Count {
        int all = 0;
        int in_default = 0;
    };
    std::map<HostArea, Count> counts;
    for (const HostOperation& op : host_operations()) {
        ++counts[op.area].all;
        counts[op.area].in_default += op.in_default_set;
    }
    // Window: 34 granted (28 through the default set, six acts by name) and 44 never granted.
    const std::map<HostArea, Count> expected = {
        {HostArea::Window, {78, 28}}, {HostArea::WebView, {18, 4}}, {HostArea::Event, {4, 4}},
        {HostArea::App, {15, 8}},     {HostArea::Path, {8, 8}},     {HostArea::Image, {5, 5}},
        {HostArea::Resources, {1, 1}}, {HostArea::Menu, {22, 22}},  {HostArea::Tray, {12, 12}},
    };
    for (const auto& [area, want] : expected) {
        SCOPED_TRACE(std::string(area_name(area)));
        EXPECT_EQ(counts[area].all, want.all);
        EXPECT_EQ(counts[area].in_default, want.in_default);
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

    const HostOperation* toggle = find_host_operation("window.internal_toggle_maximize");
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->in_default_set);
    for (const char* never : {"window.show", "window.hide", "window.set_focus", "window.set_always_on_top",
                              "window.maximize", "window.set_focusable"}) {
        const HostOperation* found = find_host_operation(never);
        ASSERT_NE(found, nullptr) << never;
        EXPECT_FALSE(found->in_default_set) << never;
    }
}

}  // namespace

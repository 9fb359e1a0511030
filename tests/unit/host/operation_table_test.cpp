// The host's operation bodies bound to the operation table: every binding lands on an entry of
// its area, and every granted operation has one.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "commands/table.h"
#include "config/access_policy.h"
#include "host/operations/table.h"

namespace orvella::host {
namespace {

TEST(OperationTable, EveryBindingLandsOnItsAreasEntry)
{
    const std::pair<config::HostArea, std::span<const OperationBinding>> areas[] = {
        {config::HostArea::Window, window_operations()}, {config::HostArea::WebView, webview_operations()},
        {config::HostArea::Event, event_operations()},   {config::HostArea::App, app_operations()},
        {config::HostArea::Path, path_operations()},     {config::HostArea::Image, image_operations()},
        {config::HostArea::Resources, resources_operations()},
        {config::HostArea::Menu, menu_operations()},     {config::HostArea::Tray, tray_operations()},
        {config::HostArea::Offline, offline_operations()},
    };
    for (const auto& [area, bindings] : areas) {
        for (const OperationBinding& binding : bindings) {
            const std::string command = std::string(config::area_name(area)) + "." + std::string(binding.name);
            const BoundOperation* bound = find_bound_operation(command);
            ASSERT_NE(bound, nullptr) << command << " is bound but not in the table";
            EXPECT_EQ(bound->body, binding.body) << command << " is bound twice";
            EXPECT_NE(binding.body, nullptr) << command;
        }
    }
    EXPECT_EQ(find_bound_operation("window.no_such_operation"), nullptr);
    EXPECT_EQ(find_bound_operation("wklej_tekst"), nullptr);
    EXPECT_EQ(bound_operations().size(), config::host_operations().size());
}

TEST(OperationTable, GrantedOperationsWithoutABody)
{
    auto policy = config::make_access_policy(commands::command_names());
    ASSERT_TRUE(policy) << policy.error();
    std::set<std::string> unbound;
    for (const BoundOperation& bound : bound_operations()) {
        const std::string command = config::command_name(*bound.operation);
        if (bound.body == nullptr && policy->allow_table().contains(command))
            unbound.insert(command);
    }
    // Every granted operation has a body; what a platform lacks is that body's own answer.
    EXPECT_EQ(unbound, std::set<std::string>{});
}

}  // namespace
}  // namespace orvella::host

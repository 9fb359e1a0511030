// Binds the bodies of every area to the operation table, once.
#include "host/operations/table.h"

#include <map>
#include <string>
#include <vector>

namespace orvella::host {

namespace {

struct Table {
    std::vector<BoundOperation> entries;
    std::map<std::string, std::size_t, std::less<>> by_command;  // index into entries
};

const Table& table()
{
    static const Table built = [] {
        Table t;
        for (const config::HostOperation& operation : config::host_operations()) {
            t.by_command.emplace(config::command_name(operation), t.entries.size());
            t.entries.push_back(BoundOperation{&operation, nullptr});
        }
        const auto bind = [&t](config::HostArea area, std::span<const OperationBinding> bindings) {
            for (const OperationBinding& binding : bindings) {
                const std::string command = std::string(config::area_name(area)) + "." + std::string(binding.name);
                const auto it = t.by_command.find(command);
                // A binding for a name the table lacks is a programming error the unit test
                // catches (every binding must land); it is skipped, never fatal.
                if (it != t.by_command.end())
                    t.entries[it->second].body = binding.body;
            }
        };
        bind(config::HostArea::Window, window_operations());
        bind(config::HostArea::WebView, webview_operations());
        bind(config::HostArea::Event, event_operations());
        bind(config::HostArea::App, app_operations());
        bind(config::HostArea::Path, path_operations());
        bind(config::HostArea::Image, image_operations());
        bind(config::HostArea::Resources, resources_operations());
        bind(config::HostArea::Menu, menu_operations());
        bind(config::HostArea::Tray, tray_operations());
        bind(config::HostArea::Offline, offline_operations());
        return t;
    }();
    return built;
}

}  // namespace

const BoundOperation* find_bound_operation(std::string_view command)
{
    const Table& t = table();
    const auto it = t.by_command.find(command);
    return it == t.by_command.end() ? nullptr : &t.entries[it->second];
}

std::span<const BoundOperation> bound_operations() { return table().entries; }

}  // namespace orvella::host

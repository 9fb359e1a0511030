// Window operations: reads of the window and its monitors, and the few acts the page may ask.
#include <array>

#include "host/host_backend.h"
#include "host/host_core.h"
#include "host/operations/table.h"

namespace orvella::host {

namespace {

using nlohmann::json;

json to_json(Point p) { return {{"x", p.x}, {"y", p.y}}; }
json to_json(Extent e) { return {{"width", e.width}, {"height", e.height}}; }
json to_json(const MonitorInfo& m)
{
    return {{"name", m.name},
            {"position", to_json(m.position)},
            {"size", to_json(m.size)},
            {"workArea", {{"position", to_json(m.work_area_position)}, {"size", to_json(m.work_area_size)}}},
            {"scaleFactor", m.scale_factor}};
}
json to_json(const std::optional<MonitorInfo>& m) { return m ? to_json(*m) : json(nullptr); }

// One read of the gathered window state, for the window the call targets.
template <auto Read>
Result<json> read(const OperationCall& call)
{
    auto target = call.target_window();
    if (!target)
        return target.failure();
    Result<WindowInfo> info = call.backend.window_info(*target);
    if (!info)
        return info.failure();
    return json(Read(info.value()));
}

// One act on the window the call targets.
template <Status (HostBackend::*Act)(std::string_view)>
Result<json> act(const OperationCall& call)
{
    auto target = call.target_window();
    if (!target)
        return target.failure();
    return null_or((call.backend.*Act)(*target));
}

Result<json> get_all_windows(const OperationCall& call) { return json(call.backend.window_labels()); }

Result<json> primary_monitor(const OperationCall& call) { return to_json(call.backend.primary_monitor()); }

Result<json> available_monitors(const OperationCall& call)
{
    json out = json::array();
    for (const MonitorInfo& m : call.backend.monitors())
        out.push_back(to_json(m));
    return out;
}

Result<json> monitor_from_point(const OperationCall& call)
{
    auto point = call.args.position("x", "y");
    if (!point)
        return point.failure();
    const auto [x, y] = *point;
    for (const MonitorInfo& m : call.backend.monitors()) {
        if (x >= m.position.x && x < m.position.x + m.size.width && y >= m.position.y
            && y < m.position.y + m.size.height)
            return to_json(m);
    }
    return json(nullptr);
}

Result<json> cursor_position(const OperationCall& call)
{
    auto at = call.backend.cursor_position();
    if (!at)
        return at.failure();
    return to_json(*at);
}

// Only meaningful on systems with activities and scenes.
Result<json> no_value(const OperationCall&) { return json(nullptr); }

Result<json> set_size(const OperationCall& call)
{
    auto target = call.target_window();
    if (!target)
        return target.failure();
    auto size = call.args.size("width", "height");
    if (!size)
        return size.failure();
    return null_or(call.backend.set_logical_size(*target, size->first, size->second));
}

Result<json> set_position(const OperationCall& call)
{
    auto target = call.target_window();
    if (!target)
        return target.failure();
    auto position = call.args.position("x", "y");
    if (!position)
        return position.failure();
    return null_or(call.backend.set_logical_position(*target, position->first, position->second));
}

Result<json> internal_toggle_maximize(const OperationCall& call)
{
    auto target = call.target_window();
    if (!target)
        return target.failure();
    // The drag-region toggle follows the window's own settings: a fixed-size window stays put.
    Result<WindowInfo> info = call.backend.window_info(*target);
    if (!info)
        return info.failure();
    if (!info->resizable || !info->maximizable)
        return json(nullptr);
    return null_or(call.backend.toggle_maximize(*target));
}

const std::array kBindings = {
    OperationBinding{"get_all_windows", get_all_windows},
    OperationBinding{"scale_factor", read<[](const WindowInfo& w) { return json(w.scale_factor); }>},
    OperationBinding{"inner_position", read<[](const WindowInfo& w) { return to_json(w.inner_position); }>},
    OperationBinding{"outer_position", read<[](const WindowInfo& w) { return to_json(w.outer_position); }>},
    OperationBinding{"inner_size", read<[](const WindowInfo& w) { return to_json(w.inner_size); }>},
    OperationBinding{"outer_size", read<[](const WindowInfo& w) { return to_json(w.outer_size); }>},
    OperationBinding{"is_fullscreen", read<[](const WindowInfo& w) { return json(w.fullscreen); }>},
    OperationBinding{"is_minimized", read<[](const WindowInfo& w) { return json(w.minimized); }>},
    OperationBinding{"is_maximized", read<[](const WindowInfo& w) { return json(w.maximized); }>},
    OperationBinding{"is_focused", read<[](const WindowInfo& w) { return json(w.focused); }>},
    OperationBinding{"is_decorated", read<[](const WindowInfo& w) { return json(w.decorated); }>},
    OperationBinding{"is_resizable", read<[](const WindowInfo& w) { return json(w.resizable); }>},
    OperationBinding{"is_maximizable", read<[](const WindowInfo& w) { return json(w.maximizable); }>},
    OperationBinding{"is_minimizable", read<[](const WindowInfo& w) { return json(w.minimizable); }>},
    OperationBinding{"is_closable", read<[](const WindowInfo& w) { return json(w.closable); }>},
    OperationBinding{"is_visible", read<[](const WindowInfo& w) { return json(w.visible); }>},
    OperationBinding{"is_enabled", read<[](const WindowInfo& w) { return json(w.enabled); }>},
    OperationBinding{"is_always_on_top", read<[](const WindowInfo& w) { return json(w.always_on_top); }>},
    OperationBinding{"title", read<[](const WindowInfo& w) { return json(w.title); }>},
    OperationBinding{"theme", read<[](const WindowInfo& w) { return json(w.theme); }>},
    OperationBinding{"current_monitor", read<[](const WindowInfo& w) { return to_json(w.current_monitor); }>},
    OperationBinding{"primary_monitor", primary_monitor},
    OperationBinding{"monitor_from_point", monitor_from_point},
    OperationBinding{"available_monitors", available_monitors},
    OperationBinding{"cursor_position", cursor_position},
    OperationBinding{"activity_name", no_value},
    OperationBinding{"scene_identifier", no_value},
    OperationBinding{"internal_toggle_maximize", internal_toggle_maximize},
    OperationBinding{"set_size", set_size},
    OperationBinding{"set_position", set_position},
    OperationBinding{"start_dragging", act<&HostBackend::start_dragging>},
    OperationBinding{"minimize", act<&HostBackend::minimize>},
    OperationBinding{"close", act<&HostBackend::close>},
    OperationBinding{"destroy", act<&HostBackend::destroy>},
};

}  // namespace

std::span<const OperationBinding> window_operations() { return kBindings; }

}  // namespace orvella::host

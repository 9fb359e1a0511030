// Web-view operations: the host's web views, and where the calling one sits in its window.
#include <array>

#include "host/host_backend.h"
#include "host/host_core.h"
#include "host/operations/table.h"

namespace orvella::host {

namespace {

using nlohmann::json;

Result<json> get_all_webviews(const OperationCall& call)
{
    json out = json::array();
    for (const std::string& label : call.backend.webview_labels())
        out.push_back({{"label", label}, {"windowLabel", call.backend.window_of_webview(label).value_or("")}});
    return out;
}

Result<json> webview_position(const OperationCall& call)
{
    auto target = call.target_webview();
    if (!target)
        return target.failure();
    auto at = call.backend.webview_position(*target);
    if (!at)
        return at.failure();
    return json{{"x", at->x}, {"y", at->y}};
}

Result<json> webview_size(const OperationCall& call)
{
    auto target = call.target_webview();
    if (!target)
        return target.failure();
    auto size = call.backend.webview_size(*target);
    if (!size)
        return size.failure();
    return json{{"width", size->width}, {"height", size->height}};
}

// The engine's inspector: on where the window's settings turn developer tools on (the
// development flavour), a clear refusal from the backend otherwise.
Result<json> internal_toggle_devtools(const OperationCall& call)
{
    auto target = call.target_webview();
    if (!target)
        return target.failure();
    return null_or(call.backend.toggle_devtools(*target));
}

const std::array kBindings = {
    OperationBinding{"get_all_webviews", get_all_webviews},
    OperationBinding{"webview_position", webview_position},
    OperationBinding{"webview_size", webview_size},
    OperationBinding{"internal_toggle_devtools", internal_toggle_devtools},
};

}  // namespace

std::span<const OperationBinding> webview_operations() { return kBindings; }

}  // namespace orvella::host

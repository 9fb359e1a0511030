// Event operations: the page's listeners, and events it sends to every web view or to one target.
#include <array>

#include "host/host_backend.h"
#include "host/host_core.h"
#include "host/operations/table.h"

namespace orvella::host {

namespace {

using nlohmann::json;

constexpr std::string_view kEventNameText =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`";

Result<std::string> event_name(const OperationCall& call)
{
    auto event = call.args.string("event");
    if (!event)
        return event;
    if (!is_valid_event_name(*event))
        return fail(std::string(kEventNameText));
    return event;
}

Result<json> listen(const OperationCall& call)
{
    auto event = event_name(call);
    if (!event)
        return event.failure();
    auto id = call.args.id("handler");
    if (!id)
        return id.failure();
    if (!call.core.listeners().add(call.webview, *event, *id))
        return fail("listener " + std::to_string(*id) + " is already registered");
    return json(*id);
}

Result<json> unlisten(const OperationCall& call)
{
    auto event = event_name(call);
    if (!event)
        return event.failure();
    auto id = call.args.id("eventId");
    if (!id)
        return id.failure();
    call.core.listeners().remove(call.webview, *event, *id);
    return json(nullptr);
}

Result<json> emit(const OperationCall& call)
{
    auto event = call.args.string("event");
    if (!event)
        return event.failure();
    return null_or(call.core.emit(*event, call.args.value("payload")));
}

Result<json> emit_to(const OperationCall& call)
{
    auto event = call.args.string("event");
    if (!event)
        return event.failure();
    auto target = call.args.string("target");
    if (!target)
        return target.failure();
    // The target names a window or a web view; the policy must admit the call there too.
    const std::string holder = call.backend.window_of_webview(*target).value_or(*target);
    if (Status admitted = call.core.admit_target(call.command, holder, *target, call.origin); !admitted)
        return admitted.failure();
    return null_or(call.core.emit_to(*target, *event, call.args.value("payload")));
}

const std::array kBindings = {
    OperationBinding{"listen", listen},
    OperationBinding{"unlisten", unlisten},
    OperationBinding{"emit", emit},
    OperationBinding{"emit_to", emit_to},
};

}  // namespace

std::span<const OperationBinding> event_operations() { return kBindings; }

}  // namespace orvella::host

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
    auto id = add_page_listener(call);
    if (!id)
        return id.failure();
    return json(*id);
}

Result<json> unlisten(const OperationCall& call) { return null_or(remove_page_listener(call, "eventId")); }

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

Result<std::uint64_t> add_page_listener(const OperationCall& call)
{
    auto event = event_name(call);
    if (!event)
        return event.failure();
    auto id = call.args.id("handler");
    if (!id)
        return id.failure();
    auto token = call.args.optional_string("document");
    if (!token)
        return token.failure();
    if (*token && !is_valid_document_token(**token))
        return call.args.error("document", "expected 1 to 64 letters, digits, `-` or `_`");
    ListenerDocument document{token->value_or(std::string()), std::string(call.document_address)};
    if (!call.core.listeners().add(call.webview, *event, *id, std::move(document)))
        return fail("listener " + std::to_string(*id) + " is already registered");
    return *id;
}

Status remove_page_listener(const OperationCall& call, std::string_view id_key)
{
    auto event = event_name(call);
    if (!event)
        return event.failure();
    auto id = call.args.id(id_key);
    if (!id)
        return id.failure();
    call.core.listeners().remove(call.webview, *event, *id);
    return {};
}

std::span<const OperationBinding> event_operations() { return kBindings; }

}  // namespace orvella::host

// The host's operations with their bodies: the data table of src/config, each entry bound to
// the body that implements it, looked up once per call.
#pragma once

//  Each area file (window.cpp, webview.cpp, event.cpp, app.cpp, path.cpp, ...) lists its
//  bindings; table.cpp registers every area explicitly. Constant after first use; read on the
//  user-interface thread.

#include <span>
#include <string_view>

#include "config/host_operations.h"
#include "host/operations/operation_call.h"

namespace orvella::host {

struct BoundOperation {
    const config::HostOperation* operation;
    OperationBody body;  // null: granted or not, this host does not implement it
};

// The operation a page's command name ("<area>.<name>") names, with its body; null for a name
// that is no host operation.
const BoundOperation* find_bound_operation(std::string_view command);
// Every operation of the table, in its order, with its body or null.
std::span<const BoundOperation> bound_operations();

// Registers a listener of the calling document: `event`, `handler` (the page's id) and the
// optional `document` token of the page interface. event.listen and app.register_listener share it.
Result<std::uint64_t> add_page_listener(const OperationCall& call);
// Removes the calling web view's listener `id_key` of `event`.
Status remove_page_listener(const OperationCall& call, std::string_view id_key);

// The bindings of each area, defined in the area's file.
std::span<const OperationBinding> window_operations();
std::span<const OperationBinding> webview_operations();
std::span<const OperationBinding> event_operations();
std::span<const OperationBinding> app_operations();
std::span<const OperationBinding> path_operations();
std::span<const OperationBinding> image_operations();
std::span<const OperationBinding> resources_operations();
std::span<const OperationBinding> menu_operations();
std::span<const OperationBinding> tray_operations();
std::span<const OperationBinding> offline_operations();

}  // namespace orvella::host

// The offline page's operation: load the panel's page again now.
#include <array>

#include "host/host_core.h"
#include "host/operations/table.h"

namespace orvella::host {

namespace {

// Only the offline page reaches this (HostCore's check): its web view loads its page again.
Result<nlohmann::json> retry(const OperationCall& call)
{
    return null_or(call.core.offline_pages().retry(call.webview));
}

const std::array kBindings = {
    OperationBinding{"retry", retry},
};

}  // namespace

std::span<const OperationBinding> offline_operations() { return kBindings; }

}  // namespace orvella::host

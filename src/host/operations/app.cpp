// Application operations: what the program is and which version of the host runs it.
#include <array>

#include "config/build_settings.h"
#include "host/events.h"
#include "host/host_core.h"
#include "host/operations/table.h"

namespace orvella::host {

namespace {

using nlohmann::json;

Result<json> name(const OperationCall& call)
{
    const config::AppConfig& cfg = call.core.config();
    return json(cfg.product_name.value_or(cfg.package.name));
}

Result<json> version(const OperationCall& call)
{
    return json(call.core.config().version.value_or(config::build::kVersion));
}

Result<json> identifier(const OperationCall& call) { return json(call.core.config().identifier); }

Result<json> host_version(const OperationCall&) { return json(config::build::kVersion); }

// "deb" or "msi" when the platform's installer put this executable in place; null for any other
// copy. The backend knows its platform's installer (HostBackend::package_type).
Result<json> package_type(const OperationCall& call)
{
    const auto type = call.core.backend().package_type(call.core.config());
    return type ? json(*type) : json(nullptr);
}

// An application-level listener: a listener of the events the host itself sends (such as
// panel://zwin-do-pigulki), registered in the same registry as event.listen, so a navigation
// drops it and emit() reaches it.
Result<json> register_listener(const OperationCall& call)
{
    auto id = add_page_listener(call);
    if (!id)
        return id.failure();
    return json(nullptr);
}

Result<json> remove_listener(const OperationCall& call) { return null_or(remove_page_listener(call, "handler")); }

// The page cannot open windows; the configuration's are all there is.
Result<json> supports_multiple_windows(const OperationCall&) { return json(false); }

const std::array kBindings = {
    OperationBinding{"name", name},
    OperationBinding{"version", version},
    OperationBinding{"identifier", identifier},
    OperationBinding{"host_version", host_version},
    OperationBinding{"package_type", package_type},
    OperationBinding{"register_listener", register_listener},
    OperationBinding{"remove_listener", remove_listener},
    OperationBinding{"supports_multiple_windows", supports_multiple_windows},
};

}  // namespace

std::span<const OperationBinding> app_operations() { return kBindings; }

}  // namespace orvella::host

// Application operations: what the program is and which version of the host runs it.
#include <array>

#include "config/build_settings.h"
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

// The page cannot open windows; the configuration's are all there is.
Result<json> supports_multiple_windows(const OperationCall&) { return json(false); }

const std::array kBindings = {
    OperationBinding{"name", name},
    OperationBinding{"version", version},
    OperationBinding{"identifier", identifier},
    OperationBinding{"host_version", host_version},
    OperationBinding{"supports_multiple_windows", supports_multiple_windows},
};

}  // namespace

std::span<const OperationBinding> app_operations() { return kBindings; }

}  // namespace orvella::host

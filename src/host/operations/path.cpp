// Path operations: the program's base directories and POSIX path arithmetic on strings.
#include <array>
#include <filesystem>

#include "host/host_core.h"
#include "host/operations/table.h"
#include "host/paths.h"

namespace orvella::host {

namespace {

using nlohmann::json;

Result<json> resolve_directory(const OperationCall& call)
{
    auto directory = call.args.string("directory");
    if (!directory)
        return directory.failure();
    auto base = paths::base_directory(*directory, call.core.config().identifier);
    if (!base)
        return fail("unknown or unavailable base directory " + *directory);
    auto sub = call.args.optional_string("path");
    if (!sub)
        return sub.failure();
    if (*sub && !(*sub)->empty())
        return json(paths::resolve({*base, **sub}, "/"));
    return json(*base);
}

Result<json> resolve(const OperationCall& call)
{
    auto parts = call.args.strings("paths");
    if (!parts)
        return parts.failure();
    std::error_code error;
    const std::string cwd = std::filesystem::current_path(error).string();
    return json(paths::resolve(*parts, error ? "/" : cwd));
}

Result<json> join(const OperationCall& call)
{
    auto parts = call.args.strings("paths");
    if (!parts)
        return parts.failure();
    return json(paths::join(*parts));
}

// One string function of the `path` argument.
template <auto Apply>
Result<json> of_path(const OperationCall& call)
{
    auto path = call.args.string("path");
    if (!path)
        return path.failure();
    return json(Apply(*path));
}

Result<json> basename(const OperationCall& call)
{
    auto path = call.args.string("path");
    if (!path)
        return path.failure();
    auto ext = call.args.optional_string("ext");
    if (!ext)
        return ext.failure();
    return json(paths::basename(*path, ext->value_or("")));
}

const std::array kBindings = {
    OperationBinding{"resolve_directory", resolve_directory},
    OperationBinding{"resolve", resolve},
    OperationBinding{"join", join},
    OperationBinding{"normalize", of_path<[](const std::string& p) { return paths::normalize(p); }>},
    OperationBinding{"dirname", of_path<[](const std::string& p) { return paths::dirname(p); }>},
    OperationBinding{"extname", of_path<[](const std::string& p) { return paths::extname(p); }>},
    OperationBinding{"basename", basename},
    OperationBinding{"is_absolute", of_path<[](const std::string& p) { return paths::is_absolute(p); }>},
};

}  // namespace

std::span<const OperationBinding> path_operations() { return kBindings; }

}  // namespace orvella::host

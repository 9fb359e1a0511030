// Tells a Debian-package installation from any other copy of the program.
#include "host/package_type.h"

#include <fstream>

#include "host/host_backend.h"

namespace orvella::host {

std::optional<std::string> package_type_of(const std::filesystem::path& executable,
                                           const std::filesystem::path& dpkg_info_directory,
                                           std::string_view package_name)
{
    if (executable.empty() || package_name.empty())
        return std::nullopt;
    std::ifstream list(dpkg_info_directory / (std::string(package_name) + ".list"));
    if (!list)
        return std::nullopt;
    const std::string wanted = executable.lexically_normal().string();
    for (std::string line; std::getline(list, line);) {
        if (line == wanted)
            return std::string("deb");
    }
    return std::nullopt;
}

std::filesystem::path running_executable()
{
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

std::optional<std::string> HostBackend::package_type(const config::AppConfig& config) const
{
    return package_type_of(running_executable(), std::string(kDpkgInfoDirectory), config.package.package_name);
}

}  // namespace orvella::host

// The executable's base name of a Linux process, read from /proc.
#include "platform/linux/program_name.h"

#include <fstream>
#include <system_error>

namespace orvella::platform::linux_desktop {

std::string program_name(std::uint32_t pid, const std::filesystem::path& proc)
{
    if (pid == 0)
        return {};
    const std::filesystem::path folder = proc / std::to_string(pid);
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink(folder / "exe", error);
    if (!error && !exe.empty()) {
        std::string name = exe.filename().string();
        // The kernel marks an executable that was replaced or removed since the start (an
        // update installed while the program runs); the program is still the same one.
        constexpr std::string_view kDeleted = " (deleted)";
        if (name.size() > kDeleted.size() && name.ends_with(kDeleted))
            name.resize(name.size() - kDeleted.size());
        if (!name.empty())
            return name;
    }
    std::ifstream comm(folder / "comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace orvella::platform::linux_desktop

// The executable's base name of a Linux process, read from /proc.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace orvella::platform::linux_desktop {

// The base name of <proc>/<pid>/exe's target; when that link cannot be read (a process of
// another user, a kernel thread), the name in <proc>/<pid>/comm. Empty for pid 0 or when
// neither can be read. `proc` is there for tests.
std::string program_name(std::uint32_t pid, const std::filesystem::path& proc = "/proc");

}  // namespace orvella::platform::linux_desktop

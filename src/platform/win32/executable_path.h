// The running executable's full path, whatever its length.
#pragma once

#include <string>

namespace orvella::platform::win32 {

// Empty when the system cannot tell.
std::wstring executable_path();

}  // namespace orvella::platform::win32
